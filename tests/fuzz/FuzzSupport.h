#pragma once
// Pieces shared by the fuzz targets: an in-memory disk laid from the input,
// bounded walks and reads over any VFS::Filesystem.
#include "vfs/Partition.h"
#include "vfs/VFS.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Fuzz {

// A disk in memory that only counts its writes: the fault-injecting test
// device logs every call, which costs the fuzzer most of its speed. Blocks
// past the store but inside a larger claimed size answer -EIO, like a disk.
class MemoryDisk : public VFS::BlockDevice {
public:
    explicit MemoryDisk(uint64_t sectors) : bytes(size_t(sectors) * VFS::kSectorSize) { blockCount = sectors; }
    int readblock(void* buf, VFS::u64 block) override
    {
        if (block >= bytes.size() / VFS::kSectorSize)
            return -EIO;
        memcpy(buf, bytes.data() + block * VFS::kSectorSize, VFS::kSectorSize);
        return 0;
    }
    int writeblock(const void* buf, VFS::u64 block) override
    {
        ++writes;
        if (block >= bytes.size() / VFS::kSectorSize)
            return -EIO;
        memcpy(bytes.data() + block * VFS::kSectorSize, buf, VFS::kSectorSize);
        return 0;
    }
    // The size the device claims (the store keeps its own).
    void setDeviceBlocks(uint64_t blocks) { blockCount = blocks; }
    std::vector<uint8_t>& memory() { return bytes; }
    int writes = 0;

private:
    std::vector<uint8_t> bytes;
};

// A disk of at least minBytes (whole sectors) whose first bytes are the
// input; the rest stays zero. The corpus script trims trailing zeros from
// its images, so a seed is only as long as the part of the volume in use.
inline std::unique_ptr<MemoryDisk> diskFrom(const uint8_t* data, size_t size, size_t minBytes)
{
    const size_t bytes = std::max(size, minBytes);
    const uint64_t sectors = (bytes + VFS::kSectorSize - 1) / VFS::kSectorSize;
    auto disk = std::make_unique<MemoryDisk>(sectors);
    if (size)
        memcpy(disk->memory().data(), data, size);
    return disk;
}

// The whole disk as one partition, as the drivers are always handed one.
inline std::unique_ptr<PartitionDevice> wholeDisk(MemoryDisk& disk)
{
    return std::make_unique<PartitionDevice>(&disk, 0, disk.getBlockCount());
}

// Reads the file to its end (at most limit bytes), in odd-sized pieces so
// reads straddle block boundaries, then seeks back and reads again.
inline void drain(VFS::File* f, size_t limit = 1 << 20)
{
    if (!f || f->error())
        return;
    uint8_t buf[1500];
    size_t total = 0;
    while (total < limit) {
        int r = f->read(buf, int(sizeof buf));
        if (r <= 0)
            break;
        total += size_t(r);
    }
    if (f->lseek(total / 3, 0) >= 0)
        f->read(buf, 700);
    f->readAt(buf, 100, VFS::s64(total) - 50);
}

// Visits at most budget entries below path, depth-first, stat'ing each one,
// reading regular files and symbolic links; collects the paths seen.
inline void walk(VFS::Filesystem& fs, const std::string& path, int depth, int& budget,
                 std::vector<std::string>* seen = nullptr)
{
    if (depth > 8 || budget <= 0)
        return;
    VFS::Dir* d = fs.opendir(path.c_str());
    if (!d)
        return;
    if (d->error()) {
        delete d;
        return;
    }
    std::vector<std::string> children;
    VFS::DirEntry e;
    while (budget-- > 0 && d->readdir(&e) > 0) {
        const std::string name(e.d_name, strnlen(e.d_name, sizeof e.d_name));
        if (name == "." || name == ".." || name.empty())
            continue;
        children.push_back(path == "/" ? "/" + name : path + "/" + name);
    }
    d->close();
    delete d;
    for (const std::string& child : children) {
        if (seen)
            seen->push_back(child);
        VFS::Stat st;
        if (fs.lstat(child.c_str(), &st) < 0)
            continue;
        const uint32_t type = st.st_mode & VFS::kModeTypeMask;
        if (type == VFS::kModeDirectory) {
            walk(fs, child, depth + 1, budget, seen);
        } else if (type == VFS::kModeSymlink) {
            char target[300];
            fs.readlink(child.c_str(), target, sizeof target);
            fs.stat(child.c_str(), &st);
        } else if (type == VFS::kModeRegular) {
            VFS::File* f = fs.open(child.c_str(), VFS::kOpenRead);
            drain(f, 256 * 1024);
            if (f) {
                f->close();
                delete f;
            }
        }
    }
}

// The input as a file that hands out its bytes in pieces of at most step.
class MemoryFile : public VFS::File {
public:
    MemoryFile(const uint8_t* data, size_t size, int step = 4096) : data(data), size(size), step(step) {}
    int read(void* buf, int n) override
    {
        const size_t left = size - position;
        const size_t count = std::min({size_t(n < 0 ? 0 : n), left, size_t(step)});
        memcpy(buf, data + position, count);
        position += count;
        return int(count);
    }
    int write(const void*, int) override { return -EBADF; }
    int close() override { return 0; }

private:
    const uint8_t* data;
    size_t size;
    int step;
    size_t position = 0;
};

// Everything after the first n bytes of the input, or nothing.
inline std::string tail(const uint8_t* data, size_t size, size_t n)
{
    return size > n ? std::string(reinterpret_cast<const char*>(data) + n, size - n) : std::string();
}

} // namespace Fuzz
