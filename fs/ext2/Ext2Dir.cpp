// Directories: reading them, looking names up, adding and removing records.
#include "fs/ext2/Ext2Dir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace Ext2;
using VFS::le16;
using VFS::le32;
using VFS::putLe16;
using VFS::putLe32;

namespace Ext2 {

// Fills rec in even when it returns false, so callers must check the result before using it. It
// leaves logical, physical, previous and limit alone; walkDirectoryBlocks sets those afterwards.
bool parseDirRecord(uint8_t* block, uint32_t offset, uint32_t limit, DirRecord& rec)
{
    // The sum is taken in 64 bits so that a large offset cannot wrap round and pass. This check
    // has to come before the header bytes are read.
    if (uint64_t(offset) + kDirHeaderSize > limit)
        return false;
    const uint8_t* r = block + offset;
    rec.offset = offset;
    rec.ino = le32(r + kDirInode);
    rec.recLen = le16(r + kDirRecLen);
    rec.nameLen = r[kDirNameLen];
    rec.name = r + kDirName;
    rec.block = block;
    // A length of at least one header keeps every loop that steps by recLen moving forward. The
    // other tests keep records on four-byte boundaries, the record inside limit and the name
    // inside the record.
    return rec.recLen >= kDirHeaderSize && (rec.recLen & 3) == 0 && uint64_t(offset) + rec.recLen <= limit &&
           kDirHeaderSize + rec.nameLen <= rec.recLen;
}

uint64_t directoryBlocks(const Ext2FS* fs, uint64_t size)
{
    // Rounds up to whole blocks: 2500 bytes with 1024-byte blocks give (2500 + 1023) >> 10 = 3.
    uint64_t n = (size + uint64_t(fs->blockSize()) - 1) >> fs->blockBits();
    // A damaged size must not turn into a walk over more blocks than the volume has.
    return n < fs->blocksCount() ? n : fs->blocksCount();
}

int walkDirectory(Ext2FS* fs, Ext2File& dir, const std::function<int(DirRecord&)>& visit)
{
    return walkDirectoryBlocks(fs, dir, 0, directoryBlocks(fs, dir.fileSize()), visit);
}

int walkDirectoryBlocks(Ext2FS* fs, Ext2File& dir, uint64_t first, uint64_t end,
                        const std::function<int(DirRecord&)>& visit)
{
    const int bs = fs->blockSize();
    uint64_t size = dir.fileSize();
    uint64_t blocks = directoryBlocks(fs, size);
    if (end > blocks)
        end = blocks;
    if (first >= end)
        return 0;
    // Neighbouring blocks are read in runs of up to 256 KiB at once: a large
    // directory is one long read, not a read per block.
    const uint64_t maxRun = std::min<uint64_t>(std::max(1, (256 * 1024) / bs), end - first);
    // One buffer serves all runs, so the block and name pointers of a record are good only until
    // the next run is read. A visitor that wants a record later must copy its numbers, not follow
    // its pointers.
    std::vector<uint8_t> run(static_cast<size_t>(bs) * size_t(maxRun));
    for (uint64_t k = first; k < end;) {
        // Negative is an error and 0 is a hole, which holds no records and is stepped over.
        int64_t b = fs->bmap(&dir, k);
        if (b < 0)
            return int(b);
        if (b == 0) {
            ++k;
            continue;
        }
        uint64_t count = 1;
        // A run goes on only while the blocks are also neighbours on the volume. A hole or an
        // error from bmap breaks the equality and ends the run; the outer loop then asks for that
        // block again and deals with it.
        while (count < maxRun && k + count < end && fs->bmap(&dir, k + count) == b + int64_t(count))
            ++count;
        int r = fs->readBlockRun(run.data(), uint64_t(b), int(count) * bs);
        if (r < 0)
            return r;
        for (uint64_t i = 0; i < count; ++i, ++k) {
            uint8_t* block = run.data() + size_t(i) * size_t(bs);
            // Only the last block can be partly used: with size 2500 and 1024-byte blocks, block 2
            // starts at 2048 and has a limit of 452. As k stays below directoryBlocks, the
            // subtraction cannot go below zero.
            uint64_t left = size - (k << fs->blockBits());
            uint32_t limit = left < uint64_t(bs) ? uint32_t(left) : uint32_t(bs);
            int64_t previous = -1;
            for (uint32_t off = 0; off < limit;) {
                DirRecord rec;
                if (!parseDirRecord(block, off, limit, rec))
                    return -EIO;
                rec.logical = k;
                rec.physical = uint32_t(b + int64_t(i));
                rec.previous = previous;
                rec.limit = limit;
                int v = visit(rec);
                if (v != 0)
                    return v;
                previous = off;
                // The step uses the length parsed before visit ran, so a visitor that edits the
                // block does not change where the walk goes next.
                off += rec.recLen;
            }
        }
    }
    return 0;
}

// ---- the name index ----

std::atomic<uint64_t> NameIndex::changes{0};

namespace {
uint32_t roomBehindName(const DirRecord& rec) { return rec.recLen - uint32_t(recordSize(int(rec.nameLen))); }
// What a directory's entry costs besides its table and room vectors.
constexpr size_t kDirOverhead = 160;
// Room for no record at all.
constexpr uint32_t kSmallestRecord = uint32_t(recordSize(1));
} // namespace

// A slot keeps this hash and not the name, so insertion, removal and search must all come through
// here to meet in the same slot.
uint32_t NameIndex::Table::hashOf(const void* name, size_t len)
{
    // FNV-1a, then a 64-bit finalizer so that the low bits (the slot) mix well.
    uint64_t h = 0xcbf29ce484222325ull;
    const uint8_t* p = static_cast<const uint8_t*>(name);
    for (size_t i = 0; i < len; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return uint32_t(h);
}

// Also clears out removed cells, so the capacity need not rise. With 16 cells, 4 used and 4 gone,
// the next insertion rebuilds at 16 (4 + 1 names ask for 12); with 8 used and none gone it doubles
// to 32.
void NameIndex::Table::grow()
{
    // At most half the cells taken (the removed ones count until rebuilt).
    size_t capacity = cells.empty() ? 16 : cells.size();
    while (capacity < (used + 1) * 2 + 2)
        capacity *= 2;
    std::vector<Slot> old;
    old.swap(cells);
    cells.assign(capacity, Slot());
    gone = 0;
    // Works as a mask because the capacity starts at 16 and only ever doubles.
    const size_t mask = capacity - 1;
    for (const Slot& s : old) {
        if (s.block == kEmpty || s.block == kGone)
            continue;
        // The stored hash is enough to place the slot again, so no directory block has to be read
        // for a rebuild.
        size_t i = s.hash & mask;
        while (cells[i].block != kEmpty)
            i = (i + 1) & mask;
        cells[i] = s;
    }
}

// Does not look for an equal slot: each record gets its own, and two names of one block that share
// a hash take two. erase drops one at a time, which keeps the other name findable.
void NameIndex::Table::insert(uint32_t hash, uint32_t logical)
{
    if ((used + gone + 1) * 2 > cells.size())
        grow();
    const size_t mask = cells.size() - 1;
    size_t i = hash & mask;
    // Ends because the check above keeps at least half the cells empty. The first removed cell on
    // the way is reused.
    while (cells[i].block != kEmpty && cells[i].block != kGone)
        i = (i + 1) & mask;
    if (cells[i].block == kGone)
        --gone;
    // Stored plus one, since 0 means an empty cell and directory block 0 is a real block.
    cells[i] = Slot{hash, logical + 1};
    ++used;
}

bool NameIndex::Table::erase(uint32_t hash, uint32_t logical)
{
    if (cells.empty())
        return false;
    const size_t mask = cells.size() - 1;
    for (size_t i = hash & mask; cells[i].block != kEmpty; i = (i + 1) & mask) {
        if (cells[i].block != kGone && cells[i].hash == hash && cells[i].block == logical + 1) {
            // Marked as gone and not emptied: a search stops at an empty cell, so emptying this
            // one would hide names that were pushed past it.
            cells[i].block = kGone;
            --used;
            ++gone;
            return true;
        }
    }
    return false;
}

// Counts capacity, not the slots in use, so taking names out does not lower the figure.
size_t NameIndex::Dir::bytes() const
{
    return kDirOverhead + names.bytes() + (freeRoom.capacity() + splitRoom.capacity()) * sizeof(uint32_t);
}

// Used both while a table is built and after a single block was changed. The vectors grow when
// addDirEntry has just appended a block; blocks not yet noted count as having no room.
void NameIndex::Dir::noteBlock(uint64_t logical, const uint8_t* block, uint32_t limit)
{
    if (logical >= freeRoom.size()) {
        freeRoom.resize(size_t(logical) + 1, 0);
        splitRoom.resize(size_t(logical) + 1, 0);
    }
    uint32_t freeMax = 0, splitMax = 0;
    for (uint32_t off = 0; off < limit;) {
        DirRecord rec;
        // The cast only satisfies the parameter type: parseDirRecord reads the block and does not
        // write to it.
        if (!parseDirRecord(const_cast<uint8_t*>(block), off, limit, rec))
            break; // what lies past a damaged record is offered to nobody
        if (rec.ino == 0)
            freeMax = rec.recLen > freeMax ? rec.recLen : freeMax;
        else
            splitMax = roomBehindName(rec) > splitMax ? roomBehindName(rec) : splitMax;
        off += rec.recLen;
    }
    freeRoom[size_t(logical)] = freeMax;
    splitRoom[size_t(logical)] = splitMax;
    // A block that gained room may lie before the first one known to have some.
    if (freeMax >= kSmallestRecord && logical < firstFree)
        firstFree = size_t(logical);
    if (splitMax >= kSmallestRecord && logical < firstSplit)
        firstSplit = size_t(logical);
}

// The low 32 bits of the size come first, then the inode's block pointers. A record changed inside
// an existing block leaves the stamp as it was, which is why such changes must be reported through
// add, remove and changed.
void NameIndex::stampOf(const Ext2Inode& inode, uint64_t size, uint32_t* stamp)
{
    stamp[0] = uint32_t(size);
    for (int i = 0; i < kBlockPointerCount; ++i)
        stamp[1 + i] = inode.pointer(i);
}

// Needed after an insertion that appended a block: with the old stamp the next get would take the
// table for stale and build it again.
void NameIndex::restamp(Dir& d, const Ext2Inode& inode, uint64_t size) { stampOf(inode, size, d.stamp); }

void NameIndex::add(uint32_t dirIno, Dir& d, const char* name, size_t len, uint32_t logical)
{
    const size_t before = d.bytes();
    d.names.insert(Table::hashOf(name, len), logical);
    held += d.bytes() - before;
    // forget destroys d, so nothing may touch it after this call. In the other branch dirIno is
    // passed as the one to keep, and d survives.
    if (d.bytes() > budget)
        forget(dirIno); // grown past the budget alone: walked from now on
    else if (held > budget)
        makeRoom(0, dirIno);
}

void NameIndex::remove(Dir& d, const char* name, size_t len, uint32_t logical)
{
    d.names.erase(Table::hashOf(name, len), logical);
}

// The counter is shared by all volume objects of the process, while seen belongs to this one. A
// difference means that a change was made elsewhere, and everything held is dropped.
void NameIndex::sync()
{
    uint64_t now = changes.load();
    if (now != seen) {
        clear();
        seen = now;
    }
}

void NameIndex::changed()
{
    // Another volume object changed a directory since we last looked: what we
    // hold may be stale.
    if (changes.fetch_add(1) != seen)
        clear();
    seen = changes.load();
}

void NameIndex::clear()
{
    // This count is what epoch() returns, so emptying the tables also makes Ext2FS::lookup drop
    // its remembered paths.
    ++clears;
    dirs.clear();
    sighted.clear();
    recent.clear();
    held = 0;
}

void NameIndex::forget(uint32_t dirIno)
{
    auto it = dirs.find(dirIno);
    if (it == dirs.end())
        return;
    // The size and the list position are read from the entry, so both must be used before the
    // entry itself is erased.
    held -= it->second.bytes();
    recent.erase(it->second.lru);
    dirs.erase(it);
}

// Takes victims from the back of the list, the least recently used end. When keep stands there,
// the one before it goes instead. Inode numbers start at 1, so a keep of 0 protects none.
void NameIndex::makeRoom(size_t wanted, uint32_t keep)
{
    auto victim = recent.end();
    while (held + wanted > budget && !recent.empty()) {
        victim = std::prev(recent.end());
        if (*victim == keep) {
            if (victim == recent.begin())
                return; // keep alone is left
            victim = std::prev(victim);
        }
        // The number is passed by value, so it outlives the list node that forget erases. The loop
        // then starts again from the new end of the list.
        forget(*victim);
    }
}

// The pointer returned stays good until that directory is forgotten or everything is cleared;
// dropping other directories does not move it. Callers must therefore finish with it before
// calling changed().
NameIndex::Dir* NameIndex::get(Ext2FS* fs, Ext2File& dir, const Ext2Inode& inode, uint32_t dirIno, int& error,
                               bool now)
{
    error = 0;
    // Must come before the search in dirs, or a table made stale by another volume object could
    // still be handed out.
    sync();
    uint32_t stamp[1 + kBlockPointerCount];
    stampOf(inode, dir.fileSize(), stamp);
    auto it = dirs.find(dirIno);
    if (it != dirs.end()) {
        if (memcmp(stamp, it->second.stamp, sizeof stamp) == 0) {
            // splice moves the node without invalidating iterators, so the lru kept in the entry
            // still points at it.
            recent.splice(recent.begin(), recent, it->second.lru);
            return &it->second;
        }
        forget(dirIno);
    }
    if (!now) {
        std::vector<uint32_t> mark(stamp, stamp + 1 + kBlockPointerCount);
        auto seenBefore = sighted.find(dirIno);
        // A directory whose stamp has changed since the first lookup counts as not met before and
        // is walked once more.
        if (seenBefore == sighted.end() || seenBefore->second != mark) {
            if (sighted.size() >= 4096)
                sighted.clear(); // bounded; forgetting one costs a walk
            sighted[dirIno] = std::move(mark);
            return nullptr;
        }
    }
    sighted.erase(dirIno);
    uint64_t blocks = directoryBlocks(fs, dir.fileSize());
    // A table that outgrows the budget while it is built is given up: the
    // directory is walked instead.
    const size_t roomBytes = size_t(blocks) * 2 * sizeof(uint32_t);
    // The two room vectors take 8 bytes per directory block. If they alone exceed the budget there
    // is no point in reading anything; error stays 0 and the caller walks.
    if (roomBytes + kDirOverhead > budget)
        return nullptr;
    Dir d;
    memcpy(d.stamp, stamp, sizeof stamp);
    d.freeRoom.assign(size_t(blocks), 0);
    d.splitRoom.assign(size_t(blocks), 0);
    // Remembered so that a device failure during the walk can be told from a damaged record. Only
    // the former is reported; after the latter the caller can still walk as far as the damage.
    const uint64_t errorsBefore = fs->deviceErrors();
    bool tooMany = false;
    int r = walkDirectoryBlocks(fs, dir, 0, blocks, [&](DirRecord& rec) {
        // Offset 0 comes up once per block, so its rooms are worked out while the whole block is
        // in memory.
        if (rec.offset == 0)
            d.noteBlock(rec.logical, rec.block, rec.limit);
        if (rec.ino != 0) {
            d.names.insert(Table::hashOf(rec.name, rec.nameLen), uint32_t(rec.logical));
            if (d.names.bytes() + roomBytes + kDirOverhead > budget) {
                tooMany = true;
                return 1;
            }
        }
        return 0;
    });
    if (r < 0)
        error = fs->deviceErrorOr(errorsBefore, r, 0);
    if (r != 0 || tooMany)
        return nullptr;
    // Room is made before the new table is counted, so older tables give way to it. The table was
    // already checked against the budget while it grew.
    makeRoom(d.bytes(), dirIno);
    ++built;
    held += d.bytes();
    // The list position is set only after the move, on the stored entry, because forget needs it
    // there.
    Dir& stored = dirs[dirIno] = std::move(d);
    recent.push_front(dirIno);
    stored.lru = recent.begin();
    return &stored;
}

} // namespace Ext2

void Ext2FS::setNameIndexBudget(size_t bytes) { nameIndex->setBudget(bytes); }
size_t Ext2FS::nameIndexBytes() const { return nameIndex->bytesHeld(); }
uint64_t Ext2FS::nameIndexBuilds() const { return nameIndex->builds(); }

// ---- Ext2Dir ----

Ext2Dir::Ext2Dir(Ext2FS* fs, int ino) : Ext2File(fs, ino, false), volume(fs) {}

int Ext2Dir::close() { return Ext2File::close(); }

// Gives 1 with an entry filled in, 0 at the end, or a negative error. After an error the offset is
// put at the end, so a caller that goes on reading gets 0 and not the same error for ever.
int Ext2Dir::readdir(VFS::DirEntry* entry)
{
    const int bs = volume->blockSize();
    block.resize(static_cast<size_t>(bs));
    uint64_t end = directoryBlocks(volume, size) << volume->blockBits();
    if (end > size)
        end = size;
    while (offset < end) {
        uint64_t k = offset >> volume->blockBits();
        // loaded starts as all ones, which matches no block in practice, so the first call reads.
        // Later calls reuse the block until the offset leaves it.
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
        // Moved on before the test for an unused record, since otherwise the loop would stay on
        // that record.
        offset += rec.recLen;
        if (rec.ino == 0)
            continue;
        entry->d_ino = rec.ino;
        memcpy(entry->d_name, rec.name, rec.nameLen);
        // Names on disk carry a length and no terminator.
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
    // An attribute block is counted in the inode's blocks although it holds no target. With
    // 1024-byte blocks and units of 512 that is 2, so a link with 2 counted still keeps its target
    // in the inode.
    uint32_t attrBlocks = inode.fields().fileAcl.get() ? uint32_t(blockSizeBytes / kInodeBlocksUnit) : 0;
    return inode.blocks() <= attrBlocks;
}

int Ext2FS::readLinkTarget(uint32_t ino, std::string& target)
{
    Ext2File link(this, int(ino), false);
    if (link.loadError() < 0)
        return link.loadError();
    const uint32_t size = uint32_t(link.inode.size()); // a symlink's size has 32 bits
    if (isFastSymlink(link.inode)) {
        // A target as long as the limit is refused too; the inline form must be shorter than it.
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
    // A short read leaves only the bytes that really arrived.
    target.resize(size_t(r));
    return 0;
}

namespace {
// visit over the records of the blocks the index names for this name (only
// those are read): visit's first nonzero result, 0, or -errno.
int searchIndexed(Ext2FS* fs, Ext2File& dir, const NameIndex::Dir& index, const char* name, size_t len,
                  const std::function<int(DirRecord&)>& visit)
{
    return index.names.forEach(NameIndex::Table::hashOf(name, len), [&](uint32_t logical) {
        return walkDirectoryBlocks(fs, dir, logical, uint64_t(logical) + 1, visit);
    });
}
} // namespace

// Gives the inode number or a negative error. With an index, a name whose hash is not in the table
// is -ENOENT without a block being read; without one, the walk stops at the name.
int Ext2FS::findEntry(uint32_t dirIno, const char* name, size_t len)
{
    Ext2File dir(this, int(dirIno), false);
    if (dir.loadError() < 0)
        return dir.loadError();
    if (!dir.inode.isDirectory())
        return -ENOTDIR;
    int found = 0;
    int err = 0;
    auto match = [&](DirRecord& rec) {
        // The bytes are compared even when the index named the block, because the block holds
        // other names and different names can share a hash.
        if (rec.ino == 0 || rec.nameLen != len || memcmp(rec.name, name, len) != 0)
            return 0;
        found = int(rec.ino);
        return 1;
    };
    NameIndex::Dir* index = nameIndex->get(this, dir, dir.inode, dirIno, err, false);
    if (err < 0)
        return err;
    int r = index ? searchIndexed(this, dir, *index, name, len, match) : walkDirectory(this, dir, match);
    if (r < 0)
        return r;
    if (!found)
        return -ENOENT;
    // The number comes from disk, so it is checked before a caller uses it to find an inode.
    return validInode(uint32_t(found)) ? found : -EIO;
}

namespace {
// Counts down on every way out of lookup, early returns included; a missed step would use up the
// nesting limit for later lookups.
struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};
constexpr int kMaxLinkNesting = 15;
constexpr size_t kMaxPathLength = 4096;
// More directories than a package set has: past this the map starts again.
constexpr size_t kMaxResolvedDirs = 4096;

// Where the last component of path starts (trailing slashes are part of it);
// null when path names the start directory itself.
const char* lastComponent(const char* path)
{
    // For "/usr/lib/" the trailing slash is skipped, the scan back stops after the slash before
    // "lib", and "lib/" is returned. For "/" nothing is left and the result is null.
    size_t end = strlen(path);
    while (end > 0 && path[end - 1] == '/')
        --end;
    if (end == 0)
        return nullptr;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/')
        --start;
    return path + start;
}
} // namespace

// Walks one component at a time from dirIno. A symlink is not followed in the loop: its target,
// with the rest of the path appended, goes into a nested call whose result is final.
int Ext2FS::lookup(int dirIno, const char* path, bool followLast)
{
    DepthGuard guard(linkDepth);
    // The outermost call counts as one. If linkDepth was 0 before it, 14 links in a row are
    // followed and the 15th gives -ELOOP.
    if (linkDepth > kMaxLinkNesting)
        return -ELOOP;
    uint32_t cur = uint32_t(dirIno);
    const char* p = path;
    // Only lookups from the root are remembered: their paths name the same
    // directory whoever asks.
    const bool fromRoot = uint32_t(dirIno) == kRootIno;
    const char* last = fromRoot ? lastComponent(path) : nullptr;
    if (fromRoot) {
        // epoch() also picks up changes made by other volume objects, so this must run before
        // resolvedDirs is searched. Additions need no such step, because only paths that were
        // found are kept.
        if (const uint64_t e = nameIndex->epoch(); e != resolvedEpoch) {
            resolvedDirs.clear();
            resolvedEpoch = e;
        }
    }
    // The path up to the last component: empty when there is nothing to look up there.
    std::string above = last && last > path ? std::string(path, size_t(last - path)) : std::string();
    if (!above.empty()) {
        auto known = resolvedDirs.find(above);
        // For "/usr/lib/libc.so" the key is "/usr/lib/"; when it is known, only "libc.so" is still
        // looked up.
        if (known != resolvedDirs.end()) {
            cur = known->second;
            p = last;
            above.clear(); // nothing to remember
        }
    }
    for (;;) {
        while (*p == '/')
            ++p;
        if (!*p)
            return int(cur);
        // Reached only when all components before the last were plain directories, as a symlink
        // would have left the loop. p moves through the same string as last, so comparing the
        // pointers is enough.
        if (p == last && !above.empty()) {
            if (resolvedDirs.size() >= kMaxResolvedDirs)
                resolvedDirs.clear();
            resolvedDirs.emplace(std::move(above), cur);
        }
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
        // The inode is read only when its kind matters. With followLast false, a symlink at the
        // end is returned itself.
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
                // With "a" a link to "b", the path "a/c" goes on as "b/c".
                if (more)
                    target += "/" + std::string(rest);
                if (target.size() > kMaxPathLength)
                    return -ENAMETOOLONG;
                // A relative target starts from the directory that holds the link, not from where
                // the lookup began.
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

// Writes the header and the name only; the bytes up to recLen stay as they were. The caller must
// have limited len to what the one-byte length field can hold.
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
    // Both callers do this before dir.close(), so that the inode being closed already has the flag
    // cleared.
    uint32_t flags = inode.fields().flags.get();
    if (flags & kIndexFlag)
        inode.fields().flags.set(flags & ~kIndexFlag);
}

// Does not check whether the name is already there: a caller that must not have duplicates has to
// look first. ino is written into the record as given.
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
    // The ".." of a new subdirectory is a link to this directory, so its count has to have room
    // for one more.
    if (type == kTypeDirectory && dir.inode.links() >= kMaxLinks)
        return -EMLINK;
    const uint32_t needed = uint32_t(recordSize(int(len)));
    // First fit: a free record that is large enough, else the first record with
    // enough room behind its own name, else a new block.
    DirRecord freeRec, splitRec;
    bool haveFree = false, haveSplit = false;
    auto fit = [&](DirRecord& rec) {
        if (rec.ino == 0 && rec.recLen >= needed) {
            // Stops at once, since a free record is preferred. A record that can be split is only
            // remembered below, and the walk goes on looking for a free one.
            freeRec = rec;
            haveFree = true;
            return 1;
        }
        if (!haveSplit && rec.ino != 0 && rec.recLen >= uint32_t(recordSize(int(rec.nameLen))) + needed) {
            splitRec = rec;
            haveSplit = true;
        }
        return 0;
    };
    int r;
    NameIndex::Dir* index = nameIndex->get(this, dir, dir.inode, uint32_t(dirIno), r);
    if (r < 0)
        return r;
    if (index) {
        // Only the block the first fit lands in needs reading; the blocks
        // before the first with any room are not looked at.
        std::pair<const std::vector<uint32_t>*, size_t*> rooms[] = {{&index->freeRoom, &index->firstFree},
                                                                    {&index->splitRoom, &index->firstSplit}};
        r = 0;
        for (auto& [room, first] : rooms) {
            // This mark moves for good, past blocks that cannot take even the shortest name. k
            // goes on for this name only: with rooms 0, 16, 40, a smallest record of 12 and 24
            // needed, the mark stops at block 1 and k at block 2.
            while (*first < room->size() && (*room)[*first] < uint32_t(recordSize(1)))
                ++*first;
            size_t k = *first;
            while (k < room->size() && (*room)[k] < needed)
                ++k;
            if (k < room->size()) {
                r = walkDirectoryBlocks(this, dir, k, k + 1, fit);
                break;
            }
        }
    } else {
        r = walkDirectory(this, dir, fit);
    }
    if (r < 0)
        return r;
    uint8_t fileType = hasFileTypes() ? uint8_t(type) : 0;
    std::vector<uint8_t> block(size_t(blockSizeBytes), 0);
    uint64_t logical;
    uint32_t limit = uint32_t(blockSizeBytes);
    if (haveFree || haveSplit) {
        DirRecord& at = haveFree ? freeRec : splitRec;
        logical = at.logical;
        limit = at.limit;
        // Read again because the record's own block pointer refers to the walk's buffer, which is
        // gone by now.
        r = readBlocks(block.data(), at.physical, blockSizeBytes);
        if (r < 0)
            return r;
        if (haveFree) {
            // Takes over the full length of the free record, so the records still cover the block
            // without a gap. What is left behind the name can be split off later.
            putRecord(&block[at.offset], uint32_t(ino), at.recLen, name, len, fileType);
        } else {
            // The old record shrinks to its own need and the new one gets the rest. A record of
            // 1012 bytes that needs 12 leaves 1000 for the new one, and the sum stays the same.
            uint32_t keep = uint32_t(recordSize(int(at.nameLen)));
            putLe16(&block[at.offset + kDirRecLen], uint16_t(keep));
            putRecord(&block[at.offset + keep], uint32_t(ino), at.recLen - keep, name, len, fileType);
        }
        r = writeBlocks(block.data(), at.physical, blockSizeBytes);
    } else {
        // The new block goes behind the last one, with one record spanning all of it. For 2048
        // bytes and 1024-byte blocks it is block 2, and the size becomes 3072.
        logical = (dir.fileSize() + uint64_t(blockSizeBytes) - 1) >> blockShift;
        putRecord(block.data(), uint32_t(ino), uint32_t(blockSizeBytes), name, len, fileType);
        r = dir.writeblock(block.data(), logical);
        if (r >= 0)
            dir.setFileSize((logical + 1) << blockShift);
    }
    if (r < 0) {
        nameIndex->forget(uint32_t(dirIno));
        nameIndex->changed();
        return r;
    }
    if (type == kTypeDirectory)
        dir.inode.setLinks(uint16_t(dir.inode.links() + 1));
    dropIndex(dir.inode);
    if (index) {
        // The order matters: rooms and stamp are brought up to date while index is sure to exist,
        // and the stamp is taken after the new size is set.
        index->noteBlock(logical, block.data(), limit);
        nameIndex->restamp(*index, dir.inode, dir.fileSize());
        nameIndex->add(uint32_t(dirIno), *index, name, len, uint32_t(logical)); // may drop *index
    }
    // Last: it may drop every index, the one `index` points at among them.
    nameIndex->changed();
    r = dir.close();
    if (r < 0)
        nameIndex->forget(uint32_t(dirIno));
    return r;
}

int Ext2FS::removeDirEntry(int dirIno, const char* name)
{
    if (!writable)
        return -EROFS;
    // Done before the removal, as a remembered path may lead through the name that is about to go.
    forgetResolvedDirs();
    size_t len = strlen(name);
    Ext2File dir(this, dirIno, true);
    if (dir.loadError() < 0)
        return dir.loadError();
    if (!dir.inode.isDirectory())
        return -ENOTDIR;
    int r;
    NameIndex::Dir* index = nameIndex->get(this, dir, dir.inode, uint32_t(dirIno), r);
    if (r < 0)
        return r;
    uint64_t logical = 0;
    auto unhook = [&](DirRecord& rec) -> int {
        if (rec.ino == 0 || rec.nameLen != len || memcmp(rec.name, name, len) != 0)
            return 0;
        // The first record of block 0 is refused with -EIO.
        if (rec.logical == 0 && rec.offset == 0)
            return -EIO; // "." stays
        if (rec.previous >= 0) {
            uint8_t* prev = rec.block + rec.previous;
            // The previous record swallows this one: lengths 16 and 24 become 40, so the next
            // record is still found. The gain shows up as room in the previous record.
            putLe16(prev + kDirRecLen, uint16_t(le16(prev + kDirRecLen) + rec.recLen));
        } else {
            // The first record of a block has none before it to join, so it stays in place with
            // its length and inode 0 marks it unused.
            putLe32(rec.block + rec.offset + kDirInode, 0);
        }
        int w = writeBlocks(rec.block, rec.physical, blockSizeBytes);
        // The rooms are worked out again only once the block is written, so the table does not
        // offer space that is still taken on disk.
        if (w >= 0 && index)
            index->noteBlock(rec.logical, rec.block, rec.limit);
        logical = rec.logical;
        // Success is turned into 1 so that the walk stops here, whatever non-negative value the
        // write gave.
        return w < 0 ? w : 1;
    };
    r = index ? searchIndexed(this, dir, *index, name, len, unhook) : walkDirectory(this, dir, unhook);
    if (r < 0) {
        // A block the index named could not be changed: it cannot be trusted any more.
        nameIndex->forget(uint32_t(dirIno));
        nameIndex->changed();
        return r;
    }
    if (r == 0)
        return -ENOENT;
    // Must come before changed(), which may drop the table. No new stamp is needed, since a
    // removal alters neither the size nor the block pointers.
    if (index)
        nameIndex->remove(*index, name, len, uint32_t(logical));
    nameIndex->changed();
    dropIndex(dir.inode);
    r = dir.close();
    if (r < 0)
        nameIndex->forget(uint32_t(dirIno));
    return r;
}
