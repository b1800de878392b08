// The tar reader extracting a hostile archive into an ext2 volume in memory,
// as a package installation does: every entry below one directory, with the
// packing-list path of each. Input: the archive (not compressed).
#include "fs/ext2/Ext2FS.h"
#include "packages/tar/TarExtractor.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/FuzzVolume.h"

#include <cstdio>

constexpr uint64_t kVolumeSectors = 4096; // 2 MiB

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto disk = Fuzz::blankExt2(kVolumeSectors);
    auto part = Fuzz::wholeDisk(*disk);
    Ext2FS fs(part.get());
    if (fs.init() < 0)
        abort(); // the volume formatted a moment ago
    // A link left by an earlier package: extraction must never write through it.
    fs.mkdir("/opt");
    fs.mkdir("/opt/pkg");
    fs.symlink("/etc", "/opt/pkg/escape");

    // Pieces of 1000 bytes: headers and data never arrive block-aligned.
    Fuzz::MemoryFile input(data, size, 1000);
    TarHandle* tar = nullptr;
    const int options = size % 2 ? kTarCheckMagic : kTarCheckMagic | kTarReadPastEnd;
    if (tarOpenInput(&tar, &input, "fuzz.tar", &tarVfsFileIo(), options) != 0)
        return 0;
    for (int entries = 0; entries < 2000; ++entries) {
        errno = 0;
        if (tarReadHeader(tar) != 0)
            break;
        tarEntryPathString(tar);
        tarEntryLinkName(tar);
        tarEntryKind(tar);
        std::string listed;
        if (tarExtractBelow(tar, &fs, "/opt/pkg", &listed) != 0)
            break;
        // Nothing may land outside the destination.
        if (!listed.empty() && listed.compare(0, 9, "/opt/pkg/") != 0 && listed != "/opt/pkg")
            abort();
    }
    tarClose(tar);
    VFS::Stat st;
    if (fs.lstat("/etc", &st) == 0)
        abort(); // written through a link out of the destination
    int budget = 200;
    Fuzz::walk(fs, "/", 0, budget);
    return 0;
}
