#include "actions/RestoreBackupAction.h"

#include "actions/BackupAction.h"
#include "vfs/LocalFile.h"
#include "pod/PodDevices.h"
#include "vfs/CacheDevice.h"
#include "vfs/Partition.h"
#include "fs/fat32/MkDosFs.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>
#include <memory>

namespace {

QString tra(const char* text)
{
    return QCoreApplication::translate("Action", text);
}

QString systemText(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

bool sameExtent(Partition* a, Partition* b)
{
    return a && b && a->offset() == b->offset() && a->length() == b->length();
}

} // namespace

RestoreBackupAction::RestoreBackupAction(int disk, const QString& path) : disk(disk), path(path) {}

void RestoreBackupAction::run()
{
    emit setTaskDescription(tra("Restoring backup from %1.").arg(path));
    emit setTotalProgress(0);
    emit setCurrentProgress(0);
    emit setCurrentAction(tra("Preparing..."));

    // Its own device and cache: the shared iPod device is left alone.
    std::unique_ptr<CacheDevice> device(podDevices().buildStack(podDevices().diskPath(disk), true));
    if (device->openStatus() < 0)
        abortWithError(tra("Error opening the iPod: %1").arg(systemText(-device->openStatus())));

    const QByteArray hostPath = path.toLocal8Bit();
    std::unique_ptr<LocalFile> file(new LocalFile(hostPath.constData(), kLocalRead));
    if (int e = file->error())
        abortWithError(tra("Error opening the backup file: %1").arg(systemText(e)));
    // Closes the file when it goes, before the file itself is deleted.
    VFS::LoopbackDevice loopback(file.get());

    emit setCurrentAction(tra("Restoring the partition table"));
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBackupChunkBytes]);
    std::unique_ptr<DOSPartitionTable> current(readPartitionTable(device.get()));
    std::unique_ptr<DOSPartitionTable> backup(readPartitionTable(&loopback));

    if (file->lseek(0, 0) != 0 || file->read(buffer.get(), kBackupMbrBytes) != kBackupMbrBytes)
        abortWithError(tra("Error reading the MBR from the backup file."));
    if (!backup || !backup->valid())
        abortWithError(tra("Error in partition table in the backup."));

    const qint64 total = file->lseek(0, 2);
    checkBackup(backup.get(), buffer.get(), total, device->getBlockCount());

    // The music partition survives only where the backup puts it where it is now.
    const bool formatMusic = current && current->valid() && !sameExtent(backup->partition(1), current->partition(1));

    if (device->lseek(0, 0) != 0 || device->write(buffer.get(), kBackupMbrBytes) != kBackupMbrBytes)
        abortWithError(tra("Error writing the partition table to the iPod."));

    std::unique_ptr<PartitionDevice> firmware(openPartition(device.get(), 1));
    if (!firmware)
        abortWithError(tra("Error writing the partition table to the iPod."));

    emit setTotalProgress(int(total));
    file->lseek(kBackupMbrBytes, 0);
    qint64 done = kBackupMbrBytes;
    while (done < total) {
        emit setCurrentAction(tra("Restoring the firmware partition: %1").arg(formatSizePair(int(done), int(total))));
        emit setCurrentProgress(int(done));
        const int want = int(std::min<qint64>(kBackupChunkBytes, total - done));
        const int r = file->read(buffer.get(), want);
        if (r < 0)
            abortWithError(tra("Error reading the backup: %1").arg(systemText(-r)));
        if (r == 0)
            abortWithError(tra("Short read on the backup."));
        const int w = firmware->write(buffer.get(), r);
        done += r;
        if (w != r)
            abortWithError(tra("Error writing %1 bytes to iPod: %3").arg(r).arg(systemText(w < 0 ? -w : EIO)));
    }

    if (formatMusic) {
        emit setCurrentAction(tra("Formatting the music partition."));
        emit setTotalProgress(0);
        std::unique_ptr<PartitionDevice> music(openPartition(device.get(), 2));
        if (music)
            runWithHeartbeat(mkdosfs, static_cast<VFS::Device*>(music.get()));
    }

    emit setCurrentAction(tra("Restore complete."));
    emit setCurrentProgress(int(total));
    firmware.reset();
    // Writes the cached sectors to the disk.
    if (int r = device->sync(); r < 0)
        abortWithError(tra("Error writing the backup to the iPod: %1").arg(systemText(-r)));
    device.reset();
}

// Everything that could leave the iPod half restored is checked before the
// first write: a truncated file, a foreign one, one for another disk.
void RestoreBackupAction::checkBackup(DOSPartitionTable* backup, const unsigned char* mbr, qint64 fileSize,
                                      quint64 diskSectors)
{
    const QString untouched = tra(" Nothing has been written to your iPod.");
    if (backup->checkIPod(mbr) == PodLayout::NotIPod)
        abortWithError(tra("The file %1 is not an iPod backup: its partition table does not describe an iPod.")
                           .arg(path) +
                       untouched);
    Partition* fw = backup->partition(0);
    const qint64 firmwareBytes = qint64(fw->length()) * kSectorSize;
    if (fw->length() == 0 || fileSize - kBackupMbrBytes != firmwareBytes)
        abortWithError(tra("The backup file %1 is damaged or truncated: it holds %2 bytes of firmware "
                           "partition, but its partition table describes %3 bytes.")
                           .arg(path)
                           .arg(fileSize - kBackupMbrBytes)
                           .arg(firmwareBytes) +
                       untouched);
    for (int i = 0; i < kMbrEntryCount; ++i) {
        Partition* p = backup->partition(i);
        if (p->type() == PartitionType::Empty && p->length() == 0)
            continue;
        if (diskSectors && quint64(p->offset()) + p->length() > diskSectors)
            abortWithError(tra("The backup file %1 belongs to a larger disk: its partition %2 ends beyond "
                               "the end of this iPod.")
                               .arg(path)
                               .arg(i + 1) +
                           untouched);
    }
}
