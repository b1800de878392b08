/*
 * Builds the phrases that name a disk, its partitions and the space in use on them. Each where()
 * turns a missing host path into a general name, and target() adds model and size to it where
 * these are known. musicBytesInUse finds the second partition and passes its bounds to
 * fatBytesInUse, which mounts the volume and counts nonzero FAT entries. Both answer -1 when they
 * cannot measure.
 */
#include "actions/PlanText.h"

#include "actions/FormatSize.h"
#include "fs/fat32/FATFS.h"
#include "fs/fat32/FatDefs.h"
#include "pod/PodDevices.h"
#include "state/PodSession.h"
#include "state/PodModel.h"
#include "vfs/Endian.h"
#include "vfs/Partition.h"

#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <vector>

namespace PlanText {

namespace {

QString pathText(const std::string& path)
{
    return path.empty() ? QCoreApplication::translate("Action", "the iPod") : QString::fromLocal8Bit(path.c_str());
}

} // namespace

QString where(VFS::Device* disk)
{
    return pathText(disk ? podDevices().hostPathOf(disk) : std::string());
}

QString where(const PodSession& session, VFS::Device* disk)
{
    std::string path = disk ? podDevices().hostPathOf(disk) : std::string();
    // A device without a host path falls back on the session's disk number, where a negative value
    // means there is none.
    if (path.empty() && session.iPodDisk >= 0)
        path = podDevices().diskPath(session.iPodDisk);
    return pathText(path);
}

QString target(const PodSession& session, VFS::Device* disk)
{
    QStringList parts{where(session, disk)};
    // A model detection did not tell is left out rather than guessed.
    const int generation = session.iPodGeneration;
    const char* name = generationName(generation);
    if (generation != 0 && name)
        parts << QCoreApplication::translate("Action", "iPod %1 (generation %2)")
                     .arg(QString::fromLatin1(name))
                     .arg(generation);
    // A missing disk is treated like one of unknown size, so the size is left out of the text.
    const VFS::u64 sectors = disk ? deviceSectors(disk) : kUnknownDiskSize;
    if (sectors != kUnknownDiskSize)
        parts << formatSize(qint64(sectors) * 512);
    return parts.join(QLatin1String(", "));
}

QString role(int entry)
{
    switch (entry) {
    case 1: return QCoreApplication::translate("Action", "firmware");
    case 2: return QCoreApplication::translate("Action", "music");
    case 3: return QCoreApplication::translate("Action", "Linux");
    default: return QCoreApplication::translate("Action", "entry %1").arg(entry);
    }
}

QString table(DOSPartitionTable& table)
{
    QStringList parts;
    for (const DiskStretch& s : tableStretches(table))
        parts
            << QCoreApplication::translate("Action", "%1 %2").arg(role(s.partition), formatSize(qint64(s.count) * 512));
    return parts.isEmpty() ? QCoreApplication::translate("Action", "no partitions") : parts.join(QLatin1String(", "));
}

qint64 fatBytesInUse(VFS::Device* disk, quint64 first, quint64 sectors)
{
    if (!disk || sectors == 0)
        return -1;
    PartitionDevice volume(disk, first, sectors);
    FATFS fs(&volume);
    if (fs.init() < 0)
        return -1;
    // The mount checked the boot sector; the first FAT is read in large
    // pieces, as a big iPod's has millions of entries.
    uint8_t boot[512];
    if (volume.readAt(boot, sizeof boot, 0) != int(sizeof boot))
        return -1;
    const VFS::s64 fatStart = VFS::s64(VFS::le16(boot + Fat::kBootReservedSectors)) * fs.sectorSize();
    // Entries are numbered from 0 to lastCluster, hence the one more. Counting starts at entry 2
    // because the first two stand for no cluster: a last cluster of 100 gives 101 entries, of
    // which 2 to 100 are looked at.
    const VFS::s64 entries = VFS::s64(fs.lastCluster()) + 1;
    constexpr int kPiece = 1 << 16;
    std::vector<uint8_t> piece(kPiece);
    qint64 used = 0;
    for (VFS::s64 at = 2 * Fat::kFatEntrySize, end = entries * Fat::kFatEntrySize; at < end;) {
        const int n = int(std::min<VFS::s64>(kPiece, end - at));
        // A failed read gives up rather than returning a count that is too low.
        if (volume.readAt(piece.data(), n, fatStart + at) != n)
            return -1;
        // Any nonzero value under the mask marks a cluster as taken, chain ends and bad clusters
        // included; the bits outside the mask are no part of it.
        for (int i = 0; i + Fat::kFatEntrySize <= n; i += Fat::kFatEntrySize)
            if ((VFS::le32(piece.data() + i) & Fat::kFatEntryMask) != 0)
                ++used;
        at += n;
    }
    return used * fs.clusterSize();
}

qint64 musicBytesInUse(VFS::Device* disk)
{
    std::unique_ptr<DOSPartitionTable> t(disk ? readPartitionTable(disk) : nullptr);
    Partition* music = t && t->valid() ? t->partition(1) : nullptr;
    if (!music || music->length() == 0)
        return -1;
    return fatBytesInUse(disk, music->offset(), music->length());
}

} // namespace PlanText
