#pragma once
// A copy-on-write overlay over any block device: every sector write goes to
// the overlay file, reads come from it where a sector was written, else from
// the device below, which is never written.
#include "vfs/LocalFile.h"
#include "vfs/VFS.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Overlay file: a 16-byte header (magic, 4 unused bytes, the device size in
// sectors), a sector bitmap, then the sectors themselves.
constexpr uint32_t kCowMagic = 0x574F4372; // "rCOW" on disk
constexpr int kCowHeaderSize = 16;
constexpr int kCowMagicOffset = 0;
constexpr int kCowSectorsOffset = 8;
constexpr int kCowBitmapOffset = 16;
// Where sector 0's data lives for a device of n sectors. The bitmap is rounded
// up to whole bytes, so for sizes not divisible by 8 it never overlaps sector 0.
inline uint64_t cowDataStart(uint64_t n) { return kCowBitmapOffset + (n + 7) / 8; }

class OverlayDevice : public VFS::BlockDevice {
public:
    // Opens or creates the overlay file for base (taken over). An overlay that
    // cannot be used is reported on stderr; the device then reads from base
    // and refuses every write with -EROFS, so nothing reaches base by surprise.
    OverlayDevice(std::unique_ptr<VFS::BlockDevice> base, const std::string& cowPath);

    bool active() const { return overlay != nullptr; }
    VFS::BlockDevice* base() const { return below.get(); }
    const std::string& path() const { return cowPath; }
    int openStatus() const override { return below->openStatus(); }

    int readblock(void* buf, VFS::u64 sector) override;
    int writeblock(const void* buf, VFS::u64 sector) override;
    // A run in as few transfers as the overlay allows: one per stretch of
    // sectors from the same side when reading, data then bitmap when writing.
    int readblocks(void* buf, VFS::u64 first, int count) override;
    int writeblocks(const void* buf, VFS::u64 first, int count, int& written) override;
    int sync() override;
    int writeRefusal() const override { return overlay ? 0 : -EROFS; }

private:
    void open();
    // The bitmap bytes that hold the bits of sectors first..first+count-1.
    int bitmapBytes(std::vector<uint8_t>& bits, VFS::u64 first, int count);

    std::unique_ptr<VFS::BlockDevice> below;
    std::unique_ptr<LocalFile> overlay; // null when refused
    std::string cowPath;
    VFS::u64 dataStart = 0;
};
