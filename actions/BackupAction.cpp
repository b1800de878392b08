/*
 * Copies sector 0 and the firmware partition of the iPod into a host file, then reopens that file
 * and compares it with the source. Data moves in windows of up to 1 MiB, while
 * transferWithProgress still steps through it in 4096-byte chunks, so one read and one write serve
 * up to 256 progress steps. The table is checked before the file is created, and the file is
 * synced and closed before verify reads it. Each failure ends in abortWithError, which never
 * returns, so the code after a check can rely on it.
 */
#include "actions/BackupAction.h"

#include "vfs/LocalFile.h"
#include "vfs/Partition.h"

#include <cstring>
#include <memory>

BackupAction::BackupAction(VFS::Device* device, const QString& path) : device(device), path(path) {}

void BackupAction::run()
{
    emit setTaskDescription(Action::tr("Backing up the iPod to %1.").arg(path));
    emit setTotalProgress(0);
    emit setCurrentProgress(0);
    emit setCurrentAction(Action::tr("Preparing..."));

    std::unique_ptr<PartitionDevice> firmware(openPartition(device, 1));
    if (!firmware)
        abortWithError(Action::tr("Error reading the partition table from the iPod."));
    // Done before the host file is opened for writing, so a refused table leaves whatever is at
    // that path untouched.
    checkTableFitsDisk();

    const QByteArray hostPath = path.toLocal8Bit();
    std::unique_ptr<LocalFile> file(new LocalFile(hostPath.constData(), kLocalWrite | kLocalCreate));
    if (int e = file->error())
        abortWithError(Action::tr("Error creating the backup file %1: %2 (%3)").arg(path, systemText(e)).arg(e));

    emit setCurrentAction(Action::tr("Backing up partition table"));
    unsigned char mbr[kBackupMbrBytes];
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunkBytes]);
    if (device->readAt(mbr, kBackupMbrBytes, 0) != kBackupMbrBytes)
        abortWithError(Action::tr("Error reading the partition table from the iPod."));
    if (file->write(mbr, kBackupMbrBytes) != kBackupMbrBytes)
        abortWithError(Action::tr("Error writing the partition table to the backup file."));

    // The partition's size in bytes is both the progress total and the end of the two transfer
    // loops.
    const qint64 length = firmware->lseek(0, SEEK_END);
    emit setTotalProgress(length);

    // Never past the partition's end: the window reads nothing there.
    std::unique_ptr<unsigned char[]> window(new unsigned char[kWindowBytes]);
    TransferWindow w;
    // With a partition of 1050624 bytes, the first window covers 0 to 1048576 and is filled at
    // chunk 0. The second starts at 1048576 with 2048 bytes left, so its single chunk is 2048
    // bytes and also triggers the write.
    transferWithProgress(Action::tr("Backing up the firmware partition: %1"), 0, length, [&](qint64 at, int want) {
        if (!w.holds(at)) {
            w.moveTo(at, length);
            const int r = firmware->readblocks(window.get(), VFS::u64(at / kSectorSize), w.length / kSectorSize);
            if (r < 0)
                abortWithError(Action::tr("Error reading the iPod's firmware partition: %1").arg(systemText(-r)));
        }
        // The file takes the window once its last chunk is counted.
        const int n = std::min<int>(want, int(w.start + w.length - at));
        // Writes are sequential: the table went first, so the window starting at offset 0 lands at
        // byte 512 of the file, and later ones follow in order.
        if (w.endsWith(at, n)) {
            const int written = file->write(window.get(), w.length);
            // A negative result carries the errno; a short write has none and is reported as EIO.
            if (written != w.length)
                abortWithError(Action::tr("Error writing %1 bytes to %2: %3")
                                   .arg(w.length)
                                   .arg(path, systemText(written < 0 ? -written : EIO)));
        }
        return n;
    });
    // A backup is only worth its name once it is on the disk.
    if (int s = file->sync(); s < 0)
        abortWithError(Action::tr("Error writing %1 bytes to %2: %3").arg(length).arg(path, systemText(-s)));
    // The writing handle is gone before verify opens the same path for reading.
    file->close();
    file.reset();

    verify(mbr, firmware.get(), length);

    emit setCurrentAction(Action::tr("Backup complete."));
    // The loop reports the offset before each chunk and so never reaches the total itself; this
    // fills the bar.
    emit setCurrentProgress(length);
}

// A window past the disk's end reads zeros that were never on the iPod, and a
// backup whose table does not fit its disk could never be restored onto it.
void BackupAction::checkTableFitsDisk()
{
    std::unique_ptr<DOSPartitionTable> table(readPartitionTable(device));
    const uint64_t diskSectors = deviceSectors(device);
    // Without a known disk size there is no limit to hold the entries against, so both 0 and
    // kUnknownDiskSize stop the backup.
    if (!table || !table->valid() || diskSectors == 0 || diskSectors == kUnknownDiskSize)
        abortWithError(Action::tr("Error reading the partition table from the iPod."));
    std::string reason;
    if (checkPartitionTable(*table, diskSectors, &reason) != 0)
        abortWithError(Action::tr("The partition table of the iPod does not fit its disk: %1. No backup has been made.")
                           .arg(QString::fromStdString(reason)));
}

// Reads the file back and compares it with what the iPod holds now.
void BackupAction::verify(const unsigned char* mbr, PartitionDevice* firmware, qint64 length)
{
    // Takes the path as %1 and the reason as %2; the checks below fill in both with one arg call.
    const QString mismatch = Action::tr("The backup file %1 does not match the iPod (%2). Do not rely on it; "
                                 "make the backup again.");
    emit setCurrentAction(Action::tr("Verifying the backup..."));
    const QByteArray hostPath = path.toLocal8Bit();
    std::unique_ptr<LocalFile> file(new LocalFile(hostPath.constData(), kLocalRead));
    if (int e = file->error())
        abortWithError(mismatch.arg(path, systemText(e)));
    const qint64 size = file->lseek(0, SEEK_END);
    // Exact equality is required, as the format has no header or trailer: a partition of 1048576
    // bytes must give a file of 1049088.
    if (size != kBackupMbrBytes + length)
        abortWithError(mismatch.arg(path, Action::tr("it holds %1 bytes instead of %2").arg(size).arg(kBackupMbrBytes + length)));

    std::unique_ptr<unsigned char[]> fromFile(new unsigned char[kWindowBytes]);
    std::unique_ptr<unsigned char[]> fromPod(new unsigned char[kWindowBytes]);
    // The table is compared with the copy run() read earlier, while the firmware partition is read
    // from the device again below.
    if (file->readAt(fromFile.get(), kBackupMbrBytes, 0) != kBackupMbrBytes ||
        memcmp(fromFile.get(), mbr, kBackupMbrBytes) != 0)
        abortWithError(mismatch.arg(path, Action::tr("the partition table differs")));

    TransferWindow w;
    // The first chunk of a window loads and compares all of it; the remaining chunks only advance
    // the progress.
    transferWithProgress(Action::tr("Verifying the backup: %1"), 0, length, [&](qint64 at, int want) {
        if (!w.holds(at)) {
            w.moveTo(at, length);
            // File offsets are 512 bytes ahead of partition offsets because the table comes first.
            const int a = file->readAt(fromFile.get(), w.length, kBackupMbrBytes + at);
            const int b = firmware->readblocks(fromPod.get(), VFS::u64(at / kSectorSize), w.length / kSectorSize);
            // A failed or short read of the file, or a failed read of the iPod, counts as a
            // mismatch and is named by the window's start.
            if (a != w.length || b < 0)
                abortWithError(mismatch.arg(path, Action::tr("the firmware partition differs at byte %1").arg(at)));
            // Named by the chunk that holds the first difference.
            for (int off = 0; off < w.length; off += kChunkBytes) {
                // The last piece may be shorter: a window of 10240 bytes is compared as 4096, 4096
                // and 2048.
                const int n = std::min(kChunkBytes, w.length - off);
                if (memcmp(fromFile.get() + off, fromPod.get() + off, size_t(n)) != 0)
                    abortWithError(mismatch.arg(path, Action::tr("the firmware partition differs at byte %1").arg(at + off)));
            }
        }
        return std::min<int>(want, int(w.start + w.length - at));
    });
    file->close();
}
