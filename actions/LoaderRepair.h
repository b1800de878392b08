#pragma once
// An installation the iPod cannot start Harrowfen from: its firmware partition
// holds no boot loader (a run cut off before the firmware was patched), or
// "/etc/loadertype" is missing, so that no later run can tell the
// arrangement. The update and loader-change paths look for it before they
// queue their work and add the firmware rebuild that mends it.
#include "actions/FirmwareRecreateAction.h"
#include "state/LoaderType.h"
#include "state/PodSession.h"

#include <QString>

namespace VFS {
class Filesystem;
}

struct LoaderRepair {
    enum class Fault { None, NoLoader, NoRecord };
    Fault fault = Fault::None;
    // The arrangement the firmware partition holds; Unknown without a loader.
    LoaderType found = LoaderType::Unknown;
    // The arrangement the rebuild writes (Unknown: the rebuild learns it
    // from the partition, which it can when a loader is there).
    LoaderType rebuildAs = LoaderType::Unknown;
    // The line that says why the firmware is rebuilt; empty without a fault.
    QString reason;

    bool needed() const { return fault != Fault::None; }

    // Looks at the firmware partition of target. recorded: what
    // "/etc/loadertype" says (Unknown when it is missing). wanted: the
    // arrangement this run chose (Unknown when it chose none); without a
    // loader on the iPod the rebuild writes it, else the recorded one, else
    // the installer's default. Uses the firmware library: no action may be
    // running.
    static LoaderRepair inspect(const FirmwareTarget& target, LoaderType recorded,
                                LoaderType wanted = LoaderType::Unknown);

    // The arrangement the run should take as installed: current (the
    // recorded one) when known, else what the partition holds, else what
    // the rebuild writes.
    LoaderType installedArrangement(LoaderType current) const
    {
        if (current != LoaderType::Unknown)
            return current;
        return found != LoaderType::Unknown ? found : rebuildAs;
    }

    // The arrangement a fresh installation gets when nobody chooses one.
    static constexpr LoaderType kDefaultLoaderType = LoaderType::Loader2;

    // The rebuild job that mends it: without a loader the images are
    // arranged as on a fresh installation (the plain Apple firmware moves into
    // its slot, loader and kernel come from the Linux partition); with one,
    // as on an update.
    FirmwareRecreateJob job(const FirmwareTarget& target, InstallMode mode) const;

    // Replaces the firmware rebuilds owner queued (made for an intact
    // installation) by the repairing one at the end of the queue, and writes
    // the reason to the log; the loader type it records becomes session's.
    // Nothing when no repair is needed.
    void queue(PodSession& session, const FirmwareTarget& target, InstallMode mode, const void* owner) const;
};
