#pragma once
// On-disk layout of the iPod's firmware partition: the header, the image
// directory and the 40-byte directory entry shared by top-level and
// sub-image entries. All integers are little-endian.
#include "vfs/Endian.h"

#include <cstdint>
#include <cstring>

namespace FirmwareLayout {

// Partition header.
constexpr int kBannerSize = 256;
constexpr int kMagicOffset = 256;
constexpr uint32_t kMagic = 0x5B68695D; // bytes 5D 69 68 5B
constexpr int kDirectoryPointerOffset = 260;
constexpr uint32_t kDirectoryPointer = 0x00004000;
constexpr int kVersionWordOffset = 264;
constexpr uint32_t kVersionWordBase = 0x0000010C; // OR (layout version << 16)
constexpr int kVersionOffset = 266;               // the 16-bit layout version as read
constexpr int kHeaderSize = 268;

// Image directory.
constexpr int kDirectoryOffset = 0x4200;
constexpr int kEntrySize = 40;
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

// Directory entry fields.
constexpr int kEntryType = 0;
constexpr int kEntryId = 4;
constexpr int kEntryFlags = 8;
constexpr int kEntryMasterFlag = 11; // last byte of the flags word
constexpr int kEntryDevOffset = 12;
constexpr int kEntryLen = 16;
constexpr int kEntryAddr = 20;
constexpr int kEntryEntryOffset = 24;
constexpr int kEntryChksum = 28;
constexpr int kEntryVers = 32;
constexpr int kEntryLoadAddr = 36;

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

    bool master() const { return flags[3] != 0; }
    void setMaster(bool on) { flags[3] = on ? 1 : 0; }

    static FirmwareHeader decode(const uint8_t* e)
    {
        using namespace FirmwareLayout;
        FirmwareHeader h;
        h.type = VFS::le32(e + kEntryType);
        for (int i = 0; i < 4; ++i)
            h.id[i] = char(e[kEntryId + 3 - i]); // stored byte-reversed
        h.id[4] = 0;
        std::memcpy(h.flags, e + kEntryFlags, 4);
        h.devOffset = VFS::le32(e + kEntryDevOffset);
        h.len = VFS::le32(e + kEntryLen);
        h.addr = VFS::le32(e + kEntryAddr);
        h.entryOffset = VFS::le32(e + kEntryEntryOffset);
        h.chksum = VFS::le32(e + kEntryChksum);
        h.vers = VFS::le32(e + kEntryVers);
        h.loadAddr = VFS::le32(e + kEntryLoadAddr);
        return h;
    }

    void encode(uint8_t* e, uint32_t storedDevOffset) const
    {
        using namespace FirmwareLayout;
        VFS::putLe32(e + kEntryType, type);
        for (int i = 0; i < 4; ++i)
            e[kEntryId + 3 - i] = uint8_t(id[i]);
        std::memcpy(e + kEntryFlags, flags, 4);
        VFS::putLe32(e + kEntryDevOffset, storedDevOffset);
        VFS::putLe32(e + kEntryLen, len);
        VFS::putLe32(e + kEntryAddr, addr);
        VFS::putLe32(e + kEntryEntryOffset, entryOffset);
        VFS::putLe32(e + kEntryChksum, chksum);
        VFS::putLe32(e + kEntryVers, vers);
        VFS::putLe32(e + kEntryLoadAddr, loadAddr);
    }
};
