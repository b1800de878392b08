/*
 * Lets libext2fs read and write a VFS::Device through its I/O manager interface, with a small
 * write-back block cache in between. A device is parked under a name in a mutex-guarded registry;
 * opening a channel of that name moves it into the channel, which deletes it at the last close.
 * Small transfers go block by block through the cache, while negative counts and large ones go
 * straight to the device after a flush. The channel itself has no lock, so calls on it must not
 * overlap.
 */
#include "fs/mkext2/VfsIoManager.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace {

// While dirty is set, buf is newer than the device and must be written before the entry is reused.
// A higher stamp means more recent use.
struct CacheEntry {
    std::unique_ptr<unsigned char[]> buf;
    unsigned long long block = 0;
    unsigned long long stamp = 0;
    bool valid = false;
    bool dirty = false;
};

// Destroying this leaves the device alone; vfsClose deletes it, which lets a failed open hand the
// device back.
struct ChannelData {
    errcode_t magic = EXT2_ET_MAGIC_UNIX_IO_CHANNEL;
    VFS::Device* device = nullptr;
    CacheEntry cache[kVfsCacheEntries];
    unsigned long long stampCounter = 0;
};

std::mutex registryMutex;
std::map<std::string, VFS::Device*>& registry()
{
    static std::map<std::string, VFS::Device*> devices;
    return devices;
}

// Checks both magic numbers; 0 when the channel is ours and intact.
errcode_t checkChannel(io_channel channel)
{
    if (!channel || channel->magic != EXT2_ET_MAGIC_IO_CHANNEL)
        return EXT2_ET_MAGIC_IO_CHANNEL;
    ChannelData* data = static_cast<ChannelData*>(channel->private_data);
    if (!data || data->magic != EXT2_ET_MAGIC_UNIX_IO_CHANNEL)
        return EXT2_ET_MAGIC_UNIX_IO_CHANNEL;
    return 0;
}

ChannelData* dataOf(io_channel channel) { return static_cast<ChannelData*>(channel->private_data); }

// Byte size of a transfer: a negative count is a byte count.
long long transferSize(io_channel channel, int count)
{
    // Widening before the sign change and the product keeps both from overflowing an int. With
    // 1024-byte blocks, 3 gives 3072 and -512 gives 512.
    return count < 0 ? -static_cast<long long>(count) : static_cast<long long>(count) * channel->block_size;
}

errcode_t seekTo(VFS::Device* device, long long position)
{
    VFS::s64 at = device->lseek(position, 0);
    if (at == position)
        return 0;
    return at < 0 ? static_cast<errcode_t>(-at) : EXT2_ET_LLSEEK_FAILED;
}

errcode_t rawRead(io_channel channel, unsigned long long block, int count, void* buf)
{
    ChannelData* data = dataOf(channel);
    long long size = transferSize(channel, count);
    long long position = static_cast<long long>(block) * channel->block_size;
    unsigned char* out = static_cast<unsigned char*>(buf);
    long long done = 0;
    errcode_t retval = seekTo(data->device, position);
    while (!retval && done < size) {
        int want = static_cast<int>(std::min<long long>(size - done, INT_MAX & ~0xFFFF));
        int got = data->device->read(out + done, want);
        if (got < 0)
            retval = static_cast<errcode_t>(-got);
        else if (got > 0)
            done += got;
        // A short read ends the transfer instead of being retried. Its bytes still count: if 1024
        // of 4096 arrive, the last 3072 are zeroed below and the handler is told 1024.
        if (got < want && !retval)
            retval = EXT2_ET_SHORT_READ;
    }
    if (retval) {
        memset(out + done, 0, static_cast<size_t>(size - done));
        // The handler's return value replaces the error, so it can turn a failure into success.
        if (channel->read_error)
            retval = channel->read_error(channel, static_cast<unsigned long>(block), count, buf,
                                         static_cast<size_t>(size), static_cast<int>(done), retval);
    }
    return retval;
}

errcode_t rawWrite(io_channel channel, unsigned long long block, int count, const void* buf)
{
    ChannelData* data = dataOf(channel);
    long long size = transferSize(channel, count);
    long long position = static_cast<long long>(block) * channel->block_size;
    const unsigned char* in = static_cast<const unsigned char*>(buf);
    long long done = 0;
    errcode_t retval = seekTo(data->device, position);
    while (!retval && done < size) {
        int want = static_cast<int>(std::min<long long>(size - done, INT_MAX & ~0xFFFF));
        int put = data->device->write(in + done, want);
        if (put < 0)
            retval = static_cast<errcode_t>(-put);
        else if (put > 0)
            done += put;
        if (put < want && !retval)
            retval = EXT2_ET_SHORT_WRITE;
    }
    if (retval && channel->write_error)
        retval = channel->write_error(channel, static_cast<unsigned long>(block), count, buf,
                                      static_cast<size_t>(size), static_cast<int>(done), retval);
    return retval;
}

CacheEntry* findCached(ChannelData* data, unsigned long long block)
{
    // At most one valid entry holds a given block, because enterBlock is called only after a miss,
    // so the first match is enough.
    for (CacheEntry& e : data->cache)
        if (e.valid && e.block == block)
            return &e;
    return nullptr;
}

// A free entry if there is one, else the least recently used.
CacheEntry* pickVictim(ChannelData* data)
{
    CacheEntry* oldest = &data->cache[0];
    for (CacheEntry& e : data->cache) {
        if (!e.valid)
            return &e;
        if (e.stamp < oldest->stamp)
            oldest = &e;
    }
    return oldest;
}

errcode_t writeBack(io_channel channel, CacheEntry& e)
{
    if (!e.valid || !e.dirty)
        return 0;
    errcode_t retval = rawWrite(channel, e.block, 1, e.buf.get());
    // A failed write leaves the entry dirty, so a later flush can try again.
    if (!retval)
        e.dirty = false;
    return retval;
}

// Writes back every dirty entry; the last error is returned.
errcode_t flushCache(io_channel channel, bool invalidate)
{
    // One failing block does not keep the others from being written. With invalidate, an entry is
    // dropped even if its write failed, and the returned error is then the only trace of it.
    errcode_t retval = 0;
    for (CacheEntry& e : dataOf(channel)->cache) {
        errcode_t r = writeBack(channel, e);
        if (r)
            retval = r;
        if (invalidate)
            e.valid = false;
    }
    return retval;
}

// Takes an entry for the block (writing back a dirty victim first).
errcode_t enterBlock(io_channel channel, unsigned long long block, CacheEntry** entry)
{
    // On return the buffer still holds the victim's bytes, so the caller must fill it at once. If
    // the victim cannot be written, it stays cached and the new block gets no entry.
    ChannelData* data = dataOf(channel);
    CacheEntry* e = pickVictim(data);
    errcode_t retval = writeBack(channel, *e);
    if (retval)
        return retval;
    e->valid = true;
    e->dirty = false;
    e->block = block;
    e->stamp = ++data->stampCounter;
    *entry = e;
    return 0;
}

// Needs block_size set and dirty entries flushed beforehand, since success leaves the whole cache
// empty. The exception becomes an error code because the callers are reached from a C library.
errcode_t allocateCache(io_channel channel)
{
    try {
        for (CacheEntry& e : dataOf(channel)->cache) {
            e.buf.reset(new unsigned char[channel->block_size]);
            e.valid = false;
            e.dirty = false;
        }
    } catch (const std::bad_alloc&) {
        return EXT2_ET_NO_MEMORY;
    }
    return 0;
}

errcode_t vfsReadBlk64(io_channel channel, unsigned long long block, int count, void* buf)
{
    errcode_t retval = checkChannel(channel);
    if (retval)
        return retval;
    // A direct read needs the dirty blocks on the device first; cached copies stay valid, as
    // reading changes nothing.
    if (count < 0 || count > kVfsDirectTransferBlocks) {
        retval = flushCache(channel, false);
        return retval ? retval : rawRead(channel, block, count, buf);
    }
    ChannelData* data = dataOf(channel);
    unsigned char* out = static_cast<unsigned char*>(buf);
    const int bs = channel->block_size;
    while (count > 0) {
        if (CacheEntry* hit = findCached(data, block)) {
            memcpy(out, hit->buf.get(), bs);
            hit->stamp = ++data->stampCounter;
            --count, ++block, out += bs;
            continue;
        }
        // Neighbouring misses are gathered into one device read. For blocks 10 to 13 with only 12
        // cached, 10 and 11 are read together, 12 is copied and 13 is read alone. If storing 10
        // evicts 12, it is written back if dirty and simply read again.
        int run = 1;
        while (run < count && !findCached(data, block + run))
            ++run;
        retval = rawRead(channel, block, run, out);
        if (retval)
            return retval;
        for (int j = 0; j < run; ++j, --count, ++block, out += bs) {
            CacheEntry* e = nullptr;
            retval = enterBlock(channel, block, &e);
            if (retval)
                return retval;
            memcpy(e->buf.get(), out, bs);
        }
    }
    return 0;
}

errcode_t vfsWriteBlk64(io_channel channel, unsigned long long block, int count, const void* buf)
{
    errcode_t retval = checkChannel(channel);
    if (retval)
        return retval;
    if (count < 0 || count > kVfsDirectTransferBlocks) {
        // Dropping every cached block keeps stale copies from shadowing the direct write.
        errcode_t flushed = flushCache(channel, true);
        // The flush has to come before this, or an older dirty block would later overwrite the new
        // data. A flush error does not stop the write and is returned if the write itself
        // succeeds.
        retval = rawWrite(channel, block, count, buf);
        return retval ? retval : flushed;
    }
    ChannelData* data = dataOf(channel);
    const unsigned char* in = static_cast<const unsigned char*>(buf);
    const int bs = channel->block_size;
    for (; count > 0; --count, ++block, in += bs) {
        CacheEntry* e = findCached(data, block);
        // The whole block is about to be overwritten, so a miss needs no read from the device.
        if (!e) {
            retval = enterBlock(channel, block, &e);
            if (retval)
                return retval;
        }
        memcpy(e->buf.get(), in, bs);
        e->stamp = ++data->stampCounter;
        e->dirty = true;
        // Without write-through, a device error may surface only at a later flush, close or
        // eviction, possibly in a call for another block.
        if (channel->flags & CHANNEL_FLAGS_WRITETHROUGH) {
            retval = writeBack(channel, *e);
            if (retval)
                return retval;
        }
    }
    return 0;
}

errcode_t vfsReadBlk(io_channel channel, unsigned long block, int count, void* buf)
{
    return vfsReadBlk64(channel, block, count, buf);
}

errcode_t vfsWriteBlk(io_channel channel, unsigned long block, int count, const void* buf)
{
    return vfsWriteBlk64(channel, block, count, buf);
}

errcode_t vfsFlush(io_channel channel)
{
    errcode_t retval = checkChannel(channel);
    return retval ? retval : flushCache(channel, false);
}

errcode_t vfsSetBlksize(io_channel channel, int blksize)
{
    errcode_t retval = checkChannel(channel);
    if (retval)
        return retval;
    if (blksize <= 0)
        return EXT2_ET_INVALID_ARGUMENT;
    // Flushing must precede the change, since entries are placed by the current size: dirty block
    // 3 belongs at byte 3072 with 1024-byte blocks but would land at 12288 with 4096-byte ones.
    retval = flushCache(channel, true);
    channel->block_size = blksize;
    errcode_t allocated = allocateCache(channel);
    return allocated ? allocated : retval;
}

void freeChannel(io_channel channel)
{
    delete dataOf(channel);
    free(channel->name);
    free(channel);
}

errcode_t vfsClose(io_channel channel)
{
    errcode_t retval = checkChannel(channel);
    if (retval)
        return retval;
    // Earlier closes only drop a reference. The last one flushes while the device still exists,
    // then frees everything even if the flush failed.
    if (--channel->refcount > 0)
        return 0;
    retval = flushCache(channel, true);
    delete dataOf(channel)->device;
    freeChannel(channel);
    return retval;
}

errcode_t vfsOpen(const char* name, int flags, io_channel* channel);

struct struct_io_manager makeManager()
{
    struct struct_io_manager m;
    memset(&m, 0, sizeof(m));
    m.magic = EXT2_ET_MAGIC_IO_MANAGER;
    m.name = "Unix I/O Manager";
    m.open = vfsOpen;
    m.close = vfsClose;
    m.set_blksize = vfsSetBlksize;
    m.read_blk = vfsReadBlk;
    m.write_blk = vfsWriteBlk;
    m.flush = vfsFlush;
    m.read_blk64 = vfsReadBlk64;
    m.write_blk64 = vfsWriteBlk64;
    return m;
}

struct struct_io_manager managerRecord = makeManager();

errcode_t vfsOpen(const char* name, int flags, io_channel* channel)
{
    (void)flags;
    if (!channel)
        return EXT2_ET_INVALID_ARGUMENT;
    *channel = nullptr;
    VFS::Device* device = name ? takeIoDevice(name) : nullptr;
    if (!device)
        return EXT2_ET_BAD_DEVICE_NAME;
    // calloc leaves read_error and write_error null, which the raw transfers test before calling
    // them.
    io_channel io = static_cast<io_channel>(calloc(1, sizeof(struct struct_io_channel)));
    ChannelData* data = new (std::nothrow) ChannelData;
    char* channelName = strdup(kVfsChannelName);
    if (!io || !data || !channelName) {
        free(io);
        delete data;
        free(channelName);
        registerIoDevice(name, device); // still the caller's to take back
        return EXT2_ET_NO_MEMORY;
    }
    io->magic = EXT2_ET_MAGIC_IO_CHANNEL;
    io->manager = &managerRecord;
    io->name = channelName;
    io->block_size = kVfsChannelInitialBlockSize;
    io->refcount = 1;
    io->private_data = data;
    if (allocateCache(io)) {
        freeChannel(io);
        registerIoDevice(name, device);
        return EXT2_ET_NO_MEMORY;
    }
    // Set last, once nothing more can fail, so the device has a single owner throughout.
    data->device = device;
    *channel = io;
    return 0;
}

} // namespace

io_manager vfsIoManager() { return &managerRecord; }

void registerIoDevice(const char* name, VFS::Device* device)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    // A device already parked under this name is replaced without being deleted.
    registry()[name] = device;
}

VFS::Device* takeIoDevice(const char* name)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = registry().find(name);
    if (it == registry().end())
        return nullptr;
    VFS::Device* device = it->second;
    // Removing the entry means a parked device is handed out once. A second call returns null, so
    // the delete in mke2fs does nothing when the channel already took the device.
    registry().erase(it);
    return device;
}
