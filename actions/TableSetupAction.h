#pragma once
// Hands the partition table the disk holds now to the installer window, which
// rebuilds the partition devices from it: what a run finishing an interrupted
// one does instead of partitioning again when the table was already written.
#include "actions/Action.h"

namespace VFS {
class Device;
}

class TableSetupAction : public Action {
    Q_OBJECT
public:
    explicit TableSetupAction(VFS::Device* disk) : disk(disk) {}

    VFS::Device* disk; // the whole iPod (shared, not owned)

protected:
    void run() override;
};
