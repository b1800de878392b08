// Allocation on the ext2 volume: blocks (through the held block bitmap) and
// their release, and inodes.
#include "fs/ext2/Ext2FS.h"
#include "fs/ext2/Ext2Dir.h"

#include <cerrno>
#include <vector>

using namespace Ext2;
using VFS::le32;
using VFS::putLe32;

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

int Ext2FS::commitAllocations() { return flushHeldBitmap(); }

int Ext2FS::sync()
{
    const int r = commitAllocations();
    const int s = dev ? dev->sync() : 0;
    return r < 0 ? r : s;
}

int Ext2FS::flushHeldBitmap()
{
    if (held.group < 0 || !held.dirty)
        return 0;
    int r = writeBlocks(held.data.data(), gd32(held.group, kGdBlockBitmap), blockSizeBytes);
    if (r < 0)
        return r; // still dirty: the next commit writes it again
    held.dirty = false;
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
        return 0;
    // A bitmap that cannot be read is a device error, not a full group.
    if (int r = loadBlockBitmap(g); r < 0)
        return r;
    int64_t bit = lowestClearBit(held.data.data(), blocksInGroupOf(g), held.firstClear);
    if (bit < 0) {
        held.firstClear = blocksInGroupOf(g);
        return 0;
    }
    held.firstClear = uint32_t(bit) + 1;
    uint32_t block = uint32_t(firstData + uint64_t(g) * blocksInGroup + uint64_t(bit));
    if (!validBlock(block))
        return 0;
    held.data[size_t(bit >> 3)] |= uint8_t(1u << (bit & 7));
    setGd16(g, kGdFreeBlocksCount, uint16_t(gd16(g, kGdFreeBlocksCount) - 1));
    uint32_t freeBlocks = sb32(kSbFreeBlocksCount);
    if (freeBlocks > 0)
        setSb32(kSbFreeBlocksCount, freeBlocks - 1);
    // For a file the bitmap, the descriptors and the superblock go to the
    // device once its operation ends (commitAllocations), not for every
    // block; an allocation for no file has no such end and is written now.
    held.dirty = true;
    if (file)
        file->inode.setBlocks(file->inode.blocks() + uint32_t(blockSizeBytes / kInodeBlocksUnit));
    int r = file ? 0 : flushHeldBitmap();
    if (r >= 0 && zeroFill) {
        std::vector<uint8_t> zeros(size_t(blockSizeBytes), 0);
        r = writeBlocks(zeros.data(), block, blockSizeBytes);
    }
    if (r < 0) {
        // Nobody learns the block's number: it must not stay taken.
        undoAllocation(file, g, uint32_t(bit));
        return r;
    }
    return block;
}

void Ext2FS::undoAllocation(Ext2File* file, int g, uint32_t bit)
{
    held.data[size_t(bit >> 3)] &= uint8_t(~(1u << (bit & 7)));
    if (bit < held.firstClear)
        held.firstClear = bit;
    setGd16(g, kGdFreeBlocksCount, uint16_t(gd16(g, kGdFreeBlocksCount) + 1));
    setSb32(kSbFreeBlocksCount, sb32(kSbFreeBlocksCount) + 1);
    held.dirty = true;
    if (file)
        file->inode.setBlocks(file->inode.blocks() - uint32_t(blockSizeBytes / kInodeBlocksUnit));
    else
        (void)flushHeldBitmap(); // the caller reports the first error; a bitmap left dirty is written later
}

int64_t Ext2FS::allocBlock(Ext2File* file, int goalGroup, bool zeroFill)
{
    if (!writable)
        return -EROFS;
    std::vector<bool> tried(size_t(groups), false);
    // 0: no room found yet. A device error ends the search: it is not a full
    // group (even when the device says -ENOSPC).
    auto attempt = [&](int g) -> int64_t {
        if (g < 0 || g >= groups || tried[size_t(g)])
            return 0;
        tried[size_t(g)] = true;
        return allocInGroup(file, g, zeroFill);
    };
    auto partlyUsed = [&](int g) { return gd16(g, kGdFreeBlocksCount) < blocksInGroup; };
    int64_t b = 0;
    if (goalGroup >= 0 && goalGroup < groups && partlyUsed(goalGroup))
        b = attempt(goalGroup);
    for (int g = 0; b == 0 && g < groups; ++g)
        if (partlyUsed(g))
            b = attempt(g);
    for (int g = 0; b == 0 && g < groups; ++g)
        b = attempt(g);
    return b == 0 ? -ENOSPC : b;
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
// on a damaged volume whose trees point back into themselves. A device error
// stops the walk: what is not released yet stays allocated (a leak e2fsck
// repairs), and the error is returned.
int Ext2FS::releaseTree(uint32_t block, int depth, int64_t& budget, Ext2File* file)
{
    if (block == 0 || !validBlock(block))
        return 0;
    if (budget <= 0)
        return -EIO;
    std::vector<uint8_t> buf(static_cast<size_t>(blockSizeBytes));
    if (int r = readBlocks(buf.data(), block, blockSizeBytes); r < 0)
        return r;
    int p = blockSizeBytes / 4;
    for (int i = 0; i < p && budget > 0; ++i) {
        uint32_t child = le32(&buf[size_t(i) * 4]);
        int r = depth == 1 ? releaseOne(file, child, budget) : releaseTree(child, depth - 1, budget, file);
        if (r < 0 && budget > 0)
            return r;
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
    // The blocks go back to the volume: no copy of them may be used again.
    file->forgetChildren();
    // A short symlink keeps its target where the pointers would be.
    bool fastLink = inode.isSymlink() && inode.size() < uint64_t(kFastSymlinkMax) &&
                    inode.blocks() <= (inode.fields().fileAcl.get() ? uint32_t(blockSizeBytes / kInodeBlocksUnit) : 0u);
    int64_t budget = int64_t(blockCount);
    // The first device error is the result; the walk stops there. A budget
    // run out (a tree pointing into itself) only ends that tree.
    int failed = 0;
    auto note = [&](int r) {
        if (r < 0 && budget > 0 && failed == 0)
            failed = r;
    };
    if (!fastLink) {
        for (int i = 0; i < kDirectPointers && failed == 0; ++i)
            note(releaseOne(file, inode.pointer(i), budget));
        int p = blockSizeBytes / 4;
        for (int level = 0; level < 3 && failed == 0; ++level) {
            uint32_t top = inode.pointer(kIndirect1Pointer + level);
            if (top == 0 || !validBlock(top))
                continue;
            Ext2File::Indirect& cache = file->indirect[level];
            if (cache.state == Ext2File::Level::Unreadable && cache.error < 0) {
                note(cache.error);
                break;
            }
            if (cache.state == Ext2File::Level::Loaded) {
                for (int i = 0; i < p && budget > 0 && failed == 0; ++i) {
                    uint32_t child = le32(&cache.data[size_t(i) * 4]);
                    note(level == 0 ? releaseOne(file, child, budget) : releaseTree(child, level, budget, file));
                }
            }
            if (failed == 0)
                note(releaseOne(file, top, budget));
        }
    }
    int r = releaseEnd();
    if (failed < 0)
        r = failed;
    // The attribute block is not file data: it stays, and so does its share of the count.
    inode.setBlocks(validBlock(inode.fields().fileAcl.get()) ? uint32_t(blockSizeBytes / kInodeBlocksUnit) : 0);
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
    uint32_t b = inode.fields().fileAcl.get();
    if (b == 0)
        return 0;
    inode.fields().fileAcl.set(0);
    if (!validBlock(b))
        return 0;
    uint32_t share = uint32_t(blockSizeBytes / kInodeBlocksUnit);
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

// ---- inode allocation ----

int64_t Ext2FS::allocInode(Ext2Inode& inode)
{
    std::vector<uint8_t> bitmap(static_cast<size_t>(blockSizeBytes));
    std::vector<bool> tried(size_t(groups), false);
    for (int pass = 0; pass < 2; ++pass) {
        for (int g = 0; g < groups; ++g) {
            uint16_t freeInodes = gd16(g, kGdFreeInodesCount);
            if (tried[size_t(g)] || freeInodes == 0 || (pass == 0 && freeInodes >= inodesInGroup))
                continue;
            tried[size_t(g)] = true;
            uint32_t mapBlock = gd32(g, kGdInodeBitmap);
            if (!validBlock(mapBlock))
                continue;
            // An unreadable bitmap is the device failing, not a full group.
            if (int r = readBlocks(bitmap.data(), mapBlock, blockSizeBytes); r < 0)
                return r;
            uint32_t bits = inodesInGroupOf(g);
            // Reserved inodes are never handed out, whatever the bitmap says.
            uint32_t from = g == 0 ? firstIno - 1 : 0;
            uint32_t bit = from;
            while (bit < bits && (bitmap[bit >> 3] & (1u << (bit & 7))))
                ++bit;
            if (bit >= bits)
                continue;
            uint32_t ino = uint32_t(g) * inodesInGroup + bit + 1;
            if (!validInode(ino))
                continue;
            const uint32_t sbFree = sb32(kSbFreeInodesCount);
            bitmap[bit >> 3] |= uint8_t(1u << (bit & 7));
            setGd16(g, kGdFreeInodesCount, uint16_t(freeInodes - 1));
            if (sbFree > 0)
                setSb32(kSbFreeInodesCount, sbFree - 1);
            int r = writeSuperblock();
            if (r >= 0)
                r = writeInode(ino, inode);
            if (r >= 0)
                r = writeGroupDescriptors();
            if (r >= 0)
                r = writeBlocks(bitmap.data(), mapBlock, blockSizeBytes);
            if (r >= 0)
                return ino;
            // Taken back, so that no half-made inode stays: the counts, a
            // blank inode, the bitmap as read. Should these writes fail too,
            // e2fsck finds an unattached inode or wrong counts, nothing worse.
            bitmap[bit >> 3] &= uint8_t(~(1u << (bit & 7)));
            setGd16(g, kGdFreeInodesCount, freeInodes);
            setSb32(kSbFreeInodesCount, sbFree);
            Ext2Inode gone = blankInode();
            (void)writeInode(ino, gone);
            (void)writeBlocks(bitmap.data(), mapBlock, blockSizeBytes);
            (void)writeGroupDescriptors();
            (void)writeSuperblock();
            return r;
        }
    }
    return -ENOSPC;
}

int Ext2FS::freeInode(uint32_t ino, bool wasDirectory)
{
    forgetResolvedDirs();
    if (!validInode(ino))
        return -EIO;
    // The number may come back as another directory.
    nameIndex->forget(ino);
    nameIndex->changed();
    int g = groupOfInode(ino);
    uint32_t bit = (ino - 1) % inodesInGroup;
    uint32_t mapBlock = gd32(g, kGdInodeBitmap);
    if (!validBlock(mapBlock))
        return -EIO;
    std::vector<uint8_t> bitmap(static_cast<size_t>(blockSizeBytes));
    int r = readBlocks(bitmap.data(), mapBlock, blockSizeBytes);
    if (r < 0)
        return r;
    uint8_t mask = uint8_t(1u << (bit & 7));
    if (bitmap[bit >> 3] & mask) {
        bitmap[bit >> 3] &= uint8_t(~mask);
        if (gd16(g, kGdFreeInodesCount) < inodesInGroup)
            setGd16(g, kGdFreeInodesCount, uint16_t(gd16(g, kGdFreeInodesCount) + 1));
        if (sb32(kSbFreeInodesCount) < inodeCount)
            setSb32(kSbFreeInodesCount, sb32(kSbFreeInodesCount) + 1);
        r = writeBlocks(bitmap.data(), mapBlock, blockSizeBytes);
        if (r < 0)
            return r;
    }
    if (wasDirectory && gd16(g, kGdUsedDirsCount) > 0)
        setGd16(g, kGdUsedDirsCount, uint16_t(gd16(g, kGdUsedDirsCount) - 1));
    r = writeGroupDescriptors();
    if (r < 0)
        return r;
    return writeSuperblock();
}

