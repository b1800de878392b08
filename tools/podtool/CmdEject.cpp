// eject: ends the session with the iPod so it may be unplugged.
#include "pod/PodDevices.h"
#include "tools/podtool/PodAccess.h"
#include "tools/podtool/Podtool.h"
#include "vfs/DiskEject.h"

#include <cstdio>

namespace {

// Finds the iPod's disk, unmounts its filesystems unless it is an image file, closes podtool's own
// devices and then ejects by path. The order matters, and a step that fails ends the command
// before the next one starts.
int ejectCommand(Podtool::Args& args, PodSession&)
{
    if (!Podtool::noUnknownOptions(args))
        return 1;
    if (!args.empty())
        return Podtool::fail("usage: eject");
    const int disk = PodAccess::podDiskNumber();
    if (disk < 0)
        return 1;
    // The path is kept as a string of its own because it is still needed after the devices are
    // closed.
    const std::string path = podDevices().diskPath(disk);
    if (!isImageFile(path) && !PodAccess::unmountBeforeEject(disk))
        return 1;
    if (Podtool::planInstead({"Target: " + path, "Ejecting " + path}))
        return 0;
    // Whatever a cache holds reaches the disk before it goes.
    if (!closePodDevices("podtool"))
        return 1;
    const EjectOutcome outcome = ejectDisk(path);
    // Every outcome except Failed counts as success, and its message tells the user what was done.
    if (outcome.kind == EjectOutcome::Failed)
        return Podtool::fail(outcome.message);
    printf("%s\n", outcome.message.c_str());
    return 0;
}

} // namespace

PODTOOL_COMMAND("eject",
                "eject  eject the iPod (udisks2: eject, then power off where the drive can; as root without\n"
                "  udisks2: write everything out and drop the kernel's buffers); an image has nothing to eject",
                ejectCommand);
