// What each step says it will do before it runs. Kept apart from the steps'
// work: these only read, and they read only what the step will act on.
#include "actions/BackupAction.h"
#include "actions/ChangeLoaderAction.h"
#include "actions/FSSetupAction.h"
#include "actions/FirmwareRecreateAction.h"
#include "actions/FormatAction.h"
#include "actions/FormatSize.h"
#include "actions/HeuristicUninstallAction.h"
#include "actions/PackageDownloadAction.h"
#include "actions/PackageInstallAction.h"
#include "actions/PackageRemoveAction.h"
#include "actions/PartitionAction.h"
#include "actions/PlanText.h"
#include "actions/RestoreBackupAction.h"
#include "fs/fat32/MkDosFs.h"
#include "fs/mkext2/Mke2fs.h"
#include "packages/Package.h"
#include "vfs/Endian.h"
#include "vfs/Partition.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <memory>

namespace {

// The words of the install pages for each arrangement.
QString arrangementText(LoaderType type)
{
    switch (type) {
    case LoaderType::Apple1:
        return QCoreApplication::translate("Action", "Standard loader with Apple firmware default");
    case LoaderType::Linux1: return QCoreApplication::translate("Action", "Standard loader with Harrowfen default");
    case LoaderType::Loader2: return QCoreApplication::translate("Action", "Ostrel2");
    // Unknown leaves the switch for the wording at the end. The switch has no default case, so a
    // compiler that warns of unhandled enumerators can point here when LoaderType grows.
    case LoaderType::Unknown: break;
    }
    return QCoreApplication::translate("Action", "the arrangement recorded on the iPod");
}

// " (1.20M)" for a package whose line gives its size.
QString sizeText(const Package& package)
{
    return package.hasSize ? QCoreApplication::translate("Action", " (%1)").arg(formatSize(package.size)) : QString();
}

QString packageText(const PackageAction& action)
{
    // Only name and version get a space between them here. verb is joined directly to name, so
    // whatever gap is wanted there has to be in verb.
    return action.verb + action.package->name + QLatin1Char(' ') + action.package->version;
}

QString musicErasedText(VFS::Device* disk, qint64 inUse)
{
    // A negative count means the use could not be measured, and then no figure is given. Zero is a
    // measured result and goes on to the text with the size.
    if (inUse < 0)
        return QCoreApplication::translate(
                   "Action", "Erasing the music partition of %1 and formatting it as FAT32: everything on it is lost")
            .arg(PlanText::where(disk));
    // Both arguments go in through one arg() call, which fills the markers in a single pass; with
    // chained calls a path containing %2 would take the size in its own place.
    return QCoreApplication::translate(
               "Action",
               "Erasing the music partition of %1 and formatting it as FAT32: the %2 in use on it (songs and files) "
               "is lost")
        .arg(PlanText::where(disk), formatSize(inUse));
}

} // namespace

QList<PlanLine> BackupAction::describe() const
{
    // The unique_ptr owns the table, and firmware below points into it, so the table must live
    // until the length has been read. Without a device or a valid table the line still appears,
    // with the size given as unknown.
    std::unique_ptr<DOSPartitionTable> table(device ? readPartitionTable(device) : nullptr);
    Partition* firmware = table && table->valid() ? table->partition(0) : nullptr;
    // One sector is added for the MBR that precedes the partition in the file: 79872 sectors give
    // 79873 * 512 = 40894976 bytes. The cast comes before the arithmetic so that it is done in 64
    // bits.
    const QString size = firmware ? formatSize((qint64(firmware->length()) + 1) * 512)
                                  : QCoreApplication::translate("Action", "size unknown");
    const bool replaces = replaceDifferent && QFileInfo::exists(path);
    QString line = QCoreApplication::translate("Action", "Backing up the MBR and the firmware partition (%1) to %2")
                       .arg(size, path);
    if (replaces)
        line += QCoreApplication::translate("Action", ", replacing the file there");
    return {PlanLine{line, replaces}};
}

namespace {

// True when the file at path holds sector 0 of disk and then the firmware
// partition [start, start + sectors) byte for byte.
bool holdsBackupOf(const QString& path, VFS::Device* disk, quint64 start, quint64 sectors)
{
    QFile file(path);
    // The size must match exactly, MBR sector included, so a file of another length is turned down
    // before the disk is read at all.
    if (!file.open(QIODevice::ReadOnly) || file.size() != qint64(sectors + 1) * 512)
        return false;
    QByteArray sector(512, '\0');
    if (disk->readAt(sector.data(), 512, 0) != 512 || file.read(512) != sector)
        return false;
    PartitionDevice firmware(disk, start, sectors);
    QByteArray chunk(1 << 20, '\0');
    // Compares in pieces of 1 MiB so that a large partition is not held in memory whole. 5000
    // sectors are 2560000 bytes: two pieces of 1048576 and a last one of 462848.
    for (qint64 at = 0, end = qint64(sectors) * 512; at < end;) {
        const int n = int(qMin<qint64>(chunk.size(), end - at));
        // left(n) matters for the last, shorter piece: the rest of chunk still holds bytes of the
        // piece before.
        if (firmware.readAt(chunk.data(), n, at) != n || file.read(n) != chunk.left(n))
            return false;
        at += n;
    }
    return true;
}

} // namespace

// The checks the backup makes before it writes, in its own words.
QString BackupAction::refusal() const
{
    // Every return below gives either the reason for refusing or an empty string, which lets the
    // backup go ahead.
    std::unique_ptr<DOSPartitionTable> table(device ? readPartitionTable(device) : nullptr);
    const uint64_t diskSectors = device ? deviceSectors(device) : 0;
    // The table can only be checked against a known disk size, so an unknown or zero size is
    // refused like an unreadable table.
    if (!table || !table->valid() || diskSectors == 0 || diskSectors == kUnknownDiskSize)
        return Action::tr("Error reading the partition table from the iPod.");
    std::string reason;
    if (checkPartitionTable(*table, diskSectors, &reason) != 0)
        return Action::tr("The partition table of the iPod does not fit its disk: %1. No backup has been made.")
            .arg(QString::fromStdString(reason));
    const QFileInfo existing(path);
    if (!existing.exists() || replaceDifferent)
        return {};
    const QString untouched = Action::tr(" Nothing has been written to your iPod.");
    if (!existing.isFile())
        return Action::tr("The backup path %1 exists and is not a regular file. No backup has been made.").arg(path) +
               untouched;
    Partition* firmware = table->partition(0);
    // A file that already holds exactly this state is no obstacle, so running the same backup
    // twice is not refused.
    if (holdsBackupOf(path, device, firmware->offset(), firmware->length()))
        return {};
    return Action::tr("The backup file %1 already exists and holds another state of an iPod; it has not been "
                      "replaced. Choose another file, or move that one away first.")
               .arg(path) +
           untouched;
}

QList<PlanLine> PartitionAction::describe() const
{
    const QString where = PlanText::where(device);
    std::unique_ptr<DOSPartitionTable> table(device ? readPartitionTable(device) : nullptr);
    if (!table || !table->valid())
        return {PlanLine{tr("Repartitioning %1: its partition table cannot be read").arg(where), true}};
    // Taken before changeTable, which alters this same object; read later it would show the new
    // layout on both sides of the arrow.
    const QString before = PlanText::table(*table);
    // The table changes in memory only.
    if (const QString why = changeTable(*table); !why.isEmpty())
        return {PlanLine{tr("Repartitioning %1 (%2) would stop: %3").arg(where, before, why), true}};
    return {PlanLine{tr("Repartitioning %1: %2 -> %3").arg(where, before, PlanText::table(*table)), true}};
}

QList<PlanLine> FormatAction::describe() const
{
    // partitionNumber counts from 1, so 2 is the music partition. Formatting it as FAT32 gets the
    // text that says how much is lost; other combinations get the general line.
    if (partitionNumber == 2 && formatter == mkdosfs)
        return {PlanLine{musicErasedText(disk, PlanText::musicBytesInUse(disk)), true}};
    const QString kind = formatter == mkdosfs  ? QCoreApplication::translate("Action", "FAT32")
                         : formatter == mke2fs ? QCoreApplication::translate("Action", "ext2")
                                               : QCoreApplication::translate("Action", "a new filesystem");
    return {PlanLine{QCoreApplication::translate("Action", "Formatting the %1 partition as %2")
                         .arg(PlanText::role(partitionNumber), kind),
                     true}};
}

QList<PlanLine> FSSetupAction::describe() const
{
    return {PlanLine{
        QCoreApplication::translate("Action", "Opening the music and Linux filesystems on the new partitions"), false}};
}

QList<PlanLine> PackageDownloadAction::describe() const
{
    return {PlanLine{packageText(*this) + sizeText(*package), false}};
}

QList<PlanLine> PackageInstallAction::describe() const
{
    return {PlanLine{packageText(*this) + sizeText(*package), false}};
}

QList<PlanLine> PackageRemoveAction::describe() const
{
    // An upgrade puts the files back at once; a removal leaves them gone.
    return {PlanLine{packageText(*this), !package->selected}};
}

QList<PlanLine> FirmwareRecreateAction::describe() const
{
    return {PlanLine{QCoreApplication::translate("Action", "Rebuilding the firmware partition: %1")
                         .arg(arrangementText(job.loaderType)),
                     true}};
}

QList<PlanLine> ChangeLoaderAction::describe() const
{
    // An empty list means the step has nothing to announce when the loader stays as it is.
    if (oldType == newType)
        return {};
    return {PlanLine{QCoreApplication::translate("Action", "Changing the loader in the firmware partition: %1 -> %2")
                         .arg(arrangementText(oldType), arrangementText(newType)),
                     true}};
}

QList<PlanLine> RestoreBackupAction::describe() const
{
    const QString where = PlanText::where(device);
    QList<PlanLine> lines{
        PlanLine{QCoreApplication::translate(
                     "Action", "Restoring the backup %1 onto %2: its MBR and firmware partition replace the iPod's")
                     .arg(path, where),
                 true}};
    // A backup whose music entry differs from the disk's moves the music
    // partition, which is then rebuilt empty.
    QFile file(path);
    std::unique_ptr<DOSPartitionTable> current(device ? readPartitionTable(device) : nullptr);
    Partition* music = current && current->valid() ? current->partition(1) : nullptr;
    if (!music || !file.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray mbr = file.read(512);
    if (mbr.size() != 512)
        return lines;
    // The partition table begins at byte 446 of the MBR with 16 bytes per entry, so the second
    // entry starts at 462. Its start sector lies at 470 and its length at 474, both little-endian.
    constexpr int kSecondEntry = 446 + 16;
    const auto* entry = reinterpret_cast<const uint8_t*>(mbr.constData()) + kSecondEntry;
    // A difference in either number is enough: the same start with another length also brings the
    // second line.
    if (VFS::le32(entry + 8) != music->offset() || VFS::le32(entry + 12) != music->length())
        lines << PlanLine{musicErasedText(device, PlanText::musicBytesInUse(device)), true};
    return lines;
}

QList<PlanLine> HeuristicUninstallAction::describe() const
{
    return {
        PlanLine{QCoreApplication::translate(
                     "Action", "Uninstall without a backup: not available, the run stops there and changes nothing"),
                 false}};
}
