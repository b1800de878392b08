#pragma once
// A write-back block cache in front of any block device.
#include "vfs/BlockCache.h"
#include "vfs/VFS.h"

#include <memory>

class CacheDevice : public VFS::BlockDevice, public BlockCache {
public:
    // Takes lower over; entries sectors of 512 bytes.
    CacheDevice(std::unique_ptr<VFS::BlockDevice> lower, int entries, CachePolicy policy = CachePolicy());
    // Writes back what it can; callers that must know whether that worked call
    // sync() first.
    ~CacheDevice() override;

    VFS::BlockDevice* lower() const { return below.get(); }
    int openStatus() const override { return below->openStatus(); }

    int readblock(void* buf, VFS::u64 sector) override;
    int writeblock(const void* buf, VFS::u64 sector) override;
    int rawread(void* buf, VFS::u64 sector) override;
    int rawwrite(const void* buf, VFS::u64 sector) override;
    int rawwrites(const void* buf, VFS::u64 first, int count, int& written) override;
    int rawreads(void* buf, VFS::u64 first, int count) override;
    // Runs of at least kThroughSectors pass the entries by (a whole-disk copy
    // or file data would only fill and evict them); shorter ones go through
    // them. Only streaming callers use runs; everything else goes sector by
    // sector through the entries.
    static constexpr int kThroughSectors = 8;
    int readblocks(void* buf, VFS::u64 first, int count) override;
    int writeblocks(const void* buf, VFS::u64 first, int count, int& written) override;
    // Every dirty entry that can be written is written back, then the device
    // below is synced; 0 or the first error.
    int sync() override;
    int writeRefusal() const override { return below->writeRefusal(); }

private:
    std::unique_ptr<VFS::BlockDevice> below;
};
