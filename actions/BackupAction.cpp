#include "actions/BackupAction.h"

#include "vfs/LocalFile.h"
#include "vfs/MediumReader.h"
#include "vfs/Partition.h"

#include <QCryptographicHash>
#include <QFile>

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

// The offset of the first byte where a and b differ; -1 when equal.
qint64 firstDifference(const unsigned char* a, const unsigned char* b, int n)
{
    if (memcmp(a, b, size_t(n)) == 0)
        return -1;
    int i = 0;
    while (a[i] == b[i])
        ++i;
    return i;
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

// Read back from the file as it now is, so the journal holds what a restore will find.
QString hashOfFile(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

BackupFileAction::Comparison BackupFileAction::compareWithMedium(VFS::Device* disk, const QString& file,
                                                                 VFS::u64 firmwareStart, qint64 length,
                                                                 const QString& step, UnderTest underTest)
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

    std::unique_ptr<unsigned char[]> a(new unsigned char[kWindowBytes]);
    std::unique_ptr<unsigned char[]> b(new unsigned char[kWindowBytes]);
    const int fa = fromFile->readAt(a.get(), kBackupMbrBytes, 0);
    const int fb = fromDisk->readAt(b.get(), kBackupMbrBytes, 0);
    if (fa < 0 || fb < 0) {
        result.fileError = fa < 0 ? -fa : 0;
        result.diskError = fb < 0 ? -fb : 0;
        return result;
    }
    if (fa != kBackupMbrBytes || fb != kBackupMbrBytes) {
        result.differsAt = std::min(fa, fb);
        return result;
    }
    if (const qint64 d = firstDifference(a.get(), b.get(), kBackupMbrBytes); d >= 0) {
        result.differsAt = d;
        return result;
    }

    const VFS::s64 diskStart = VFS::s64(firmwareStart) * 512;
    TransferWindow w;
    transferWithProgress(step, 0, length, [&](qint64 at, int want) {
        if (!w.holds(at)) {
            w.moveTo(at, length);
            const int ra = fromFile->readAt(a.get(), w.length, kBackupMbrBytes + at);
            const int rb = fromDisk->readAt(b.get(), w.length, diskStart + at);
            if (ra < 0 || rb < 0) {
                result.fileError = ra < 0 ? -ra : 0;
                result.diskError = rb < 0 ? -rb : 0;
                return 0;
            }
            const int both = std::min(ra, rb);
            if (const qint64 d = firstDifference(a.get(), b.get(), both); d >= 0) {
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
    if (existingFileIsCurrent(firmwareStart, length)) {
        emit setCurrentAction(Action::tr("The backup file %1 already holds this state of the iPod; it is kept as it is.")
                                  .arg(path));
        sha256 = hashOfFile(path);
        emit setCurrentAction(Action::tr("Backup complete."));
        emit setCurrentProgress(length);
        return;
    }

    const QString partPath = path + kBackupPartSuffix;
    writePart(partPath, mbr, firmware.get(), length);
    verify(partPath, firmwareStart, length);
    replaceWithPart(partPath);
    sha256 = hashOfFile(path);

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
bool BackupAction::existingFileIsCurrent(VFS::u64 firmwareStart, qint64 length)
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
                                               UnderTest::File);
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

    // Never past the partition's end: the window reads nothing there.
    std::unique_ptr<unsigned char[]> window(new unsigned char[kWindowBytes]);
    TransferWindow w;
    transferWithProgress(Action::tr("Backing up the firmware partition: %1"), 0, length, [&](qint64 at, int want) {
        if (!w.holds(at)) {
            w.moveTo(at, length);
            const int r = firmware->readblocks(window.get(), VFS::u64(at / kSectorSize), w.length / kSectorSize);
            if (r < 0)
                abortWithError(Action::tr("Error reading the iPod's firmware partition: %1").arg(systemText(-r)));
        }
        // The file takes the window once its last chunk is counted.
        const int n = std::min<int>(want, int(w.start + w.length - at));
        if (w.endsWith(at, n)) {
            const int written = file->write(window.get(), w.length);
            if (written != w.length)
                abortWithError(Action::tr("Error writing %1 bytes to %2: %3")
                                   .arg(w.length)
                                   .arg(partPath, systemText(written < 0 ? -written : EIO)));
        }
        return n;
    });
    // A backup is only worth its name once it is on the disk.
    if (int s = file->sync(); s < 0)
        abortWithError(Action::tr("Error writing %1 bytes to %2: %3").arg(length).arg(partPath, systemText(-s)));
    file->close();
}

// Reads the file back from its medium and compares it with the iPod's.
void BackupAction::verify(const QString& partPath, VFS::u64 firmwareStart, qint64 length)
{
    const QString mismatch = Action::tr("The backup file %1 does not match the iPod (%2). Do not rely on it; "
                                        "make the backup again.");
    emit setCurrentAction(Action::tr("Verifying the backup..."));
    const Comparison c = compareWithMedium(device, partPath, firmwareStart, length,
                                           Action::tr("Verifying the backup: %1"), UnderTest::File);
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
