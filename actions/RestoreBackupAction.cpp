#include "actions/RestoreBackupAction.h"

#include "actions/BackupAction.h"
#include "actions/PartitionAction.h"
#include "actions/WatchedPartition.h"
#include "vfs/LocalFile.h"
#include "vfs/MediumReader.h"
#include "vfs/Partition.h"
#include "fs/fat32/FatTreeWriter.h"
#include "fs/fat32/MkDosFs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace {

bool sameExtent(Partition* a, Partition* b)
{
    return a && b && a->offset() == b->offset() && a->length() == b->length();
}

} // namespace

RestoreBackupAction::RestoreBackupAction(VFS::Device* device, const QString& path) : device(device), path(path) {}

void RestoreBackupAction::run()
{
    emit setTaskDescription(Action::tr("Restoring backup from %1.").arg(path));
    emit setTotalProgress(0);
    emit setCurrentProgress(0);
    emit setCurrentAction(Action::tr("Preparing..."));

    const QByteArray hostPath = path.toLocal8Bit();
    std::unique_ptr<LocalFile> file(new LocalFile(hostPath.constData(), kLocalRead));
    if (int e = file->error())
        abortWithError(Action::tr("Error opening the backup file: %1").arg(systemText(e)));
    // Closes the file when it goes, before the file itself is deleted.
    VFS::LoopbackDevice loopback(file.get());

    emit setCurrentAction(Action::tr("Restoring the partition table"));
    std::unique_ptr<DOSPartitionTable> current(readPartitionTable(device));
    std::unique_ptr<DOSPartitionTable> backup(readPartitionTable(&loopback));

    Candidate candidate;
    candidate.device = device;
    candidate.current = current.get();
    candidate.backup = backup.get();
    candidate.mbrBytes = file->readAt(candidate.mbr, kBackupMbrBytes, 0);
    candidate.fileSize = file->lseek(0, SEEK_END);
    if (const QString problem = backupProblem(path, candidate); !problem.isEmpty())
        abortWithError(problem);
    const qint64 total = candidate.fileSize;

    // The music partition survives only where the backup puts it where it is now.
    const bool formatMusic = current && current->valid() && !sameExtent(backup->partition(1), current->partition(1));
    // The rebuilt music volume keeps the label and SysInfo of the one there
    // now, or detection would no longer know the model; read before the
    // first write, from where the current table has it.
    Fat::VolumeIdentity identity;
    if (formatMusic) {
        Partition* now = current->partition(1);
        const quint64 diskSectors = deviceSectors(device);
        if (now->length() > 0 && now->offset() < diskSectors) {
            PartitionDevice old(device, now->offset(), std::min<quint64>(now->length(), diskSectors - now->offset()));
            if (int r = Fat::readVolumeIdentity(&old, &identity); r < 0)
                abortWithError(Action::tr("Error reading the music partition of the iPod: %1").arg(systemText(-r)) +
                               Action::tr(" Nothing has been written to your iPod."));
        }
    }

    // Each window is read back beside the writes where the medium serves
    // both at once, else in one pass after the copy. Opened before the first
    // write: what cannot be read back is not restored.
    std::unique_ptr<MediumReader> medium;
    if (MediumReader::checkBesideWrites(device)) {
        int mediumError = 0;
        medium = MediumReader::openDeviceBesideWrites(device, &mediumError);
        if (!medium)
            abortWithError(Action::tr("Error opening the iPod: %1").arg(systemText(mediumError)) +
                           Action::tr(" Nothing has been written to your iPod."));
    }

    if (device->writeAt(candidate.mbr, kBackupMbrBytes, 0) != kBackupMbrBytes)
        abortWithError(Action::tr("Error writing the partition table to the iPod."));

    std::unique_ptr<PartitionDevice> firmware(openPartition(device, 1));
    if (!firmware)
        abortWithError(Action::tr("Error writing the partition table to the iPod."));

    emit setTotalProgress(total);
    // The next windows are read from the file while this one goes to the iPod.
    const VFS::u64 firmwareStart = backup->partition(0)->offset();
    const qint64 toDisk = qint64(firmwareStart) * kSectorSize - kBackupMbrBytes;
    CheckedCopy::Target onDisk;
    if (medium) {
        onDisk.readBack = [&](unsigned char* buf, int n, qint64 at) { return medium->readAt(buf, n, toDisk + at); };
        onDisk.settle = [&](qint64 at, int n) { return medium->settle(toDisk + at, n); };
        onDisk.beside = medium->readsBeside();
    }
    CheckedCopy copy([&](unsigned char* buf, int n, qint64 at) { return file->readAt(buf, n, at); },
                     std::move(onDisk), kBackupMbrBytes, total, kWindowBytes, toDisk);
    const unsigned char* window = nullptr;
    TransferWindow w;
    transferWithProgress(Action::tr("Restoring the firmware partition: %1"), kBackupMbrBytes, total, [&](qint64 at, int want) {
        if (!w.holds(at)) {
            w.moveTo(at, total, toDisk);
            const CheckedCopy::Window read = copy.take(at);
            if (read.result < 0)
                abortWithError(Action::tr("Error reading the backup: %1").arg(systemText(-read.result)));
            // The size was checked before the first write: the file shrank since.
            if (read.result != w.length)
                abortWithError(Action::tr("Short read on the backup."));
            window = read.data;
        }
        // The partition takes the window once its last chunk is counted.
        const int n = std::min<int>(want, int(w.start + w.length - at));
        if (w.endsWith(at, n)) {
            int written = 0;
            const VFS::u64 first = VFS::u64((w.start - kBackupMbrBytes) / kSectorSize);
            if (int e = firmware->writeblocks(window, first, w.length / kSectorSize, written); e < 0) {
                // Named by the chunk that failed, as chunk by chunk would.
                const int off = written * kSectorSize / kChunkBytes * kChunkBytes;
                abortWithError(Action::tr("Error writing %1 bytes to iPod: %3")
                                   .arg(std::min(kChunkBytes, w.length - off))
                                   .arg(systemText(-e)));
            }
            copy.written();
        }
        return n;
    });
    emit setCurrentAction(Action::tr("Verifying the restore..."));
    const CheckedCopy::Outcome firmwareCheck = copy.finish();
    if (formatMusic) {
        emit setCurrentAction(Action::tr("Formatting the music partition."));
        emit setTotalProgress(0);
        Partition* entry = backup->partition(1);
        std::atomic<int> ioError{0};
        WatchedPartition music(device, entry->offset(), entry->length(), &ioError);
        // The firmware partition is back, but an unformatted music partition
        // must not pass for a restored iPod.
        if (formatWithHeartbeat(mkdosfs, &music) != 0 || ioError.load() < 0 ||
            Fat::writeVolumeIdentity(&music, identity, Fat::stampNow()) < 0)
            abortWithError(Action::tr("The backup has been written, but the music partition could not be "
                               "formatted; its message is on the standard error output. Format it "
                               "with iTunes."));
    }

    // Complete only once the sectors are on the disk, not in a cache.
    if (int r = device->sync(); r < 0)
        abortWithError(Action::tr("Error writing the backup to the iPod: %1").arg(systemText(-r)));
    verify(medium.get(), candidate.mbr, firmwareStart, total - kBackupMbrBytes, firmwareCheck);
    // The desktop shows the restored layout without a replug.
    const QString warning = current && current->valid()
        ? PartitionAction::tellKernel(device, tableStretches(*current), tableStretches(*backup))
        : QString();
    emit setCurrentAction(warning.isEmpty() ? Action::tr("Restore complete.")
                                            : Action::tr("Restore complete.") + QLatin1Char(' ') + warning);
    emit setCurrentProgress(total);
}

// Everything that could leave the iPod half restored is checked before the
// first write: a truncated file, a foreign one, one for another disk.
QString RestoreBackupAction::backupProblem(const QString& path, const Candidate& c)
{
    const QString untouched = Action::tr(" Nothing has been written to your iPod.");
    if (c.mbrBytes != kBackupMbrBytes)
        return Action::tr("Error reading the MBR from the backup file.");
    DOSPartitionTable* backup = c.backup;
    if (!backup || !backup->valid())
        return Action::tr("Error in partition table in the backup.");
    if (backup->checkIPod(c.mbr) == PodLayout::NotIPod)
        return Action::tr("The file %1 is not an iPod backup: its partition table does not describe an iPod.")
                   .arg(path) +
               untouched;
    Partition* fw = backup->partition(0);
    const qint64 firmwareBytes = qint64(fw->length()) * kSectorSize;
    if (fw->length() == 0 || c.fileSize - kBackupMbrBytes != firmwareBytes)
        return Action::tr("The backup file %1 is damaged or truncated: it holds %2 bytes of firmware "
                          "partition, but its partition table describes %3 bytes.")
                   .arg(path)
                   .arg(c.fileSize - kBackupMbrBytes)
                   .arg(firmwareBytes) +
               untouched;
    // What detection would refuse is not written onto the disk: an entry over
    // the MBR would put the firmware data over the table. Entries past this
    // disk's end are named below as a backup of another disk.
    std::string reason;
    if (checkPartitionTable(*backup, kUnknownDiskSize, &reason) != 0)
        return Action::tr("The backup file %1 holds a partition table that cannot be used: %2.")
                   .arg(path, QString::fromStdString(reason)) +
               untouched;
    if (!c.device)
        return {};
    const quint64 diskSectors = deviceSectors(c.device);
    for (int i = 0; i < kMbrEntryCount; ++i) {
        Partition* p = backup->partition(i);
        if (p->type() == PartitionType::Empty && p->length() == 0)
            continue;
        if (diskSectors && quint64(p->offset()) + p->length() > diskSectors)
            return Action::tr("The backup file %1 belongs to a larger disk: its partition %2 ends beyond "
                              "the end of this iPod.")
                       .arg(path)
                       .arg(i + 1) +
                   untouched;
    }
    return diskSizeProblem(path, backup, c.current && c.current->valid() ? c.current : nullptr, diskSectors);
}

// The backup file does not record its disk's size; its table does: on an iPod
// the last partition runs to the end of the disk, and repartitioning never
// moves that end. A backup whose table ends elsewhere than this disk's (the
// current table's end, or within a cylinder of the disk's end when the current
// table is unreadable or has moved) came from another iPod.
QString RestoreBackupAction::diskSizeProblem(const QString& path, DOSPartitionTable* backup,
                                             DOSPartitionTable* current, quint64 diskSectors)
{
    if (diskSectors == 0 || diskSectors == kUnknownDiskSize)
        return Action::tr("Error opening the iPod: %1").arg(systemText(EIO)) +
               Action::tr(" Nothing has been written to your iPod.");
    const quint64 backupEnd = tableEnd(*backup);
    const bool likeCurrent = current && tableEnd(*current) == backupEnd;
    const bool reachesDiskEnd = backupEnd <= diskSectors && diskSectors - backupEnd < kCylinderSectors;
    if (!likeCurrent && !reachesDiskEnd)
        return Action::tr("The backup file %1 belongs to a disk of another size: its partition table ends "
                          "at sector %2, but this iPod has %3 sectors.")
                   .arg(path)
                   .arg(backupEnd)
                   .arg(diskSectors) +
               Action::tr(" Nothing has been written to your iPod.");
    return {};
}

QString RestoreBackupAction::problemWith(const QString& path, VFS::Device* device)
{
    const QByteArray hostPath = path.toLocal8Bit();
    std::unique_ptr<LocalFile> file(new LocalFile(hostPath.constData(), kLocalRead));
    if (int e = file->error())
        return Action::tr("Error opening the backup file: %1").arg(systemText(e));
    VFS::LoopbackDevice loopback(file.get());
    std::unique_ptr<DOSPartitionTable> current(device ? readPartitionTable(device) : nullptr);
    std::unique_ptr<DOSPartitionTable> backup(readPartitionTable(&loopback));
    Candidate c;
    c.device = device;
    c.current = current.get();
    c.backup = backup.get();
    c.mbrBytes = file->readAt(c.mbr, kBackupMbrBytes, 0);
    c.fileSize = file->lseek(0, SEEK_END);
    return backupProblem(path, c);
}

// The written sectors read back from the medium, past every cache: a write
// the disk dropped must not pass for a restored iPod.
void RestoreBackupAction::verify(MediumReader* medium, const unsigned char* mbr, VFS::u64 firmwareStart,
                                 qint64 length, const CheckedCopy::Outcome& firmware)
{
    Comparison c;
    if (!medium) {
        c = compareWithMedium(device, path, firmwareStart, length, Action::tr("Verifying the restore: %1"),
                              UnderTest::Disk);
    } else {
        unsigned char back[kBackupMbrBytes];
        int r = medium->settle(0, kBackupMbrBytes);
        if (r >= 0)
            r = medium->readAt(back, kBackupMbrBytes, 0);
        if (r < 0)
            c.diskError = -r;
        else if (r != kBackupMbrBytes || memcmp(back, mbr, kBackupMbrBytes) != 0)
            c.differsAt = 0;
        else {
            c.diskError = firmware.readBackError;
            c.differsAt = firmware.differsAt;
        }
    }
    if (c.fileError)
        abortWithError(Action::tr("Error reading the backup: %1").arg(systemText(c.fileError)));
    if (c.diskError)
        abortWithError(Action::tr("The backup has been written, but reading it back from the iPod failed: %1")
                           .arg(systemText(c.diskError)));
    if (c.differsAt >= 0)
        abortWithError(Action::tr("The restore did not reach the iPod: sector %1 reads back different from the "
                                  "backup file %2. Restore it again; if this repeats, the iPod's disk is failing.")
                           .arg(diskSector(c.differsAt, firmwareStart))
                           .arg(path));
}
