// fw recreate, fw change-loader: the firmware actions on the console.
#include "tools/podtool/FwActionCommands.h"

#include "actions/ActionQueue.h"
#include "actions/ChangeLoaderAction.h"
#include "tools/podtool/ConsoleRunner.h"
#include "tools/podtool/PodAccess.h"
#include "actions/FirmwareRecreateAction.h"
#include "state/Settings.h"

#include <cstdlib>

namespace {

bool parseLoaderType(const std::string& text, int min, int* out)
{
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < min || v > 3)
        return false;
    *out = int(v);
    return true;
}

} // namespace

int fwRecreateCommand(Podtool::Args& args)
{
    using Podtool::Option;
    std::string type, mode, backup;
    const Option typeOption = Podtool::takeOption(args, "--loader-type", type);
    const Option modeOption = Podtool::takeOption(args, "--mode", mode);
    const Option backupOption = Podtool::takeOption(args, "--backup", backup);
    if (typeOption == Option::Malformed || modeOption == Option::Malformed || backupOption == Option::Malformed)
        return 1;
    if (typeOption == Option::Absent)
        return Podtool::fail("usage: fw recreate --loader-type N [--mode install|update] [--backup FILE]");
    int newLoaderType = 0;
    if (!parseLoaderType(type, 0, &newLoaderType))
        return Podtool::fail("--loader-type takes 0 (detect), 1, 2 or 3");
    int newMode = Install;
    if (modeOption == Option::Given) {
        if (mode == "install")
            newMode = Install;
        else if (mode == "update")
            newMode = Update;
        else
            return Podtool::fail("--mode takes install or update");
    }
    const bool fromBackup = backupOption == Option::Given;
    if (!args.empty())
        return Podtool::fail("fw recreate: unexpected argument " + args[0]);

    if (!PodAccess::openPodRecord(true) || !PodAccess::setUpPod(true))
        return 1;
    loaderType = loaderTypeFromNumber(newLoaderType);
    installMode = newMode;
    makeBackup = fromBackup;
    backupPath = fromBackup ? QString::fromLocal8Bit(backup.c_str()) : QString();
    ActionQueue::append(new FirmwareRecreateAction);
    return ConsoleRunner::runQueue();
}

int fwChangeLoaderCommand(Podtool::Args& args)
{
    int oldType = 0, newType = 0;
    if (args.size() != 2 || !parseLoaderType(args[0], 1, &oldType) || !parseLoaderType(args[1], 1, &newType))
        return Podtool::fail("usage: fw change-loader OLD NEW (loader types 1, 2 or 3)");
    if (!PodAccess::openPodRecord(true) || !PodAccess::setUpPod(false))
        return 1;
    // As the change-loader page leaves it: the new type is the recorded one when the action runs.
    loaderType = loaderTypeFromNumber(newType);
    makeBackup = false;
    ActionQueue::append(new ChangeLoaderAction(oldType, newType));
    return ConsoleRunner::runQueue();
}
