#include "actions/InstallQueue.h"

#include "actions/ActionQueue.h"
#include "actions/BackupAction.h"
#include "actions/CacheFlushAction.h"
#include "actions/FSSetupAction.h"
#include "actions/FirmwareRecreateAction.h"
#include "actions/FormatAction.h"
#include "actions/PackageDownloadAction.h"
#include "actions/PackageInstallAction.h"
#include "actions/PackageRemoveAction.h"
#include "actions/PartitionAction.h"
#include "actions/PlanText.h"
#include "actions/PreflightAction.h"
#include "actions/RestoreBackupAction.h"
#include "packages/Package.h"
#include "packages/PackageTree.h"
#include "state/InstallPlan.h"
#include "state/PodGlobals.h"
#include "state/Settings.h"
#include "vfs/Partition.h"
#include "vfs/VFS.h"

#include <QCoreApplication>
#include <QUrl>
#include <cstdio>

namespace {

// The message prefixes are the packages page's texts.
QString pageText(const char* text)
{
    return QCoreApplication::translate("PackagesPage", text);
}

// Packages fetched from a web server before they are installed.
bool isRemoteUrl(const QString& url)
{
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

bool isFirmwareType(PackageType type)
{
    return type == PackageType::Kernel || type == PackageType::Loader;
}

// The number of downloads queued at the front.
int queueDownloads(const QList<PackageEntry*>& entries, const QString& folder, const void* owner)
{
    QList<Package*> downloads;
    QList<QUrl> urls;
    for (PackageEntry* entry : entries)
        if (entry->changes() && entry->package->selected && isRemoteUrl(entry->package->url)) {
            downloads.append(entry->package);
            urls.append(QUrl(entry->package->url));
        }
    const QStringList names = PackageDownloadAction::localNames(urls);
    for (int i = 0; i < downloads.size(); ++i)
        ActionQueue::insert(i,
                            new PackageDownloadAction(downloads[i], pageText(QT_TRANSLATE_NOOP("PackagesPage", "Downloading ")),
                                                      folder, names.value(i)),
                            owner);
    return int(downloads.size());
}

// What the queue will read and write, gathered from the actions waiting in it.
PreflightPlan preflightPlan()
{
    PreflightPlan plan;
    for (Action* action : ActionQueue::actions()) {
        if (auto* install = qobject_cast<PackageInstallAction*>(action)) {
            plan.installs.append(install->package);
        } else if (auto* removal = qobject_cast<PackageRemoveAction*>(action)) {
            plan.removals.append(removal->package);
        } else if (auto* backup = qobject_cast<BackupAction*>(action)) {
            plan.backupPath = backup->path;
            Partition* firmware = iPodPartitionTable ? iPodPartitionTable->partition(0) : nullptr;
            plan.backupSectors = 1 + (firmware ? firmware->length() : 0);
        } else if (auto* partition = qobject_cast<PartitionAction*>(action)) {
            plan.plannedLinuxSectors = partition->newSize;
            plan.plannedShrinkFrom = partition->shrinkFrom;
            plan.disk = partition->device;
        }
    }
    return plan;
}

// After the downloads (the files are then on the host) and before the first
// action that writes to the iPod.
void queuePreflight(int index, const void* owner)
{
    PreflightPlan plan = preflightPlan();
    if (plan.installs.isEmpty() && plan.backupPath.isEmpty())
        return;
    ActionQueue::insert(index, new PreflightAction(std::move(plan)), owner);
}

void queueFirmwareRebuild(const void* owner)
{
    FirmwareRecreateJob job;
    job.loaderType = loaderType;
    job.mode = InstallMode(installMode);
    job.backupSource = backupOfThisRun().toStdString();
    job.target = FirmwareTarget::podRecord();
    auto* action = new FirmwareRecreateAction(job);
    QObject::connect(action, &FirmwareRecreateAction::loaderTypeRecorded, action,
                     [](LoaderType type) { loaderType = type; });
    ActionQueue::append(action, owner);
}

} // namespace

void setDefaultInstallPlan(DOSPartitionTable* table, int generation)
{
    shrinkPartition = shrinkPartitionFor(generation);
    Partition* shrinking = table ? table->partition(shrinkPartition - 1) : nullptr;
    const uint32_t sectors = shrinking ? shrinking->length() : 0;
    linuxPartitionSize = shrinkPartition == 1 ? firmwareAreaPlan(sectors) : musicAreaPlan(sectors);
}

LoaderType recordedLoaderType(VFS::Filesystem* fs)
{
    if (!fs)
        return LoaderType::Unknown;
    LoaderType type = LoaderType::Unknown;
    VFS::File* file = fs->open(kLoaderTypeRecordPath, VFS::kOpenRead);
    if (file->error() == 0) {
        char buf[4] = {'?', 0, 0, 0};
        (void)file->read(buf, 3);
        type = loaderTypeFromRecord(buf);
        file->close();
    }
    delete file;
    return type;
}

void queueFreshInstall(VFS::Device* device, const QString& backupPath, int shrinkFrom, uint32_t linuxSectors,
                       const void* owner)
{
    if (!backupPath.isEmpty())
        ActionQueue::append(new BackupAction(device, backupPath), owner);
    queuePartitioningActions(device, shrinkFrom, linuxSectors, owner);
}

void queuePackageActions(const PackageTree& tree, const QString& downloadFolder, const void* owner)
{
    if (owner)
        ActionQueue::withdraw(owner);
    const QList<PackageEntry*> entries = tree.packageEntries();
    const int downloads = queueDownloads(entries, downloadFolder, owner);

    const QString removing = pageText(QT_TRANSLATE_NOOP("PackagesPage", "Removing "));
    for (Package* loaderPackage : tree.invalidLoaders())
        ActionQueue::append(new PackageRemoveAction(loaderPackage, removing, tree.keptPaths(loaderPackage)), owner);
    for (PackageEntry* entry : entries)
        if (entry->changes() && !entry->package->selected)
            ActionQueue::append(new PackageRemoveAction(entry->package, removing, tree.keptPaths(entry->package)),
                                owner);
    for (PackageEntry* entry : entries) {
        Package* package = entry->package;
        if (!entry->changes() || !package->selected)
            continue;
        if (!package->upgrade) {
            ActionQueue::append(
                new PackageInstallAction(package, pageText(QT_TRANSLATE_NOOP("PackagesPage", "Installing "))), owner);
        } else if (entry->upgradeTicked()) {
            ActionQueue::append(
                new PackageRemoveAction(
                    package, pageText(QT_TRANSLATE_NOOP("PackagesPage", "Upgrading (uninstalling old version) ")),
                    tree.keptPaths(package)),
                owner);
            ActionQueue::append(
                new PackageInstallAction(
                    package, pageText(QT_TRANSLATE_NOOP("PackagesPage", "Upgrading (installing new version) "))),
                owner);
        }
    }
    bool firmwareChanges = false;
    for (PackageEntry* entry : entries)
        firmwareChanges = firmwareChanges || (entry->changes() && isFirmwareType(entry->package->type));
    if (firmwareChanges)
        queueFirmwareRebuild(owner);
    queuePreflight(downloads, owner);
}

void ensurePreflight()
{
    int downloads = 0;
    for (Action* action : ActionQueue::actions()) {
        if (qobject_cast<PreflightAction*>(action))
            return;
        if (qobject_cast<PackageDownloadAction*>(action) && downloads == ActionQueue::actions().indexOf(action))
            ++downloads;
    }
    queuePreflight(downloads, nullptr);
}

QList<PlanLine> queuePlan()
{
    QList<PlanLine> lines;
    for (Action* action : ActionQueue::actions())
        lines << action->describe();
    return lines;
}

PlanLine planTargetLine()
{
    return PlanLine{QCoreApplication::translate("Action", "Target: %1").arg(PlanText::target(iPodDevice)), false};
}

QList<PlanLine> runPlan()
{
    return QList<PlanLine>{planTargetLine()} + queuePlan();
}

bool queueErasesMusic()
{
    for (Action* action : ActionQueue::actions()) {
        if (auto* format = qobject_cast<FormatAction*>(action); format && format->partitionNumber == 2)
            return true;
        if (qobject_cast<RestoreBackupAction*>(action) && action->describe().size() > 1)
            return true;
    }
    return false;
}

QString planLineText(const PlanLine& line)
{
    return line.destructive ? QCoreApplication::translate("Action", "Destructive: %1").arg(line.text) : line.text;
}

void printPlan(const QList<PlanLine>& lines)
{
    for (const PlanLine& line : lines)
        fprintf(stderr, "plan: %s\n", planLineText(line).toLocal8Bit().constData());
    fflush(stderr);
}

QStringList describeQueue()
{
    QStringList lines;
    for (const PlanLine& line : queuePlan())
        lines << planLineText(line);
    return lines;
}
