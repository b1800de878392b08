#include "actions/FormatAction.h"

#include "vfs/Partition.h"
#include "fs/mkext2/Mke2fs.h"

#include <QCoreApplication>
#include <memory>

namespace {

struct FormatJob {
    FormatterEntry formatter;
    VFS::Device* device;
    int result;
};

int runFormatJob(FormatJob* job)
{
    job->result = job->formatter(job->device);
    return job->result;
}

} // namespace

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
    auto* device = new PartitionDevice(disk, entry->offset(), entry->length());

    emit setTaskDescription(QCoreApplication::translate("Action", message.toUtf8().constData()));
    emit setTotalProgress(0);
    emit setCurrentAction(tr("Formatting..."));

    FormatJob job{formatter, device, -1};
    runWithHeartbeat(runFormatJob, &job);
    formatResult = job.result;
    if (formatter != &mke2fs)
        delete device;

    // Other failures show up when the filesystem setup cannot mount the
    // partition; this one means the ext2 formatter left the device half made.
    if (formatter == &mke2fs && job.result == kMke2fsFatal)
        abortWithError(tr("The ext2 formatter could not build a filesystem on partition %1; "
                          "its message is on the standard error output.")
                           .arg(partitionNumber));
}
