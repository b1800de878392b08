// read-sectors / write-sectors: raw sectors of the iPod's disk through its cache
// (and overlay, with -w), to and from files.
#include "tools/podtool/PodAccess.h"
#include "state/PodSession.h"
#include "tools/podtool/Podtool.h"

#include "vfs/VFS.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr int kSector = VFS::kSectorSize;
// Sectors per transfer: large enough to move at the device's speed.
constexpr int kRunSectors = 2048;

// A whole decimal number, nothing around it.
bool parseCount(const std::string& text, unsigned long long& value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    value = strtoull(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

int readSectors(Podtool::Args& args, PodSession&)
{
    unsigned long long first = 0, count = 0;
    if (args.size() != 2 || !parseCount(args[0], first) || !parseCount(args[1], count))
        return Podtool::fail("usage: read-sectors FIRST COUNT");
    std::string path;
    VFS::BlockDevice* dev = PodAccess::openRawDisk(false, &path);
    if (!dev)
        return 1;
    if (first > dev->getBlockCount() || count > dev->getBlockCount() - first)
        return Podtool::fail("sectors " + args[0] + "+" + args[1] + " lie beyond the end of " + path + " (" +
                             std::to_string(dev->getBlockCount()) + " sectors)");
    std::vector<unsigned char> buf(size_t(kRunSectors) * kSector);
    for (unsigned long long s = first; s < first + count;) {
        const int n = int(std::min<unsigned long long>(kRunSectors, first + count - s));
        if (int r = dev->readblocks(buf.data(), s, n); r < 0)
            return Podtool::fail(n == 1 ? "reading sector " + std::to_string(s) + ": " + strerror(-r)
                                        : "reading sectors " + std::to_string(s) + " to " +
                                              std::to_string(s + unsigned(n) - 1) + ": " + strerror(-r));
        const size_t bytes = size_t(n) * kSector;
        if (fwrite(buf.data(), 1, bytes, stdout) != bytes)
            return Podtool::fail(std::string("writing to standard output: ") + strerror(errno));
        s += unsigned(n);
    }
    if (fflush(stdout) != 0)
        return Podtool::fail(std::string("writing to standard output: ") + strerror(errno));
    return 0;
}

// The input of write-sectors. A regular file is measured up front and read
// while the disk is written; other input (a pipe) is read whole first, so
// that a length that is not whole sectors is refused before anything is
// written in both cases.
class SectorInput {
public:
    explicit SectorInput(const std::string& path) : name(path), in(fopen(path.c_str(), "rb")) {}
    ~SectorInput()
    {
        if (in)
            fclose(in);
    }
    // Size in bytes, or -1 after printing why.
    long long open()
    {
        if (!in)
            return Podtool::fail(name + ": " + strerror(errno)), -1;
        struct stat st;
        if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode))
            return st.st_size;
        unsigned char chunk[65536];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, in)) > 0)
            whole.insert(whole.end(), chunk, chunk + got);
        if (ferror(in))
            return Podtool::fail(name + ": " + strerror(errno ? errno : EIO)), -1;
        buffered = true;
        return (long long)whole.size();
    }
    // The next bytes bytes; null after printing why.
    const unsigned char* next(size_t bytes)
    {
        if (buffered) {
            const unsigned char* p = whole.data() + offset;
            offset += bytes;
            return p;
        }
        piece.resize(bytes);
        if (fread(piece.data(), 1, bytes, in) != bytes) {
            Podtool::fail(name + (ferror(in) ? std::string(": ") + strerror(errno ? errno : EIO)
                                             : std::string(" became shorter while it was being written")));
            return nullptr;
        }
        return piece.data();
    }

private:
    std::string name;
    FILE* in;
    bool buffered = false;
    std::vector<unsigned char> whole, piece;
    size_t offset = 0;
};

int writeSectors(Podtool::Args& args, PodSession& session)
{
    unsigned long long first = 0;
    if (args.size() != 2 || !parseCount(args[0], first))
        return Podtool::fail("usage: write-sectors FIRST FILE");
    SectorInput input(args[1]);
    const long long size = input.open();
    if (size < 0)
        return 1;
    if (size % kSector != 0)
        return Podtool::fail(args[1] + " is " + std::to_string(size) +
                             " bytes long, not a whole number of 512-byte sectors");
    const unsigned long long count = (unsigned long long)size / kSector;
    std::string path;
    VFS::BlockDevice* dev = PodAccess::openRawDisk(true, &path);
    if (!dev)
        return 1;
    if (first > dev->getBlockCount() || count > dev->getBlockCount() - first)
        return Podtool::fail("sectors " + args[0] + "+" + std::to_string(count) + " lie beyond the end of " +
                             path + " (" + std::to_string(dev->getBlockCount()) + " sectors)");
    if (Podtool::planInstead({PodAccess::targetLine(session, dev), "Destructive: Writing " + std::to_string(count) +
                                                              " sectors from " + args[1] + " at sector " + args[0]}))
        return 0;
    for (unsigned long long i = 0; i < count;) {
        const int n = int(std::min<unsigned long long>(kRunSectors, count - i));
        const unsigned char* data = input.next(size_t(n) * kSector);
        if (!data) {
            // What was written so far still goes to the disk, and the failure is told.
            dev->sync();
            return 1;
        }
        int written = 0;
        if (int r = dev->writeblocks(data, first + i, n, written); r < 0)
            return Podtool::fail("writing sector " + std::to_string(first + i + unsigned(written)) + ": " +
                                 strerror(-r));
        i += unsigned(n);
    }
    // Written back and synced here, so a failure names what was being done.
    if (int r = dev->sync(); r < 0)
        return Podtool::fail("writing back to " + path + ": " + strerror(-r));
    return 0;
}

} // namespace

PODTOOL_COMMAND("read-sectors", "read-sectors FIRST COUNT  write COUNT raw sectors from sector FIRST to stdout",
                readSectors);
PODTOOL_COMMAND("write-sectors",
                "write-sectors FIRST FILE  write FILE (whole 512-byte sectors) to the disk at sector FIRST",
                writeSectors);
