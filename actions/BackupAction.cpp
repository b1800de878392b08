#include "actions/BackupAction.h"

#include "actions/BackgroundHash.h"
#include "actions/CheckedCopy.h"
#include "actions/ReadAhead.h"
#include "actions/RunJournal.h"
#include "vfs/LocalFile.h"
#include "vfs/MediumReader.h"
#include "vfs/Partition.h"


#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString untouched()
{
    return Action::tr(" Nothing has been written to your iPod.");
}

// A rename is on the disk only once its folder is.
int syncFolderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int r = ::fsync(fd) == 0 || errno == EINVAL ? 0 : -errno;
    ::close(fd);
    return r;
}

} // namespace

BackupFileAction::Comparison BackupFileAction::compareWithMedium(VFS::Device* disk, const QString& file,
                                                                 VFS::u64 firmwareStart, qint64 length,
                                                                 const QString& step, UnderTest underTest,
                                                                 BackgroundHash* fileHash)
{
    Comparison result;
    const QByteArray hostPath = file.toLocal8Bit();
    const bool fileTested = underTest == UnderTest::File;
    std::unique_ptr<MediumReader> fromFile =
        fileTested ? MediumReader::openPath(hostPath.constData(), &result.fileError)
                   : MediumReader::openPathCached(hostPath.constData(), &result.fileError);
    if (!fromFile)
        return result;
    std::unique_ptr<MediumReader> fromDisk = fileTested ? MediumReader::openDeviceCached(disk, &result.diskError)
                                                        : MediumReader::openDevice(disk, &result.diskError);
    if (!fromDisk)
        return result;

    unsigned char a[kBackupMbrBytes];
    unsigned char b[kBackupMbrBytes];
    const int fa = fromFile->readAt(a, kBackupMbrBytes, 0);
    const int fb = fromDisk->readAt(b, kBackupMbrBytes, 0);
    if (fa < 0 || fb < 0) {
        result.fileError = fa < 0 ? -fa : 0;
        result.diskError = fb < 0 ? -fb : 0;
        return result;
    }
    if (fa != kBackupMbrBytes || fb != kBackupMbrBytes) {
        result.differsAt = std::min(fa, fb);
        return result;
    }
    if (const qint64 d = firstDifference(a, b, kBackupMbrBytes); d >= 0) {
        result.differsAt = d;
        return result;
    }
    if (fileHash) {
        fileHash->add(a, kBackupMbrBytes);
        fileHash->drain();
    }

    // Both sides are read ahead on threads of their own: the read from the
    // medium, which waits for the disk, overlaps the other read and the
    // comparison.
    const VFS::s64 diskStart = VFS::s64(firmwareStart) * 512;
    ReadAhead fileSide([&](unsigned char* buf, int n, qint64 at) { return fromFile->readAt(buf, n, kBackupMbrBytes + at); },
                       0, length, kWindowBytes);
    ReadAhead diskSide([&](unsigned char* buf, int n, qint64 at) { return fromDisk->readAt(buf, n, diskStart + at); },
                       0, length, kWindowBytes);
    TransferWindow w;
    transferWithProgress(step, 0, length, [&](qint64 at, int want) {
        if (!w.holds(at)) {
            w.moveTo(at, length);
            // The hash must be done with the file's last window before it is read over.
            if (fileHash)
                fileHash->drain();
            const ReadAhead::Window fw = fileSide.take(at);
            const ReadAhead::Window dw = diskSide.take(at);
            const int ra = fw.result;
            const int rb = dw.result;
            if (ra < 0 || rb < 0) {
                result.fileError = ra < 0 ? -ra : 0;
                result.diskError = rb < 0 ? -rb : 0;
                return 0;
            }
            const int both = std::min(ra, rb);
            if (fileHash)
                fileHash->add(fw.data, ra);
            if (const qint64 d = firstDifference(fw.data, dw.data, both); d >= 0) {
                result.differsAt = kBackupMbrBytes + at + d;
                return 0;
            }
            if (both < w.length) {
                result.differsAt = kBackupMbrBytes + at + both;
                return 0;
            }
        }
        return std::min<int>(want, int(w.start + w.length - at));
    });
    // The last window stays the file side's until its hash is done.
    if (fileHash)
        fileHash->drain();
    return result;
}

BackupAction::BackupAction(VFS::Device* device, const QString& path, bool replaceDifferent)
    : device(device), path(path), replaceDifferent(replaceDifferent)
{
}

void BackupAction::run()
{
    emit setTaskDescription(Action::tr("Backing up the iPod to %1.").arg(path));
    emit setTotalProgress(0);
    emit setCurrentProgress(0);
    emit setCurrentAction(Action::tr("Preparing..."));

    std::unique_ptr<PartitionDevice> firmware(openPartition(device, 1));
    if (!firmware)
        abortWithError(Action::tr("Error reading the partition table from the iPod."));
    const std::unique_ptr<DOSPartitionTable> table = checkTableFitsDisk();
    const VFS::u64 firmwareStart = table->partition(0)->offset();
    const qint64 length = firmware->lseek(0, SEEK_END);

    emit setCurrentAction(Action::tr("Backing up partition table"));
    unsigned char mbr[kBackupMbrBytes];
    if (device->readAt(mbr, kBackupMbrBytes, 0) != kBackupMbrBytes)
        abortWithError(Action::tr("Error reading the partition table from the iPod."));

    emit setTotalProgress(length);
    // The hash is taken from the bytes the comparison reads back from the
    // file's medium: what a restore will find, at no extra pass.
    std::unique_ptr<BackgroundHash> hash(RunJournal::enabled() ? new BackgroundHash : nullptr);
    if (existingFileIsCurrent(firmwareStart, length, hash.get())) {
        emit setCurrentAction(Action::tr("The backup file %1 already holds this state of the iPod; it is kept as it is.")
                                  .arg(path));
        if (hash)
            sha256 = QString::fromLatin1(hash->result());
        emit setCurrentAction(Action::tr("Backup complete."));
        emit setCurrentProgress(length);
        return;
    }

    const QString partPath = path + kBackupPartSuffix;
    writePart(partPath, mbr, firmware.get(), length);
    // What a different existing file put into the hash is not this backup.
    hash.reset(hash ? new BackgroundHash : nullptr);
    verify(partPath, firmwareStart, length, hash.get());
    replaceWithPart(partPath);
    if (hash)
        sha256 = QString::fromLatin1(hash->result());

    emit setCurrentAction(Action::tr("Backup complete."));
    emit setCurrentProgress(length);
}

// A window past the disk's end reads zeros that were never on the iPod, and a
// backup whose table does not fit its disk could never be restored onto it.
std::unique_ptr<DOSPartitionTable> BackupAction::checkTableFitsDisk()
{
    std::unique_ptr<DOSPartitionTable> table(readPartitionTable(device));
    const uint64_t diskSectors = deviceSectors(device);
    if (!table || !table->valid() || diskSectors == 0 || diskSectors == kUnknownDiskSize)
        abortWithError(Action::tr("Error reading the partition table from the iPod."));
    std::string reason;
    if (checkPartitionTable(*table, diskSectors, &reason) != 0)
        abortWithError(Action::tr("The partition table of the iPod does not fit its disk: %1. No backup has been made.")
                           .arg(QString::fromStdString(reason)));
    return table;
}

// An existing backup may be the only copy of the iPod as it was before an
// install that went wrong: it is never replaced by another state unasked.
bool BackupAction::existingFileIsCurrent(VFS::u64 firmwareStart, qint64 length, BackgroundHash* hash)
{
    const QByteArray hostPath = path.toLocal8Bit();
    struct stat st;
    if (::stat(hostPath.constData(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode))
        abortWithError(Action::tr("The backup path %1 exists and is not a regular file. No backup has been made.")
                           .arg(path) +
                       untouched());
    if (st.st_size == kBackupMbrBytes + length) {
        const Comparison c = compareWithMedium(device, path, firmwareStart, length,
                                               Action::tr("Comparing with the existing backup: %1"),
                                               UnderTest::File, hash);
        if (c.diskError)
            abortWithError(Action::tr("Error reading the iPod's firmware partition: %1").arg(systemText(c.diskError)));
        if (c.equal())
            return true;
    }
    if (!replaceDifferent)
        abortWithError(Action::tr("The backup file %1 already exists and holds another state of an iPod; it has "
                                  "not been replaced. Choose another file, or move that one away first.")
                           .arg(path) +
                       untouched());
    return false;
}

void BackupAction::writePart(const QString& partPath, const unsigned char* mbr, PartitionDevice* firmware,
                             qint64 length)
{
    const QByteArray hostPath = partPath.toLocal8Bit();
    std::unique_ptr<LocalFile> file(new LocalFile(hostPath.constData(), kLocalWrite | kLocalCreate));
    if (int e = file->error())
        abortWithError(
            Action::tr("Error creating the backup file %1: %2 (%3)").arg(path, systemText(e)).arg(e));
    if (file->write(mbr, kBackupMbrBytes) != kBackupMbrBytes)
        abortWithError(Action::tr("Error writing the partition table to the backup file."));

    // Never past the partition's end: the window reads nothing there. The
    // next window is read from the iPod while this one goes to the file.
    ReadAhead source(
        [&](unsigned char* buf, int n, qint64 at) {
            const int r = firmware->readblocks(buf, VFS::u64(at / kSectorSize), n / kSectorSize);
            return r < 0 ? r : n;
        },
        0, length, kWindowBytes);
    const unsigned char* window = nullptr;
    TransferWindow w;
    transferWithProgress(Action::tr("Backing up the firmware partition: %1"), 0, length, [&](qint64 at, int want) {
        if (!w.holds(at)) {
            w.moveTo(at, length);
            const ReadAhead::Window read = source.take(at);
            if (read.result < 0)
                abortWithError(Action::tr("Error reading the iPod's firmware partition: %1").arg(systemText(-read.result)));
            window = read.data;
        }
        // The file takes the window once its last chunk is counted.
        const int n = std::min<int>(want, int(w.start + w.length - at));
        if (w.endsWith(at, n)) {
            const int written = file->write(window, w.length);
            if (written != w.length)
                abortWithError(Action::tr("Error writing %1 bytes to %2: %3")
                                   .arg(w.length)
                                   .arg(partPath, systemText(written < 0 ? -written : EIO)));
            // The disk starts on this window while the next is read: the sync
            // at the end then waits for little. Only a hint; the sync reports.
            ::sync_file_range(file->fd(), kBackupMbrBytes + w.start, w.length, SYNC_FILE_RANGE_WRITE);
        }
        return n;
    });
    // A backup is only worth its name once it is on the disk.
    if (int s = file->sync(); s < 0)
        abortWithError(Action::tr("Error writing %1 bytes to %2: %3").arg(length).arg(partPath, systemText(-s)));
    file->close();
}

// Reads the file back from its medium and compares it with the iPod's.
void BackupAction::verify(const QString& partPath, VFS::u64 firmwareStart, qint64 length, BackgroundHash* hash)
{
    const QString mismatch = Action::tr("The backup file %1 does not match the iPod (%2). Do not rely on it; "
                                        "make the backup again.");
    emit setCurrentAction(Action::tr("Verifying the backup..."));
    const Comparison c = compareWithMedium(device, partPath, firmwareStart, length,
                                           Action::tr("Verifying the backup: %1"), UnderTest::File, hash);
    if (c.fileError)
        abortWithError(mismatch.arg(partPath, systemText(c.fileError)));
    if (c.diskError)
        abortWithError(Action::tr("Error reading the iPod's firmware partition: %1").arg(systemText(c.diskError)));
    if (c.differsAt >= 0 && c.differsAt < kBackupMbrBytes)
        abortWithError(mismatch.arg(partPath, Action::tr("the partition table differs")));
    if (c.differsAt >= 0)
        abortWithError(mismatch.arg(partPath, Action::tr("the firmware partition differs at byte %1")
                                                  .arg((c.differsAt - kBackupMbrBytes) / kChunkBytes * kChunkBytes)));
}

void BackupAction::replaceWithPart(const QString& partPath)
{
    const QByteArray from = partPath.toLocal8Bit();
    const QByteArray to = path.toLocal8Bit();
    if (::rename(from.constData(), to.constData()) != 0) {
        const int e = errno;
        abortWithError(Action::tr("The backup was written to %1 but could not be renamed to %2: %3")
                           .arg(partPath, path, systemText(e)));
    }
    if (int r = syncFolderOf(to); r < 0)
        abortWithError(Action::tr("Error writing the backup file %1: %2").arg(path, systemText(-r)));
}
