#pragma once
// Carves the new Linux partition out of an existing one and writes the new MBR;
// the installer window then rebuilds the partition devices over the new table.
#include "actions/Action.h"

#include "vfs/Partition.h"

#include <cstdint>
#include <vector>

namespace VFS {
class Device;
}

class PartitionAction : public Action {
    Q_OBJECT
public:
    QList<PlanLine> describe() const override;
    QString refusal() const override;
    // Changes table as the action does, after every check it makes before it
    // writes; the reason it refuses, empty when it goes on.
    QString changeTable(DOSPartitionTable& table) const;
    PartitionAction(VFS::Device* device, int shrinkFrom, int newPartition, int newType, uint32_t newSize);

    VFS::Device* device; // holds the MBR in sector 0 (the shared iPod device)
    int shrinkFrom;      // 1-based entry that gives up space
    int newPartition;    // 1-based entry to create
    int newType;         // a PartitionType
    uint32_t newSize;    // sectors

    // After a new table reached device's disk: the kernel is told (a block
    // device only); empty when it was, else a warning line for the step.
    static QString tellKernel(VFS::Device* device, const std::vector<DiskStretch>& before,
                              const std::vector<DiskStretch>& after);

protected:
    void run() override;

private:
    static QString untouchedText();
};

// Appends what the install page queues to prepare a fresh installation:
// the repartitioning, the music format when the music partition shrinks,
// the Linux format and the filesystem setup. owner tags the entries.
void queuePartitioningActions(VFS::Device* device, int shrinkFrom, uint32_t linuxSectors,
                              const void* owner = nullptr);
