#pragma once
// A host disk (by number) or an image file / block device (iPodOverride), in
// 512-byte sectors, behind a BlockCache and an optional copy-on-write overlay.
#include "vfs/BlockCache.h"
#include "vfs/LocalFile.h"
#include "vfs/VFS.h"
#include <cstdint>
#include <string>

// Disk number N is the whole-disk device /dev/sd + ('a' + N).
std::string diskDevicePath(int disk);

// Copy-on-write overlay file: a 16-byte header (magic, 4 unused bytes, the
// device size in sectors), a sector bitmap, then the sectors themselves.
constexpr uint32_t kCowMagic = 0x574F4372; // "rCOW" on disk
constexpr int kCowHeaderSize = 16;
constexpr int kCowMagicOffset = 0;
constexpr int kCowSectorsOffset = 8;
constexpr int kCowBitmapOffset = 16;
// Where sector 0's data lives for a device of n sectors. The bitmap is rounded
// up to whole bytes, so for sizes not divisible by 8 it never overlaps sector 0.
inline uint64_t cowDataStart(uint64_t n) { return kCowBitmapOffset + (n + 7) / 8; }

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
    void openOverlay();
    bool writesImpossible() const;

    LocalFile* deviceFile = nullptr;
    LocalFile* overlayFile = nullptr; // == deviceFile when no overlay is active
    bool overlayRefused = false;      // asked for but unusable: writes fail with -EROFS
    VFS::u64 overlayDataStart = 0;
    std::string devicePath;
    bool writable;
};
