// The ext2 driver mounted read-write on a damaged volume: a walk, then the
// sequence an installation makes (put, mkdir, rm, rename, links), aimed at
// the volume's own entries as well as new ones. Input: the volume's first
// bytes (a 1 MiB volume).
#include "fs/ext2/Ext2FS.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void put(VFS::Filesystem& fs, const std::string& path, size_t bytes)
{
    VFS::File* f = fs.open(path.c_str(), VFS::kOpenForWriting);
    if (!f)
        return;
    if (!f->error()) {
        std::vector<uint8_t> chunk(777, uint8_t(bytes));
        for (size_t done = 0; done < bytes; done += chunk.size())
            if (f->write(chunk.data(), int(std::min(chunk.size(), bytes - done))) <= 0)
                break;
        f->chmod(0755);
        f->chown(12, 34);
    }
    f->close();
    delete f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto disk = Fuzz::diskFrom(data, size, 1 << 20);
    auto part = Fuzz::wholeDisk(*disk);
    Ext2FS fs(part.get());
    if (fs.init() < 0)
        return 0;
    int budget = 100;
    std::vector<std::string> seen;
    Fuzz::walk(fs, "/", 0, budget, &seen);

    put(fs, "/new-small", 100);
    put(fs, "/new-indirect", 30 * 1024); // past the direct blocks of a 1 KiB volume
    fs.mkdir("/fz");
    fs.mkdir("/fz/sub");
    put(fs, "/fz/sub/file", 3000);
    fs.symlink("../new-small", "/fz/short-link");
    fs.symlink(std::string(200, 't').c_str(), "/fz/long-link");
    fs.link("/new-small", "/fz/hard");
    fs.rename("/fz/sub/file", "/fz/moved");
    fs.rename("/fz", "/fz/sub/inside"); // into itself: refused
    fs.rename("/new-indirect", "/new-small");
    put(fs, "/new-small", 5000); // truncate and grow

    // The volume's own entries: the last ones seen go, the first ones move.
    for (size_t i = 0; i < seen.size() && i < 4; ++i) {
        const std::string& p = seen[seen.size() - 1 - i];
        if (fs.unlink(p.c_str()) < 0)
            fs.rmdir(p.c_str());
    }
    for (size_t i = 0; i + 4 < seen.size() && i < 3; ++i) {
        fs.rename(seen[i].c_str(), ("/fz/r" + std::to_string(i)).c_str());
        fs.rename(seen[i].c_str(), "/fz/sub");
    }
    if (!seen.empty())
        put(fs, seen.front() + "/put-into", 600);

    fs.unlink("/fz/moved");
    fs.unlink("/fz/hard");
    fs.rmdir("/fz/sub");
    fs.rmdir("/fz"); // not empty: refused
    budget = 100;
    Fuzz::walk(fs, "/", 0, budget);
    return 0;
}
