#pragma once
// On-disk layout of the iPod's firmware partition: the header, the image
// directory and the 40-byte directory entry shared by top-level and
// sub-image entries. All integers are little-endian.
#include "vfs/Endian.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace FirmwareLayout {

using VFS::Le16;
using VFS::Le32;

constexpr int kBannerSize = 256;
constexpr uint32_t kMagic = 0x5B68695D; // bytes 5D 69 68 5B
constexpr uint32_t kDirectoryPointer = 0x00004000;
constexpr uint16_t kHeaderWord = 0x010C; // the low half of the version word

// The start of the partition. The reader looks only at layoutVersion.
struct PartitionHeader {
    char banner[kBannerSize]; // offset 0x000, ASCII, zero-terminated
    Le32 magic;               // offset 0x100
    Le32 directoryPointer;    // offset 0x104
    Le16 headerWord;          // offset 0x108, kHeaderWord
    Le16 layoutVersion;       // offset 0x10A, 2 or 3
};
static_assert(sizeof(PartitionHeader) == 268, "firmware partition header");
static_assert(offsetof(PartitionHeader, magic) == 256, "magic");
static_assert(offsetof(PartitionHeader, layoutVersion) == 266, "layout version");

// One directory entry, top-level or sub-image.
struct DirectoryEntry {
    Le32 type;          // offset 0,  the bytes "!ATA"
    uint8_t id[4];      // offset 4,  the four-character id, byte-reversed
    uint8_t flags[4];   // offset 8,  carried over; flags[3] is the master flag
    Le32 devOffset;     // offset 12, data position (top-level v3: 512 less)
    Le32 len;           // offset 16
    Le32 addr;          // offset 20, load address
    Le32 entryOffset;   // offset 24, execution starts at addr + entryOffset
    Le32 chksum;        // offset 28, byte sum of the data
    Le32 vers;          // offset 32
    Le32 loadAddr;      // offset 36
};
static_assert(sizeof(DirectoryEntry) == 40, "firmware directory entry");
static_assert(offsetof(DirectoryEntry, devOffset) == 12, "devOffset");
static_assert(offsetof(DirectoryEntry, loadAddr) == 36, "loadAddr");

constexpr int kEntrySize = int(sizeof(DirectoryEntry));
constexpr int kMasterFlagByte = 3; // index into flags

// Image directory.
constexpr int kDirectoryOffset = 0x4200;
constexpr int kMaxEntries = 10;
constexpr int kDataStartV2 = 0x4400;
constexpr int kDataStartV3 = 0x4600;
// Top-level entries of a version-3 partition store the data position less this.
constexpr uint32_t kV3OffsetCorrection = 512;

// Alignment of every image and sub-image.
constexpr uint32_t kAlign = 512;

// The header probe tries bases 0, 512, ... up to this one (a backup file starts
// with the MBR sector, which puts the partition at 512).
constexpr int kProbeStep = 512;
constexpr int kLastProbeBase = 0x20000;

// Master images: the sub-image directory sits this far into the loader stub.
constexpr int kSubDirectoryOffset = 256;
constexpr int kMaxSubImages = 5;

constexpr uint32_t kTypeATA = 0x41544121; // the bytes "!ATA"
constexpr uint32_t kRawLoadAddr = 0xFFFFFFFF;
constexpr uint32_t kAddrGeneration3 = 0x28000000; // generation 3 and below
constexpr uint32_t kAddrGeneration4 = 0x10000000; // generation 4 and above

// Layout version by iPod generation.
inline int layoutVersionFor(int generation) { return generation >= 4 ? 3 : 2; }
inline int dataStartFor(int layoutVersion) { return layoutVersion == 3 ? kDataStartV3 : kDataStartV2; }

inline uint64_t alignUp(uint64_t v) { return (v + kAlign - 1) / kAlign * kAlign; }

} // namespace FirmwareLayout

// One directory entry in host form: the id in natural order, devOffset as
// stored (the caller applies base and version-3 corrections).
struct FirmwareHeader {
    uint32_t type = FirmwareLayout::kTypeATA;
    char id[5] = {0, 0, 0, 0, 0}; // natural order, zero-terminated
    uint8_t flags[4] = {0, 0, 0, 0};
    uint32_t devOffset = 0;
    uint32_t len = 0;
    uint32_t addr = 0;
    uint32_t entryOffset = 0;
    uint32_t chksum = 0;
    uint32_t vers = 0;
    uint32_t loadAddr = 0;

    bool master() const { return flags[FirmwareLayout::kMasterFlagByte] != 0; }
    void setMaster(bool on) { flags[FirmwareLayout::kMasterFlagByte] = on ? 1 : 0; }

    static FirmwareHeader decode(const FirmwareLayout::DirectoryEntry& e)
    {
        FirmwareHeader h;
        h.type = e.type.get();
        for (int i = 0; i < 4; ++i)
            h.id[i] = char(e.id[3 - i]); // stored byte-reversed
        h.id[4] = 0;
        std::memcpy(h.flags, e.flags, 4);
        h.devOffset = e.devOffset.get();
        h.len = e.len.get();
        h.addr = e.addr.get();
        h.entryOffset = e.entryOffset.get();
        h.chksum = e.chksum.get();
        h.vers = e.vers.get();
        h.loadAddr = e.loadAddr.get();
        return h;
    }

    FirmwareLayout::DirectoryEntry encode(uint32_t storedDevOffset) const
    {
        FirmwareLayout::DirectoryEntry e;
        e.type.set(type);
        for (int i = 0; i < 4; ++i)
            e.id[3 - i] = uint8_t(id[i]);
        std::memcpy(e.flags, flags, 4);
        e.devOffset.set(storedDevOffset);
        e.len.set(len);
        e.addr.set(addr);
        e.entryOffset.set(entryOffset);
        e.chksum.set(chksum);
        e.vers.set(vers);
        e.loadAddr.set(loadAddr);
        return e;
    }
};
