// fw recreate, fw change-loader: the firmware actions on the console.
#include "tools/podtool/FwActionCommands.h"

#include "actions/ActionQueue.h"
#include "actions/ChangeLoaderAction.h"
#include "actions/FirmwareRecreateAction.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "tools/podtool/ConsoleRunner.h"
#include "tools/podtool/PodAccess.h"

#include <cstdlib>

namespace {

bool parseNumber(const std::string& text, long min, long max, long* out)
{
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < min || v > max)
        return false;
    *out = v;
    return true;
}

bool parseLoaderType(const std::string& text, long min, LoaderType* out)
{
    long v = 0;
    if (!parseNumber(text, min, 3, &v))
        return false;
    *out = loaderTypeFromNumber(v);
    return true;
}

// --generation G: for an image that detection cannot identify (a video or
// nano after partitioning has no SysInfo left). When detection knows the
// generation, a different G is refused. False after printing why.
bool takeGeneration(Podtool::Args& args, int* given)
{
    std::string text;
    const Podtool::Option option = Podtool::takeOption(args, "--generation", text);
    if (option == Podtool::Option::Malformed)
        return false;
    *given = 0;
    if (option == Podtool::Option::Absent)
        return true;
    long g = 0;
    if (!parseNumber(text, 1, 15, &g)) {
        Podtool::fail("--generation takes a generation number from 1 to 15");
        return false;
    }
    *given = int(g);
    return true;
}

// Opens session with its filesystems; the target's generation is the
// detected one, or the given one where none was detected.
bool openTarget(PodSession& session, int givenGeneration, bool mount, FirmwareTarget* target)
{
    if (!PodAccess::openPodRecord(session, true, true, givenGeneration) || !PodAccess::setUpPod(session, mount))
        return false;
    *target = FirmwareTarget::of(session);
    if (target->generation == 0)
        target->generation = givenGeneration;
    return true;
}

// The rebuild, with the type it settles on going into the session.
void queueRecreate(PodSession& session, const FirmwareRecreateJob& job)
{
    auto* action = new FirmwareRecreateAction(job);
    followRecordedLoaderType(action, session);
    ActionQueue::append(action);
}

} // namespace

int fwRecreateCommand(Podtool::Args& args, PodSession& session)
{
    using Podtool::Option;
    std::string type, mode, backup;
    const Option typeOption = Podtool::takeOption(args, "--loader-type", type);
    const Option modeOption = Podtool::takeOption(args, "--mode", mode);
    const Option backupOption = Podtool::takeOption(args, "--backup", backup);
    if (typeOption == Option::Malformed || modeOption == Option::Malformed || backupOption == Option::Malformed)
        return 1;
    int givenGeneration = 0;
    if (!takeGeneration(args, &givenGeneration))
        return 1;
    if (typeOption == Option::Absent)
        return Podtool::fail(
            "usage: fw recreate --loader-type N [--mode install|update] [--backup FILE] [--generation G]");
    FirmwareRecreateJob job;
    if (!parseLoaderType(type, 0, &job.loaderType))
        return Podtool::fail("--loader-type takes 0 (detect), 1, 2 or 3");
    if (modeOption == Option::Given) {
        if (mode == "install")
            job.mode = Install;
        else if (mode == "update")
            job.mode = Update;
        else
            return Podtool::fail("--mode takes install or update");
    }
    if (backupOption == Option::Given)
        job.backupSource = backup;
    if (!args.empty())
        return Podtool::fail("fw recreate: unexpected argument " + args[0]);

    if (!openTarget(session, givenGeneration, true, &job.target))
        return 1;
    queueRecreate(session, job);
    return ConsoleRunner::runQueue(session);
}

int fwChangeLoaderCommand(Podtool::Args& args, PodSession& session)
{
    int givenGeneration = 0;
    if (!takeGeneration(args, &givenGeneration))
        return 1;
    LoaderType oldType = LoaderType::Unknown, newType = LoaderType::Unknown;
    if (args.size() != 2 || !parseLoaderType(args[0], 1, &oldType) || !parseLoaderType(args[1], 1, &newType))
        return Podtool::fail("usage: fw change-loader OLD NEW [--generation G] (loader types 1, 2 or 3)");
    FirmwareTarget target;
    if (!openTarget(session, givenGeneration, true, &target))
        return 1;
    ActionQueue::append(new ChangeLoaderAction(oldType, newType, target));
    // As the change-loader page does: the rebuild in the new arrangement
    // records the new type on the Linux partition.
    if (oldType != newType) {
        FirmwareRecreateJob job;
        job.loaderType = newType;
        job.mode = ChangeLoader;
        job.target = target;
        queueRecreate(session, job);
    }
    return ConsoleRunner::runQueue(session);
}
