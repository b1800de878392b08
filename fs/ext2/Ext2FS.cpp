// The ext2 volume: mounting, volume I/O with the error policy, inodes and the
// block map. Allocation and release live in Ext2Alloc.cpp.
#include "fs/ext2/Ext2FS.h"
#include "fs/ext2/Ext2Dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Ext2;
using VFS::le16;
using VFS::le32;
using VFS::putLe16;
using VFS::putLe32;

Ext2FS::Ext2FS(PartitionDevice* dev) : VFS::Filesystem(dev), dev(dev), nameIndex(new NameIndex) {}

Ext2FS::~Ext2FS()
{
    // Nobody is left to hear an error here; every operation has reported its
    // own already. This writes what a failed commit left dirty.
    if (mounted && writable)
        (void)flushHeldBitmap();
}

// These accessors work on the superblock and descriptor copies in memory. A setter changes nothing
// on disk until writeSuperblock() or writeGroupDescriptors() runs.
uint32_t Ext2FS::sb32(int offset) const { return le32(superblock + offset); }
void Ext2FS::setSb32(int offset, uint32_t v) { putLe32(superblock + offset, v); }
uint32_t Ext2FS::gd32(int g, int offset) const { return le32(&groupDescriptors[size_t(g) * kGroupDescSize + offset]); }
uint16_t Ext2FS::gd16(int g, int offset) const { return le16(&groupDescriptors[size_t(g) * kGroupDescSize + offset]); }
void Ext2FS::setGd16(int g, int offset, uint16_t v) { putLe16(&groupDescriptors[size_t(g) * kGroupDescSize + offset], v); }

int Ext2FS::init()
{
    if (!dev)
        return -EINVAL;
    forgetResolvedDirs();
    // A second init (the firmware library mounts before each open) must not lose
    // releases still resting in the held bitmap, nor keep a stale copy of it.
    if (mounted) {
        if (int r = flushHeldBitmap(); r < 0)
            return r;
        held = HeldBitmap();
    }
    // Another program may have changed the volume since the last mount.
    nameIndex->clear();
    if (dev->readAt(superblock, kSuperblockSize, kSuperblockOffset) != kSuperblockSize) {
        fprintf(stderr, "EXT2-fs IO error reading superblock\n");
        return -EIO;
    }
    if (le16(superblock + kSbMagic) != kMagic) {
        fprintf(stderr, "EXT2-fs error: bad magic in superblock, probably not an EXT2 filesystem\n");
        return -EINVAL;
    }
    uint32_t roCompat = sb32(kSbFeatureRoCompat);
    // An unknown read-only-compatible feature still allows reading, so the mount goes on without
    // writes. init() never sets writable back to true, so setReadOnly() before it holds too.
    if (roCompat & ~kKnownRoCompat) {
        fprintf(stderr, "EXT2-fs has R/O-compat features set (0x%08x) that I don't know about, mounting read-only\n",
                roCompat);
        writable = false;
    }
    featureIncompat = sb32(kSbFeatureIncompat);
    if (featureIncompat & ~kKnownIncompat) {
        fprintf(stderr, "EXT2-fs has INCOMPAT features set (0x%08x) that I don't know about - sorry, I can't mount it\n",
                featureIncompat);
        return -EINVAL;
    }
    int r = checkGeometry();
    if (r < 0)
        return r;
    groupDescriptors.assign(size_t(groups) * kGroupDescSize, 0);
    // The descriptors start in the block after the one holding the superblock: byte 2048 with 1
    // KiB blocks (firstData 1), byte 4096 with 4 KiB blocks (firstData 0).
    uint64_t gdOffset = uint64_t(firstData + 1) << blockShift;
    if (dev->readAt(groupDescriptors.data(), int(groupDescriptors.size()), int64_t(gdOffset)) !=
        int(groupDescriptors.size())) {
        fprintf(stderr, "EXT2-fs IO error reading group descriptors\n");
        return -EIO;
    }
    mounted = true;
    return 0;
}

namespace {
// Indirect blocks a file of n data blocks needs, p pointers to a block.
uint64_t indirectBlocks(uint64_t n, uint64_t p)
{
    uint64_t meta = 0;
    if (n > kDirectPointers)
        meta += 1;
    if (n > kDirectPointers + p) {
        uint64_t m = n - kDirectPointers - p;
        // Blocks beyond the double tree belong to the triple one and are counted in the next step.
        if (m > p * p)
            m = p * p;
        meta += 1 + (m + p - 1) / p;
    }
    if (n > kDirectPointers + p + p * p) {
        uint64_t m = n - kDirectPointers - p - p * p;
        meta += 1 + (m + p * p - 1) / (p * p) + (m + p - 1) / p;
    }
    return meta;
}

} // namespace

// Two limits meet here: what the pointers can map, and what the inode's 32-bit count of 512-byte
// units can express. With 1 KiB blocks the pointers give out first, at 16843020 blocks; with 4 KiB
// blocks the count does, at 536870910 blocks including the indirect ones.
uint64_t Ext2FS::largestFile(int logBlockSize)
{
    const int shift = 10 + logBlockSize;
    const uint64_t p = uint64_t(1) << (shift - 2);
    const uint64_t mapped = kDirectPointers + p + p * p + p * p * p;
    // One block is kept for an extended-attribute block.
    const uint64_t counted = (uint64_t(0xFFFFFFFF) >> (shift - 9)) - 1;
    uint64_t lo = 0, hi = mapped;
    while (lo < hi) { // the most data blocks whose total still fits the count
        // Rounding up keeps the search moving: with hi = lo + 1, mid is hi, so either branch
        // closes the range. Rounding down would pick lo again and loop forever.
        uint64_t mid = lo + (hi - lo + 1) / 2;
        if (mid + indirectBlocks(mid, p) <= counted)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo << shift;
}

// Geometry from the superblock, refused when it cannot describe a volume that
// fits the partition: every later bound check leans on these numbers.
int Ext2FS::checkGeometry()
{
    uint32_t logBlock = sb32(kSbLogBlockSize);
    inodeCount = sb32(kSbInodesCount);
    blockCount = sb32(kSbBlocksCount);
    firstData = sb32(kSbFirstDataBlock);
    blocksInGroup = sb32(kSbBlocksPerGroup);
    inodesInGroup = sb32(kSbInodesPerGroup);
    uint32_t inodeSizeField = le16(superblock + kSbInodeSize);
    // A zero size field is filled in only in the memory copy here; it reaches the disk with the
    // next superblock write.
    if (inodeSizeField == 0) {
        inodeSizeField = kGoodOldInodeSize;
        putLe16(superblock + kSbInodeSize, uint16_t(inodeSizeField));
    }
    dynamicRevision = sb32(kSbRevLevel) != 0;
    // Revision 0 has a fixed inode size and first free inode, so the superblock's fields for them
    // are ignored.
    if (!dynamicRevision) {
        inodeBytes = kGoodOldInodeSize;
        firstIno = kGoodOldFirstIno;
    } else {
        inodeBytes = int(inodeSizeField);
        firstIno = sb32(kSbFirstIno);
    }
    // The block size exponent is tested before it is used, because the shifts below are only
    // meaningful for a small value.
    bool bad = logBlock > uint32_t(kMaxLogBlockSize);
    if (!bad) {
        blockShift = 10 + int(logBlock);
        blockSizeBytes = 1 << blockShift;
        uint32_t bitsPerBitmap = uint32_t(blockSizeBytes) * 8;
        // A group's blocks and inodes must each fit a bitmap of one block, so at most 8192 with 1
        // KiB blocks. An inode size that is a power of two and no larger than a block means no
        // inode straddles two blocks, which the windowed readInode() relies on.
        bad = blocksInGroup == 0 || blocksInGroup > bitsPerBitmap || inodesInGroup == 0 ||
              inodesInGroup > bitsPerBitmap || inodeBytes < kGoodOldInodeSize ||
              inodeBytes > blockSizeBytes || (inodeBytes & (inodeBytes - 1)) != 0 ||
              firstData >= blockCount || (blockSizeBytes == 1024) != (firstData == 1) ||
              firstIno < 3;
    }
    if (!bad) {
        // A last, partial group counts as a group: 8194 blocks with firstData 1 and 8192 to a
        // group leave 8193 to cover, which makes two.
        uint64_t g = (uint64_t(blockCount) - firstData + blocksInGroup - 1) / blocksInGroup;
        uint64_t gdBlocks = (g * kGroupDescSize + blockSizeBytes - 1) >> blockShift;
        // The limit on g keeps the descriptor table's byte size within an int, as init() passes it
        // to the device. The inode limit guarantees that groupOfInode() of a valid inode stays
        // below groups.
        bad = g == 0 || g > 0x7FFFFFFF / kGroupDescSize || uint64_t(inodeCount) > g * inodesInGroup ||
              inodeCount < firstIno || firstData + 1 + gdBlocks > blockCount;
        groups = int(g);
    }
    if (!bad && (uint64_t(blockCount) << blockShift) > dev->size()) {
        fprintf(stderr, "EXT2-fs error: filesystem is larger than its partition\n");
        return -EINVAL;
    }
    if (bad) {
        fprintf(stderr, "EXT2-fs error: corrupt superblock geometry\n");
        return -EINVAL;
    }
    inodesPerBlock = blockSizeBytes / inodeBytes;
    maxSize = dynamicRevision ? largestFile(blockShift - 10) : kMaxSmallFileSize;
    return 0;
}

// Counts the device error, applies the policy stored in the superblock and hands err back
// unchanged for the caller to return. After a read-only remount later block writes end in -EROFS;
// the panic policy does not return at all.
int Ext2FS::ioError(bool write, uint64_t block, int n, int err)
{
    ++ioErrors;
    const char* verb = write ? "writing" : "reading";
    switch (le16(superblock + kSbErrors)) {
    case kErrorsContinue:
        fprintf(stderr, "EXT2-fs warning: IO error %s block %llu for %d bytes; continuing.\n", verb,
                (unsigned long long)block, n);
        break;
    case kErrorsRemountRo:
        fprintf(stderr, "EXT2-fs error: IO error %s block %llu for %d bytes. Remounting read-only.\n", verb,
                (unsigned long long)block, n);
        writable = false;
        break;
    case kErrorsPanic:
        fprintf(stderr, "EXT2-fs error: IO error %s block %llu for%d bytes.\n", verb, (unsigned long long)block, n);
        fprintf(stderr, "EXT2-fs error mode set to PANIC, quitting\n");
        fflush(stdout);
        exit(255);
    default:
        break;
    }
    return err;
}

// Every transfer to or from the mounted volume's blocks passes here. With run set, offset and n
// must be multiples of the sector size, since the divisions would drop a remainder.
int Ext2FS::deviceIo(bool write, void* buf, uint64_t offset, int n, uint64_t blockForMessage, bool run)
{
    // A range outside the volume is refused before the device is touched, so it is not counted in
    // ioErrors and does not trigger the error policy.
    if (n < 0 || offset + uint64_t(n) > (uint64_t(blockCount) << blockShift))
        return -EIO;
    int r;
    if (run && !write) {
        r = dev->readblocks(buf, offset / VFS::kSectorSize, n / VFS::kSectorSize);
        if (r >= 0)
            r = n;
    } else if (run) {
        int written = 0;
        r = dev->writeblocks(buf, offset / VFS::kSectorSize, n / VFS::kSectorSize, written);
        if (r >= 0)
            r = n;
    } else {
        r = write ? dev->writeAt(buf, n, int64_t(offset)) : dev->readAt(buf, n, int64_t(offset));
    }
    // A short transfer is treated as a device failure, so callers see either all n bytes or a
    // negative error.
    if (r >= 0 && r != n)
        r = -EIO;
    if (r < 0)
        return ioError(write, blockForMessage, n, r);
    return n;
}

int Ext2FS::readBlocks(void* buf, uint64_t block, int n)
{
    // Testing the block number first also keeps the shift below from wrapping: a huge 64-bit
    // number could otherwise turn into a small offset that passes deviceIo()'s bound.
    if (block >= blockCount)
        return -EIO;
    return deviceIo(false, buf, block << blockShift, n, block);
}

int Ext2FS::writeBlocks(const void* buf, uint64_t block, int n)
{
    if (!writable)
        return -EROFS;
    if (block >= blockCount)
        return -EIO;
    return deviceIo(true, const_cast<void*>(buf), block << blockShift, n, block);
}

int Ext2FS::writeDataBlocks(const void* buf, uint64_t block, int n)
{
    if (!writable)
        return -EROFS;
    if (block >= blockCount)
        return -EIO;
    // Blocks are whole sectors: a run of them is a run of sectors.
    return deviceIo(true, const_cast<void*>(buf), block << blockShift, n, block, true);
}

int Ext2FS::readBlockRun(void* buf, uint64_t block, int n)
{
    if (block >= blockCount)
        return -EIO;
    return deviceIo(false, buf, block << blockShift, n, block, true);
}

int Ext2FS::writeSuperblock()
{
    if (!writable)
        return -EROFS;
    // The superblock sits at a fixed byte offset, so the block number for the message depends on
    // the block size: 1 with 1 KiB blocks, 0 with larger ones.
    int r = deviceIo(true, superblock, kSuperblockOffset, kSuperblockSize, kSuperblockOffset >> blockShift);
    return r < 0 ? r : 0;
}

int Ext2FS::noteFileSize(uint64_t size)
{
    uint32_t roCompat = sb32(kSbFeatureRoCompat);
    // A file of exactly 2147483647 bytes needs no flag; one byte more does. Once the flag is set,
    // later calls cost no write.
    if (size <= kMaxSmallFileSize || (roCompat & kRoCompatLargeFile))
        return 0;
    setSb32(kSbFeatureRoCompat, roCompat | kRoCompatLargeFile);
    return writeSuperblock();
}

int Ext2FS::writeGroupDescriptors()
{
    int r = writeBlocks(groupDescriptors.data(), firstData + 1, int(groupDescriptors.size()));
    return r < 0 ? r : 0;
}

// ---- inodes ----

Ext2Inode Ext2FS::blankInode() const
{
    Ext2Inode inode;
    // The buffer never drops below 128 bytes, because fields() views it as a whole Ext2::Inode.
    inode.raw.assign(size_t(inodeBytes < kGoodOldInodeSize ? kGoodOldInodeSize : inodeBytes), 0);
    return inode;
}

int Ext2FS::inodeOffset(uint32_t ino, uint64_t& offset) const
{
    if (!validInode(ino))
        return -EIO;
    int g = groupOfInode(ino);
    uint32_t table = gd32(g, kGdInodeTable);
    // The whole table of the group has to lie inside the volume, so a damaged descriptor gives
    // -EIO here and not an offset into unrelated blocks.
    uint64_t tableBlocks = (uint64_t(inodesInGroup) * inodeBytes + blockSizeBytes - 1) >> blockShift;
    if (table < firstData || uint64_t(table) + tableBlocks > blockCount)
        return -EIO;
    // Inode numbers start at 1. With 2048 inodes to a group and 128 bytes each, inode 2050 is in
    // group 1 at index 1, 128 bytes into that group's table.
    offset = (uint64_t(table) << blockShift) + uint64_t((ino - 1) % inodesInGroup) * uint64_t(inodeBytes);
    return 0;
}

int Ext2FS::readInode(uint32_t ino, Ext2Inode& inode)
{
    uint64_t offset;
    if (inodeOffset(ino, offset) < 0)
        return -EIO;
    inode = blankInode();
    int r = deviceIo(false, inode.raw.data(), offset, inodeBytes, offset >> blockShift);
    return r < 0 ? r : 0;
}

int Ext2FS::readInode(uint32_t ino, Ext2Inode& inode, InodeBlockMemo& memo)
{
    uint64_t offset;
    if (inodeOffset(ino, offset) < 0)
        return -EIO;
    const uint64_t block = offset >> blockShift;
    // A fresh memo has count 0, so the first call always reads. The window starts at the wanted
    // block, which is why ascending inode numbers suit it: going back below first reads again.
    if (block < memo.first || block >= memo.first + memo.count) {
        // 256 KiB from this block on (less at the end of the volume).
        const uint64_t window = std::max(1, (256 * 1024) >> blockShift);
        const uint64_t count = std::min<uint64_t>(window, blockCount - block);
        memo.data.resize(size_t(count) << blockShift);
        // The buffer is about to be overwritten, so the memo is marked empty first. If the read
        // fails, the next call reads again and does not take half-replaced data for the old
        // window.
        memo.count = 0;
        int r = readBlockRun(memo.data.data(), block, int(count << blockShift));
        if (r < 0)
            return r;
        memo.first = block;
        memo.count = count;
    }
    inode = blankInode();
    memcpy(inode.raw.data(), memo.data.data() + (offset - (memo.first << blockShift)), size_t(inodeBytes));
    return 0;
}

int Ext2FS::writeInode(uint32_t ino, const Ext2Inode& inode)
{
    uint64_t offset;
    if (inodeOffset(ino, offset) < 0)
        return -EIO;
    // Exactly inodeBytes are taken from raw, so the inode must have been sized by blankInode() or
    // read by readInode().
    int r = deviceIo(true, const_cast<uint8_t*>(inode.raw.data()), offset, inodeBytes, offset >> blockShift);
    return r < 0 ? r : 0;
}

// ---- block map ----

int64_t Ext2FS::bmap(Ext2File* file, uint64_t k)
{
    const uint64_t p = uint64_t(blockSizeBytes / 4);
    // Turns an on-disk pointer into bmap()'s result: 0 stays a hole, and a number outside the
    // volume becomes -EIO, so no caller follows it.
    auto checked = [&](uint32_t b) -> int64_t { return b == 0 ? 0 : (validBlock(b) ? int64_t(b) : -EIO); };
    auto entryOf = [&](uint32_t block, uint64_t index) -> int64_t {
        int err = -EIO;
        const uint8_t* data = file->childBlock(block, err);
        if (!data)
            return err;
        return checked(le32(data + size_t(index) * 4));
    };
    if (k < kDirectPointers)
        return checked(file->inode.pointer(int(k)));
    k -= kDirectPointers;
    int level;
    // Each failed test has already shown k to be at least the amount the next one subtracts, so k
    // never wraps and ends up relative to the start of its own tree. The order of the tests
    // matters for that.
    if (k < p) {
        level = 0;
    } else if ((k -= p) < p * p) {
        level = 1;
    } else if ((k -= p * p) < p * p * p) {
        level = 2;
    } else {
        // Beyond the triple tree nothing can be mapped, so the block reads as a hole.
        return 0;
    }
    uint32_t top = file->inode.pointer(kIndirect1Pointer + level);
    if (top == 0)
        return 0;
    Ext2File::Indirect& cache = file->indirect[level];
    // An unreadable top block reports the device's own error if there was one; a top pointer
    // outside the volume left error at 0 and becomes -EIO.
    if (cache.state != Ext2File::Level::Loaded)
        return cache.error < 0 ? cache.error : -EIO;
    uint64_t divisor = level == 0 ? 1 : (level == 1 ? p : p * p);
    int64_t b = checked(le32(&cache.data[size_t(k / divisor) * 4]));
    // Each round goes one level down, and divisor is the number of data blocks under one entry of
    // the current level. With p = 256, block 1000 becomes k = 732 in the double tree: top entry
    // 732 / 256 = 2, then leaf entry 732 % 256 = 220. A hole or an error at any level ends the
    // walk and is returned as it is.
    while (b > 0 && divisor > 1) {
        uint64_t index = (k / (divisor / p)) % p;
        b = entryOf(uint32_t(b), index);
        divisor /= p;
    }
    return b;
}
