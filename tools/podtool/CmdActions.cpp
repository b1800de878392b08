// partition, backup, restore: the installer's device actions on the console.
#include "actions/ActionQueue.h"
#include "actions/BackupAction.h"
#include "tools/podtool/ConsoleRunner.h"
#include "tools/podtool/PodAccess.h"
#include "actions/PartitionAction.h"
#include "state/InstallPlan.h"
#include "state/PodSession.h"
#include "tools/podtool/Podtool.h"
#include "actions/RestoreBackupAction.h"

#include <QString>
#include <cstdlib>

namespace {

// Turns three command lines into queued device actions. Each command function checks its options
// and arguments first, then opens the iPod into the session, appends its actions to the shared
// ActionQueue and returns what ConsoleRunner makes of running them. A wrong argument therefore
// ends the command before the device is opened.
bool parseNumber(const std::string& text, long min, long max, long* out)
{
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "12x" leaves *end at 'x' and is
    // refused. Empty text leaves *end at the terminator and needs its own test. A number too large
    // for long comes back as LONG_MAX, which the range check refuses.
    if (text.empty() || *end || v < min || v > max)
        return false;
    *out = v;
    return true;
}

int partitionCommand(Podtool::Args& args, PodSession& session)
{
    std::string from;
    // --from and its value leave args here, so the checks that follow see only the size.
    const Podtool::Option fromOption = Podtool::takeOption(args, "--from", from);
    if (fromOption == Podtool::Option::Malformed)
        return 1;
    const bool fromGiven = fromOption == Podtool::Option::Given;
    if (!Podtool::noUnknownOptions(args))
        return 1;
    if (args.size() != 1)
        return Podtool::fail("usage: partition SIZE-MB [--from 1|2]");
    long megabytes = 0;
    // Sectors must fit the 32-bit MBR fields.
    if (!parseNumber(args[0], 1, 2097151, &megabytes))
        return Podtool::fail("the size is a whole number of megabytes from 1 to 2097151");
    long shrinkFrom = 0;
    if (fromGiven && !parseNumber(from, 1, 2, &shrinkFrom))
        return Podtool::fail("--from takes 1 (firmware partition) or 2 (music partition)");

    // Without --from the generation decides, as the installer's default plan does.
    if (!PodAccess::openPodRecord(session, !fromGiven))
        return 1;
    // This has to wait until openPodRecord has filled in the generation. By the help text, a
    // generation above 9 gives 2, the music partition, and the others give 1.
    if (!fromGiven)
        shrinkFrom = shrinkPartitionFor(session.iPodGeneration);
    // There are 2048 sectors to the megabyte: the largest size, 2097151, gives 4294965248, just
    // under 2^32, while 2097152 would wrap to 0.
    queuePartitioningActions(session.iPodDevice, int(shrinkFrom), uint32_t(megabytes) * 2048u);
    return ConsoleRunner::runQueue(session);
}

int backupCommand(Podtool::Args& args, PodSession& session)
{
    if (!Podtool::noUnknownOptions(args))
        return 1;
    if (args.size() != 1)
        return Podtool::fail("usage: backup FILE");
    PodAccess::startLoadingForRun();
    if (!PodAccess::openPodRecord(session, false, false))
        return 1;
    // The action takes the device pointer when it is built, so the session must be open by now.
    ActionQueue::append(new BackupAction(session.iPodDevice, QString::fromLocal8Bit(args[0].c_str())));
    return ConsoleRunner::runQueue(session);
}

int restoreCommand(Podtool::Args& args, PodSession& session)
{
    if (!Podtool::noUnknownOptions(args))
        return 1;
    if (args.size() != 1)
        return Podtool::fail("usage: restore FILE");
    if (!PodAccess::openPodForRestore(session))
        return 1;
    ActionQueue::append(new RestoreBackupAction(session.iPodDevice, QString::fromLocal8Bit(args[0].c_str())));
    // The restore writes its sectors through to the disk itself.
    return ConsoleRunner::runQueue(session, false);
}

} // namespace

PODTOOL_COMMAND("partition",
                "partition SIZE-MB [--from 1|2]  make the Linux partition (entry 3) of SIZE-MB and format it\n"
                "  as the installer does; the space comes from the firmware (1) or music (2) partition,\n"
                "  by default by generation (above 9: music, which is reformatted)",
                partitionCommand);
PODTOOL_COMMAND("backup", "backup FILE  save the MBR and the firmware partition into FILE, then verify it",
                backupCommand);
PODTOOL_COMMAND("restore",
                "restore FILE  write a backup FILE back onto the iPod (MBR and firmware partition);\n"
                "  the music partition is reformatted when the backup moves it",
                restoreCommand);
