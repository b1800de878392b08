// The ext2 driver mounted read-only: every directory walked, every file,
// link and attribute read. Input: the volume's first bytes (a 1 MiB volume).
#include "fs/ext2/Ext2FS.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto disk = Fuzz::diskFrom(data, size, 1 << 20);
    auto part = Fuzz::wholeDisk(*disk);
    Ext2FS fs(part.get());
    fs.setReadOnly();
    if (fs.init() < 0)
        return 0;
    int budget = 400;
    Fuzz::walk(fs, "/", 0, budget);
    VFS::Stat st;
    fs.stat("/etc/../etc/./packages/", &st);
    fs.stat("/lost+found/../../..", &st);
    // Read-only means read-only, whatever the volume says.
    if (fs.mkdir("/x") == 0 || disk->writes != 0)
        abort();
    return 0;
}
