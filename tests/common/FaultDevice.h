#pragma once
// The one in-memory, fault-injecting device of the tests.
//
// FaultDevice is a VFS::BlockDevice over a FaultStore, which holds its blocks
// in memory (zero-filled) or passes them to another VFS::Device (not owned).
// The store
//   - logs every block call in `calls` (op 'r'/'w', block, result) and counts
//     them in `reads` and `writes` (failed ones included);
//   - fails the Nth read or write from now on with a chosen negative errno
//     (failReadAt / failWriteAt; sticky: that one and all later ones), or
//     every access to one block (failBlock); clearFaults() ends all of it;
//   - answers blocks beyond its size with -EIO, like a disk.
// FaultDevice also counts its byte transfers (read/write, and readAt/writeAt
// through them) in `transferLog` and can cut the Nth one short: it then moves
// only the first half of the bytes (rounded down) and returns that count.
// Usage:
//   TestSupport::FaultDevice disk(64);          // 64 sectors of memory
//   disk.failWriteAt(2, -ENOSPC);               // the second write from now fails
//   ... run the code under test on &disk ...
//   QCOMPARE(disk.blocksOf('w'), (std::vector<uint64_t>{5, 6}));
// FaultCache is the program's CacheDevice over a FaultDevice (store()).
#include "vfs/BlockCache.h"
#include "vfs/CacheDevice.h"
#include "vfs/VFS.h"

#include <memory>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace TestSupport {

struct BlockCall {
    char op;          // 'r' or 'w'
    uint64_t block;
    int result;       // what the call returned
    bool operator==(const BlockCall& o) const { return op == o.op && block == o.block && result == o.result; }
};

class FaultStore {
public:
    // In memory, zero-filled.
    FaultStore(uint64_t blocks, int blockSize = 512)
        : storeBlockSize(blockSize), storeBlocks(blocks), bytes(size_t(blocks) * size_t(blockSize), 0)
    {
    }
    // Over another byte-addressed device (not owned); block b at byte b * blockSize.
    FaultStore(VFS::Device* backing, uint64_t blocks, int blockSize = 512)
        : storeBlockSize(blockSize), storeBlocks(blocks), backing(backing)
    {
    }
    virtual ~FaultStore() = default;

    // The nth read (or write) from now on, counting from 1, returns error; with
    // sticky, that one and every later one do. 0 switches the fault off.
    void failReadAt(int nth, int error = -EIO, bool sticky = false)
    {
        readFault = Fault{nth > 0 ? reads + nth : 0, error, sticky};
    }
    void failWriteAt(int nth, int error = -EIO, bool sticky = false)
    {
        writeFault = Fault{nth > 0 ? writes + nth : 0, error, sticky};
    }
    // Every access to one block fails (-1: none).
    void failBlock(int64_t block, int error = -EIO)
    {
        badBlock = block;
        badBlockError = error;
    }
    void clearFaults()
    {
        readFault = Fault{};
        writeFault = Fault{};
        badBlock = -1;
    }

    int storeRead(void* buf, uint64_t block)
    {
        ++reads;
        int r = faultFor(readFault, reads, block);
        if (r == 0)
            r = moveBlock(buf, nullptr, block);
        calls.push_back(BlockCall{'r', block, r});
        return r;
    }
    int storeWrite(const void* buf, uint64_t block)
    {
        ++writes;
        int r = faultFor(writeFault, writes, block);
        if (r == 0)
            r = moveBlock(nullptr, buf, block);
        calls.push_back(BlockCall{'w', block, r});
        return r;
    }

    // Contents of the memory store (empty when it passes to a device).
    std::vector<uint8_t>& memory() { return bytes; }
    const uint8_t* blockData(uint64_t block) const { return bytes.data() + size_t(block) * size_t(storeBlockSize); }
    uint64_t storeBlockCount() const { return storeBlocks; }

    std::vector<BlockCall> calls; // every block call, in order
    int reads = 0;                // block reads so far, failed ones included
    int writes = 0;

    // Only the calls of one kind ('r' or 'w'), as block numbers.
    std::vector<uint64_t> blocksOf(char op) const
    {
        std::vector<uint64_t> out;
        for (const BlockCall& c : calls)
            if (c.op == op)
                out.push_back(c.block);
        return out;
    }

private:
    struct Fault {
        int at = 0; // absolute call number, 0 for none
        int error = -EIO;
        bool sticky = false;
    };

    int faultFor(const Fault& f, int count, uint64_t block) const
    {
        if (badBlock >= 0 && block == uint64_t(badBlock))
            return badBlockError;
        if (f.at > 0 && (count == f.at || (f.sticky && count > f.at)))
            return f.error;
        return 0;
    }

    int moveBlock(void* in, const void* out, uint64_t block)
    {
        if (block >= storeBlocks)
            return -EIO; // like a disk asked for a sector it does not have
        if (!backing) {
            uint8_t* at = bytes.data() + size_t(block) * size_t(storeBlockSize);
            if (in)
                memcpy(in, at, size_t(storeBlockSize));
            else if (out)
                memcpy(at, out, size_t(storeBlockSize));
            return 0;
        }
        const VFS::s64 at = VFS::s64(block) * storeBlockSize;
        int r = in ? backing->readAt(in, storeBlockSize, at) : backing->writeAt(out, storeBlockSize, at);
        if (r < 0)
            return r;
        return r == storeBlockSize ? 0 : -EIO;
    }

    int storeBlockSize;
    uint64_t storeBlocks;
    VFS::Device* backing = nullptr;
    std::vector<uint8_t> bytes;
    Fault readFault;
    Fault writeFault;
    int64_t badBlock = -1;
    int badBlockError = -EIO;
};

// A block device straight over the store.
class FaultDevice : public VFS::BlockDevice, public FaultStore {
public:
    explicit FaultDevice(uint64_t blocks, int blockSize = 512) : FaultStore(blocks, blockSize) { init(blocks, blockSize); }
    FaultDevice(VFS::Device* backing, uint64_t blocks, int blockSize = 512)
        : FaultStore(backing, blocks, blockSize)
    {
        init(blocks, blockSize);
    }
    int readblock(void* buf, VFS::u64 block) override { return storeRead(buf, block); }
    int writeblock(const void* buf, VFS::u64 block) override { return storeWrite(buf, block); }
    int read(void* buf, int n) override
    {
        transferLog.push_back('r');
        return VFS::BlockDevice::read(buf, cut(n));
    }
    int write(const void* buf, int n) override
    {
        transferLog.push_back('w');
        return VFS::BlockDevice::write(buf, cut(n));
    }
    // The nth transfer from now on (counting from 1) moves only half its bytes; 0: none.
    void shortTransferAt(int nth) { shortAt = nth > 0 ? int(transferLog.size()) + nth : 0; }
    // Every transfer so far, in order: 'r' or 'w'.
    std::vector<char> transferLog;
    // The size the device claims (the store keeps its own).
    void setDeviceBlocks(uint64_t blocks) { blockCount = blocks; }

private:
    int cut(int n) const { return int(transferLog.size()) == shortAt && n > 0 ? n / 2 : n; }
    int shortAt = 0;
    void init(uint64_t blocks, int blockSize)
    {
        setBlockSize(blockSize);
        blockCount = blocks;
    }
};

// A write-back cache (the program's CacheDevice) over a FaultDevice: the store
// sees exactly the cache's rawread/rawwrite calls.
class FaultCache : public CacheDevice {
public:
    FaultCache(uint64_t blocks, int cacheEntries, CachePolicy policy = CachePolicy())
        : CacheDevice(std::make_unique<FaultDevice>(blocks), cacheEntries, policy)
    {
    }
    FaultCache(VFS::Device* backing, uint64_t blocks, int cacheEntries, CachePolicy policy = CachePolicy())
        : CacheDevice(std::make_unique<FaultDevice>(backing, blocks), cacheEntries, policy)
    {
    }
    FaultDevice& store() { return *static_cast<FaultDevice*>(lower()); }
};

} // namespace TestSupport
