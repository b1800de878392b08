// podtool tar-extract ARCHIVE DEST: a whole (gzip or plain) tar archive into
// the ext2 filesystem of partition 3, --part N or --fs-image FILE.
#include "tools/podtool/PodAccess.h"
#include "state/PodSession.h"
#include "tools/podtool/Podtool.h"

#include "fs/gzip/CompressedFile.h"
#include "fs/ext2/Ext2FS.h"
#include "vfs/Partition.h"
#include "packages/tar/TarExtractor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kDefaultPart = 3;

std::string describe(int err) { return strerror(err < 0 ? -err : err); }

// status, unless standard output lost something (a full disk, a closed pipe).
int outputStatus(int status)
{
    if (fflush(stdout) != 0 || ferror(stdout))
        return Podtool::fail(std::string("writing to standard output failed: ") + strerror(errno ? errno : EIO));
    return status;
}

// Walks the archive; 0 or 1 (after printing why).
int extractAll(TarHandle* tar, Ext2FS& fs, const std::string& archive, const std::string& dest)
{
    for (;;) {
        errno = 0;
        int r = tarReadHeader(tar);
        if (r == 1)
            return 0;
        if (r < 0)
            return Podtool::fail(archive + ": " + describe(errno ? errno : EIO));
        std::string entry = tarEntryPathString(tar);
        std::string path = tarJoinPath(dest, entry);
        std::string listed;
        r = tarExtractBelow(tar, &fs, dest, &listed);
        if (r != 0)
            return Podtool::fail((path.empty() ? archive : path) + ": " + describe(r));
        if (!listed.empty())
            printf("%s\n", path.c_str());
    }
}

int cmdTarExtract(Podtool::Args& args, PodSession& session)
{
    Podtool::Target target;
    if (!Podtool::takeTargetOptions(args, target, kDefaultPart))
        return 1;
    // A mistyped option must not fall back to the default target (the iPod).
    for (const std::string& a : args)
        if (a.compare(0, 2, "--") == 0)
            return Podtool::fail("unknown option " + a);
    if (args.size() != 2)
        return Podtool::fail("usage: tar-extract ARCHIVE DEST [--part N | --fs-image FILE]");
    const std::string& archive = args[0];
    std::string dest = args[1];
    if (dest.empty() || dest[0] != '/')
        return Podtool::fail("DEST must be an absolute path on the filesystem");

    errno = 0;
    std::unique_ptr<CompressedFile> input(new CompressedFile(gzopen(archive.c_str(), "rb")));
    if (int e = input->error())
        return Podtool::fail(archive + ": " + describe(e));

    std::unique_ptr<PartitionDevice> part(PodAccess::openTarget(session, target, true));
    if (!part)
        return 1;
    Ext2FS fs(part.get());
    if (Podtool::dryRun())
        fs.setReadOnly();
    int r = fs.init();
    if (r < 0)
        return Podtool::fail("cannot mount the ext2 filesystem: " + describe(r));
    if (Podtool::planInstead({PodAccess::targetLine(session, target, part.get()),
                              "Extracting " + archive + " below " + dest + " on the ext2 filesystem"}))
        return 0;

    TarHandle* tar = nullptr;
    if (tarOpenInput(&tar, input.get(), archive.c_str(), &tarVfsFileIo(), kTarCheckMagic) != 0)
        return Podtool::fail(describe(errno));
    // A failing standard output does not stop the extraction half way.
    int status = extractAll(tar, fs, archive, dest);
    const int skipped = tar->skipped;
    tarClose(tar);
    status = outputStatus(status);
    // As host tar ends with 2 after members it would not extract: what was
    // passed over is no success, and the last line counts it.
    if (skipped > 0) {
        fprintf(stderr, "podtool: skipped %d member%s\n", skipped, skipped == 1 ? "" : "s");
        status = 1;
    }
    return status;
}

} // namespace

PODTOOL_COMMAND("tar-extract",
                "tar-extract ARCHIVE DEST [--part N | --fs-image FILE]  extract a tar or tar.gz below DEST\n"
                "  on the ext2 filesystem (partition 3 by default), printing each extracted path",
                cmdTarExtract);
