#include "actions/FormatAction.h"

#include "actions/WatchedPartition.h"
#include "vfs/Partition.h"
#include "fs/fat32/FatTreeWriter.h"
#include "fs/fat32/MkDosFs.h"
#include "fs/mkext2/Mke2fs.h"


#include <QCoreApplication>
#include <atomic>
#include <memory>

FormatAction::FormatAction(VFS::Device* disk, int partitionNumber, FormatterEntry formatter, const char* message)
    : disk(disk), partitionNumber(partitionNumber), formatter(formatter), message(QString::fromUtf8(message))
{
}

void FormatAction::run()
{
    // The table on the disk now, that is after a repartitioning queued before us.
    std::unique_ptr<DOSPartitionTable> table(disk ? readPartitionTable(disk) : nullptr);
    Partition* entry = table && table->valid() ? table->partition(partitionNumber - 1) : nullptr;
    if (!entry)
        abortWithError(tr("Invalid MBR on the iPod."));
    // The ext2 formatter takes the device and deletes it when it closes the
    // new filesystem; after any other formatter it is released here.
    std::atomic<int> ioError{0};
    auto* device = new WatchedPartition(disk, entry->offset(), entry->length(), &ioError);

    emit setTaskDescription(QCoreApplication::translate("Action", message.toUtf8().constData()));
    emit setTotalProgress(0);
    emit setCurrentAction(tr("Formatting..."));

    // The music volume's label and SysInfo survive its format: without the
    // SysInfo the next run no longer knows the model. The old volume may
    // reach past the entry a repartitioning just shrank.
    Fat::VolumeIdentity identity;
    if (formatter == &mkdosfs) {
        const VFS::u64 diskSectors = deviceSectors(disk);
        if (diskSectors != kUnknownDiskSize && diskSectors > entry->offset()) {
            PartitionDevice old(disk, entry->offset(), diskSectors - entry->offset());
            if (int r = Fat::readVolumeIdentity(&old, &identity); r < 0)
                abortWithError(tr("Partition %1 was not formatted: its label and iPod_Control/Device/SysInfo, "
                                  "which the format keeps, could not be read (%2).")
                                   .arg(partitionNumber)
                                   .arg(systemText(-r)));
        }
    }

    formatResult = formatWithHeartbeat(formatter, device);
    if (formatResult == 0 && formatter == &mkdosfs && ioError.load() >= 0)
        if (int r = Fat::writeVolumeIdentity(device, identity, Fat::stampNow()); r < 0)
            abortWithError(tr("Partition %1 was formatted, but its label and iPod_Control/Device/SysInfo could not "
                              "be written back (%2).")
                               .arg(partitionNumber)
                               .arg(systemText(-r)));
    if (formatter != &mke2fs)
        delete device;

    // A half-made filesystem must not pass for a fresh one: the next actions
    // would install onto it.
    if (formatResult != 0 && formatter == &mke2fs)
        abortWithError(tr("The ext2 formatter could not build a filesystem on partition %1; "
                          "its message is on the standard error output.")
                           .arg(partitionNumber));
    if (formatResult != 0)
        abortWithError(tr("The formatter could not build a filesystem on partition %1; "
                          "its message is on the standard error output.")
                           .arg(partitionNumber));
    if (ioError.load() < 0)
        abortWithError(tr("Formatting partition %1 failed: the iPod reported an error (%2).")
                           .arg(partitionNumber)
                           .arg(systemText(-ioError.load())));
}
