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
#include "state/PodSession.h"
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
int queueDownloads(PodSession& session, const QList<PackageEntry*>& entries, const QString& folder,
                   const void* owner)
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
                            new PackageDownloadAction(session, downloads[i],
                                                      pageText(QT_TRANSLATE_NOOP("PackagesPage", "Downloading ")),
                                                      folder, names.value(i)),
                            owner);
    return int(downloads.size());
}

// What the queue will read and write, gathered from the actions waiting in it.
PreflightPlan preflightPlan(const PodSession& session)
{
    PreflightPlan plan;
    for (Action* action : ActionQueue::actions()) {
        if (auto* install = qobject_cast<PackageInstallAction*>(action)) {
            plan.installs.append(install->package);
        } else if (auto* removal = qobject_cast<PackageRemoveAction*>(action)) {
            plan.removals.append(removal->package);
        } else if (auto* backup = qobject_cast<BackupAction*>(action)) {
            plan.backupPath = backup->path;
            Partition* firmware = session.iPodPartitionTable ? session.iPodPartitionTable->partition(0) : nullptr;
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
void queuePreflight(PodSession& session, int index, const void* owner)
{
    PreflightPlan plan = preflightPlan(session);
    if (plan.installs.isEmpty() && plan.backupPath.isEmpty())
        return;
    ActionQueue::insert(index, new PreflightAction(session, std::move(plan)), owner);
}

void queueFirmwareRebuild(PodSession& session, const void* owner)
{
    FirmwareRecreateJob job;
    job.loaderType = session.loaderType;
    job.mode = InstallMode(session.installMode);
    job.backupSource = session.backupOfThisRun().toStdString();
    job.target = FirmwareTarget::of(session);
    auto* action = new FirmwareRecreateAction(job);
    followRecordedLoaderType(action, session);
    ActionQueue::append(action, owner);
}

} // namespace

void setDefaultInstallPlan(PodSession& session, int generation)
{
    DOSPartitionTable* table = session.iPodPartitionTable;
    session.shrinkPartition = shrinkPartitionFor(generation);
    Partition* shrinking = table ? table->partition(session.shrinkPartition - 1) : nullptr;
    const uint32_t sectors = shrinking ? shrinking->length() : 0;
    session.linuxPartitionSize =
        session.shrinkPartition == 1 ? firmwareAreaPlan(sectors) : musicAreaPlan(sectors);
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

void queueFreshInstall(PodSession& session, const QString& backupPath, const void* owner)
{
    if (!backupPath.isEmpty())
        ActionQueue::append(new BackupAction(session.iPodDevice, backupPath), owner);
    queuePartitioningActions(session.iPodDevice, session.shrinkPartition, session.linuxPartitionSize, owner);
}

void queuePackageActions(PodSession& session, const PackageTree& tree, const QString& downloadFolder,
                         const void* owner)
{
    if (owner)
        ActionQueue::withdraw(owner);
    const QList<PackageEntry*> entries = tree.packageEntries();
    const int downloads = queueDownloads(session, entries, downloadFolder, owner);
    const LinuxFilesystemSource fs = PackageAction::linuxFilesystemOf(session);

    const QString removing = pageText(QT_TRANSLATE_NOOP("PackagesPage", "Removing "));
    for (Package* loaderPackage : tree.invalidLoaders())
        ActionQueue::append(new PackageRemoveAction(loaderPackage, removing, tree.keptPaths(loaderPackage), fs), owner);
    for (PackageEntry* entry : entries)
        if (entry->changes() && !entry->package->selected)
            ActionQueue::append(new PackageRemoveAction(entry->package, removing, tree.keptPaths(entry->package), fs),
                                owner);
    for (PackageEntry* entry : entries) {
        Package* package = entry->package;
        if (!entry->changes() || !package->selected)
            continue;
        if (!package->upgrade) {
            ActionQueue::append(
                new PackageInstallAction(package, pageText(QT_TRANSLATE_NOOP("PackagesPage", "Installing ")), fs),
                owner);
        } else if (entry->upgradeTicked()) {
            ActionQueue::append(
                new PackageRemoveAction(
                    package, pageText(QT_TRANSLATE_NOOP("PackagesPage", "Upgrading (uninstalling old version) ")),
                    tree.keptPaths(package), fs),
                owner);
            ActionQueue::append(
                new PackageInstallAction(
                    package, pageText(QT_TRANSLATE_NOOP("PackagesPage", "Upgrading (installing new version) ")), fs),
                owner);
        }
    }
    bool firmwareChanges = false;
    for (PackageEntry* entry : entries)
        firmwareChanges = firmwareChanges || (entry->changes() && isFirmwareType(entry->package->type));
    if (firmwareChanges)
        queueFirmwareRebuild(session, owner);
    queuePreflight(session, downloads, owner);
}

void ensurePreflight(PodSession& session)
{
    int downloads = 0;
    for (Action* action : ActionQueue::actions()) {
        if (qobject_cast<PreflightAction*>(action))
            return;
        if (qobject_cast<PackageDownloadAction*>(action) && downloads == ActionQueue::actions().indexOf(action))
            ++downloads;
    }
    queuePreflight(session, downloads, nullptr);
}

QList<PlanLine> queuePlan()
{
    QList<PlanLine> lines;
    for (Action* action : ActionQueue::actions())
        lines << action->describe();
    return lines;
}

PlanLine planTargetLine(const PodSession& session)
{
    const QString target = PlanText::target(session, session.iPodDevice);
    return PlanLine{QCoreApplication::translate("Action", "Target: %1").arg(target), false};
}

QList<PlanLine> runPlan(const PodSession& session)
{
    return QList<PlanLine>{planTargetLine(session)} + queuePlan();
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
