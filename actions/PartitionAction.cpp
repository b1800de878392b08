#include "actions/PartitionAction.h"

#include "actions/FSSetupAction.h"
#include "actions/FormatAction.h"
#include "vfs/Partition.h"
#include "fs/fat32/MkDosFs.h"
#include "fs/mkext2/Mke2fs.h"

#include <memory>

PartitionAction::PartitionAction(VFS::Device* device, int shrinkFrom, int newPartition, int newType,
                                 uint32_t newSize)
    : device(device), shrinkFrom(shrinkFrom), newPartition(newPartition), newType(newType), newSize(newSize)
{
}

void PartitionAction::run()
{
    emit setTaskDescription(tr("Partitioning the iPod."));
    emit setTotalProgress(3);
    emit setCurrentProgress(0);

    emit setCurrentAction(tr("Reading existing partition table..."));
    std::unique_ptr<DOSPartitionTable> table(readPartitionTable(device));
    if (!table || !table->valid())
        abortWithError(tr("Invalid MBR on the iPod."));

    emit setCurrentProgress(1);
    emit setCurrentAction(tr("Modifying the partition table..."));
    if (shrinkAndCreate(table.get(), shrinkFrom, newPartition, newType, newSize) != 0)
        abortWithError(tr("Error modifying the partition table. Nothing has been written to your "
                          "iPod; your data is safe."));

    emit setCurrentProgress(2);
    emit setCurrentAction(tr("Writing new partition table..."));
    if (table->write(device) != 0)
        abortWithError(tr("Error writing the partition table. This shouldn't happen. Your iPod is "
                          "probably fine, but it might not be; check and see."));

    // The table passes to the setup target, which rebuilds the partition
    // devices on its own thread before the next action starts.
    emit doDeviceSetup(table.release());

    emit setCurrentProgress(3);
    emit setCurrentAction(tr("Done."));
}

void queuePartitioningActions(VFS::Device* device, int shrinkFrom, uint32_t linuxSectors, const void* owner)
{
    ActionQueue::append(new PartitionAction(device, shrinkFrom, 3, PartitionType::Linux, linuxSectors), owner);
    if (shrinkFrom == 2)
        ActionQueue::append(new FormatAction(device, 2, mkdosfs, QT_TRANSLATE_NOOP("Action", "Formatting the music partition.")),
                            owner);
    ActionQueue::append(new FormatAction(device, 3, mke2fs, QT_TRANSLATE_NOOP("Action", "Formatting the Linux partition.")),
                        owner);
    ActionQueue::append(new FSSetupAction, owner);
}
