#include "actions/BackupAction.h"

#include "vfs/LocalFile.h"
#include "vfs/Partition.h"

#include <cstring>
#include <memory>

BackupAction::BackupAction(VFS::Device* device, const QString& path) : device(device), path(path) {}

void BackupAction::run()
{
    emit setTaskDescription(tra("Backing up the iPod to %1.").arg(path));
    emit setTotalProgress(0);
    emit setCurrentProgress(0);
    emit setCurrentAction(tra("Preparing..."));

    std::unique_ptr<PartitionDevice> firmware(openPartition(device, 1));
    if (!firmware)
        abortWithError(tra("Error reading the partition table from the iPod."));
    checkTableFitsDisk();

    const QByteArray hostPath = path.toLocal8Bit();
    std::unique_ptr<LocalFile> file(new LocalFile(hostPath.constData(), kLocalWrite | kLocalCreate));
    if (int e = file->error())
        abortWithError(tra("Error creating the backup file %1: %2 (%3)").arg(path, systemText(e)).arg(e));

    emit setCurrentAction(tra("Backing up partition table"));
    unsigned char mbr[kBackupMbrBytes];
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunkBytes]);
    if (device->readAt(mbr, kBackupMbrBytes, 0) != kBackupMbrBytes)
        abortWithError(tra("Error reading the partition table from the iPod."));
    if (file->write(mbr, kBackupMbrBytes) != kBackupMbrBytes)
        abortWithError(tra("Error writing the partition table to the backup file."));

    const qint64 length = firmware->lseek(0, SEEK_END);
    emit setTotalProgress(length);

    // Never past the partition's end: the window reads nothing there.
    transferWithProgress(tra("Backing up the firmware partition: %1"), 0, length, [&](qint64 at, int want) {
        const int r = firmware->readAt(buffer.get(), want, at);
        if (r < 0)
            abortWithError(tra("Error reading the iPod's firmware partition: %1").arg(systemText(-r)));
        if (r == 0)
            abortWithError(tra("Short read on the iPod's firmware partition."));
        const int w = file->write(buffer.get(), r);
        if (w != r)
            abortWithError(tra("Error writing %1 bytes to %2: %3").arg(r).arg(path, systemText(w < 0 ? -w : EIO)));
        return r;
    });
    // A backup is only worth its name once it is on the disk.
    if (int s = file->sync(); s < 0)
        abortWithError(tra("Error writing %1 bytes to %2: %3").arg(length).arg(path, systemText(-s)));
    file->close();
    file.reset();

    verify(mbr, firmware.get(), length);

    emit setCurrentAction(tra("Backup complete."));
    emit setCurrentProgress(length);
}

// A window past the disk's end reads zeros that were never on the iPod, and a
// backup whose table does not fit its disk could never be restored onto it.
void BackupAction::checkTableFitsDisk()
{
    std::unique_ptr<DOSPartitionTable> table(readPartitionTable(device));
    const uint64_t diskSectors = deviceSectors(device);
    if (!table || !table->valid() || diskSectors == 0 || diskSectors == kUnknownDiskSize)
        abortWithError(tra("Error reading the partition table from the iPod."));
    std::string reason;
    if (checkPartitionTable(*table, diskSectors, &reason) != 0)
        abortWithError(tra("The partition table of the iPod does not fit its disk: %1. No backup has been made.")
                           .arg(QString::fromStdString(reason)));
}

// Reads the file back and compares it with what the iPod holds now.
void BackupAction::verify(const unsigned char* mbr, VFS::Device* firmware, qint64 length)
{
    const QString mismatch = tra("The backup file %1 does not match the iPod (%2). Do not rely on it; "
                                 "make the backup again.");
    emit setCurrentAction(tra("Verifying the backup..."));
    const QByteArray hostPath = path.toLocal8Bit();
    std::unique_ptr<LocalFile> file(new LocalFile(hostPath.constData(), kLocalRead));
    if (int e = file->error())
        abortWithError(mismatch.arg(path, systemText(e)));
    const qint64 size = file->lseek(0, SEEK_END);
    if (size != kBackupMbrBytes + length)
        abortWithError(mismatch.arg(path, tra("it holds %1 bytes instead of %2").arg(size).arg(kBackupMbrBytes + length)));

    std::unique_ptr<unsigned char[]> fromFile(new unsigned char[kChunkBytes]);
    std::unique_ptr<unsigned char[]> fromPod(new unsigned char[kChunkBytes]);
    if (file->readAt(fromFile.get(), kBackupMbrBytes, 0) != kBackupMbrBytes ||
        memcmp(fromFile.get(), mbr, kBackupMbrBytes) != 0)
        abortWithError(mismatch.arg(path, tra("the partition table differs")));

    transferWithProgress(tra("Verifying the backup: %1"), 0, length, [&](qint64 at, int want) {
        const int a = file->readAt(fromFile.get(), want, kBackupMbrBytes + at);
        const int b = firmware->readAt(fromPod.get(), want, at);
        if (a != want || b != want || memcmp(fromFile.get(), fromPod.get(), size_t(want)) != 0)
            abortWithError(mismatch.arg(path, tra("the firmware partition differs at byte %1").arg(at)));
        return want;
    });
    file->close();
}
