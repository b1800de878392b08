// The FAT32 reader: mount, look up short names through nested directories,
// read and seek, and the SysInfo detection reads from the music partition.
// Input: the volume's first bytes (the rest of a 2 MiB volume is zero).
#include "fs/fat32/FATFS.h"
#include "pod/IPodDetect.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// What the corpus script's volumes hold, what detection opens, and a few
// names no volume has.
const char* const kPaths[] = {
    "/iPod_Control/Device/SysInfo", "/IPOD_C~1/DEVICE/SYSINFO", "/README.TXT", "/DIR/SUB/DEEP.BIN",
    "/DIR/EMPTY.TXT", "/DIR/SUB", "/BIG.BIN", "/", "", "/NOPE/../README.TXT", "//README.TXT",
    "/DIR/SUB/DEEP.BIN/X", "/a.b.c", "/DIR/ABCDEFGHIJK.LMNOP",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto disk = Fuzz::diskFrom(data, size, 2 << 20);
    auto part = Fuzz::wholeDisk(*disk);
    FATFS fs(part.get());
    if (fs.init() != 0)
        return 0;
    for (const char* path : kPaths) {
        std::unique_ptr<VFS::File> f(fs.open(path, VFS::kOpenRead));
        if (!f || f->error())
            continue;
        if (strcmp(path, kPaths[0]) == 0) {
            char text[4097] = {};
            int n = f->read(text, 4096);
            if (n > 0)
                sysInfoRevision(text);
            f->lseek(0, 0);
        }
        Fuzz::drain(f.get());
    }
    // The cluster layer on its own, over the chain of the root directory.
    VFS::u32 k = fs.rootCluster();
    for (int i = 0; i < 64 && fs.validCluster(k); ++i) {
        uint8_t sector[VFS::kSectorSize];
        fs.readClusterSector(k, fs.sectorsPerCluster() - 1u, sector);
        if (fs.readCluster(k) != 0 || fs.nextCluster(k, &k) != 0)
            break;
    }
    return 0;
}
