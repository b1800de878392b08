/*
 * Reads back what the storage holds rather than what a cache remembers. The open functions choose
 * a way: O_DIRECT, the page cache after its pages were synced and dropped, a device's own readAt,
 * or plain cached reads. For a device, the stack of caches and inactive overlays is walked down to
 * the layer that holds the data. Reads then go to that device or to a descriptor, which may be
 * borrowed, so ownsFd decides who closes it. settle() pushes a freshly written range out before it
 * is read back.
 */
#include "vfs/MediumReader.h"

#include "vfs/CacheDevice.h"
#include "vfs/HostDevice.h"
#include "vfs/OverlayDevice.h"

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

int openDirect(const char* path)
{
    return ::open(path, O_RDONLY | O_DIRECT | O_CLOEXEC);
}

// Pages the host still holds dirty are written first: DONTNEED drops only
// clean ones.
int syncAndDrop(int fd)
{
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != EBADF)
        return -errno;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return 0;
}

// The page cache belongs to the file, not to a descriptor, so dropping through this short-lived
// one also affects reads made through others.
int dropPath(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int r = syncAndDrop(fd);
    ::close(fd);
    return r;
}

} // namespace

MediumReader::~MediumReader()
{
    // A descriptor borrowed from a HostDevice stays open for its owner.
    if (ownsFd && fd >= 0)
        ::close(fd);
    std::free(bounce);
}

std::unique_ptr<MediumReader> MediumReader::openPath(const std::string& path, int* error)
{
    std::unique_ptr<MediumReader> reader(new MediumReader);
    int fd = openDirect(path.c_str());
    // EINVAL is how open() reports a filesystem without O_DIRECT; only then is a buffered open
    // tried. Any other error goes to the caller.
    if (fd < 0 && errno == EINVAL)
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    else if (fd >= 0) {
        reader->fd = fd;
        reader->ownsFd = true;
        reader->how = Way::Direct;
        return reader;
    }
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    reader->fd = fd;
    reader->ownsFd = true;
    reader->how = Way::Dropped;
    // On failure the reader's destructor closes fd, because ownsFd is already set.
    if (int r = reader->dropPages(); r < 0) {
        if (error)
            *error = -r;
        return nullptr;
    }
    return reader;
}

std::unique_ptr<MediumReader> MediumReader::openDevice(VFS::Device* device, int* error)
{
    return openStack(device, error, false);
}

std::unique_ptr<MediumReader> MediumReader::openDeviceBesideWrites(VFS::Device* device, int* error)
{
    return openStack(device, error, true);
}

std::unique_ptr<MediumReader> MediumReader::openStack(VFS::Device* device, int* error, bool besideWrites)
{
    auto fail = [error](int e) {
        if (error)
            *error = e;
        return std::unique_ptr<MediumReader>();
    };
    if (!device)
        return fail(EINVAL);
    // Must come before the walk: the reader bypasses the upper caches, so whatever they still hold
    // has to be written down first.
    if (int r = device->sync(); r < 0)
        return fail(-r);

    std::unique_ptr<MediumReader> reader(new MediumReader);
    VFS::Device* at = device;
    // Each round either steps one layer down or returns. Caches and inactive overlays are skipped,
    // as they hold no sectors of their own that the medium lacks.
    for (;;) {
        if (auto* cache = dynamic_cast<CacheDevice*>(at)) {
            at = cache->lower();
            continue;
        }
        if (auto* overlay = dynamic_cast<OverlayDevice*>(at)) {
            if (!overlay->active()) {
                at = overlay->base();
                continue;
            }
            // The written sectors are in the overlay file, the rest on the
            // base: both are dropped, then read through the overlay's map.
            if (int r = dropPath(overlay->path()); r < 0)
                return fail(-r);
            if (auto* base = dynamic_cast<HostDevice*>(overlay->base()); base && base->descriptor() >= 0)
                if (int r = syncAndDrop(base->descriptor()); r < 0)
                    return fail(-r);
            reader->how = Way::Dropped;
            // The overlay is kept as a plain pointer and must outlive the reader.
            reader->device = overlay;
            return reader;
        }
        if (auto* host = dynamic_cast<HostDevice*>(at)) {
            // openStatus() is negative after a failed open and *error takes positive codes, hence
            // the sign change.
            if (host->descriptor() < 0)
                return fail(host->openStatus() < 0 ? -host->openStatus() : EBADF);
            if (int r = reader->openHost(host->descriptor(), host->path(), besideWrites); r < 0)
                return fail(-r);
            return reader;
        }
        // A device of another kind (a test's fault device): what it answers
        // below every cache is its medium.
        reader->how = Way::Through;
        reader->device = at;
        return reader;
    }
}

// Looks through the caches to the layer below. An overlay gives false even when inactive, a block
// device true, and a regular file true only on tmpfs or ramfs. A device of another kind counts as
// true, a null pointer as false.
bool MediumReader::checkBesideWrites(VFS::Device* device)
{
    VFS::Device* at = device;
    while (auto* cache = dynamic_cast<CacheDevice*>(at))
        at = cache->lower();
    if (dynamic_cast<OverlayDevice*>(at))
        return false;
    auto* host = dynamic_cast<HostDevice*>(at);
    if (!host)
        return at != nullptr;
    struct stat st;
    if (host->descriptor() < 0 || ::fstat(host->descriptor(), &st) != 0)
        return false;
    if (S_ISBLK(st.st_mode))
        return true;
    struct statfs fs;
    return S_ISREG(st.st_mode) && ::fstatfs(host->descriptor(), &fs) == 0 &&
           (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
}

std::unique_ptr<MediumReader> MediumReader::openPathCached(const std::string& path, int* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    std::unique_ptr<MediumReader> reader(new MediumReader);
    reader->fd = fd;
    reader->ownsFd = true;
    reader->how = Way::Cached;
    return reader;
}

// Unlike openDevice(), this neither syncs nor walks down the stack, so an answer may come from any
// cache in it. The device is not owned.
std::unique_ptr<MediumReader> MediumReader::openDeviceCached(VFS::Device* device, int* error)
{
    if (!device) {
        if (error)
            *error = EINVAL;
        return nullptr;
    }
    std::unique_ptr<MediumReader> reader(new MediumReader);
    reader->how = Way::Cached;
    reader->device = device;
    return reader;
}

// The device's own descriptor is reopened with O_DIRECT through /proc, which
// works for a node opened through the disk service too; where that is
// refused, the shared descriptor is synced and its pages dropped.
int MediumReader::openHost(int shared, const std::string& path, bool besideWrites)
{
    // Opening this link creates a separate open file description, so O_DIRECT does not get
    // switched on for the shared descriptor's other users.
    const std::string again = "/proc/self/fd/" + std::to_string(shared);
    struct stat file;
    // A regular file that is written meanwhile skips O_DIRECT and is read through the page cache,
    // with settle() refreshing each range.
    if (besideWrites && ::fstat(shared, &file) == 0 && S_ISREG(file.st_mode)) {
        const int own = ::open(again.c_str(), O_RDONLY | O_CLOEXEC);
        fd = own >= 0 ? own : shared;
        ownsFd = own >= 0;
        how = Way::Dropped;
        return dropPages();
    }
    int direct = openDirect(again.c_str());
    if (direct < 0)
        direct = openDirect(path.c_str());
    if (direct >= 0) {
        struct stat st;
        int logical = 0;
        // Direct reads must be aligned to the drive's logical sector. The value is only ever
        // raised, so a drive reporting a smaller sector leaves it as it is.
        if (::fstat(direct, &st) == 0 && S_ISBLK(st.st_mode) && ::ioctl(direct, BLKSSZGET, &logical) == 0 &&
            size_t(logical) > alignment)
            alignment = size_t(logical);
        fd = direct;
        ownsFd = true;
        how = Way::Direct;
        return 0;
    }
    // Sharing the descriptor does not disturb its owner's file position, because readHost() uses
    // pread.
    fd = shared;
    ownsFd = false;
    how = Way::Dropped;
    return dropPages();
}

int MediumReader::dropPages()
{
    return syncAndDrop(fd);
}

int MediumReader::settle(VFS::s64 offset, int n)
{
    // A length of 0 has to stop here: sync_file_range and posix_fadvise take it as everything up
    // to the end of the file.
    if (n <= 0 || offset < 0)
        return 0;
    if (how == Way::Cached)
        return 0;
    if (device) {
        auto* overlay = dynamic_cast<OverlayDevice*>(device);
        if (!overlay)
            return 0; // what a device of another kind answers is its medium
        // For an overlay the range is ignored: both files are synced and dropped whole.
        if (int r = dropPath(overlay->path()); r < 0)
            return r;
        if (auto* base = dynamic_cast<HostDevice*>(overlay->base()); base && base->descriptor() >= 0)
            return syncAndDrop(base->descriptor());
        return 0;
    }
    // An O_DIRECT read would write the dirty pages of its range back first,
    // but only of its range: written here, its errors are the write's.
    const unsigned flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    // The three flags together write the range's dirty pages and wait for them, so a write error
    // shows up here. Where the call is not supported, fdatasync covers the whole file instead.
    // Dropping must come before WILLNEED, or the readahead would find the old pages still cached.
    if (::sync_file_range(fd, offset, n, flags) != 0) {
        if (errno != EINVAL && errno != ESPIPE)
            return -errno;
        if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS)
            return -errno;
    }
    // The range comes back from the medium while the caller goes on.
    if (how == Way::Dropped) {
        ::posix_fadvise(fd, offset, n, POSIX_FADV_DONTNEED);
        ::posix_fadvise(fd, offset, n, POSIX_FADV_WILLNEED);
    }
    return 0;
}

int MediumReader::readAt(void* buf, int n, VFS::s64 offset)
{
    if (n < 0 || offset < 0)
        return -EINVAL;
    // Tested before the way, since a cached reader may have either a device or a descriptor.
    if (device)
        return device->readAt(buf, n, offset);
    if (how == Way::Direct)
        return readDirect(buf, n, offset);
    return readHost(buf, n, offset);
}

// Repeats short reads until n bytes or the end of the file, so a smaller count means the end was
// reached. An error discards the count of what was already read.
int MediumReader::readHost(void* buf, int n, VFS::s64 offset)
{
    int done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, size_t(n - done), offset + done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -errno;
        if (r == 0)
            break;
        done += int(r);
    }
    return done;
}

// O_DIRECT needs aligned offset, length and memory, so the range is widened to whole blocks and
// read into a bounce buffer. With alignment 512, offset 1000 and n 100, start is 512, end is 1536
// and 1024 bytes are read.
int MediumReader::readDirect(void* buf, int n, VFS::s64 offset)
{
    const VFS::s64 a = VFS::s64(alignment);
    const VFS::s64 start = offset / a * a;
    const VFS::s64 end = (offset + n + a - 1) / a * a;
    const size_t length = size_t(end - start);
    // The buffer only grows and is reused by later reads. It is cleared before the allocation, so
    // a failure leaves no dangling pointer for the destructor.
    if (length > bounceSize) {
        std::free(bounce);
        bounce = nullptr;
        bounceSize = 0;
        void* p = nullptr;
        if (::posix_memalign(&p, alignment, length) != 0)
            return -ENOMEM;
        bounce = static_cast<unsigned char*>(p);
        bounceSize = length;
    }
    size_t got = 0;
    while (got < length) {
        // The loop goes on only after whole blocks, which keeps both the address and the offset
        // aligned for the next round.
        const ssize_t r = ::pread(fd, bounce + got, length - got, start + VFS::s64(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno == EINVAL && got == 0) {
            // Opened with O_DIRECT, but this filesystem refuses it for reads:
            // the same file through the page cache, dropped first.
            const int plain = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
            if (plain < 0)
                return -EINVAL;
            if (ownsFd)
                ::close(fd);
            // The old descriptor could be closed only after the reopen, because the /proc path
            // names it. With the way changed to Dropped, later reads go straight to readHost().
            fd = plain;
            ownsFd = true;
            how = Way::Dropped;
            if (int d = dropPages(); d < 0)
                return d;
            return readHost(buf, n, offset);
        }
        if (r < 0)
            return -errno;
        got += size_t(r);
        // A short block is the end of the file.
        if (r == 0 || size_t(r) % alignment != 0)
            break;
    }
    // In the example above skip is 488. If the file ended at byte 1050, got would be 538, leaving
    // 50 bytes available, and 50 is returned.
    const VFS::s64 skip = offset - start;
    const VFS::s64 available = VFS::s64(got) - skip;
    // When the file ends at or before offset, available is zero or negative and the result is 0,
    // as for a read at the end.
    const int copied = available <= 0 ? 0 : int(std::min<VFS::s64>(n, available));
    if (copied > 0)
        memcpy(buf, bounce + skip, size_t(copied));
    return copied;
}
