// An open ext2 file: its inode in memory, the cached indirect top blocks and
// the logical-to-physical block mapping with the creation of missing blocks.
#include "fs/ext2/Ext2FS.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

using namespace Ext2;
using VFS::le32;
using VFS::putLe32;

Ext2File::Ext2File(Ext2FS* fs, int ino, bool writable) : fs(fs), ino(ino), writable(writable)
{
    blockSize = fs->blockSize();
    blockBits = fs->blockBits();
    loadStatus = fs->readInode(uint32_t(ino), inode);
    if (loadStatus < 0) {
        inode = fs->blankInode();
        return;
    }
    size = inode.size();
    position = 0;
    if (fs->isFastSymlink(inode))
        return;
    for (int level = 0; level < 3; ++level) {
        uint32_t b = inode.pointer(kIndirect1Pointer + level);
        if (b == 0)
            continue;
        Indirect& cache = indirect[level];
        cache.state = Level::Unreadable;
        if (!fs->validBlock(b))
            continue;
        cache.data.reset(new uint8_t[size_t(blockSize)]);
        if (int r = fs->readBlocks(cache.data.get(), b, blockSize); r < 0) {
            cache.data.reset();
            cache.error = r;
            // The device failed: the file is not opened at all. A change
            // without the whole block map (a truncate) would leave that
            // tree's blocks taken for good, and a read would meet it later.
            if (loadStatus == 0)
                loadStatus = r;
            continue;
        }
        cache.state = Level::Loaded;
    }
}

Ext2File::~Ext2File()
{
    if (isOpen)
        close();
}

// Why the file cannot be changed now, or 0. The error that made the file
// unusable comes first: it may be what turned the volume read-only.
int Ext2File::writeCheck() const
{
    if (!isOpen)
        return -EBADF;
    if (loadStatus < 0)
        return loadStatus;
    if (!writable || !fs->isWritable())
        return -EROFS;
    return 0;
}

int Ext2File::chown(int uid, int gid)
{
    if (!writable || !fs->isWritable())
        return -EROFS;
    inode.setOwner(uid, gid);
    return 0;
}

int Ext2File::chmod(int mode)
{
    if (!writable || !fs->isWritable())
        return -EROFS;
    inode.setMode(uint16_t((inode.mode() & VFS::kModeTypeMask) | (uint32_t(mode) & FileMode::kModePermissionMask)));
    return 0;
}

int Ext2File::truncate()
{
    if (int r = writeCheck(); r < 0)
        return r;
    int r = fs->releaseAllBlocks(this, true);
    size = 0;
    position = 0;
    return r;
}

int Ext2File::stat(VFS::Stat* st)
{
    statOf(ino, inode, st);
    return 0;
}

void Ext2File::statOf(int ino, const Ext2Inode& inode, VFS::Stat* st)
{
    *st = VFS::Stat();
    st->st_dev = 0;
    st->st_ino = uint32_t(ino);
    st->st_mode = inode.mode();
    st->st_nlink = inode.links();
    st->st_uid = inode.uid();
    st->st_gid = inode.gid();
    st->st_rdev = 0;
    st->st_size = inode.size();
    st->st_blksize = 512;
    st->st_blocks = inode.blocks();
    st->st_atime = inode.fields().atime.get();
    st->st_mtime = inode.fields().mtime.get();
    st->st_ctime = inode.fields().ctime.get();
}

int Ext2File::close()
{
    if (!isOpen)
        return 0;
    isOpen = false;
    if (!writable)
        return 0;
    if (loadStatus < 0)
        return loadStatus; // nothing was changed through it, nor written back
    // The volume went read-only while the file was open (a device error
    // elsewhere): its inode cannot be written, which is no success.
    if (!fs->isWritable())
        return -EROFS;
    // The feature flag first: an inode of more than 2 GiB - 1 on a volume
    // without it is what e2fsck complains about.
    int r = fs->noteFileSize(size);
    inode.setSize(size);
    int w = fs->writeInode(uint32_t(ino), inode);
    int c = fs->commitAllocations();
    return r < 0 ? r : (w < 0 ? w : c);
}

// A write that fails part way (the volume is full) has already put whole
// blocks into the file; the size covers those, or e2fsck would find blocks
// past the end of the file. The error is still what the caller sees.
int Ext2File::write(const void* buf, int n)
{
    // Refused whole: a file never passes the size its inode can hold.
    if (n > 0 && position + uint64_t(n) > fs->maxFileSize())
        return -EFBIG;
    uint64_t start = position;
    writtenEnd = 0;
    int r;
    const int whole = n / blockSize;
    if (position % uint64_t(blockSize) == 0 && whole >= 1) {
        // Whole blocks go to the volume in runs of neighbouring blocks, past
        // the cache entries (file data is written once, rarely read back);
        // a partial last block as usual.
        const uint8_t* in = static_cast<const uint8_t*>(buf);
        r = writeWholeBlocks(in, position >> blockBits, whole);
        if (r >= 0) {
            const int bytes = whole * blockSize;
            position += uint64_t(bytes);
            if (position > size)
                size = position;
            r = bytes == n ? n : VFS::BlockFile::write(in + bytes, n - bytes);
            if (r >= 0)
                r = n;
        }
    } else {
        r = VFS::BlockFile::write(buf, n);
    }
    if (r < 0 && writtenEnd > start) {
        uint64_t end = writtenEnd < start + uint64_t(n) ? writtenEnd : start + uint64_t(n);
        if (end > size)
            size = end;
    }
    return r;
}

// Physical block of logical block k, allocated (with the indirect blocks on
// the way) when missing; or -errno.
int64_t Ext2File::mapForWrite(VFS::u64 k)
{
    const uint64_t p = uint64_t(blockSize / 4);
    if (k >= kDirectPointers + p + p * p + p * p * p)
        return -E2BIG;
    if ((k << blockBits) >= fs->maxFileSize())
        return -EFBIG;
    int64_t b = fs->bmap(this, k);
    if (b < 0)
        return b;
    if (b == 0) {
        // The indirect blocks on the way are allocated before the data block,
        // so that a growing file's blocks follow each other on the disk.
        Leaf leaf;
        if (int64_t r = leafFor(k, leaf); r < 0)
            return r;
        // No zero-fill: the caller writes the whole block next.
        int64_t data = fs->allocBlock(this, fs->groupOfInode(uint32_t(ino)), false);
        if (data < 0) {
            undoLeaf(leaf); // no indirect block stays without the data it was made for
            return data;
        }
        int64_t r = setEntry(k, leaf, uint32_t(data));
        if (r < 0) {
            // Give the data block back so that no block stays allocated
            // unowned (the first error is the one reported).
            (void)fs->releaseBlock(this, uint32_t(data));
            (void)fs->releaseEnd();
            inode.setBlocks(inode.blocks() - uint32_t(blockSize / kInodeBlocksUnit));
            undoLeaf(leaf);
            return r;
        }
        b = data;
    }
    return b;
}

// count whole blocks from logical block k0: each mapped (allocated when
// missing), then every run of neighbouring physical blocks written at once.
int Ext2File::writeWholeBlocks(const uint8_t* in, VFS::u64 k0, int count)
{
    if (int r = writeCheck(); r < 0)
        return r;
    const int maxRun = std::max(1, kRunBytes / blockSize);
    for (int i = 0; i < count;) {
        int64_t first = mapForWrite(k0 + uint64_t(i));
        if (first < 0)
            return int(first);
        int run = 1;
        int err = 0;
        while (i + run < count && run < maxRun) {
            int64_t b = mapForWrite(k0 + uint64_t(i + run));
            if (b < 0) {
                err = int(b); // what is mapped so far is still written
                break;
            }
            if (b != first + run)
                break; // mapped now; it starts the next run
            ++run;
        }
        int r = fs->writeDataBlocks(in + size_t(i) * size_t(blockSize), uint64_t(first), run * blockSize);
        if (r < 0)
            return err < 0 ? err : r; // the first error (the volume may be read-only since)
        const uint64_t end = (k0 + uint64_t(i + run)) << blockBits;
        if (end > writtenEnd)
            writtenEnd = end;
        if (err < 0)
            return err;
        i += run;
    }
    return 0;
}

int Ext2File::extend(VFS::u64 newSize)
{
    if (int r = writeCheck(); r < 0)
        return r;
    if (!inode.isRegular() || newSize < size)
        return -EINVAL;
    if (newSize > fs->maxFileSize())
        return -EFBIG;
    // The bytes past the old end in its last block become file data: they
    // must read as zeros whatever an earlier writer left there.
    const uint32_t tail = uint32_t(size & uint64_t(blockSize - 1));
    if (tail != 0 && newSize > size) {
        const uint64_t k = size >> blockBits;
        int64_t b = fs->bmap(this, k);
        if (b < 0)
            return int(b);
        if (b > 0) {
            std::vector<uint8_t> block(static_cast<size_t>(blockSize));
            int r = fs->readBlocks(block.data(), uint64_t(b), blockSize);
            if (r < 0)
                return r;
            bool dirty = false;
            for (size_t i = tail; i < block.size(); ++i)
                dirty |= block[i] != 0;
            if (dirty) {
                memset(block.data() + tail, 0, block.size() - tail);
                r = fs->writeBlocks(block.data(), uint64_t(b), blockSize);
                if (r < 0)
                    return r;
            }
        }
    }
    size = newSize;
    return 0;
}

int Ext2File::readblock(void* buf, VFS::u64 k)
{
    if (!isOpen)
        return -EBADF;
    if (loadStatus < 0)
        return loadStatus;
    int64_t b = fs->bmap(this, k);
    if (b < 0)
        return int(b);
    if (b == 0) {
        memset(buf, 0, size_t(blockSize));
        return 0;
    }
    int r = fs->readBlocks(buf, uint64_t(b), blockSize);
    return r < 0 ? r : 0;
}

int Ext2File::writeblock(const void* buf, VFS::u64 k)
{
    if (int r = writeCheck(); r < 0)
        return r;
    int64_t b = mapForWrite(k);
    if (b < 0)
        return int(b);
    int r = fs->writeBlocks(buf, uint64_t(b), blockSize);
    if (r < 0)
        return r;
    if (((k + 1) << blockBits) > writtenEnd)
        writtenEnd = (k + 1) << blockBits;
    return 0;
}

// The top block of indirect tree `level`, allocated (zeroed) when missing.
// Zeroed on the device too: should the data block after it not be had, the
// inode still points at it.
int64_t Ext2File::ensureTop(int level, int goal)
{
    Indirect& cache = indirect[level];
    uint32_t top = inode.pointer(kIndirect1Pointer + level);
    if (top != 0)
        return cache.state == Level::Loaded ? int64_t(top) : (cache.error < 0 ? cache.error : -EIO);
    int64_t b = fs->allocBlock(this, goal);
    if (b < 0)
        return b;
    inode.setPointer(kIndirect1Pointer + level, uint32_t(b));
    cache.data.reset(new uint8_t[size_t(blockSize)]());
    cache.state = Level::Loaded;
    return b;
}

// Entry `index` of the indirect block `parent` (stored at parentBlock): its
// block (in memory, see childBlock), or a new zeroed block linked in and
// written at once.
int64_t Ext2File::ensureChild(uint8_t* parent, uint32_t parentBlock, uint32_t index, int goal, uint8_t*& child)
{
    uint32_t e = le32(parent + size_t(index) * 4);
    if (e != 0) {
        if (!fs->validBlock(e))
            return -EIO;
        int err = 0;
        child = childBlock(e, err);
        return child ? int64_t(e) : err;
    }
    int64_t b = fs->allocBlock(this, goal);
    if (b < 0)
        return b;
    child = newChild(uint32_t(b));
    putLe32(parent + size_t(index) * 4, uint32_t(b));
    int r = fs->writeBlocks(parent, parentBlock, blockSize);
    if (r < 0) {
        // Not linked on the disk: not linked in memory, and not taken.
        putLe32(parent + size_t(index) * 4, 0);
        forgetChild(uint32_t(b));
        (void)fs->releaseBlock(this, uint32_t(b));
        (void)fs->releaseEnd();
        inode.setBlocks(inode.blocks() - uint32_t(blockSize / kInodeBlocksUnit));
        child = nullptr;
        return r;
    }
    return b;
}

Ext2File::Child& Ext2File::childSlot(uint32_t block)
{
    Child* slot = &children[0];
    for (Child& c : children) {
        if (c.block == block)
            return c;
        if (c.used < slot->used)
            slot = &c;
    }
    if (!slot->data)
        slot->data.reset(new uint8_t[size_t(blockSize)]);
    slot->block = 0;
    return *slot;
}

uint8_t* Ext2File::childBlock(uint32_t block, int& err)
{
    Child& c = childSlot(block);
    c.used = ++childUses;
    if (c.block == block)
        return c.data.get();
    if (int r = fs->readBlocks(c.data.get(), block, blockSize); r < 0) {
        err = r;
        return nullptr;
    }
    c.block = block;
    return c.data.get();
}

uint8_t* Ext2File::newChild(uint32_t block)
{
    Child& c = childSlot(block);
    c.used = ++childUses;
    c.block = block;
    memset(c.data.get(), 0, size_t(blockSize));
    return c.data.get();
}

void Ext2File::forgetChild(uint32_t block)
{
    for (Child& c : children)
        if (c.block == block)
            c.block = 0;
}

void Ext2File::forgetChildren()
{
    for (Child& c : children)
        c.block = 0;
}

// The block whose entry maps logical block k, with every indirect block on
// the way there (allocated when missing). Direct blocks have no leaf.
int64_t Ext2File::leafFor(VFS::u64 k, Leaf& leaf)
{
    if (k < kDirectPointers)
        return 0;
    const uint64_t p = uint64_t(blockSize / 4);
    int goal = fs->groupOfInode(uint32_t(ino));
    k -= kDirectPointers;
    int level = 0;
    if (k >= p) {
        k -= p;
        level = 1;
        if (k >= p * p) {
            k -= p * p;
            level = 2;
        }
    }
    const bool topNew = inode.pointer(kIndirect1Pointer + level) == 0;
    int64_t top = ensureTop(level, goal);
    if (top < 0)
        return top;
    if (topNew)
        leaf.made[leaf.madeCount++] = Leaf::Made{uint32_t(top), nullptr, 0, 0, level};
    uint8_t* topData = indirect[level].data.get();
    leaf.index = uint32_t(k % p);
    if (level == 0) {
        leaf.data = topData;
        leaf.block = uint32_t(top);
        return 0;
    }
    // A child made here is remembered with its link, for undoLeaf.
    auto child = [&](uint8_t* parent, uint32_t parentBlock, uint32_t index, uint8_t*& into) {
        const bool isNew = le32(parent + size_t(index) * 4) == 0;
        int64_t b = ensureChild(parent, parentBlock, index, goal, into);
        if (b >= 0 && isNew)
            leaf.made[leaf.madeCount++] = Leaf::Made{uint32_t(b), parent, parentBlock, index, -1};
        if (b < 0)
            undoLeaf(leaf);
        return b;
    };
    uint64_t divisor = level == 1 ? p : p * p;
    uint8_t* middle = nullptr;
    int64_t mid = child(topData, uint32_t(top), uint32_t(k / divisor), middle);
    if (mid < 0)
        return mid;
    leaf.data = middle;
    leaf.block = uint32_t(mid);
    if (level == 2) {
        // The middle block is the most recently used child: claiming one for
        // the lower block never takes its place.
        uint8_t* lower = nullptr;
        int64_t low = child(middle, uint32_t(mid), uint32_t((k / p) % p), lower);
        if (low < 0)
            return low;
        leaf.data = lower;
        leaf.block = uint32_t(low);
    }
    return 0;
}

// Unlinks and releases the indirect blocks leafFor made, newest first.
void Ext2File::undoLeaf(Leaf& leaf)
{
    for (int i = leaf.madeCount - 1; i >= 0; --i) {
        const Leaf::Made& m = leaf.made[i];
        // Best effort: the caller reports the error that brought us here.
        if (m.parent) {
            putLe32(m.parent + size_t(m.index) * 4, 0);
            (void)fs->writeBlocks(m.parent, m.parentBlock, blockSize);
        } else {
            inode.setPointer(kIndirect1Pointer + m.topLevel, 0);
            indirect[m.topLevel].data.reset();
            indirect[m.topLevel].state = Level::Empty;
        }
        (void)fs->releaseBlock(this, m.block);
        forgetChild(m.block);
        inode.setBlocks(inode.blocks() - uint32_t(blockSize / kInodeBlocksUnit));
    }
    if (leaf.madeCount > 0)
        (void)fs->releaseEnd();
    leaf.madeCount = 0;
}

int64_t Ext2File::setEntry(VFS::u64 k, Leaf& leaf, uint32_t dataBlock)
{
    if (k < kDirectPointers) {
        inode.setPointer(int(k), dataBlock);
        return 0;
    }
    putLe32(leaf.data + size_t(leaf.index) * 4, dataBlock);
    int r = fs->writeBlocks(leaf.data, leaf.block, blockSize);
    if (r < 0) {
        // The copy in memory must say what the disk says: a later write of
        // this block would link the block given back.
        putLe32(leaf.data + size_t(leaf.index) * 4, 0);
        return r;
    }
    return 0;
}
