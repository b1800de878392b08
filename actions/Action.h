#pragma once
// A unit of work on the iPod, run on its own thread. It reaches the GUI only
// through its signals; start() routes them to an ActionOutlet as queued calls.
#include "actions/ActionQueue.h"
#include "actions/FormatSize.h"
#include "vfs/Partition.h"
#include "actions/RunnerThread.h"
#include <QElapsedTimer>
#include <QObject>
#include <QList>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>

// The receiver of an action's progress (the action-running page). The five
// calls arrive on the thread of outletObject(), in the order they were sent.
class ActionOutlet {
public:
    virtual ~ActionOutlet() = default;
    virtual void setTaskDescription(const QString& text) = 0;
    virtual void setCurrentAction(const QString& text) = 0;
    // 64-bit: a firmware partition or a backup may pass 2 GiB.
    virtual void setTotalProgress(qint64 total) = 0;
    virtual void setCurrentProgress(qint64 done) = 0;
    virtual void fatalError(const QString& text) = 0;
    // The object the calls are queued to; usually the outlet itself.
    virtual QObject* outletObject() = 0;
};

// The receiver of the two setup requests (the installer window). Both are
// handled on the GUI thread before the next action starts.
class DeviceSetupTarget {
public:
    virtual ~DeviceSetupTarget() = default;
    // Takes ownership of table and rebuilds the partition devices over it.
    virtual void setupDevices(PartitionTable* table) = 0;
    virtual void setupFilesystems() = 0;
    virtual QObject* setupObject() = 0;
};

// One line of what a queued step will do, in plain words. Destructive when
// it erases or overwrites something that was there before.
struct PlanLine {
    QString text;
    bool destructive = false;
    bool operator==(const PlanLine& other) const
    {
        return text == other.text && destructive == other.destructive;
    }
};

class Action : public QThread {
    Q_OBJECT
public:
    Action();
    // Delete a started action only after finished(), or through waitAndDelete:
    // by the time this runs, the members of the concrete action are gone.
    ~Action() override;

    // Waits until a started action has ended, then deletes it, so that a thread
    // is never destroyed in the middle of a write. A failed action is left
    // alone: its thread never ends, and it must not be destroyed.
    static void waitAndDelete(Action* action);

    // Connects the signals to outlet (and to the setup target) and starts the thread.
    virtual void start(ActionOutlet* outlet);
    using QThread::start;

    // Emits fatalError(text) and blocks the calling thread for good: it never
    // returns, so the queue never advances and nothing touches the iPod again.
    // Callable from the action's thread or from its runner thread.
    [[noreturn]] void abortWithError(const QString& text);
    bool failed() const { return hasFailed.load(); }

    // What the two progress counts count: the installer's console lines show
    // an amount and a speed only for bytes.
    enum class ProgressUnit { Steps, Bytes };
    virtual ProgressUnit progressUnit() const { return ProgressUnit::Steps; }
    // What the step will do, worked out before it runs from what it will act
    // on; empty for a step that changes nothing.
    virtual QList<PlanLine> describe() const { return {}; }
    // Why the step would stop before it writes anything, judged on the disk
    // as it is now (so only for a step that nothing queued before it
    // changes); empty when it would go on.
    virtual QString refusal() const { return {}; }

    // True once any action of the process has failed.
    static bool anyFailed();

    // Where doDeviceSetup/doFilesystemSetup go; set by the installer window.
    static void setSetupTarget(DeviceSetupTarget* target);
    static DeviceSetupTarget* setupTarget();

    ActionOutlet* outlet = nullptr;

    // Progress goes out at most this often, whatever the size of a chunk:
    // 20 updates a second are all a bar or a line can show.
    static constexpr int kProgressIntervalMs = 50;

signals:
    void setTaskDescription(const QString& text);
    void setCurrentAction(const QString& text);
    void setTotalProgress(qint64 total);
    void setCurrentProgress(qint64 done);
    void fatalError(const QString& text);
    void doDeviceSetup(PartitionTable* table);
    // Sent right after fatalError, so whoever hears it knows the outlet has
    // been told first (both are queued to the GUI thread in this order).
    void aborted(const QString& text);
    void doFilesystemSetup();

protected:
    // The system's text for a positive errno.
    static QString systemText(int err);

    // True when kProgressIntervalMs have passed since it last answered true
    // (and the first time after a transferWithProgress began); for loops that
    // report their own progress.
    bool progressDue();

    // Moves the bytes from first to end in chunks of at most kChunkBytes; at
    // most every kProgressIntervalMs, and once more at the end, the progress
    // and the step text (its %1 = "done/end" as formatSizePair gives it, sent
    // when it differs from the last one) go out; moveChunk(at, want) moves want
    // bytes at offset at and returns how many it moved, or aborts itself.
    // A chunk that moves nothing ends the loop early; returns false then.
    static constexpr int kChunkBytes = 4096;
    bool transferWithProgress(const QString& step, qint64 first, qint64 end,
                              const std::function<int(qint64 at, int want)>& moveChunk);

    // Runs function(argument) on a RunnerThread while this thread sends
    // setCurrentProgress(0, 1, 2, ...) every 300 ms to keep a busy bar alive.
    template <typename F, typename A>
    void runWithHeartbeat(F function, A argument)
    {
        auto* runner = new RunnerThread<F, A>(function, argument);
        runner->start();
        heartbeat(runner);
        delete runner;
    }

    // runWithHeartbeat for a formatter; returns its result (0 when it succeeded).
    int formatWithHeartbeat(FormatterEntry formatter, VFS::Device* device);

private:
    void heartbeat(QThread* runner);
    [[noreturn]] static void blockForever();

    std::atomic<bool> hasFailed{false};
    QElapsedTimer sinceProgress;
};
