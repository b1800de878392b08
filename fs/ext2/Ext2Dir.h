#pragma once
// An open ext2 directory (read-only file plus a read offset) and the walk over
// the records of a directory that every name operation shares.
#include "fs/ext2/Ext2FS.h"

#include <atomic>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

class Ext2Dir : public Ext2File, public VFS::Dir {
public:
    Ext2Dir(Ext2FS* fs, int ino);
    int readdir(VFS::DirEntry* entry) override;
    int close() override;
    int error() override { return 0; }

private:
    Ext2FS* volume;
    uint64_t offset = 0;
    // The directory block being read, kept between calls.
    std::vector<uint8_t> block;
    uint64_t loaded = ~uint64_t(0);
};

namespace Ext2 {

// One record of a directory block, as found on disk.
struct DirRecord {
    uint64_t logical = 0;  // block of the directory
    uint32_t physical = 0; // block of the volume
    uint32_t offset = 0;   // inside the block
    int64_t previous = -1; // offset of the previous record in the same block, -1 for the first
    uint32_t ino = 0;
    uint32_t recLen = 0;
    uint32_t nameLen = 0;
    const uint8_t* name = nullptr;
    uint8_t* block = nullptr; // the whole block, writable copy
    uint32_t limit = 0;       // bytes of the block that belong to the directory
};

// Checks the record at `offset` of a block whose first `limit` bytes belong to
// the directory. False for a damaged record.
bool parseDirRecord(uint8_t* block, uint32_t offset, uint32_t limit, DirRecord& rec);

// Calls visit for every record of the open directory `dir`, block by block
// (holes skipped). visit returns 0 to go on, anything else stops the walk and
// is returned. A damaged record gives -EIO.
int walkDirectory(Ext2FS* fs, Ext2File& dir, const std::function<int(DirRecord&)>& visit);
// The same over the blocks first..end-1 only.
int walkDirectoryBlocks(Ext2FS* fs, Ext2File& dir, uint64_t first, uint64_t end,
                        const std::function<int(DirRecord&)>& visit);

// Number of blocks of a directory of `size` bytes that a walk visits.
uint64_t directoryBlocks(const Ext2FS* fs, uint64_t size);

// Where the names of the directories met during a run are, kept in memory so
// that a lookup or an insertion does not read the whole directory for every
// name. Per directory: a hash table of (hash of the name, directory block of
// its record), 8 bytes a slot; a name is confirmed in its block, so a hash
// shared by two names costs one more block read, never a wrong answer.
// An entry is trusted only while the directory inode still has the size and
// block pointers it had when the entry was built, while no other volume object
// of this process has changed a directory since, and until the next mount.
// The tables of all directories share a byte budget; the least recently used
// go first, and a directory whose table alone would not fit is walked.
class NameIndex {
public:
    static constexpr size_t kDefaultBudgetBytes = size_t(32) << 20;

    class Table {
    public:
        static uint32_t hashOf(const void* name, size_t len);
        void insert(uint32_t hash, uint32_t logical);
        // Drops one slot of this hash and block; false when there is none.
        bool erase(uint32_t hash, uint32_t logical);
        // Calls visit(logical) for every slot of the hash until it returns nonzero; returns that.
        template <typename F> int forEach(uint32_t hash, F&& visit) const
        {
            if (cells.empty())
                return 0;
            const size_t mask = cells.size() - 1;
            for (size_t i = hash & mask;; i = (i + 1) & mask) {
                const Slot& s = cells[i];
                if (s.block == kEmpty)
                    return 0;
                if (s.block != kGone && s.hash == hash)
                    if (int r = visit(s.block - 1))
                        return r;
            }
        }
        size_t size() const { return used; }
        size_t bytes() const { return cells.capacity() * sizeof(Slot); }

    private:
        struct Slot {
            uint32_t hash = 0;
            uint32_t block = 0; // logical block + 1; kEmpty, kGone
        };
        static constexpr uint32_t kEmpty = 0;
        static constexpr uint32_t kGone = 0xFFFFFFFF;
        void grow();
        std::vector<Slot> cells;
        size_t used = 0, gone = 0;
    };

    struct Dir {
        uint32_t stamp[1 + kBlockPointerCount] = {};
        Table names;
        // Per directory block: the largest unused record, and the largest room
        // behind the name of a used one (0 for a hole).
        std::vector<uint32_t> freeRoom, splitRoom;
        // The first blocks that may have room (nothing with room lies before).
        size_t firstFree = 0, firstSplit = 0;
        std::list<uint32_t>::iterator lru;
        // Recomputes both rooms of block `logical` from its bytes.
        void noteBlock(uint64_t logical, const uint8_t* block, uint32_t limit);
        size_t bytes() const;
    };

    // The index of the open directory dirIno, built when missing or stale; null
    // when the directory cannot be indexed (a damaged record, a table larger
    // than the budget): the caller then walks the directory itself. Null with
    // error set (else 0) when the device failed while building it: the caller
    // returns that. A lookup (now false) in a directory not met before is
    // left to a walk that stops at the name: a single lookup (one podtool
    // command) does not pay for a table; the second one builds it.
    Dir* get(Ext2FS* fs, Ext2File& dir, const Ext2Inode& inode, uint32_t dirIno, int& error, bool now = true);
    // After a change of dirIno's records made without keeping its entry current.
    void forget(uint32_t dirIno);
    // After any change of a directory: other volume objects drop what they hold.
    void changed();
    void restamp(Dir& d, const Ext2Inode& inode, uint64_t size);
    // A name put into or taken out of directory dirIno's block `logical`,
    // kept in its table (the budget counts the table's growth; a table that
    // outgrows it alone is dropped, d with it).
    void add(uint32_t dirIno, Dir& d, const char* name, size_t len, uint32_t logical);
    void remove(Dir& d, const char* name, size_t len, uint32_t logical);
    void clear();
    // Changes with every clear(), also one for a change another volume object
    // made: what was learnt of names before another epoch may be stale.
    uint64_t epoch()
    {
        sync();
        return clears;
    }
    // What the tables hold now, and how often one was built (for tests).
    size_t bytesHeld() const { return held; }
    uint64_t builds() const { return built; }
    void setBudget(size_t bytes)
    {
        budget = bytes;
        makeRoom(0, 0);
    }

private:
    void sync();
    // Drops the least recently used tables, never keep's, until wanted more
    // bytes fit the budget.
    void makeRoom(size_t wanted, uint32_t keep);
    static void stampOf(const Ext2Inode& inode, uint64_t size, uint32_t* stamp);
    std::unordered_map<uint32_t, Dir> dirs;
    // Directories looked up once, with the stamp they had then.
    std::unordered_map<uint32_t, std::vector<uint32_t>> sighted;
    std::list<uint32_t> recent; // most recently used first
    size_t held = 0;
    size_t budget = kDefaultBudgetBytes;
    uint64_t built = 0;
    uint64_t seen = 0;
    uint64_t clears = 0;
    static std::atomic<uint64_t> changes;
};

} // namespace Ext2
