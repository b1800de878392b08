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
    ssize_t r = pread(fd, buf, 512, off_t(block * 512));
    if (r < 0)
        return -errno;
    if (r < 512)
        memset(static_cast<uint8_t*>(buf) + r, 0, size_t(512 - r));
    return 0;
}

int SparseImageDevice::writeblock(const void* buf, VFS::u64 block)
{
    if (block >= blockCount)
        return -ENOSPC;
    static const uint8_t zeros[512] = {};
    if (memcmp(buf, zeros, 512) == 0) {
        uint8_t current[512];
        int r = readblock(current, block);
        if (r < 0)
            return r;
        if (memcmp(current, zeros, 512) == 0)
            return 0; // already zero: keep the hole
    }
    ssize_t w = pwrite(fd, buf, 512, off_t(block * 512));
    if (w < 0)
        return -errno;
    return w == 512 ? 0 : -EIO;
}

} // namespace MakeImage
