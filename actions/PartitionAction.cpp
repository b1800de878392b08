#include "actions/PartitionAction.h"
#include "actions/PlanRoom.h"

#include "actions/FSSetupAction.h"
#include "actions/FormatAction.h"
#include "state/PodModel.h"
#include "vfs/Partition.h"
#include "fs/fat32/MkDosFs.h"
#include "fs/mkext2/Mke2fs.h"
#include "pod/PodDevices.h"
#include "vfs/KernelPartitionTable.h"

#include <algorithm>
#include <cstring>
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
    const std::vector<DiskStretch> before = tableStretches(*table);
    if (const QString why = changeTable(*table); !why.isEmpty())
        abortWithError(why);

    emit setCurrentProgress(2);
    emit setCurrentAction(tr("Writing new partition table..."));
    if (table->write(device) != 0)
        abortWithError(tr("Error writing the partition table. This shouldn't happen. Your iPod is "
                          "probably fine, but it might not be; check and see."));

    // The table passes to the setup target, which rebuilds the partition
    // devices on its own thread before the next action starts.
    const QString warning = tellKernel(device, before, tableStretches(*table));
    emit doDeviceSetup(table.release());

    emit setCurrentProgress(3);
    emit setCurrentAction(warning.isEmpty() ? tr("Done.") : warning);
}

// The kernel keeps its own view of a block device's table (and the desktop
// shows that) until it is told; a failure there leaves the disk as sound as
// it is, so it is a warning, not an error. Empty when it was told.
QString PartitionAction::tellKernel(VFS::Device* device, const std::vector<DiskStretch>& before,
                                    const std::vector<DiskStretch>& after)
{
    const int fd = podDevices().blockDescriptorOf(device);
    if (fd < 0)
        return QString();
    if (int r = device->sync(); r < 0)
        return tr("Warning: the new partition table could not be written out before telling the system (%1); "
                  "unplug and replug the iPod to see the new layout.")
            .arg(systemText(-r));
    std::string why;
    if (tellKernelAboutTable(fd, before, after, &why) == 0)
        return QString();
    return tr("Warning: %1; unplug and replug the iPod to see the new layout.").arg(QString::fromStdString(why));
}

// The images lie at the firmware partition's start: they are measured before
// the table changes, and the partition must keep them and the fixed minimum.
// The new table must lie on the disk and not overlap: otherwise nothing is written.
QString PartitionAction::changeTable(DOSPartitionTable& table) const
{
    uint32_t firmwareNeeds = 0;
    if (shrinkFrom == 1) {
        if (int r = ::firmwareSectorsNeeded(device, &table, &firmwareNeeds); r < 0)
            return tr("Error modifying the partition table: the images in the firmware partition "
                      "cannot be read (%1), so the space they need is unknown.")
                       .arg(QString::fromLocal8Bit(strerror(-r))) +
                   untouchedText();
    }
    if (shrinkAndCreate(&table, shrinkFrom, newPartition, newType, newSize) != 0)
        return tr("Error modifying the partition table. Nothing has been written to your "
                  "iPod; your data is safe.");
    const uint32_t firmwareKeeps = table.partition(0)->length();
    if (shrinkFrom == 1 && firmwareKeeps < firmwareNeeds)
        return tr("Error modifying the partition table: the firmware partition would keep %1 "
                  "sectors, but its images and the minimum it keeps need %2.")
                   .arg(firmwareKeeps)
                   .arg(firmwareNeeds) +
               untouchedText();
    std::string reason;
    if (checkPartitionTable(table, deviceSectors(device), &reason) != 0)
        return tr("Error modifying the partition table: in the new table, %1.").arg(QString::fromStdString(reason)) +
               untouchedText();
    return {};
}

QString PartitionAction::refusal() const
{
    std::unique_ptr<DOSPartitionTable> table(device ? readPartitionTable(device) : nullptr);
    if (!table || !table->valid())
        return tr("Invalid MBR on the iPod.");
    return changeTable(*table);
}

// Begins with a space because it is appended to a sentence that is already complete.
QString PartitionAction::untouchedText()
{
    return tr(" Nothing has been written to your iPod; your data is safe.");
}

void queuePartitioningActions(VFS::Device* device, int shrinkFrom, uint32_t linuxSectors, const void* owner)
{
    // Must come first, as the formats below address partitions by their number in the new table.
    // The new one is always entry 3, the number the Linux format uses.
    ActionQueue::append(new PartitionAction(device, shrinkFrom, 3, PartitionType::Linux, linuxSectors), owner);
    // shrinkAndCreate() gets only the table and moves no data, so the old music filesystem would
    // be larger than its shortened partition.
    if (shrinkFrom == 2)
        ActionQueue::append(new FormatAction(device, 2, mkdosfs, QT_TRANSLATE_NOOP("Action", "Formatting the music partition.")),
                            owner);
    ActionQueue::append(new FormatAction(device, 3, mke2fs, QT_TRANSLATE_NOOP("Action", "Formatting the Linux partition.")),
                        owner);
    // Comes after the formats, because it sets up the filesystem they leave behind.
    ActionQueue::append(new FSSetupAction, owner);
}
