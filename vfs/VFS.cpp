#include "vfs/VFS.h"

#include "vfs/LocalFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace VFS {

namespace {

// New position for a seek over [0, end]; -EINVAL for an unknown whence.
s64 clampedSeek(u64 current, u64 end, s64 offset, int whence)
{
    // Targets outside the range are clamped, not refused: with end 1000, offset -50 from position
    // 20 gives 0, and offset 50 from position 980 gives 1000.
    u64 base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = current; break;
    case 2: base = end; break;
    default: return -EINVAL;
    }
    u64 target;
    if (offset < 0) {
        u64 back = u64(-(offset + 1)) + 1; // no overflow for INT64_MIN
        target = back > base ? 0 : base - back;
    } else {
        target = base + u64(offset);
        // target < base means the unsigned sum wrapped round.
        if (target < base || target > end)
            target = end;
    }
    // Stepping back from a position that was already past end can still land beyond it.
    if (target > end)
        target = end;
    return s64(target);
}

// Byte access over whole blocks; shared by block devices and block files.
// Partial blocks at either end go through one bounce buffer, whole blocks
// move straight between the caller's buffer and the block operations. A long
// transfer goes as one run, so that a device can move it in one piece (a
// cache passes it by); a short one block by block, so that a cache keeps the
// metadata blocks a filesystem reads and writes again and again.
constexpr int kLongTransferBytes = 64 * 1024;
// A run of whole blocks, one block operation each, stopping at the first failure.
template <typename Byte, typename Each>
int eachBlock(Byte* p, u64 first, int count, int bs, Each each)
{
    for (int i = 0; i < count; ++i)
        if (int r = each(p + size_t(i) * size_t(bs), first + u64(i)))
            return r;
    return 0;
}

template <typename ReadBlock, typename ReadRun>
int readBlocks(u64 pos, void* buf, int n, int bs, ReadBlock readblock, ReadRun readrun)
{
    if (n == 0)
        return 0;
    uint8_t* out = static_cast<uint8_t*>(buf);
    u64 cursor = pos;
    const u64 end = pos + u64(n);
    std::unique_ptr<uint8_t[]> bounce;
    if (cursor % u64(bs) != 0) {
        bounce.reset(new uint8_t[bs]);
        if (int r = readblock(bounce.get(), cursor / u64(bs)))
            return r;
        u64 inBlock = cursor % u64(bs);
        u64 count = std::min<u64>(u64(n), u64(bs) - inBlock);
        memcpy(out, bounce.get() + inBlock, count);
        cursor += count;
    }
    const u64 wholeEnd = end - end % u64(bs);
    if (cursor < wholeEnd && wholeEnd - cursor >= u64(kLongTransferBytes)) {
        if (int r = readrun(out + (cursor - pos), cursor / u64(bs), int((wholeEnd - cursor) / u64(bs))))
            return r;
        cursor = wholeEnd;
    }
    while (cursor < wholeEnd) {
        if (int r = readblock(out + (cursor - pos), cursor / u64(bs)))
            return r;
        cursor += u64(bs);
    }
    if (cursor < end) {
        if (!bounce)
            bounce.reset(new uint8_t[bs]);
        if (int r = readblock(bounce.get(), (end - 1) / u64(bs)))
            return r;
        memcpy(out + (cursor - pos), bounce.get(), end - cursor);
    }
    return n;
}

template <typename ReadBlock, typename WriteBlock, typename WriteRun>
int writeBlocks(u64 pos, const void* buf, int n, int bs, ReadBlock readblock, WriteBlock writeblock,
                WriteRun writerun)
{
    if (n == 0)
        return 0;
    const uint8_t* in = static_cast<const uint8_t*>(buf);
    u64 cursor = pos;
    const u64 end = pos + u64(n);
    std::unique_ptr<uint8_t[]> bounce;
    if (cursor % u64(bs) != 0) {
        bounce.reset(new uint8_t[bs]);
        u64 block = cursor / u64(bs);
        if (int r = readblock(bounce.get(), block))
            return r;
        u64 inBlock = cursor % u64(bs);
        u64 count = std::min<u64>(u64(n), u64(bs) - inBlock);
        memcpy(bounce.get() + inBlock, in, count);
        if (int r = writeblock(bounce.get(), block))
            return r;
        cursor += count;
    }
    const u64 wholeEnd = end - end % u64(bs);
    if (cursor < wholeEnd && wholeEnd - cursor >= u64(kLongTransferBytes)) {
        if (int r = writerun(in + (cursor - pos), cursor / u64(bs), int((wholeEnd - cursor) / u64(bs))))
            return r;
        cursor = wholeEnd;
    }
    while (cursor < wholeEnd) {
        if (int r = writeblock(in + (cursor - pos), cursor / u64(bs)))
            return r;
        cursor += u64(bs);
    }
    if (cursor < end) {
        if (!bounce)
            bounce.reset(new uint8_t[bs]);
        u64 block = (end - 1) / u64(bs);
        if (int r = readblock(bounce.get(), block))
            return r;
        memcpy(bounce.get(), in + (cursor - pos), end - cursor);
        if (int r = writeblock(bounce.get(), block))
            return r;
    }
    return n;
}

} // namespace

s64 Device::lseek(s64, int) { return -EPERM; }

// Seek, then transfer: for devices and files without a positioned call.
template <typename T, typename Transfer>
int seekThen(T& t, s64 offset, Transfer transfer)
{
    const s64 at = t.lseek(offset, SEEK_SET);
    if (at < 0)
        return int(at);
    // lseek may clamp, so an offset past the end comes back smaller. Transferring there would
    // touch the wrong bytes, hence the error.
    return at == offset ? transfer() : -EIO;
}

int Device::readAt(void* buf, int n, s64 offset)
{
    return seekThen(*this, offset, [&] { return read(buf, n); });
}

int Device::writeAt(const void* buf, int n, s64 offset)
{
    return seekThen(*this, offset, [&] { return write(buf, n); });
}

BlockDevice::BlockDevice() = default;

void BlockDevice::setBlockSize(int size)
{
    blockSize = size;
    int bits = 0;
    while (bits < 30 && (1 << bits) < size)
        ++bits;
    blockBits = bits;
    if (size <= 0 || (size & (size - 1)) != 0)
        fprintf(stderr, "Unaligned blocksize, expect trouble\n");
}

int BlockDevice::read(void* buf, int n)
{
    if (n < 0)
        return -EINVAL;
    if (blockSize <= 0)
        return -EINVAL;
    int r = readBlocks(
        position, buf, n, blockSize, [this](void* b, u64 block) { return readblock(b, block); },
        [this](void* b, u64 first, int count) { return readblocks(b, first, count); });
    if (r < 0 || r != n)
        return r;
    position += u64(n);
    return n;
}

int BlockDevice::write(const void* buf, int n)
{
    if (n < 0)
        return -EINVAL;
    if (blockSize <= 0)
        return -EINVAL;
    int r = writeBlocks(
        position, buf, n, blockSize, [this](void* b, u64 block) { return readblock(b, block); },
        [this](const void* b, u64 block) { return writeblock(b, block); },
        [this](const void* b, u64 first, int count) {
            int written = 0;
            return writeblocks(b, first, count, written);
        });
    if (r != n)
        return r;
    position += u64(n);
    return n;
}

// One block at a time, in order, stopping at the first failure.
int BlockDevice::readblocks(void* buf, u64 first, int count)
{
    uint8_t* out = static_cast<uint8_t*>(buf);
    // Buffer steps come from blockBits, not blockSize, and the two agree only for powers of two.
    for (int i = 0; i < count; ++i)
        if (int r = readblock(out + (size_t(i) << blockBits), first + u64(i)))
            return r;
    return 0;
}

int BlockDevice::writeblocks(const void* buf, u64 first, int count, int& written)
{
    const uint8_t* in = static_cast<const uint8_t*>(buf);
    // The output parameter is the loop counter, so on failure it holds the number of blocks stored
    // before the failing one.
    for (written = 0; written < count; ++written)
        if (int r = writeblock(in + (size_t(written) << blockBits), first + u64(written)))
            return r;
    return 0;
}

s64 BlockDevice::lseek(s64 offset, int whence)
{
    s64 r = clampedSeek(position, blockCount * u64(blockSize), offset, whence);
    if (r >= 0)
        position = u64(r);
    return r;
}

s64 File::lseek(s64, int) { return -ESPIPE; }

int File::readAt(void* buf, int n, s64 offset)
{
    return seekThen(*this, offset, [&] { return read(buf, n); });
}

int File::writeAt(const void* buf, int n, s64 offset)
{
    return seekThen(*this, offset, [&] { return write(buf, n); });
}
int File::error() { return 0; }
int File::chown(int, int) { return -EPERM; }
int File::chmod(int) { return -EPERM; }
int File::truncate() { return -EROFS; }
int File::stat(Stat*) { return -ENOSYS; }
int File::close() { return 0; }

int BlockFile::read(void* buf, int n)
{
    if (n < 0 || blockSize <= 0)
        return -EINVAL;
    if (position >= size)
        return 0;
    if (u64(n) > size - position)
        n = int(size - position);
    if (n <= 0)
        return 0;
    auto one = [this](void* b, u64 block) { return readblock(b, block); };
    int r = readBlocks(position, buf, n, blockSize, one, [&](void* b, u64 first, int count) {
        return eachBlock(static_cast<uint8_t*>(b), first, count, blockSize, one);
    });
    if (r != n)
        return r;
    position += u64(n);
    return n;
}

int BlockFile::write(const void* buf, int n)
{
    if (n < 0 || blockSize <= 0)
        return -EINVAL;
    auto one = [this](const void* b, u64 block) { return writeblock(b, block); };
    int r = writeBlocks(
        position, buf, n, blockSize, [this](void* b, u64 block) { return readblock(b, block); }, one,
        [&](const void* b, u64 first, int count) {
            return eachBlock(static_cast<const uint8_t*>(b), first, count, blockSize, one);
        });
    if (r != n)
        return r;
    position += u64(n);
    if (position > size)
        size = position;
    return n;
}

s64 BlockFile::lseek(s64 offset, int whence)
{
    s64 r = clampedSeek(position, size, offset, whence);
    if (r >= 0)
        position = u64(r);
    return r;
}

int Dir::close() { return 0; }
int Dir::error() { return 0; }

// A filesystem that overrides none of these refuses every change.
int Filesystem::mkdir(const char*) { return -EPERM; }
int Filesystem::rmdir(const char*) { return -EPERM; }
int Filesystem::unlink(const char*) { return -EPERM; }
int Filesystem::rename(const char*, const char*) { return -EROFS; }
int Filesystem::link(const char*, const char*) { return -EPERM; }
int Filesystem::symlink(const char*, const char*) { return -EPERM; }
int Filesystem::readlink(const char*, char*, int) { return -EINVAL; }
int Filesystem::chmod(const char*, int) { return -EPERM; }
int Filesystem::chown(const char*, int, int) { return -EPERM; }

// Works through open(), so a filesystem gets it without writing its own. Failure can arrive as
// null or as a file whose error() is set; the latter is positive and is negated here. The opened
// file is closed and deleted on both of the remaining paths.
int Filesystem::stat(const char* path, Stat* st)
{
    File* f = open(path, kOpenRead);
    if (!f)
        return -ENOENT;
    int result;
    if (int e = f->error())
        result = -e;
    else
        result = f->stat(st);
    f->close();
    delete f;
    return result;
}

// By default links are not told apart from what stat() reports.
int Filesystem::lstat(const char* path, Stat* st) { return stat(path, st); }

int ErrorFile::read(void*, int) { return -EBADF; }
int ErrorFile::write(const void*, int) { return -EBADF; }
int ErrorDir::readdir(DirEntry*) { return -EBADF; }

// The position belongs to the device, so files opened on the same device move each other's.
int DeviceFile::read(void* buf, int n) { return dev->read(buf, n); }
int DeviceFile::write(const void* buf, int n) { return dev->write(buf, n); }
s64 DeviceFile::lseek(s64 offset, int whence) { return dev->lseek(offset, whence); }

LoopbackDevice::~LoopbackDevice()
{
    if (file)
        file->close();
}

// These three calls go straight to file, which must be set.
int LoopbackDevice::read(void* buf, int n) { return file->read(buf, n); }
int LoopbackDevice::write(const void* buf, int n) { return file->write(buf, n); }
s64 LoopbackDevice::lseek(s64 offset, int whence) { return file->lseek(offset, whence); }

File* MountedFilesystem::open(const char* path, int flags)
{
    int local;
    // kOpenWrite is tested first, so it wins if both write flags are given.
    if (flags & kOpenWrite)
        local = kLocalWrite;
    else if (flags & kOpenReadWrite)
        local = kLocalRead | kLocalWrite;
    else
        local = kLocalRead;
    if (flags & kOpenCreate)
        local |= kLocalCreate;
    // Plain concatenation: the separator has to come from root or path.
    std::string host = root + path;
    LocalFile* f = new LocalFile(host.c_str(), local);
    if (int e = f->error()) {
        delete f;
        // The caller gets an object to query and delete, as after a successful open.
        return new ErrorFile(e);
    }
    return f;
}

Dir* MountedFilesystem::opendir(const char* path)
{
    std::string host = root + path;
    LocalDir* d = new LocalDir(host.c_str());
    if (int e = d->error()) {
        delete d;
        return new ErrorDir(e);
    }
    return d;
}

} // namespace VFS
