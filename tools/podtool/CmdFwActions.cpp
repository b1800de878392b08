// fw recreate, fw change-loader: the firmware actions on the console.
#include "tools/podtool/FwActionCommands.h"

#include "actions/ActionQueue.h"
#include "actions/ChangeLoaderAction.h"
#include "tools/podtool/ConsoleRunner.h"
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
    std::string type, mode, backup;
    if (!Podtool::takeOption(args, "--loader-type", type))
        return Podtool::fail("usage: fw recreate --loader-type N [--mode install|update] [--backup FILE]");
    int newLoaderType = 0;
    if (!parseLoaderType(type, 0, &newLoaderType))
        return Podtool::fail("--loader-type takes 0 (detect), 1, 2 or 3");
    const size_t before = args.size();
    int newMode = Install;
    if (Podtool::takeOption(args, "--mode", mode)) {
        if (mode == "install")
            newMode = Install;
        else if (mode == "update")
            newMode = Update;
        else
            return Podtool::fail("--mode takes install or update");
    } else if (args.size() != before) {
        return 1;
    }
    const size_t beforeBackup = args.size();
    const bool fromBackup = Podtool::takeOption(args, "--backup", backup);
    if (!fromBackup && args.size() != beforeBackup)
        return 1;
    if (!args.empty())
        return Podtool::fail("fw recreate: unexpected argument " + args[0]);

    if (!ConsoleRunner::openPodRecord(true) || !ConsoleRunner::setUpPod(true))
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
    if (!ConsoleRunner::openPodRecord(true) || !ConsoleRunner::setUpPod(false))
        return 1;
    // As the change-loader page leaves it: the new type is the recorded one when the action runs.
    loaderType = loaderTypeFromNumber(newType);
    makeBackup = false;
    ActionQueue::append(new ChangeLoaderAction(oldType, newType));
    return ConsoleRunner::runQueue();
}
