// The ext2 volume: mounting, volume I/O with the error policy, inodes,
// the block map and the allocation and release of blocks.
#include "fs/ext2/Ext2FS.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Ext2;
using VFS::le16;
using VFS::le32;
using VFS::putLe16;
using VFS::putLe32;

Ext2FS::Ext2FS(PartitionDevice* dev) : VFS::Filesystem(dev), dev(dev) {}

Ext2FS::~Ext2FS()
{
    if (mounted && writable)
        flushHeldBitmap();
}

uint32_t Ext2FS::sb32(int offset) const { return le32(superblock + offset); }
void Ext2FS::setSb32(int offset, uint32_t v) { putLe32(superblock + offset, v); }
uint32_t Ext2FS::gd32(int g, int offset) const { return le32(&groupDescriptors[size_t(g) * kGroupDescSize + offset]); }
uint16_t Ext2FS::gd16(int g, int offset) const { return le16(&groupDescriptors[size_t(g) * kGroupDescSize + offset]); }
void Ext2FS::setGd16(int g, int offset, uint16_t v) { putLe16(&groupDescriptors[size_t(g) * kGroupDescSize + offset], v); }

int Ext2FS::init()
{
    if (!dev)
        return -EINVAL;
    // A second init (the firmware library mounts before each open) must not lose
    // releases still resting in the held bitmap, nor keep a stale copy of it.
    if (mounted) {
        if (int r = flushHeldBitmap(); r < 0)
            return r;
        held = HeldBitmap();
    }
    if (dev->lseek(kSuperblockOffset, 0) != kSuperblockOffset ||
        dev->read(superblock, kSuperblockSize) != kSuperblockSize) {
        fprintf(stderr, "EXT2-fs IO error reading superblock\n");
        return -EIO;
    }
    if (le16(superblock + kSbMagic) != kMagic) {
        fprintf(stderr, "EXT2-fs error: bad magic in superblock, probably not an EXT2 filesystem\n");
        return -EINVAL;
    }
    uint32_t roCompat = sb32(kSbFeatureRoCompat);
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
    uint64_t gdOffset = uint64_t(firstData + 1) << blockShift;
    if (dev->lseek(int64_t(gdOffset), 0) != int64_t(gdOffset) ||
        dev->read(groupDescriptors.data(), int(groupDescriptors.size())) != int(groupDescriptors.size())) {
        fprintf(stderr, "EXT2-fs IO error reading group descriptors\n");
        return -EIO;
    }
    mounted = 1;
    return 0;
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
    if (inodeSizeField == 0) {
        inodeSizeField = kGoodOldInodeSize;
        putLe16(superblock + kSbInodeSize, uint16_t(inodeSizeField));
    }
    if (sb32(kSbRevLevel) == 0) {
        inodeBytes = kGoodOldInodeSize;
        firstIno = kGoodOldFirstIno;
    } else {
        inodeBytes = int(inodeSizeField);
        firstIno = sb32(kSbFirstIno);
    }
    bool bad = logBlock > uint32_t(kMaxLogBlockSize);
    if (!bad) {
        blockShift = 10 + int(logBlock);
        blockSizeBytes = 1 << blockShift;
        uint32_t bitsPerBitmap = uint32_t(blockSizeBytes) * 8;
        bad = blocksInGroup == 0 || blocksInGroup > bitsPerBitmap || inodesInGroup == 0 ||
              inodesInGroup > bitsPerBitmap || inodeBytes < kGoodOldInodeSize ||
              inodeBytes > blockSizeBytes || (inodeBytes & (inodeBytes - 1)) != 0 ||
              firstData >= blockCount || (blockSizeBytes == 1024) != (firstData == 1) ||
              firstIno < 3;
    }
    if (!bad) {
        uint64_t g = (uint64_t(blockCount) - firstData + blocksInGroup - 1) / blocksInGroup;
        uint64_t gdBlocks = (g * kGroupDescSize + blockSizeBytes - 1) >> blockShift;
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
    return 0;
}

int Ext2FS::ioError(bool write, uint64_t block, int n, int err)
{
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
        fprintf(stdout, "EXT2-fs error mode set to PANIC, quitting\n");
        fflush(stdout);
        exit(255);
    default:
        break;
    }
    return err;
}

int Ext2FS::deviceIo(bool write, void* buf, uint64_t offset, int n, uint64_t blockForMessage)
{
    if (n < 0 || offset + uint64_t(n) > (uint64_t(blockCount) << blockShift))
        return -EIO;
    int64_t pos = dev->lseek(int64_t(offset), 0);
    int r;
    if (pos < 0)
        r = int(pos);
    else if (uint64_t(pos) != offset)
        r = -EIO;
    else
        r = write ? dev->write(buf, n) : dev->read(buf, n);
    if (r >= 0 && r != n)
        r = -EIO;
    if (r < 0)
        return ioError(write, blockForMessage, n, r);
    return n;
}

int Ext2FS::readBlocks(void* buf, uint64_t block, int n)
{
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

int Ext2FS::writeSuperblock()
{
    if (!writable)
        return -EROFS;
    int r = deviceIo(true, superblock, kSuperblockOffset, kSuperblockSize, kSuperblockOffset >> blockShift);
    return r < 0 ? r : 0;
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
    inode.raw.assign(size_t(inodeBytes < kGoodOldInodeSize ? kGoodOldInodeSize : inodeBytes), 0);
    return inode;
}

int Ext2FS::inodeOffset(uint32_t ino, uint64_t& offset) const
{
    if (!validInode(ino))
        return -EIO;
    int g = groupOfInode(ino);
    uint32_t table = gd32(g, kGdInodeTable);
    uint64_t tableBlocks = (uint64_t(inodesInGroup) * inodeBytes + blockSizeBytes - 1) >> blockShift;
    if (table < firstData || uint64_t(table) + tableBlocks > blockCount)
        return -EIO;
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

int Ext2FS::writeInode(uint32_t ino, const Ext2Inode& inode)
{
    uint64_t offset;
    if (inodeOffset(ino, offset) < 0)
        return -EIO;
    int r = deviceIo(true, const_cast<uint8_t*>(inode.raw.data()), offset, inodeBytes, offset >> blockShift);
    return r < 0 ? r : 0;
}

// ---- block bitmaps ----

// Bits of group g that stand for real blocks (the last group is usually shorter).
uint32_t Ext2FS::blocksInGroupOf(int g) const
{
    uint64_t start = firstData + uint64_t(g) * blocksInGroup;
    uint64_t left = blockCount > start ? blockCount - start : 0;
    return left < blocksInGroup ? uint32_t(left) : blocksInGroup;
}

uint32_t Ext2FS::inodesInGroupOf(int g) const
{
    uint64_t start = uint64_t(g) * inodesInGroup;
    uint64_t left = inodeCount > start ? inodeCount - start : 0;
    return left < inodesInGroup ? uint32_t(left) : inodesInGroup;
}

int Ext2FS::flushHeldBitmap()
{
    if (held.group < 0 || !held.dirty)
        return 0;
    held.dirty = false;
    int r = writeBlocks(held.data.data(), gd32(held.group, kGdBlockBitmap), blockSizeBytes);
    if (r < 0)
        return r;
    r = writeGroupDescriptors();
    if (r < 0)
        return r;
    return writeSuperblock();
}

// Makes group g's block bitmap the held one.
int Ext2FS::loadBlockBitmap(int g)
{
    if (held.group == g)
        return 0;
    int r = flushHeldBitmap();
    if (r < 0)
        return r;
    held.group = -1;
    uint32_t b = gd32(g, kGdBlockBitmap);
    if (!validBlock(b))
        return -EIO;
    held.data.assign(size_t(blockSizeBytes), 0);
    r = readBlocks(held.data.data(), b, blockSizeBytes);
    if (r < 0)
        return r;
    held.group = g;
    held.dirty = false;
    held.firstClear = 0;
    return 0;
}

static int64_t lowestClearBit(const uint8_t* map, uint32_t bits, uint32_t from)
{
    uint32_t i = from;
    while (i < bits) {
        if ((i & 7) == 0 && i + 8 <= bits && map[i >> 3] == 0xFF) {
            i += 8;
            continue;
        }
        if (!(map[i >> 3] & (1u << (i & 7))))
            return i;
        ++i;
    }
    return -1;
}

int64_t Ext2FS::allocInGroup(Ext2File* file, int g, bool zeroFill)
{
    if (gd16(g, kGdFreeBlocksCount) == 0)
        return -ENOSPC;
    if (loadBlockBitmap(g) < 0)
        return -ENOSPC;
    int64_t bit = lowestClearBit(held.data.data(), blocksInGroupOf(g), held.firstClear);
    if (bit < 0) {
        held.firstClear = blocksInGroupOf(g);
        return -ENOSPC;
    }
    held.firstClear = uint32_t(bit) + 1;
    uint32_t block = uint32_t(firstData + uint64_t(g) * blocksInGroup + uint64_t(bit));
    if (!validBlock(block))
        return -ENOSPC;
    held.data[size_t(bit >> 3)] |= uint8_t(1u << (bit & 7));
    setGd16(g, kGdFreeBlocksCount, uint16_t(gd16(g, kGdFreeBlocksCount) - 1));
    uint32_t freeBlocks = sb32(kSbFreeBlocksCount);
    if (freeBlocks > 0)
        setSb32(kSbFreeBlocksCount, freeBlocks - 1);
    held.dirty = false;
    int r = writeSuperblock();
    if (r >= 0)
        r = writeGroupDescriptors();
    if (r >= 0)
        r = writeBlocks(held.data.data(), gd32(g, kGdBlockBitmap), blockSizeBytes);
    if (r < 0)
        return r;
    if (file)
        file->inode.setBlocks(file->inode.blocks() + uint32_t(blockSizeBytes / 512));
    if (zeroFill) {
        std::vector<uint8_t> zeros(size_t(blockSizeBytes), 0);
        r = writeBlocks(zeros.data(), block, blockSizeBytes);
        if (r < 0)
            return r;
    }
    return block;
}

int64_t Ext2FS::allocBlock(Ext2File* file, int goalGroup, bool zeroFill)
{
    if (!writable)
        return -EROFS;
    std::vector<bool> tried(size_t(groups), false);
    auto attempt = [&](int g) -> int64_t {
        if (g < 0 || g >= groups || tried[size_t(g)])
            return -ENOSPC;
        tried[size_t(g)] = true;
        return allocInGroup(file, g, zeroFill);
    };
    auto partlyUsed = [&](int g) { return gd16(g, kGdFreeBlocksCount) < blocksInGroup; };
    int64_t b = -ENOSPC;
    if (goalGroup >= 0 && goalGroup < groups && partlyUsed(goalGroup))
        b = attempt(goalGroup);
    for (int g = 0; b == -ENOSPC && g < groups; ++g)
        if (partlyUsed(g))
            b = attempt(g);
    for (int g = 0; b == -ENOSPC && g < groups; ++g)
        b = attempt(g);
    return b;
}

// A released block goes into the held bitmap; its group's counts grow at once,
// the bitmap reaches the disk when the group changes or the release ends.
int Ext2FS::releaseBlock(Ext2File*, uint32_t block)
{
    if (!writable)
        return -EROFS;
    if (!validBlock(block))
        return -EIO;
    int g = int((block - firstData) / blocksInGroup);
    uint32_t bit = (block - firstData) % blocksInGroup;
    int r = loadBlockBitmap(g);
    if (r < 0)
        return r;
    uint8_t mask = uint8_t(1u << (bit & 7));
    // A block already free (a damaged volume) must not count twice.
    if (!(held.data[bit >> 3] & mask))
        return 0;
    held.data[bit >> 3] &= uint8_t(~mask);
    held.dirty = true;
    if (bit < held.firstClear)
        held.firstClear = bit;
    if (gd16(g, kGdFreeBlocksCount) < blocksInGroup)
        setGd16(g, kGdFreeBlocksCount, uint16_t(gd16(g, kGdFreeBlocksCount) + 1));
    if (sb32(kSbFreeBlocksCount) < blockCount)
        setSb32(kSbFreeBlocksCount, sb32(kSbFreeBlocksCount) + 1);
    return 0;
}

int Ext2FS::releaseEnd()
{
    bool wasDirty = held.group >= 0 && held.dirty;
    int r = flushHeldBitmap();
    if (!wasDirty && r >= 0 && writable) {
        r = writeGroupDescriptors();
        if (r >= 0)
            r = writeSuperblock();
    }
    return r;
}

int Ext2FS::releaseOne(Ext2File* file, uint32_t block, int64_t& budget)
{
    if (block == 0 || !validBlock(block))
        return 0;
    if (--budget < 0)
        return -EIO;
    return releaseBlock(file, block);
}

// Releases every block below an indirect block of the given depth (1: its
// entries are data blocks), then the block itself. The budget bounds the walk
// on a damaged volume whose trees point back into themselves.
int Ext2FS::releaseTree(uint32_t block, int depth, int64_t& budget, Ext2File* file)
{
    if (block == 0 || !validBlock(block))
        return 0;
    if (budget <= 0)
        return -EIO;
    std::vector<uint8_t> buf(static_cast<size_t>(blockSizeBytes));
    if (readBlocks(buf.data(), block, blockSizeBytes) >= 0) {
        int p = blockSizeBytes / 4;
        for (int i = 0; i < p && budget > 0; ++i) {
            uint32_t child = le32(&buf[size_t(i) * 4]);
            int r = depth == 1 ? releaseOne(file, child, budget) : releaseTree(child, depth - 1, budget, file);
            if (r == -EROFS)
                return r;
        }
    }
    return releaseOne(file, block, budget);
}

int Ext2FS::releaseAllBlocks(Ext2File* file, bool clearPointers)
{
    Ext2Inode& inode = file->inode;
    if (inode.blocks() == 0)
        return 0;
    if (!writable)
        return -EROFS;
    // A short symlink keeps its target where the pointers would be.
    bool fastLink = inode.isSymlink() && inode.size() < uint32_t(kFastSymlinkMax) &&
                    inode.blocks() <= (inode.field32(kInodeFileAcl) ? uint32_t(blockSizeBytes / 512) : 0u);
    int64_t budget = int64_t(blockCount);
    if (!fastLink) {
        for (int i = 0; i < kDirectPointers; ++i)
            releaseOne(file, inode.pointer(i), budget);
        int p = blockSizeBytes / 4;
        for (int level = 0; level < 3; ++level) {
            uint32_t top = inode.pointer(kIndirect1Pointer + level);
            if (top == 0 || !validBlock(top))
                continue;
            Ext2File::Indirect& cache = file->indirect[level];
            if (cache.state == Ext2File::Level::Loaded) {
                for (int i = 0; i < p && budget > 0; ++i) {
                    uint32_t child = le32(&cache.data[size_t(i) * 4]);
                    if (level == 0)
                        releaseOne(file, child, budget);
                    else
                        releaseTree(child, level, budget, file);
                }
            }
            releaseOne(file, top, budget);
        }
    }
    int r = releaseEnd();
    // The attribute block is not file data: it stays, and so does its share of the count.
    inode.setBlocks(validBlock(inode.field32(kInodeFileAcl)) ? uint32_t(blockSizeBytes / 512) : 0);
    if (clearPointers) {
        for (int i = 0; i < kBlockPointerCount; ++i)
            inode.setPointer(i, 0);
        for (auto& level : file->indirect) {
            level.data.reset();
            level.state = Ext2File::Level::Empty;
        }
    }
    return r < 0 ? r : 0;
}

int Ext2FS::releaseAttributeBlock(Ext2File* file)
{
    Ext2Inode& inode = file->inode;
    uint32_t b = inode.field32(kInodeFileAcl);
    if (b == 0)
        return 0;
    inode.setField32(kInodeFileAcl, 0);
    if (!validBlock(b))
        return 0;
    uint32_t share = uint32_t(blockSizeBytes / 512);
    inode.setBlocks(inode.blocks() >= share ? inode.blocks() - share : 0);
    std::vector<uint8_t> buf(static_cast<size_t>(blockSizeBytes));
    int r = readBlocks(buf.data(), b, blockSizeBytes);
    if (r < 0)
        return r;
    if (le32(&buf[kXattrMagicOffset]) != kXattrMagic)
        return 0; // not an attribute block: better leaked than freed
    uint32_t refs = le32(&buf[kXattrRefcountOffset]);
    if (refs > 1) {
        putLe32(&buf[kXattrRefcountOffset], refs - 1);
        r = writeBlocks(buf.data(), b, blockSizeBytes);
        return r < 0 ? r : 0;
    }
    r = releaseBlock(file, b);
    int e = releaseEnd();
    return r < 0 ? r : e;
}

// ---- block map ----

int64_t Ext2FS::bmap(Ext2File* file, uint64_t k)
{
    const uint64_t p = uint64_t(blockSizeBytes / 4);
    auto checked = [&](uint32_t b) -> int64_t { return b == 0 ? 0 : (validBlock(b) ? int64_t(b) : -EIO); };
    auto entryOf = [&](uint32_t block, uint64_t index) -> int64_t {
        std::vector<uint8_t> buf(static_cast<size_t>(blockSizeBytes));
        int r = readBlocks(buf.data(), block, blockSizeBytes);
        if (r < 0)
            return -EIO;
        return checked(le32(&buf[size_t(index) * 4]));
    };
    if (k < kDirectPointers)
        return checked(file->inode.pointer(int(k)));
    k -= kDirectPointers;
    int level;
    if (k < p) {
        level = 0;
    } else if ((k -= p) < p * p) {
        level = 1;
    } else if ((k -= p * p) < p * p * p) {
        level = 2;
    } else {
        return 0;
    }
    uint32_t top = file->inode.pointer(kIndirect1Pointer + level);
    if (top == 0)
        return 0;
    Ext2File::Indirect& cache = file->indirect[level];
    if (cache.state != Ext2File::Level::Loaded)
        return -EIO;
    uint64_t divisor = level == 0 ? 1 : (level == 1 ? p : p * p);
    int64_t b = checked(le32(&cache.data[size_t(k / divisor) * 4]));
    while (b > 0 && divisor > 1) {
        uint64_t index = (k / (divisor / p)) % p;
        b = entryOf(uint32_t(b), index);
        divisor /= p;
    }
    return b;
}
