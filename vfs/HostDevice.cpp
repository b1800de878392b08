#include "vfs/HostDevice.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {

constexpr int kSector = VFS::kSectorSize;

} // namespace

std::string diskDevicePath(int disk)
{
    if (disk < 0 || disk > 25)
        return "/dev/sd-" + std::to_string(disk); // no such device: the open fails
    return std::string("/dev/sd") + char('a' + disk);
}

HostDevice::HostDevice(const std::string& path, bool writable) : hostPath(path)
{
    setBlockSize(kSector);
    file.reset(new LocalFile(path.c_str(), writable ? (kLocalRead | kLocalWrite) : kLocalRead));
    if (int e = file->error()) {
        status = -e;
        return;
    }
    status = 1;
    isWritable = writable;
    VFS::s64 bytes = file->hostSize();
    blockCount = bytes > 0 ? VFS::u64(bytes) / kSector : 0;
}

int HostDevice::openReadWriteOrReadOnly()
{
    const int e = -status;
    if (status > 0 || (e != EROFS && e != EACCES && e != EPERM))
        return 0;
    file.reset(new LocalFile(hostPath.c_str(), kLocalRead));
    if (int again = file->error()) {
        status = -again;
        return 0;
    }
    status = 1;
    isWritable = false;
    readOnlyReason = e;
    VFS::s64 bytes = file->hostSize();
    blockCount = bytes > 0 ? VFS::u64(bytes) / kSector : 0;
    return e;
}

int HostDevice::makeWritable()
{
    if (status <= 0)
        return status;
    if (isWritable)
        return 0;
    std::unique_ptr<LocalFile> rw(new LocalFile(hostPath.c_str(), kLocalRead | kLocalWrite));
    if (int e = rw->error())
        return -e;
    file = std::move(rw);
    isWritable = true;
    return 0;
}

bool HostDevice::stillNamedBy(const std::string& path) const
{
    struct stat named, open;
    if (status <= 0 || ::stat(path.c_str(), &named) != 0 || ::fstat(file->fd(), &open) != 0)
        return false;
    if (S_ISBLK(named.st_mode))
        return S_ISBLK(open.st_mode) && named.st_rdev == open.st_rdev;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

int HostDevice::readblock(void* buf, VFS::u64 sector)
{
    if (status <= 0)
        return status;
    if (sector >= blockCount)
        return -EIO;
    int r = file->readAt(buf, kSector, VFS::s64(sector * kSector));
    if (r < 0)
        return r;
    if (r != kSector) {
        recordHostError(EIO, "pread");
        return -EIO; // the size was measured at open: the file shrank under us
    }
    return 0;
}

int HostDevice::writeblock(const void* buf, VFS::u64 sector)
{
    if (status <= 0)
        return status;
    if (int r = writeRefusal())
        return r;
    if (sector >= blockCount)
        return -ENOSPC;
    // A short write is retried for the rest: the retry reports the real reason
    // (a full host filesystem gives ENOSPC).
    return file->writeAll(buf, kSector, VFS::s64(sector * kSector));
}

int HostDevice::readblocks(void* buf, VFS::u64 first, int count)
{
    if (status <= 0)
        return status;
    if (first >= blockCount)
        return -EIO;
    // The sectors that exist are read; the first one past the end fails.
    const VFS::u64 inside = std::min<VFS::u64>(VFS::u64(count), blockCount - first);
    const int bytes = int(inside) * kSector;
    int r = file->readAt(buf, bytes, VFS::s64(first * kSector));
    if (r < 0)
        return r;
    if (r != bytes) {
        recordHostError(EIO, "pread");
        return -EIO;
    }
    return inside < VFS::u64(count) ? -EIO : 0;
}

int HostDevice::writeblocks(const void* buf, VFS::u64 first, int count, int& written)
{
    written = 0;
    if (status <= 0)
        return status;
    if (int r = writeRefusal())
        return r;
    if (first >= blockCount)
        return -ENOSPC;
    const VFS::u64 inside = std::min<VFS::u64>(VFS::u64(count), blockCount - first);
    const char* p = static_cast<const char*>(buf);
    const int bytes = int(inside) * kSector;
    int done = 0;
    // A short write is retried for the rest, as for one sector.
    while (done < bytes) {
        const int r = file->writeAt(p + done, bytes - done, VFS::s64(first * kSector) + done);
        if (r < 0) {
            written = done / kSector;
            return r;
        }
        if (r == 0) {
            written = done / kSector;
            recordHostError(EIO, "pwrite");
            return -EIO;
        }
        done += r;
    }
    written = int(inside);
    return inside < VFS::u64(count) ? -ENOSPC : 0;
}

int HostDevice::writeRefusal() const
{
    if (status <= 0)
        return status;
    if (!isWritable)
        return readOnlyReason ? -EROFS : -EBADF;
    return 0;
}

int HostDevice::sync()
{
    if (status <= 0 || !isWritable)
        return 0;
    return file->sync();
}
