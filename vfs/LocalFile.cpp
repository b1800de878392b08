/*
 * Wraps host descriptors and directory streams in the VFS interfaces, turning failed system calls
 * into negative errno values. Such failures pass through hostFailure(), which also stores the code
 * and call name in one process-wide record. A mutex guards that record, and a later failure from
 * any thread overwrites it. Calls on a handle that is not open return -EBADF and leave the record
 * alone.
 */
#include "vfs/LocalFile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex hostErrorLock;
HostError lastError;

// The failed call's errno, recorded and negated.
int hostFailure(const char* call)
{
    // EIO stands in for an errno of 0, so a failed call can't be returned as 0, which callers take
    // for success.
    int e = errno ? errno : EIO;
    recordHostError(e, call);
    return -e;
}

} // namespace

HostError lastHostError()
{
    std::lock_guard<std::mutex> guard(hostErrorLock);
    return lastError;
}

void recordHostError(int code, const char* call)
{
    std::lock_guard<std::mutex> guard(hostErrorLock);
    lastError.code = code;
    lastError.call = call ? call : "";
}

void clearHostError()
{
    std::lock_guard<std::mutex> guard(hostErrorLock);
    lastError = HostError();
}

LocalFile::LocalFile(const char* path, int flags)
{
    int mode;
    if ((flags & kLocalRead) && (flags & kLocalWrite))
        mode = O_RDWR;
    else if (flags & kLocalWrite)
        mode = O_WRONLY;
    else
        mode = O_RDONLY;
    mode |= O_CLOEXEC;
    if (flags & kLocalExclusive)
        mode |= O_EXCL;
    // Unlinking first makes the open create a new file; a program that still has the old one open
    // keeps the old contents.
    if (flags & kLocalCreate) {
        ::unlink(path); // a missing file is fine
        mode |= O_CREAT | O_TRUNC;
    }
    do {
        handle = ::open(path, mode, 0666);
    } while (handle < 0 && errno == EINTR);
    // hostFailure() returns the negated errno; negating it again stores a positive code, so ENOENT
    // is kept as 2.
    if (handle < 0)
        openError = -hostFailure("open");
    writable = (flags & kLocalWrite) != 0;
}

std::unique_ptr<LocalFile> LocalFile::adopt(int fd, int flags)
{
    // The default constructor is private, which rules out make_unique here.
    std::unique_ptr<LocalFile> file(new LocalFile);
    file->handle = fd;
    file->openError = fd < 0 ? EBADF : 0;
    file->writable = (flags & kLocalWrite) != 0;
    return file;
}

LocalFile::~LocalFile()
{
    if (handle >= 0)
        ::close(handle);
}

int LocalFile::read(void* buf, int n)
{
    if (handle < 0)
        return -EBADF;
    ssize_t r;
    do {
        // A negative count becomes 0; cast directly to size_t it would turn into a huge length.
        r = ::read(handle, buf, size_t(n < 0 ? 0 : n));
    } while (r < 0 && errno == EINTR);
    return r < 0 ? hostFailure("read") : int(r);
}

int LocalFile::write(const void* buf, int n)
{
    if (handle < 0)
        return -EBADF;
    ssize_t r;
    do {
        r = ::write(handle, buf, size_t(n < 0 ? 0 : n));
    } while (r < 0 && errno == EINTR);
    return r < 0 ? hostFailure("write") : int(r);
}

int LocalFile::readAt(void* buf, int n, VFS::s64 offset)
{
    if (handle < 0)
        return -EBADF;
    ssize_t r;
    do {
        r = ::pread(handle, buf, size_t(n < 0 ? 0 : n), off_t(offset));
    } while (r < 0 && errno == EINTR);
    return r < 0 ? hostFailure("pread") : int(r);
}

int LocalFile::writeAt(const void* buf, int n, VFS::s64 offset)
{
    if (handle < 0)
        return -EBADF;
    ssize_t r;
    do {
        r = ::pwrite(handle, buf, size_t(n < 0 ? 0 : n), off_t(offset));
    } while (r < 0 && errno == EINTR);
    return r < 0 ? hostFailure("pwrite") : int(r);
}

// Leaves the file position alone, since it goes through pwrite. On failure, the bytes already
// written stay in the file and their count is not reported.
int LocalFile::writeAll(const void* buf, int n, VFS::s64 offset)
{
    const char* p = static_cast<const char*>(buf);
    int done = 0;
    while (done < n) {
        // If 4 of 10 bytes went out, the next round writes the remaining 6 at offset + 4.
        const int r = writeAt(p + done, n - done, offset + done);
        if (r < 0)
            return r;
        // A write without progress would repeat forever, so it becomes an I/O error.
        if (r == 0) {
            recordHostError(EIO, "pwrite");
            return -EIO;
        }
        done += r;
    }
    return 0;
}

VFS::s64 LocalFile::lseek(VFS::s64 offset, int whence)
{
    if (handle < 0)
        return -EBADF;
    int how;
    switch (whence) {
    case 0: how = SEEK_SET; break;
    case 1: how = SEEK_CUR; break;
    case 2: how = SEEK_END; break;
    default: return -EINVAL;
    }
    off_t r = ::lseek(handle, off_t(offset), how);
    return r < 0 ? hostFailure("lseek") : VFS::s64(r);
}

int LocalFile::error() { return openError; }

int LocalFile::close()
{
    if (handle >= 0) {
        ::close(handle);
        // Marks the handle as gone, so the destructor does not close a number the process may have
        // reused.
        handle = -1;
    }
    return 0;
}

int LocalFile::control(unsigned long code, void* out, int)
{
    if (handle < 0)
        return -EBADF;
    if (::ioctl(handle, code, out) < 0)
        return hostFailure("ioctl");
    return 0;
}

bool LocalFile::isBlockDevice() const
{
    struct stat st;
    return handle >= 0 && ::fstat(handle, &st) == 0 && S_ISBLK(st.st_mode);
}

int LocalFile::sync()
{
    if (handle < 0)
        return -EBADF;
    if (!writable)
        return 0;
    if (::fsync(handle) < 0)
        return hostFailure("fsync");
    return 0;
}

// For anything but a block device this moves the file position and leaves it at 0, so a sequential
// read or write after it starts at the beginning.
VFS::s64 LocalFile::hostSize()
{
    if (handle < 0)
        return -EBADF;
    if (isBlockDevice()) {
        uint64_t bytes = 0;
        int r = control(BLKGETSIZE64, &bytes, sizeof bytes);
        return r < 0 ? r : VFS::s64(bytes);
    }
    VFS::s64 end = lseek(0, 2);
    if (end < 0)
        return end;
    VFS::s64 back = lseek(0, 0);
    return back < 0 ? back : end;
}

LocalDir::LocalDir(const char* path)
{
    listing = ::opendir(path);
    if (!listing)
        hostFailure("opendir");
}

LocalDir::~LocalDir() { close(); }

int LocalDir::readdir(VFS::DirEntry* entry)
{
    if (!listing)
        return -EBADF;
    // readdir() returns null both at the end and on failure; only an errno cleared beforehand
    // tells them apart. The result is 1 for an entry, 0 at the end.
    errno = 0;
    struct dirent* d = ::readdir(static_cast<DIR*>(listing));
    if (!d)
        return errno ? hostFailure("readdir") : 0;
    entry->d_ino = 0;
    // One byte is reserved for the terminator, and a longer name is cut to fit.
    size_t len = strnlen(d->d_name, sizeof entry->d_name - 1);
    memcpy(entry->d_name, d->d_name, len);
    entry->d_name[len] = '\0';
    return 1;
}

int LocalDir::close()
{
    if (listing) {
        ::closedir(static_cast<DIR*>(listing));
        listing = nullptr;
        closed = true;
    }
    return 0;
}

// Reports only 1 for a failed open; its errno is in the host error record.
int LocalDir::error() { return listing || closed ? 0 : 1; }
