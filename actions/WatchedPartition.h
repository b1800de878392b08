#pragma once
// A partition window that remembers the first failed transfer. Formatters
// pass over some I/O errors (clearing old signatures, probing); a format
// during which the disk failed must still not pass for a fresh filesystem.
#include "vfs/Partition.h"

#include <atomic>

class WatchedPartition : public PartitionDevice {
public:
    // firstError (0 or -errno) outlives the window: the ext2 formatter
    // deletes the device it was given.
    WatchedPartition(VFS::Device* parent, VFS::u64 start, VFS::u64 sectors, std::atomic<int>* firstError)
        : PartitionDevice(parent, start, sectors), firstError(firstError)
    {
    }
    int readblock(void* buf, VFS::u64 block) override { return note(PartitionDevice::readblock(buf, block)); }
    int writeblock(const void* buf, VFS::u64 block) override
    {
        return note(PartitionDevice::writeblock(buf, block));
    }
    int readblocks(void* buf, VFS::u64 first, int count) override
    {
        return note(PartitionDevice::readblocks(buf, first, count));
    }
    int writeblocks(const void* buf, VFS::u64 first, int count, int& written) override
    {
        return note(PartitionDevice::writeblocks(buf, first, count, written));
    }

private:
    int note(int result)
    {
        int none = 0;
        if (result < 0)
            firstError->compare_exchange_strong(none, result);
        return result;
    }

    std::atomic<int>* firstError;
};
