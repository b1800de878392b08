#include "actions/FormatAction.h"

#include "actions/WatchedPartition.h"
#include "vfs/Partition.h"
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

    formatResult = formatWithHeartbeat(formatter, device);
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
