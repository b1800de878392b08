// podtool mkfs ext2|fat32 ...: the two formatters on a partition or a bare image.
#include "tools/podtool/PodAccess.h"
#include "state/PodSession.h"
#include "tools/podtool/Podtool.h"

#include "fs/mkext2/Mke2fs.h"
#include "fs/fat32/MkDosFs.h"
#include "vfs/Partition.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// status, unless standard output lost something (a full disk, a closed pipe).
int outputStatus(int status)
{
    if (fflush(stdout) != 0 || ferror(stdout))
        return Podtool::fail(std::string("writing to standard output failed: ") + strerror(errno ? errno : EIO));
    return status;
}

int cmdMkfs(Podtool::Args& args, PodSession& session)
{
    Podtool::Target target;
    if (!Podtool::takeTargetOptions(args, target, 0))
        return 1;
    // A mistyped option must not fall back to the default target (the iPod).
    for (const std::string& a : args)
        if (a.compare(0, 2, "--") == 0)
            return Podtool::fail("unknown option " + a);
    if (args.empty() || (args[0] != "ext2" && args[0] != "fat32"))
        return Podtool::fail("usage: mkfs ext2|fat32 PART | --part N | --fs-image FILE");
    std::string kind = args[0];
    if (args.size() == 2 && target.fsImage.empty()) {
        char* end = nullptr;
        long n = strtol(args[1].c_str(), &end, 10);
        if (args[1].empty() || *end || n < 1 || n > 4)
            return Podtool::fail("the partition number must be 1 to 4");
        target.part = int(n);
    } else if (args.size() != 1) {
        return Podtool::fail("usage: mkfs ext2|fat32 PART | --part N | --fs-image FILE");
    }
    // Formatting is never a default: the partition or image must be named.
    if (target.part == 0 && target.fsImage.empty())
        return Podtool::fail("mkfs needs a partition number or --fs-image FILE");

    PartitionDevice* dev = PodAccess::openTarget(session, target, true);
    if (!dev)
        return 1;
    const std::string what = target.fsImage.empty() ? "partition " + std::to_string(target.part) : target.fsImage;
    if (Podtool::planInstead({PodAccess::targetLine(session, target, dev),
                              "Destructive: Formatting " + what + " as " + kind + ": everything on it is lost"})) {
        delete dev;
        return 0;
    }
    if (kind == "fat32") {
        std::unique_ptr<PartitionDevice> owned(dev);
        return outputStatus(mkdosfs(dev) == 0 ? 0 : Podtool::fail("mkdosfs failed"));
    }
    // mke2fs takes the device and deletes it.
    int r = mke2fs(dev);
    if (r == kMke2fsFatal)
        return Podtool::fail("mke2fs: fatal error, the filesystem was not created");
    if (r != kMke2fsOk)
        return Podtool::fail("mke2fs: trouble writing the superblocks or closing the filesystem");
    return outputStatus(0);
}

} // namespace

PODTOOL_COMMAND("mkfs",
                "mkfs ext2 PART | mkfs ext2 --fs-image FILE  format partition PART (1-4) as ext2\n"
                "mkfs fat32 PART | mkfs fat32 --fs-image FILE  format partition PART as FAT32",
                cmdMkfs);
