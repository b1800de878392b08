#pragma once
// An open ext2 directory (read-only file plus a read offset) and the walk over
// the records of a directory that every name operation shares.
#include "fs/ext2/Ext2FS.h"

#include <atomic>
#include <functional>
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

// The names of the directories met during a run, kept in memory so that a
// lookup or an insertion does not read the whole directory for every name.
// An entry is trusted only while the directory inode still has the size and
// block pointers it had when the entry was built, while no other volume object
// of this process has changed a directory since, and until the next mount.
class NameIndex {
public:
    struct Slot {
        uint32_t ino = 0;
        uint32_t logical = 0; // the directory block holding the record
    };
    struct Dir {
        uint32_t stamp[1 + kBlockPointerCount] = {};
        std::unordered_map<std::string, Slot> names;
        // Per directory block: the largest unused record, and the largest room
        // behind the name of a used one (0 for a hole).
        std::vector<uint32_t> freeRoom, splitRoom;
        // Recomputes both rooms of block `logical` from its bytes.
        void noteBlock(uint64_t logical, const uint8_t* block, uint32_t limit);
    };

    // The index of the open directory dirIno, built when missing or stale; null
    // when the directory cannot be indexed (a damaged record, too many names):
    // the caller then walks the directory itself. Null with error set (else
    // 0) when the device failed while building it: the caller returns that.
    Dir* get(Ext2FS* fs, Ext2File& dir, const Ext2Inode& inode, uint32_t dirIno, int& error);
    // After a change of dirIno's records made without keeping its entry current.
    void forget(uint32_t dirIno);
    // After any change of a directory: other volume objects drop what they hold.
    void changed();
    void restamp(Dir& d, const Ext2Inode& inode, uint64_t size);
    void clear();

private:
    void sync();
    static void stampOf(const Ext2Inode& inode, uint64_t size, uint32_t* stamp);
    std::unordered_map<uint32_t, Dir> dirs;
    size_t names = 0; // over all dirs, checked when one is built
    uint64_t seen = 0;
    static std::atomic<uint64_t> changes;
};

} // namespace Ext2
