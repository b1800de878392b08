/*
 * Puts a write-back cache on top of another block device. Single sectors go through the inherited
 * cache entries, which reach the lower device through the raw methods here, while long runs bypass
 * the entries. Cached operations first ask the lower device whether it is open and, for writes,
 * whether it refuses them.
 */
#include "vfs/CacheDevice.h"

CacheDevice::CacheDevice(std::unique_ptr<VFS::BlockDevice> lower, int entries, CachePolicy policy)
    : BlockCache(entries, VFS::kSectorSize, policy), below(std::move(lower))
{
    setBlockSize(VFS::kSectorSize);
    blockCount = below->getBlockCount();
}

// Must happen here: once the base destructor runs, the raw overrides and the lower device are
// gone.
CacheDevice::~CacheDevice() { writeBackAll(); }

int CacheDevice::readblock(void* buf, VFS::u64 sector)
{
    if (int s = below->openStatus(); s <= 0)
        return s;
    return BlockCache::readblock(buf, sector);
}

int CacheDevice::writeblock(const void* buf, VFS::u64 sector)
{
    if (int s = below->openStatus(); s <= 0)
        return s;
    // Asked before caching, so a refused write fails at once instead of leaving a dirty entry that
    // fails later.
    if (int r = below->writeRefusal())
        return r;
    return BlockCache::writeblock(buf, sector);
}

int CacheDevice::rawread(void* buf, VFS::u64 sector) { return below->readblock(buf, sector); }

int CacheDevice::rawwrite(const void* buf, VFS::u64 sector) { return below->writeblock(buf, sector); }

int CacheDevice::rawwrites(const void* buf, VFS::u64 first, int count, int& written)
{
    return below->writeblocks(buf, first, count, written);
}

int CacheDevice::rawreads(void* buf, VFS::u64 first, int count) { return below->readblocks(buf, first, count); }

int CacheDevice::readblocks(void* buf, VFS::u64 first, int count)
{
    if (count < kThroughSectors)
        return VFS::BlockDevice::readblocks(buf, first, count);
    if (int s = below->openStatus(); s <= 0)
        return s;
    return readThrough(buf, first, count);
}

int CacheDevice::writeblocks(const void* buf, VFS::u64 first, int count, int& written)
{
    if (count < kThroughSectors)
        return VFS::BlockDevice::writeblocks(buf, first, count, written);
    // Set before the early returns, so a failed check reports no sectors written.
    written = 0;
    if (int s = below->openStatus(); s <= 0)
        return s;
    if (int r = below->writeRefusal())
        return r;
    return writeThrough(buf, first, count, written);
}

int CacheDevice::sync()
{
    int r = writeBackAll();
    // Runs even after a failed write-back, so the sectors that did get down are synced.
    int s = below->sync();
    return r < 0 ? r : s;
}
