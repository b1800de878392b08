#pragma once
// An open ext2 directory (read-only file plus a read offset) and the walk over
// the records of a directory that every name operation shares.
#include "fs/ext2/Ext2FS.h"

#include <functional>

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
};

// Checks the record at `offset` of a block whose first `limit` bytes belong to
// the directory. False for a damaged record.
bool parseDirRecord(uint8_t* block, uint32_t offset, uint32_t limit, DirRecord& rec);

// Calls visit for every record of the open directory `dir`, block by block
// (holes skipped). visit returns 0 to go on, anything else stops the walk and
// is returned. A damaged record gives -EIO.
int walkDirectory(Ext2FS* fs, Ext2File& dir, const std::function<int(DirRecord&)>& visit);

// Number of blocks of a directory of `size` bytes that a walk visits.
uint64_t directoryBlocks(const Ext2FS* fs, uint64_t size);

} // namespace Ext2
