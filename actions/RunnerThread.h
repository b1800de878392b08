#pragma once
// A second thread for work that cannot report progress itself (the formatters,
// the firmware rebuild): the action's own thread polls it.
#include <QThread>

namespace VFS {
class Device;
}

// A formatter entry: builds a filesystem on the device; the result is advisory.
using FormatterEntry = int (*)(VFS::Device*);

template <typename F, typename A>
class RunnerThread : public QThread {
public:
    RunnerThread(F function, A argument) : function(function), argument(argument) {}

    F function;
    A argument;

protected:
    void run() override { (void)function(argument); }
};
