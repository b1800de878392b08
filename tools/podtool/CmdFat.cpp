// podtool fat: read files of a FAT32 volume through the installer's own driver.
#include "tools/podtool/PodAccess.h"
#include "state/PodSession.h"
#include "tools/podtool/Podtool.h"

#include "vfs/Partition.h"
#include "fs/fat32/FATFS.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// status, unless standard output lost something (a full disk, a closed pipe).
int outputStatus(int status)
{
    // The flush brings out write errors still hidden in the buffer, and ferror catches those from
    // earlier writes, such as the one that ends the copy loop in fatCommand.
    if (fflush(stdout) != 0 || ferror(stdout))
        return Podtool::fail(std::string("writing to standard output failed: ") + strerror(errno ? errno : EIO));
    return status;
}

int fatCommand(Podtool::Args& args, PodSession& session)
{
    // The target options may stand anywhere, also before the subcommand.
    Podtool::Target target;
    if (!Podtool::takeTargetOptions(args, target, 2))
        return 1;
    // A mistyped option must not fall back to the default target (the iPod).
    for (const std::string& a : args)
        if (a.compare(0, 2, "--") == 0)
            return Podtool::fail("unknown option " + a);
    if (args.empty())
        return Podtool::fail("fat needs a subcommand: cat or info");
    const std::string sub = args[0];
    args.erase(args.begin());
    if (sub == "cat" ? args.size() != 1 : sub == "info" ? !args.empty() : true)
        return Podtool::fail("usage: fat cat PATH | fat info  [--part N | --fs-image FILE]");

    std::unique_ptr<PartitionDevice> part(PodAccess::openTarget(session, target, false));
    if (!part)
        return 1;
    FATFS fs(part.get());
    int r = fs.init();
    if (r < 0)
        return Podtool::fail(std::string("not a usable FAT32 volume: ") + strerror(-r));
    if (sub == "info") {
        printf("sectors-per-cluster: %u\n", unsigned(fs.sectorsPerCluster()));
        printf("cluster-size: %u\n", unsigned(fs.clusterSize()));
        printf("root-cluster: %u\n", unsigned(fs.rootCluster()));
        printf("last-cluster: %u\n", unsigned(fs.lastCluster()));
        return outputStatus(0);
    }
    std::unique_ptr<VFS::File> file(fs.open(args[0].c_str(), VFS::kOpenRead));
    if (int e = file->error())
        return Podtool::fail(args[0] + ": " + strerror(e));
    std::vector<char> buf(1 << 16);
    for (;;) {
        int n = file->read(buf.data(), int(buf.size()));
        if (n < 0)
            return Podtool::fail(args[0] + ": " + strerror(-n));
        if (n == 0)
            break;
        if (fwrite(buf.data(), 1, size_t(n), stdout) != size_t(n))
            break;
    }
    file->close();
    return outputStatus(0);
}

} // namespace

PODTOOL_COMMAND("fat",
                "fat cat PATH [--part N | --fs-image FILE]  copy a file of the FAT32 music partition\n"
                "  (default partition 2; 8.3 names, case ignored) to stdout\n"
                "fat info [--part N | --fs-image FILE]  cluster figures of the volume",
                fatCommand);
