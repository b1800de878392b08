/*
 * Decides whether the firmware must be rebuilt before the iPod can start, and turns that finding
 * into a queued job. inspect() loads the partition's "osos" image through the firmware library and
 * returns a LoaderRepair that carries the fault, the arrangement found and the one to write. job()
 * and queue() work from those fields alone, so inspect() has to come first.
 */
#include "actions/LoaderRepair.h"

#include "actions/ActionQueue.h"
#include "firmware/Firmware.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("LoaderRepair", source);
}

} // namespace

LoaderRepair LoaderRepair::inspect(const FirmwareTarget& target, LoaderType recorded, LoaderType wanted)
{
    LoaderRepair repair;
    // Without a firmware partition there is nothing to look at, and the default result means no
    // repair.
    if (!target.firmwarePartition || !target.firmwarePartition())
        return repair;

    prepareFirmwareLibrary(target, LoaderType::Unknown);
    const std::string path = firmwarePartitionPath(target);
    bool stray = false;
    const int code = fw_try([&] {
        fw_load_dump(path.c_str(), "osos");
        repair.found = loadedArrangement();
        stray = isStrayMaster(fw_find_image("osos"));
    });
    // The loaded images are dropped whether the load succeeded or failed, before any return below.
    fw_clear_images();
    // A partition the library cannot read is the rebuild's to report.
    if (code != 0) {
        repair.found = recorded;
        return repair;
    }
    // Tested before the missing record, so an iPod lacking both gets NoLoader. A stray master is
    // not counted as a missing loader although its arrangement is Unknown. With wanted and
    // recorded both Unknown, rebuildAs becomes Loader2.
    if (repair.found == LoaderType::Unknown && !stray) {
        repair.fault = Fault::NoLoader;
        repair.rebuildAs = wanted != LoaderType::Unknown     ? wanted
                           : recorded != LoaderType::Unknown ? recorded
                                                             : kDefaultLoaderType;
        repair.reason = text(QT_TRANSLATE_NOOP("LoaderRepair",
                                               "The iPod's firmware partition has no boot loader, so the iPod "
                                               "cannot start Harrowfen: the firmware is rebuilt to put the "
                                               "loader in."));
        return repair;
    }
    if (recorded == LoaderType::Unknown) {
        repair.fault = Fault::NoRecord;
        // The rebuild reads the arrangement from the partition and records it.
        repair.rebuildAs = wanted;
        repair.reason = text(QT_TRANSLATE_NOOP("LoaderRepair",
                                               "The Linux partition does not record the loader type (%1 is "
                                               "missing): the firmware is rebuilt and the loader type recorded "
                                               "again."))
                            .arg(QString::fromLatin1(kLoaderTypeRecordPath));
    }
    return repair;
}

FirmwareRecreateJob LoaderRepair::job(const FirmwareTarget& target, InstallMode mode) const
{
    FirmwareRecreateJob job;
    job.loaderType = rebuildAs;
    job.mode = fault == Fault::NoLoader ? Install : mode;
    job.target = target;
    return job;
}

void LoaderRepair::queue(PodSession& session, const FirmwareTarget& target, InstallMode mode,
                         const void* owner) const
{
    if (!needed())
        return;
    // The filter matches firmware rebuilds of this owner, so it runs before the append; afterwards
    // it would match the repair too.
    ActionQueue::withdraw(owner, [](Action* action) { return qobject_cast<FirmwareRecreateAction*>(action); });
    auto* action = new FirmwareRecreateAction(job(target, mode));
    followRecordedLoaderType(action, session);
    ActionQueue::append(action, owner);
    std::fprintf(stderr, "%s\n", reason.toLocal8Bit().constData());
    std::fflush(stderr);
}
