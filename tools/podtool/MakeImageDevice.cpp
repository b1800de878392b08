/*
 * Backs a block device with an open file descriptor. Reads beyond the file's end come back as
 * zeros, and writeblock uses readblock to learn whether a zero sector needs writing at all.
 */
#include "tools/podtool/MakeImage.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace MakeImage {

SparseImageDevice::SparseImageDevice(int fd, VFS::u64 sectors) : fd(fd)
{
    blockCount = sectors;
}

int SparseImageDevice::readblock(void* buf, VFS::u64 block)
{
    if (block >= blockCount)
        return -EIO;
    ssize_t r = pread(fd, buf, VFS::kSectorSize, off_t(block * VFS::kSectorSize));
    if (r < 0)
        return -errno;
    // The file may end before the device does: if only 100 bytes are read, the other 412 are
    // zeroed here.
    if (r < VFS::kSectorSize)
        memset(static_cast<uint8_t*>(buf) + r, 0, size_t(VFS::kSectorSize - r));
    return 0;
}

int SparseImageDevice::writeblock(const void* buf, VFS::u64 block)
{
    if (block >= blockCount)
        return -ENOSPC;
    static const uint8_t zeros[VFS::kSectorSize] = {};
    // Zeros over old data must still be written, or the old bytes would survive.
    if (memcmp(buf, zeros, VFS::kSectorSize) == 0) {
        uint8_t current[VFS::kSectorSize];
        int r = readblock(current, block);
        if (r < 0)
            return r;
        if (memcmp(current, zeros, VFS::kSectorSize) == 0)
            return 0; // already zero: keep the hole
    }
    ssize_t w = pwrite(fd, buf, VFS::kSectorSize, off_t(block * VFS::kSectorSize));
    if (w < 0)
        return -errno;
    return w == VFS::kSectorSize ? 0 : -EIO;
}

} // namespace MakeImage
