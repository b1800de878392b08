#include "actions/PlanText.h"

#include "actions/FormatSize.h"
#include "fs/fat32/FATFS.h"
#include "fs/fat32/FatDefs.h"
#include "pod/PodDevices.h"
#include "state/PodGlobals.h"
#include "state/PodModel.h"
#include "vfs/Partition.h"

#include <QCoreApplication>
#include <memory>

namespace PlanText {

namespace {
QString text(const char* source)
{
    return QCoreApplication::translate("Action", source);
}
} // namespace

QString target(VFS::Device* disk)
{
    std::string path = disk ? podDevices().hostPathOf(disk) : std::string();
    if (path.empty() && iPodDisk >= 0)
        path = podDevices().diskPath(iPodDisk);
    const QString where = path.empty() ? text("the iPod") : QString::fromLocal8Bit(path.c_str());
    const char* name = generationName(iPodGeneration);
    const QString model = iPodGeneration != 0 && name
                              ? text("iPod %1 (generation %2)").arg(QString::fromLatin1(name)).arg(iPodGeneration)
                              : text("iPod of unknown model");
    const VFS::u64 sectors = disk ? deviceSectors(disk) : kUnknownDiskSize;
    if (sectors == kUnknownDiskSize)
        return text("%1, %2").arg(where, model);
    return text("%1, %2, %3").arg(where, model, formatSize(qint64(sectors) * 512));
}

QString role(int entry)
{
    switch (entry) {
    case 1: return text("firmware");
    case 2: return text("music");
    case 3: return text("Linux");
    default: return text("entry %1").arg(entry);
    }
}

QString table(DOSPartitionTable& table)
{
    QStringList parts;
    for (const DiskStretch& s : tableStretches(table))
        parts << text("%1 %2").arg(role(s.partition), formatSize(qint64(s.count) * 512));
    return parts.isEmpty() ? text("no partitions") : parts.join(QLatin1String(", "));
}

qint64 fatBytesInUse(VFS::Device* disk, quint64 first, quint64 sectors)
{
    if (!disk || sectors == 0)
        return -1;
    PartitionDevice volume(disk, first, sectors);
    FATFS fs(&volume);
    if (fs.init() < 0)
        return -1;
    qint64 used = 0;
    for (VFS::u32 k = 2; k <= fs.lastCluster(); ++k) {
        VFS::u32 next = 0;
        if (fs.nextCluster(k, &next) < 0)
            return -1;
        if ((next & Fat::kFatEntryMask) != 0)
            ++used;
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
