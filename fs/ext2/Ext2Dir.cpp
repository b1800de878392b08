// Directories: reading them, looking names up, adding and removing records.
#include "fs/ext2/Ext2Dir.h"

#include <cerrno>
#include <cstring>

using namespace Ext2;
using VFS::le16;
using VFS::le32;
using VFS::putLe16;
using VFS::putLe32;

namespace Ext2 {

bool parseDirRecord(uint8_t* block, uint32_t offset, uint32_t limit, DirRecord& rec)
{
    if (uint64_t(offset) + kDirHeaderSize > limit)
        return false;
    const uint8_t* r = block + offset;
    rec.offset = offset;
    rec.ino = le32(r + kDirInode);
    rec.recLen = le16(r + kDirRecLen);
    rec.nameLen = r[kDirNameLen];
    rec.name = r + kDirName;
    rec.block = block;
    return rec.recLen >= kDirHeaderSize && (rec.recLen & 3) == 0 && uint64_t(offset) + rec.recLen <= limit &&
           kDirHeaderSize + rec.nameLen <= rec.recLen;
}

uint64_t directoryBlocks(const Ext2FS* fs, uint64_t size)
{
    uint64_t n = (size + uint64_t(fs->blockSize()) - 1) >> fs->blockBits();
    // A damaged size must not turn into a walk over more blocks than the volume has.
    return n < fs->blocksCount() ? n : fs->blocksCount();
}

int walkDirectory(Ext2FS* fs, Ext2File& dir, const std::function<int(DirRecord&)>& visit)
{
    const int bs = fs->blockSize();
    std::vector<uint8_t> block(static_cast<size_t>(bs));
    uint64_t size = dir.fileSize();
    uint64_t blocks = directoryBlocks(fs, size);
    for (uint64_t k = 0; k < blocks; ++k) {
        int64_t b = fs->bmap(&dir, k);
        if (b < 0)
            return int(b);
        if (b == 0)
            continue;
        int r = fs->readBlocks(block.data(), uint64_t(b), bs);
        if (r < 0)
            return r;
        uint64_t left = size - (k << fs->blockBits());
        uint32_t limit = left < uint64_t(bs) ? uint32_t(left) : uint32_t(bs);
        int64_t previous = -1;
        for (uint32_t off = 0; off < limit;) {
            DirRecord rec;
            if (!parseDirRecord(block.data(), off, limit, rec))
                return -EIO;
            rec.logical = k;
            rec.physical = uint32_t(b);
            rec.previous = previous;
            int v = visit(rec);
            if (v != 0)
                return v;
            previous = off;
            off += rec.recLen;
        }
    }
    return 0;
}

} // namespace Ext2

// ---- Ext2Dir ----

Ext2Dir::Ext2Dir(Ext2FS* fs, int ino) : Ext2File(fs, ino, false), volume(fs) {}

int Ext2Dir::close() { return Ext2File::close(); }

int Ext2Dir::readdir(VFS::DirEntry* entry)
{
    const int bs = volume->blockSize();
    std::vector<uint8_t> block(static_cast<size_t>(bs));
    uint64_t end = directoryBlocks(volume, size) << volume->blockBits();
    if (end > size)
        end = size;
    uint64_t loaded = ~uint64_t(0);
    while (offset < end) {
        uint64_t k = offset >> volume->blockBits();
        if (k != loaded) {
            int r = readblock(block.data(), k);
            if (r < 0) {
                offset = end;
                return r;
            }
            loaded = k;
        }
        uint64_t left = size - (k << volume->blockBits());
        uint32_t limit = left < uint64_t(bs) ? uint32_t(left) : uint32_t(bs);
        DirRecord rec;
        if (!parseDirRecord(block.data(), uint32_t(offset & uint64_t(bs - 1)), limit, rec)) {
            offset = end;
            return -EIO;
        }
        offset += rec.recLen;
        if (rec.ino == 0)
            continue;
        entry->d_ino = rec.ino;
        memcpy(entry->d_name, rec.name, rec.nameLen);
        entry->d_name[rec.nameLen] = '\0';
        return 1;
    }
    return 0;
}

// ---- records and names ----

bool Ext2FS::isFastSymlink(const Ext2Inode& inode) const
{
    if (!inode.isSymlink())
        return false;
    uint32_t attrBlocks = inode.fields().fileAcl.get() ? uint32_t(blockSizeBytes / kInodeBlocksUnit) : 0;
    return inode.blocks() <= attrBlocks;
}

int Ext2FS::readLinkTarget(uint32_t ino, std::string& target)
{
    Ext2File link(this, int(ino), false);
    if (link.loadError() < 0)
        return link.loadError();
    uint32_t size = link.inode.size();
    if (isFastSymlink(link.inode)) {
        if (size >= uint32_t(kFastSymlinkMax))
            return -EIO;
        target.assign(reinterpret_cast<const char*>(link.inode.fastLinkArea()), size);
        return 0;
    }
    if (size >= uint32_t(blockSizeBytes))
        return -ENAMETOOLONG;
    target.assign(size, '\0');
    int r = link.read(&target[0], int(size));
    if (r < 0)
        return r;
    target.resize(size_t(r));
    return 0;
}

int Ext2FS::findEntry(uint32_t dirIno, const char* name, size_t len)
{
    Ext2File dir(this, int(dirIno), false);
    if (dir.loadError() < 0)
        return dir.loadError();
    if (!dir.inode.isDirectory())
        return -ENOTDIR;
    int found = 0;
    int r = walkDirectory(this, dir, [&](DirRecord& rec) {
        if (rec.ino == 0 || rec.nameLen != len || memcmp(rec.name, name, len) != 0)
            return 0;
        found = int(rec.ino);
        return 1;
    });
    if (r < 0)
        return r;
    if (!found)
        return -ENOENT;
    return validInode(uint32_t(found)) ? found : -EIO;
}

namespace {
struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};
constexpr int kMaxLinkNesting = 15;
constexpr size_t kMaxPathLength = 4096;
} // namespace

int Ext2FS::lookup(int dirIno, const char* path, bool followLast)
{
    DepthGuard guard(linkDepth);
    if (linkDepth > kMaxLinkNesting)
        return -ELOOP;
    uint32_t cur = uint32_t(dirIno);
    const char* p = path;
    for (;;) {
        while (*p == '/')
            ++p;
        if (!*p)
            return int(cur);
        const char* end = strchr(p, '/');
        if (!end)
            end = p + strlen(p);
        size_t len = size_t(end - p);
        if (len > size_t(kMaxNameLen))
            return -ENAMETOOLONG;
        const char* rest = end;
        while (*rest == '/')
            ++rest;
        bool more = *rest != '\0';
        int found = findEntry(cur, p, len);
        if (found < 0)
            return found;
        if (more || followLast) {
            Ext2Inode inode;
            int r = readInode(uint32_t(found), inode);
            if (r < 0)
                return r;
            if (inode.isSymlink()) {
                std::string target;
                r = readLinkTarget(uint32_t(found), target);
                if (r < 0)
                    return r;
                if (more)
                    target += "/" + std::string(rest);
                if (target.size() > kMaxPathLength)
                    return -ENAMETOOLONG;
                int start = (!target.empty() && target[0] == '/') ? int(kRootIno) : int(cur);
                return lookup(start, target.c_str(), followLast);
            }
            if (more && !inode.isDirectory())
                return -ENOTDIR;
        }
        cur = uint32_t(found);
        p = rest;
    }
}

static void putRecord(uint8_t* at, uint32_t ino, uint32_t recLen, const char* name, size_t len, uint8_t type)
{
    putLe32(at + kDirInode, ino);
    putLe16(at + kDirRecLen, uint16_t(recLen));
    at[kDirNameLen] = uint8_t(len);
    at[kDirFileType] = type;
    memcpy(at + kDirName, name, len);
}

// Changing a directory without keeping its hash index current: the index must go.
static void dropIndex(Ext2Inode& inode)
{
    uint32_t flags = inode.fields().flags.get();
    if (flags & kIndexFlag)
        inode.fields().flags.set(flags & ~kIndexFlag);
}

int Ext2FS::addDirEntry(int dirIno, int ino, const char* name, int type)
{
    if (!writable)
        return -EROFS;
    size_t len = strlen(name);
    if (len > size_t(kMaxNameLen))
        return -ENAMETOOLONG;
    if (len == 0)
        return -EINVAL;
    Ext2File dir(this, dirIno, true);
    if (dir.loadError() < 0)
        return dir.loadError();
    if (!dir.inode.isDirectory())
        return -ENOTDIR;
    if (type == kTypeDirectory && dir.inode.links() >= kMaxLinks)
        return -EMLINK;
    const uint32_t needed = uint32_t(recordSize(int(len)));
    // First fit: a free record that is large enough, else the first record with
    // enough room behind its own name, else a new block.
    DirRecord freeRec, splitRec;
    bool haveFree = false, haveSplit = false;
    int r = walkDirectory(this, dir, [&](DirRecord& rec) {
        if (rec.ino == 0 && rec.recLen >= needed) {
            freeRec = rec;
            haveFree = true;
            return 1;
        }
        if (!haveSplit && rec.ino != 0 && rec.recLen >= uint32_t(recordSize(int(rec.nameLen))) + needed) {
            splitRec = rec;
            haveSplit = true;
        }
        return 0;
    });
    if (r < 0)
        return r;
    uint8_t fileType = hasFileTypes() ? uint8_t(type) : 0;
    std::vector<uint8_t> block(size_t(blockSizeBytes), 0);
    if (haveFree || haveSplit) {
        DirRecord& at = haveFree ? freeRec : splitRec;
        r = readBlocks(block.data(), at.physical, blockSizeBytes);
        if (r < 0)
            return r;
        if (haveFree) {
            putRecord(&block[at.offset], uint32_t(ino), at.recLen, name, len, fileType);
        } else {
            uint32_t keep = uint32_t(recordSize(int(at.nameLen)));
            putLe16(&block[at.offset + kDirRecLen], uint16_t(keep));
            putRecord(&block[at.offset + keep], uint32_t(ino), at.recLen - keep, name, len, fileType);
        }
        r = writeBlocks(block.data(), at.physical, blockSizeBytes);
    } else {
        uint64_t k = (dir.fileSize() + uint64_t(blockSizeBytes) - 1) >> blockShift;
        putRecord(block.data(), uint32_t(ino), uint32_t(blockSizeBytes), name, len, fileType);
        r = dir.writeblock(block.data(), k);
        if (r >= 0)
            dir.setFileSize((k + 1) << blockShift);
    }
    if (r < 0)
        return r;
    if (type == kTypeDirectory)
        dir.inode.setLinks(uint16_t(dir.inode.links() + 1));
    dropIndex(dir.inode);
    return dir.close();
}

int Ext2FS::removeDirEntry(int dirIno, const char* name)
{
    if (!writable)
        return -EROFS;
    size_t len = strlen(name);
    Ext2File dir(this, dirIno, true);
    if (dir.loadError() < 0)
        return dir.loadError();
    if (!dir.inode.isDirectory())
        return -ENOTDIR;
    int r = walkDirectory(this, dir, [&](DirRecord& rec) -> int {
        if (rec.ino == 0 || rec.nameLen != len || memcmp(rec.name, name, len) != 0)
            return 0;
        if (rec.logical == 0 && rec.offset == 0)
            return -EIO; // "." stays
        if (rec.previous >= 0) {
            uint8_t* prev = rec.block + rec.previous;
            putLe16(prev + kDirRecLen, uint16_t(le16(prev + kDirRecLen) + rec.recLen));
        } else {
            putLe32(rec.block + rec.offset + kDirInode, 0);
        }
        int w = writeBlocks(rec.block, rec.physical, blockSizeBytes);
        return w < 0 ? w : 1;
    });
    if (r < 0)
        return r;
    if (r == 0)
        return -ENOENT;
    dropIndex(dir.inode);
    return dir.close();
}
