#pragma once
// FAT32 on-disk structures: boot sector (BIOS parameter block), FSInfo sector,
// directory entries and VFAT long-name entries. All fields little-endian;
// read and write them with VFS::le16/le32 and putLe16/putLe32.
#include "vfs/Endian.h"
#include "vfs/VFS.h"

#include <cstdint>

namespace Fat {

// The bytes-per-sector value this system writes; the reader also takes the
// larger logical sectors other formatters write, up to kMaxBytesPerSector.
constexpr uint16_t kBytesPerSector = 512;
constexpr uint16_t kMaxBytesPerSector = 4096;

// Boot sector.
constexpr int kBootJump = 0x00;            // 3 bytes
constexpr int kBootOemName = 0x03;         // 8 bytes
constexpr int kBootBytesPerSector = 0x0B;  // u16
constexpr int kBootSectorsPerCluster = 0x0D; // u8
constexpr int kBootReservedSectors = 0x0E; // u16
constexpr int kBootFatCount = 0x10;        // u8
constexpr int kBootRootEntries = 0x11;     // u16, 0 on FAT32
constexpr int kBootTotalSectors16 = 0x13;  // u16
constexpr int kBootMedia = 0x15;           // u8
constexpr int kBootFatLength16 = 0x16;     // u16, 0 on FAT32
constexpr int kBootSectorsPerTrack = 0x18; // u16
constexpr int kBootHeads = 0x1A;           // u16
constexpr int kBootHiddenSectors = 0x1C;   // u32
constexpr int kBootTotalSectors32 = 0x20;  // u32
constexpr int kBootFatLength32 = 0x24;     // u32
constexpr int kBootExtFlags = 0x28;        // u16
constexpr int kBootFsVersion = 0x2A;       // u16
constexpr int kBootRootCluster = 0x2C;     // u32
constexpr int kBootInfoSector = 0x30;      // u16
constexpr int kBootBackupBootSector = 0x32; // u16
constexpr int kBootReserved = 0x34;        // 12 bytes
constexpr int kBootDriveNumber = 0x40;     // u8
constexpr int kBootReserved1 = 0x41;       // u8
constexpr int kBootExtSignature = 0x42;    // u8
constexpr int kBootVolumeId = 0x43;        // u32
constexpr int kBootVolumeLabel = 0x47;     // 11 bytes
constexpr int kBootFsType = 0x52;          // 8 bytes
constexpr int kBootCode = 0x5A;            // kBootCodeSize bytes
constexpr int kBootCodeSize = 420;
constexpr int kBootSignature = 0x1FE;      // bytes 0x55, 0xAA

constexpr uint8_t kExtBootSignature = 0x29;
constexpr uint8_t kMediaFixedDisk = 0xF8;

// FSInfo sector.
constexpr int kInfoLeadSignature = 0x000;  // u32
constexpr int kInfoStructSignature = 0x1E4; // u32
constexpr int kInfoFreeCount = 0x1E8;      // u32
constexpr int kInfoNextFree = 0x1EC;       // u32
constexpr int kInfoTrailSignature = 0x1FE; // bytes 0x55, 0xAA
constexpr uint32_t kInfoLeadMagic = 0x41615252;   // "RRaA"
constexpr uint32_t kInfoStructMagic = 0x61417272; // "rrAa"

// FAT entries.
constexpr int kFatEntrySize = 4;
constexpr uint32_t kFatEntryMask = 0x0FFFFFFF;
constexpr uint32_t kFatEndOfChain = 0x0FFFFFFF;
constexpr uint32_t kFatEndOfChainMedia = 0x0FFFFFF8; // entry 0 and the root's end marker
constexpr uint32_t kFatMaxClusters = 0x0FFFFFF0;
constexpr uint32_t kFirstCluster = 2;

// Directory entry (32 bytes).
constexpr int kDirEntrySize = 32;
constexpr int kDirName = 0x00;             // 8 bytes, blank padded
constexpr int kDirExtension = 0x08;        // 3 bytes, blank padded
constexpr int kDirNameLength = 11;         // name and extension together
constexpr int kDirAttributes = 0x0B;       // u8
constexpr int kDirCaseFlags = 0x0C;        // u8
constexpr int kDirCreateTimeTenth = 0x0D;  // u8
constexpr int kDirCreateTime = 0x0E;       // u16
constexpr int kDirCreateDate = 0x10;       // u16
constexpr int kDirAccessDate = 0x12;       // u16
constexpr int kDirClusterHigh = 0x14;      // u16
constexpr int kDirWriteTime = 0x16;        // u16
constexpr int kDirWriteDate = 0x18;        // u16
constexpr int kDirClusterLow = 0x1A;       // u16
constexpr int kDirFileSize = 0x1C;         // u32

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kAttrLongName = 0x0F;
// Any of these bits makes an entry something other than a plain file.
constexpr uint8_t kAttrNotPlainMask = 0x1F;

constexpr uint8_t kDirEndMarker = 0x00;
constexpr uint8_t kDirDeletedMarker = 0xE5;

// VFAT long-name entry (32 bytes), stored in front of its short entry, last part first.
constexpr int kLfnOrder = 0x00;            // u8: part number, kLfnLastPart on the first stored
constexpr int kLfnChars1 = 0x01;           // 5 UTF-16 units
constexpr int kLfnAttributes = 0x0B;       // kAttrLongName
constexpr int kLfnType = 0x0C;             // 0
constexpr int kLfnChecksum = 0x0D;         // checksum of the short name
constexpr int kLfnChars2 = 0x0E;           // 6 UTF-16 units
constexpr int kLfnCluster = 0x1A;          // u16, 0
constexpr int kLfnChars3 = 0x1C;           // 2 UTF-16 units
constexpr int kLfnCharsPerEntry = 13;
constexpr uint8_t kLfnLastPart = 0x40;

// The boot-sector fields that locate the FATs, the clusters and the FSInfo sector.
struct BootFields {
    uint16_t bytesPerSector = 0;
    uint8_t sectorsPerCluster = 0;
    uint16_t reservedSectors = 0;
    uint8_t fatCount = 0;
    uint32_t sectorsPerFat = 0;
    uint32_t rootCluster = 0;
    uint16_t infoSector = 0;
    uint32_t totalSectors = 0; // the 16-bit field, or the 32-bit one when that is 0

    // Sector numbers and counts are in the volume's logical sectors of
    // bytesPerSector bytes (512 on the volumes this system writes).
    uint64_t firstDataSector() const { return uint64_t(reservedSectors) + uint64_t(fatCount) * sectorsPerFat; }
    uint64_t firstDataByte() const { return firstDataSector() * bytesPerSector; }
    uint64_t fatByte() const { return uint64_t(reservedSectors) * bytesPerSector; }
    uint32_t clusterBytes() const { return uint32_t(sectorsPerCluster) * bytesPerSector; }
};

inline BootFields readBootFields(const uint8_t* boot)
{
    BootFields f;
    f.bytesPerSector = VFS::le16(boot + kBootBytesPerSector);
    f.sectorsPerCluster = boot[kBootSectorsPerCluster];
    f.reservedSectors = VFS::le16(boot + kBootReservedSectors);
    f.fatCount = boot[kBootFatCount];
    f.sectorsPerFat = VFS::le32(boot + kBootFatLength32);
    f.rootCluster = VFS::le32(boot + kBootRootCluster);
    f.infoSector = VFS::le16(boot + kBootInfoSector);
    f.totalSectors = VFS::le16(boot + kBootTotalSectors16);
    if (f.totalSectors == 0)
        f.totalSectors = VFS::le32(boot + kBootTotalSectors32);
    return f;
}

// Checksum of an 11-byte short name, carried by each of its long-name entries.
inline uint8_t shortNameChecksum(const uint8_t* name11)
{
    uint8_t sum = 0;
    for (int i = 0; i < kDirNameLength; ++i)
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

} // namespace Fat
