#pragma once
// The read-write ext2 driver: the volume (Ext2FS) and an open file (Ext2File).
// Every metadata change goes to the device at once; the block cache below the
// partition absorbs the repeated small writes.
#include "vfs/Endian.h"
#include "fs/ext2/Ext2Defs.h"
#include "vfs/Partition.h"
#include "vfs/VFS.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class Ext2FS;
namespace Ext2 {
class NameIndex;
}

// One inode as stored on disk: the volume's inode size, at least the 128 bytes
// of Ext2::Inode; bytes beyond those are written back as they were read.
struct Ext2Inode {
    std::vector<uint8_t> raw;

    Ext2::Inode& fields() { return *reinterpret_cast<Ext2::Inode*>(raw.data()); }
    const Ext2::Inode& fields() const { return *reinterpret_cast<const Ext2::Inode*>(raw.data()); }

    uint16_t mode() const { return fields().mode.get(); }
    void setMode(uint32_t v) { fields().mode.set(uint16_t(v)); }
    // A regular file's size takes the high half from sizeHigh; in other
    // inodes that field means something else and is left alone.
    uint64_t size() const
    {
        uint64_t low = fields().size.get();
        return isRegular() ? low | uint64_t(fields().sizeHigh.get()) << 32 : low;
    }
    void setSize(uint64_t v)
    {
        fields().size.set(uint32_t(v));
        if (isRegular())
            fields().sizeHigh.set(uint32_t(v >> 32));
    }
    // Owners are 32 bits: the low halves in the classic fields, the high
    // halves in the OS-dependent tail.
    uint32_t uid() const { return fields().uid.get() | uint32_t(fields().uidHigh.get()) << 16; }
    uint32_t gid() const { return fields().gid.get() | uint32_t(fields().gidHigh.get()) << 16; }
    void setUid(uint32_t v)
    {
        fields().uid.set(uint16_t(v));
        fields().uidHigh.set(uint16_t(v >> 16));
    }
    void setGid(uint32_t v)
    {
        fields().gid.set(uint16_t(v));
        fields().gidHigh.set(uint16_t(v >> 16));
    }
    // chown's ids: -1 keeps an id, any other value is its 32 bits.
    void setOwner(int uid, int gid)
    {
        if (uid != -1)
            setUid(uint32_t(uid));
        if (gid != -1)
            setGid(uint32_t(gid));
    }
    uint16_t links() const { return fields().linksCount.get(); }
    void setLinks(uint16_t v) { fields().linksCount.set(v); }
    uint32_t blocks() const { return fields().blocks.get(); }
    void setBlocks(uint32_t v) { fields().blocks.set(v); }
    uint32_t pointer(int i) const { return fields().block[i].get(); }
    void setPointer(int i, uint32_t v) { fields().block[i].set(v); }
    bool isDirectory() const { return (mode() & VFS::kModeTypeMask) == VFS::kModeDirectory; }
    bool isSymlink() const { return (mode() & VFS::kModeTypeMask) == VFS::kModeSymlink; }
    bool isRegular() const { return (mode() & VFS::kModeTypeMask) == VFS::kModeRegular; }
    // The block-pointer area, where a short symlink keeps its target.
    char* fastLinkArea() { return reinterpret_cast<char*>(fields().block); }
    const char* fastLinkArea() const { return reinterpret_cast<const char*>(fields().block); }
};

class Ext2File : public VFS::BlockFile {
public:
    Ext2File(Ext2FS* fs, int ino, bool writable);
    ~Ext2File() override;

    int write(const void* buf, int n) override;
    int error() override { return 0; }
    int chown(int uid, int gid) override;
    int chmod(int mode) override;
    int truncate() override;
    int stat(VFS::Stat* st) override;
    int close() override;
    int readblock(void* buf, VFS::u64 block) override;
    int writeblock(const void* buf, VFS::u64 block) override;

    // What stat reports for inode number ino.
    static void statOf(int ino, const Ext2Inode& inode, VFS::Stat* st);
    // 0, or the negative error of reading the inode (or, from the device,
    // one of its indirect top blocks) at construction.
    int loadError() const { return loadStatus; }
    VFS::u64 fileSize() const { return size; }
    uint32_t inodeNumber() const { return uint32_t(ino); }
    void setFileSize(VFS::u64 s) { size = s; }
    // Makes a regular file newSize bytes long without writing data: what lies
    // past the old end reads as zeros and takes no blocks (a hole). Grows
    // only. 0, -EINVAL (smaller than now, not a regular file), -EFBIG past
    // the volume's largest file, -EROFS, or the device's error.
    [[nodiscard]] int extend(VFS::u64 newSize);

private:
    friend class Ext2FS;
    int writeCheck() const;
    // Cached top blocks of the three indirect trees (index 0: level 1).
    enum class Level { Empty, Loaded, Unreadable };
    struct Indirect {
        std::unique_ptr<uint8_t[]> data;
        Level state = Level::Empty;
        int error = 0; // Unreadable: the device's error, 0 for a pointer out of the volume
    };

    // Where the entry for a logical block lives: the leaf indirect block in
    // memory (data, its block number, the entry's index); null for direct ones.
    struct Leaf {
        uint8_t* data = nullptr;
        uint32_t block = 0;
        uint32_t index = 0;
        // Indirect blocks made on the way: the block, and the parent entry
        // that links it (parent null: the inode's top pointer of topLevel).
        struct Made {
            uint32_t block;
            uint8_t* parent;
            uint32_t parentBlock;
            uint32_t index;
            int topLevel;
        };
        Made made[3];
        int madeCount = 0;
    };
    [[nodiscard]] int64_t leafFor(VFS::u64 k, Leaf& leaf);
    [[nodiscard]] int64_t mapForWrite(VFS::u64 k);
    [[nodiscard]] int writeWholeBlocks(const uint8_t* in, VFS::u64 k0, int count);
    static constexpr int kRunBytes = 256 * 1024; // longest run written at once
    void undoLeaf(Leaf& leaf);
    [[nodiscard]] int64_t setEntry(VFS::u64 k, Leaf& leaf, uint32_t dataBlock);
    [[nodiscard]] int64_t ensureTop(int level, int goal);
    [[nodiscard]] int64_t ensureChild(uint8_t* parent, uint32_t parentBlock, uint32_t index, int goal, uint8_t*& child);

    // Indirect blocks below the tops as last read or written (every change
    // still goes to the volume at once): a run of data blocks does not read
    // its leaf again for each of them. Forgotten when the blocks are released.
    struct Child {
        uint32_t block = 0; // 0: unused
        std::unique_ptr<uint8_t[]> data;
        uint64_t used = 0;
    };
    Child& childSlot(uint32_t block);
    // The indirect block `block`, read when not in memory; null with err set.
    uint8_t* childBlock(uint32_t block, int& err);
    // A zeroed one for a block just allocated.
    uint8_t* newChild(uint32_t block);
    void forgetChild(uint32_t block);
    void forgetChildren();

    Ext2FS* fs;
    int ino;
    Ext2Inode inode;
    Indirect indirect[3];
    Child children[4];
    uint64_t childUses = 0;
    bool writable;
    bool isOpen = true;
    int loadStatus = 0;
    uint64_t writtenEnd = 0; // end of the last block written by the current write
};

class Ext2FS : public VFS::Filesystem {
public:
    explicit Ext2FS(PartitionDevice* dev);
    ~Ext2FS() override;

    int init() override;
    VFS::File* open(const char* path, int flags) override;
    VFS::Dir* opendir(const char* path) override;
    int mkdir(const char* path) override;
    int rmdir(const char* path) override;
    int unlink(const char* path) override;
    int rename(const char* from, const char* to) override;
    int link(const char* existing, const char* newpath) override;
    int symlink(const char* target, const char* linkpath) override;
    int readlink(const char* path, char* buf, int len) override;
    int chmod(const char* path, int mode) override;
    int chown(const char* path, int uid, int gid) override;
    int lstat(const char* path, VFS::Stat* st) override;

    // Writable until setReadOnly (before init, to mount read-only) or until the
    // driver meets unknown read-only features or the remount-read-only policy.
    bool isWritable() const { return writable; }
    void setReadOnly() { writable = false; }
    bool isMounted() const { return mounted; }

    int blockSize() const { return blockSizeBytes; }
    int blockBits() const { return blockShift; }
    uint32_t inodesCount() const { return inodeCount; }
    uint32_t blocksCount() const { return blockCount; }
    uint32_t inodesPerGroup() const { return inodesInGroup; }
    uint32_t blocksPerGroup() const { return blocksInGroup; }
    uint32_t firstDataBlock() const { return firstData; }
    int inodeSize() const { return inodeBytes; }
    int groupCount() const { return groups; }
    bool hasFileTypes() const { return (featureIncompat & Ext2::kIncompatFiletype) != 0; }
    // Largest size a file may reach on this volume: 2 GiB - 1 on a revision-0
    // one; else what the block map and the inode's 32-bit count of 512-byte
    // units (data, indirect and attribute blocks together) can hold.
    uint64_t maxFileSize() const { return maxSize; }
    // The same for a dynamic-revision volume of 1 KiB << logBlockSize blocks;
    // the largest block size gives the largest file any volume can hold.
    static uint64_t largestFile(int logBlockSize);
    // Sets the large-file feature once a file passes 2 GiB - 1; 0 or -errno.
    [[nodiscard]] int noteFileSize(uint64_t size);

    // Volume I/O with the error policy. n bytes at block << block bits; n or -errno.
    // Device errors met since mount: tells a failing device from a damaged
    // structure where both end in -EIO.
    uint64_t deviceErrors() const { return ioErrors; }
    // r when the device failed since the count was `since`, else `otherwise`.
    int deviceErrorOr(uint64_t since, int r, int otherwise) const { return ioErrors != since ? r : otherwise; }
    [[nodiscard]] int readBlocks(void* buf, uint64_t block, int n);
    [[nodiscard]] int writeBlocks(const void* buf, uint64_t block, int n);
    // File data: moved as one transfer of the device, past its cache entries.
    [[nodiscard]] int writeDataBlocks(const void* buf, uint64_t block, int n);
    // A run of neighbouring blocks read as one transfer (a directory walk); n or -errno.
    [[nodiscard]] int readBlockRun(void* buf, uint64_t block, int n);
    // A block number a file may point at: inside the volume, past the boot block.
    bool validBlock(uint64_t b) const { return b >= firstData && b < blockCount && b != 0; }
    bool validInode(uint64_t ino) const { return ino >= 1 && ino <= inodeCount; }

    [[nodiscard]] int readInode(uint32_t ino, Ext2Inode& inode);
    // The same for a reader of many inodes in ascending order (a listing):
    // the memo holds a window of the inode table read in one transfer, so
    // each block is read once. Only for reading: an inode written meanwhile
    // is not seen through the memo.
    struct InodeBlockMemo {
        uint64_t first = 0, count = 0; // the blocks held
        std::vector<uint8_t> data;
    };
    [[nodiscard]] int readInode(uint32_t ino, Ext2Inode& inode, InodeBlockMemo& memo);
    [[nodiscard]] int writeInode(uint32_t ino, const Ext2Inode& inode);
    Ext2Inode blankInode() const;
    int groupOfInode(uint32_t ino) const { return int((ino - 1) / inodesInGroup); }

    // Block number, or -ENOSPC / -EIO. zeroFill clears the new block on disk
    // (not needed when the caller writes the whole block next). The bitmap
    // and the counts reach the device with commitAllocations().
    [[nodiscard]] int64_t allocBlock(Ext2File* file, int goalGroup, bool zeroFill = true);
    // Writes the allocations held in memory (bitmap, descriptors, superblock);
    // every file operation ends with it. 0 or -errno.
    [[nodiscard]] int commitAllocations();
    // The allocations, then the device and everything below it.
    int sync() override;
    // Releases one block; releaseEnd() writes what the releases held back.
    [[nodiscard]] int releaseBlock(Ext2File* file, uint32_t block);
    [[nodiscard]] int releaseEnd();
    [[nodiscard]] int releaseAllBlocks(Ext2File* file, bool clearPointers);
    // Drops the inode's reference to its extended-attribute block (last link gone).
    [[nodiscard]] int releaseAttributeBlock(Ext2File* file);
    // Physical block of logical block k of the file, 0 for a hole, or -errno.
    [[nodiscard]] int64_t bmap(Ext2File* file, uint64_t k);

    // The per-directory name index (Ext2Dir.h): its byte budget, what it
    // holds and how many tables it has built since the volume object was made.
    void setNameIndexBudget(size_t bytes);
    size_t nameIndexBytes() const;
    uint64_t nameIndexBuilds() const;

    // Path operations (start directory dirIno).
    [[nodiscard]] int lookup(int dirIno, const char* path, bool followLast);
    [[nodiscard]] int addDirEntry(int dirIno, int ino, const char* name, int type);
    [[nodiscard]] int removeDirEntry(int dirIno, const char* name);
    int createInode(const char* path, int type, int mode);

    // Target of the symbolic link ino; 0 or -errno.
    [[nodiscard]] int readLinkTarget(uint32_t ino, std::string& target);
    // A symlink whose target sits in the block-pointer area.
    bool isFastSymlink(const Ext2Inode& inode) const;

private:
    struct HeldBitmap {
        int group = -1;
        std::vector<uint8_t> data;
        bool dirty = false;
        uint32_t firstClear = 0; // no clear bit below this one
    };

    [[nodiscard]] int deviceIo(bool write, void* buf, uint64_t offset, int n, uint64_t blockForMessage, bool run = false);
    int ioError(bool write, uint64_t block, int n, int err);
    int checkGeometry();
    [[nodiscard]] int inodeOffset(uint32_t ino, uint64_t& offset) const;
    [[nodiscard]] int writeSuperblock();
    [[nodiscard]] int writeGroupDescriptors();
    uint32_t gd32(int g, int offset) const;
    uint16_t gd16(int g, int offset) const;
    void setGd16(int g, int offset, uint16_t v);
    uint32_t sb32(int offset) const;
    void setSb32(int offset, uint32_t v);
    uint32_t blocksInGroupOf(int g) const;
    uint32_t inodesInGroupOf(int g) const;
    [[nodiscard]] int loadBlockBitmap(int g);
    [[nodiscard]] int flushHeldBitmap();
    // A block, 0 when the group has no room, or the device's -errno.
    [[nodiscard]] int64_t allocInGroup(Ext2File* file, int g, bool zeroFill);
    // Gives an allocation of allocInGroup back (the held bitmap is still g's).
    void undoAllocation(Ext2File* file, int g, uint32_t bit);
    [[nodiscard]] int releaseTree(uint32_t block, int depth, int64_t& budget, Ext2File* file);
    [[nodiscard]] int releaseOne(Ext2File* file, uint32_t block, int64_t& budget);
    // The new inode's number, -ENOSPC, or the device's -errno (nothing kept).
    [[nodiscard]] int64_t allocInode(Ext2Inode& inode);
    [[nodiscard]] int freeInode(uint32_t ino, bool wasDirectory);
    [[nodiscard]] int findEntry(uint32_t dirIno, const char* name, size_t len);
    [[nodiscard]] int resolveParent(const std::string& path, std::string& name);
    [[nodiscard]] int lookupInode(const char* path, Ext2Inode& inode);
    // 0 when nothing exists at path, -EEXIST, or the error of looking.
    [[nodiscard]] int checkAbsent(const char* path);
    void discardNewInode(int parent, const std::string& name, uint32_t ino, bool isDir);
    // The rest of rmdir and unlink once the checks are done: the name, and
    // with its last link the inode and its blocks.
    [[nodiscard]] int removeName(int parent, const std::string& name, int ino, bool isDir);
    [[nodiscard]] int adjustLinks(uint32_t ino, int delta);
    [[nodiscard]] int setDotDot(uint32_t dirIno, uint32_t parentIno);
    [[nodiscard]] int directoryIsEmpty(uint32_t dirIno);
    // 1 when candidate lies below dirIno, 0 when not, or -errno.
    [[nodiscard]] int isAncestor(uint32_t dirIno, uint32_t candidate);

    PartitionDevice* dev;
    bool writable = true;
    bool mounted = false;
    int blockSizeBytes = 1024;
    int blockShift = 10;
    int groups = 0;
    uint32_t inodeCount = 0;
    uint32_t blockCount = 0;
    uint32_t blocksInGroup = 0;
    uint32_t inodesInGroup = 0;
    uint32_t firstData = 0;
    uint32_t firstIno = Ext2::kGoodOldFirstIno;
    uint32_t featureIncompat = 0;
    bool dynamicRevision = false;
    int inodeBytes = Ext2::kGoodOldInodeSize;
    int inodesPerBlock = 0;
    uint64_t maxSize = Ext2::kMaxSmallFileSize;
    uint8_t superblock[Ext2::kSuperblockSize] = {};
    std::vector<uint8_t> groupDescriptors;
    HeldBitmap held; // the block bitmap being allocated from or released into
    int linkDepth = 0;
    // Directories looked up by path from the root, by the path up to their
    // last component ("/usr/share/" for "/usr/share/doc"): a package's paths
    // share their directories, and each file's are looked up several times.
    // Every removal or rename of a name empties it, as does a change another
    // volume object made (the name index's epoch), so it never answers for a
    // path whose resolution may have changed since.
    std::unordered_map<std::string, uint32_t> resolvedDirs;
    uint64_t resolvedEpoch = 0;
    void forgetResolvedDirs() { resolvedDirs.clear(); }
    uint64_t ioErrors = 0;
    std::unique_ptr<Ext2::NameIndex> nameIndex;
};
