#include "vfs/HostDevice.h"

#include "vfs/DiskService.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kSector = VFS::kSectorSize;
const char kDiskPrefix[] = "/dev/sd";

int localFlags(bool writable)
{
    return writable ? (kLocalRead | kLocalWrite) : kLocalRead;
}

bool isBlockNode(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// Only a whole-disk node the user may not open, or one this system has no
// node for (a sandbox); whether the service knows it is its own answer
// (-ENODEV). Root opens everything itself, as do images.
bool serviceMayOpen(const std::string& path, int error)
{
    if (::geteuid() == 0 || diskNumberOfPath(path) < 0)
        return false;
    return error == EACCES || error == EPERM || error == ENOENT;
}

} // namespace

struct HostDevice::Opened {
    std::unique_ptr<LocalFile> file;
    int error = 0; // positive errno
    bool throughService = false;
    bool serviceDenied = false;
};

std::string diskDevicePath(int disk)
{
    if (disk < 0 || disk > 25)
        return "/dev/sd-" + std::to_string(disk); // no such device: the open fails
    return kDiskPrefix + std::string(1, char('a' + disk));
}

int diskNumberOfPath(const std::string& path)
{
    const size_t prefix = sizeof kDiskPrefix - 1;
    if (path.size() != prefix + 1 || path.compare(0, prefix, kDiskPrefix) != 0)
        return -1;
    const char letter = path[prefix];
    return letter >= 'a' && letter <= 'z' ? letter - 'a' : -1;
}

HostDevice::Opened HostDevice::openHost(bool writable) const
{
    Opened o;
    const HostError before = lastHostError();
    // A disk is written by nobody else while we hold it.
    const int exclusive = writable && isBlockNode(hostPath) ? kLocalExclusive : 0;
    o.file.reset(new LocalFile(hostPath.c_str(), localFlags(writable) | exclusive));
    o.error = o.file->error();
    if (o.error == 0 || !serviceMayOpen(hostPath, o.error))
        return o;
    DiskService& service = DiskService::system();
    const int fd = service.openDevice(hostPath, writable);
    if (fd >= 0) {
        o.file = LocalFile::adopt(fd, localFlags(writable));
        o.error = 0;
        o.throughService = true;
        // The direct attempt's failure is no failure of this open.
        recordHostError(before.code, before.call.c_str());
        return o;
    }
    if (fd == -ENODEV)
        return o; // not the service's (or no service): the direct open's error stands
    o.error = -fd;
    o.serviceDenied = fd == -EACCES;
    recordHostError(o.error, "OpenDevice");
    // A disk the service marks read-only is then opened for reading: nothing to say.
    if (o.error != EROFS)
        fprintf(stderr, "%s: udisks2 did not open it: %s\n", hostPath.c_str(), service.refusal().c_str());
    return o;
}

void HostDevice::take(Opened& opened)
{
    writeback.reset();
    file = std::move(opened.file);
    throughService = opened.throughService;
    serviceDenied = opened.serviceDenied;
    if (opened.error) {
        status = -opened.error;
        return;
    }
    status = 1;
    VFS::s64 bytes = file->hostSize();
    blockCount = bytes > 0 ? VFS::u64(bytes) / kSector : 0;
}

class HostDevice::Writeback {
public:
    explicit Writeback(int fd) : fd(fd), worker([this] { work(); }) {}
    ~Writeback()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        changed.notify_all();
        worker.join();
    }
    // [start, end) is handed over; a range handed while the last one is
    // under way is merged with the next.
    void hand(VFS::u64 start, VFS::u64 end)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            from = pending ? std::min(from, start) : start;
            to = pending ? std::max(to, end) : end;
            pending = true;
        }
        changed.notify_all();
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [&] { return stopping || pending; });
            if (stopping)
                return;
            const VFS::u64 start = from, end = to;
            pending = false;
            hold.unlock();
            ::sync_file_range(fd, off64_t(start), off64_t(end - start), SYNC_FILE_RANGE_WRITE);
            hold.lock();
        }
    }

    const int fd;
    std::mutex lock;
    std::condition_variable changed;
    bool pending = false;
    bool stopping = false;
    VFS::u64 from = 0;
    VFS::u64 to = 0;
    std::thread worker;
};

HostDevice::~HostDevice() = default;

HostDevice::HostDevice(const std::string& path, bool writable) : hostPath(path)
{
    setBlockSize(kSector);
    Opened opened = openHost(writable);
    take(opened);
    isWritable = status > 0 && writable;
}

int HostDevice::openReadWriteOrReadOnly()
{
    const int e = -status;
    // EBUSY: a block device something else holds (a mounted filesystem on it)
    // may still be read.
    if (status > 0 || (e != EROFS && e != EACCES && e != EPERM && e != EBUSY))
        return 0;
    // A refused authorisation is the user's answer, not a write protection.
    if (serviceDenied)
        return 0;
    Opened opened = openHost(false);
    take(opened);
    if (status <= 0)
        return 0;
    isWritable = false;
    readOnlyReason = e;
    return e;
}

int HostDevice::makeWritable()
{
    if (status <= 0)
        return status;
    if (isWritable)
        return 0;
    Opened rw = openHost(true);
    if (rw.error)
        return -rw.error;
    writeback.reset();
    file = std::move(rw.file);
    throughService = rw.throughService;
    isWritable = true;
    readOnlyReason = 0;
    return 0;
}

bool HostDevice::stillNamedBy(const std::string& path) const
{
    struct stat named, open;
    if (status <= 0 || ::fstat(file->fd(), &open) != 0)
        return false;
    if (::stat(path.c_str(), &named) != 0)
        // No node here to compare with: the service still lists the disk.
        return throughService && errno == ENOENT && path == hostPath && DiskService::system().knows(path);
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

bool HostDevice::shrankBelow(VFS::u64 end) const
{
    // Only the size is asked: asking for the times too would make the next
    // write of an image update its inode (fine-grained timestamps), every time.
    struct statx st;
    mode_t mode;
    VFS::u64 size;
    if (::statx(file->fd(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &st) == 0) {
        mode = st.stx_mode;
        size = st.stx_size;
    } else {
        struct stat old; // a host without statx
        if (::fstat(file->fd(), &old) != 0)
            return false;
        mode = old.st_mode;
        size = VFS::u64(old.st_size);
    }
    if (!S_ISREG(mode) || size >= end * kSector)
        return false;
    recordHostError(EIO, "the image shrank");
    return true;
}

int HostDevice::writeblock(const void* buf, VFS::u64 sector)
{
    if (status <= 0)
        return status;
    if (int r = writeRefusal())
        return r;
    if (sector >= blockCount)
        return -ENOSPC;
    if (shrankBelow(sector + 1))
        return -EIO;
    // A short write is retried for the rest: the retry reports the real reason
    // (a full host filesystem gives ENOSPC).
    const int r = file->writeAll(buf, kSector, VFS::s64(sector * kSector));
    if (r == 0)
        startWriteback(sector * kSector, kSector);
    return r;
}

// Written data goes on its way to the medium while the caller works on, so
// that a sync at the end waits for little: a long run at once, short writes
// in batches. Only a hint; the sync reports.
void HostDevice::startWriteback(VFS::u64 offset, VFS::u64 bytes)
{
    if (bytes >= VFS::u64(kWritebackHintBytes)) {
        ::sync_file_range(file->fd(), off64_t(offset), off64_t(bytes), SYNC_FILE_RANGE_WRITE);
        return;
    }
    batchStart = batchBytes == 0 ? offset : std::min(batchStart, offset);
    batchEnd = batchBytes == 0 ? offset + bytes : std::max(batchEnd, offset + bytes);
    batchBytes += bytes;
    if (batchBytes < VFS::u64(kWritebackBatchBytes))
        return;
    if (!writeback)
        writeback.reset(new Writeback(file->fd()));
    writeback->hand(batchStart, batchEnd);
    batchBytes = 0;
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
    if (shrankBelow(first + inside))
        return -EIO;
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
    startWriteback(first * kSector, VFS::u64(bytes));
    return inside < VFS::u64(count) ? -ENOSPC : 0;
}

int HostDevice::writeRefusal() const
{
    if (status <= 0)
        return status;
    if (!isWritable)
        return readOnlyReason == EBUSY ? -EBUSY : readOnlyReason ? -EROFS : -EBADF;
    return 0;
}

int HostDevice::sync()
{
    if (status <= 0 || !isWritable)
        return 0;
    return file->sync();
}
