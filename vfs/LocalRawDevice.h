#pragma once
// A host disk (by number) or an image file / block device (iPodOverride), in
// 512-byte sectors, behind a BlockCache and an optional copy-on-write overlay.
#include "BlockCache.h"
#include "LocalFile.h"
#include "VFS.h"
#include <string>

// Disk number N is the whole-disk device /dev/sd + ('a' + N).
std::string diskDevicePath(int disk);

class LocalRawDevice : public VFS::BlockDevice, public BlockCache {
public:
    LocalRawDevice(int disk, bool writable);
    ~LocalRawDevice() override;

    int readblock(void* buf, VFS::u64 sector) override;
    int writeblock(const void* buf, VFS::u64 sector) override;
    int rawread(void* buf, VFS::u64 sector) override;
    int rawwrite(const void* buf, VFS::u64 sector) override;

    // 1 when the device opened, else the negative error of the failed open.
    int status = 0;
    // fsync of the device (and overlay); 0 or -errno.
    int sync();
    bool overlayActive() const;
    const std::string& path() const { return devicePath; }

private:
    LocalFile* deviceFile = nullptr;
    LocalFile* overlayFile = nullptr; // == deviceFile when no overlay is active
    bool overlayRefused = false;      // asked for but unusable: writes fail with -EROFS
    VFS::u64 overlayDataStart = 0;
    std::string devicePath;
    bool writable;
};
