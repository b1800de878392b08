#pragma once
// The ext2 on-disk format as this driver uses it: byte offsets of the fields
// inside the superblock, a group descriptor, an inode and a directory record.
// All fields are little-endian; read them with VFS::le16/le32.
#include <cstdint>

namespace Ext2 {

// Superblock: 1024 bytes at byte 1024 of the volume.
constexpr int kSuperblockOffset = 1024;
constexpr int kSuperblockSize = 1024;
constexpr int kSbInodesCount = 0;
constexpr int kSbBlocksCount = 4;
constexpr int kSbFreeBlocksCount = 12;
constexpr int kSbFreeInodesCount = 16;
constexpr int kSbFirstDataBlock = 20;
constexpr int kSbLogBlockSize = 24;
constexpr int kSbBlocksPerGroup = 32;
constexpr int kSbInodesPerGroup = 40;
constexpr int kSbMagic = 56;            // u16
constexpr int kSbErrors = 60;           // u16
constexpr int kSbRevLevel = 76;
constexpr int kSbFirstIno = 84;         // dynamic revision only
constexpr int kSbInodeSize = 88;        // u16, dynamic revision only
constexpr int kSbFeatureCompat = 92;
constexpr int kSbFeatureIncompat = 96;
constexpr int kSbFeatureRoCompat = 100;

constexpr uint16_t kMagic = 0xEF53;
constexpr uint16_t kErrorsContinue = 1;
constexpr uint16_t kErrorsRemountRo = 2;
constexpr uint16_t kErrorsPanic = 3;
constexpr uint32_t kIncompatFiletype = 0x0002;
constexpr uint32_t kKnownIncompat = kIncompatFiletype;
constexpr uint32_t kRoCompatSparseSuper = 0x0001;
constexpr uint32_t kRoCompatLargeFile = 0x0002;
constexpr uint32_t kKnownRoCompat = kRoCompatSparseSuper | kRoCompatLargeFile;
constexpr uint32_t kGoodOldFirstIno = 11;
constexpr int kGoodOldInodeSize = 128;
constexpr int kMaxLogBlockSize = 6; // 64 KiB blocks

// Group descriptor: 32 bytes each, the table starts in the block after the superblock's.
constexpr int kGroupDescSize = 32;
constexpr int kGdBlockBitmap = 0;
constexpr int kGdInodeBitmap = 4;
constexpr int kGdInodeTable = 8;
constexpr int kGdFreeBlocksCount = 12; // u16
constexpr int kGdFreeInodesCount = 14; // u16
constexpr int kGdUsedDirsCount = 16;   // u16

// Inode: at least 128 bytes, the volume's inode size on disk.
constexpr int kInodeMode = 0;        // u16
constexpr int kInodeUid = 2;         // u16
constexpr int kInodeSize = 4;        // low 32 bits of the size
constexpr int kInodeAtime = 8;
constexpr int kInodeCtime = 12;
constexpr int kInodeMtime = 16;
constexpr int kInodeDtime = 20;
constexpr int kInodeGid = 24;        // u16
constexpr int kInodeLinksCount = 26; // u16
constexpr int kInodeBlocks = 28;     // 512-byte units
constexpr int kInodeFlags = 32;
constexpr int kInodeBlockPointers = 40; // 15 x u32
constexpr int kInodeFileAcl = 104;      // extended-attribute block

// Extended-attribute block (the inode's kInodeFileAcl), shared by reference count.
constexpr uint32_t kXattrMagic = 0xEA020000;
constexpr int kXattrMagicOffset = 0;
constexpr int kXattrRefcountOffset = 4;

constexpr int kDirectPointers = 12;
constexpr int kIndirect1Pointer = 12;
constexpr int kIndirect2Pointer = 13;
constexpr int kIndirect3Pointer = 14;
constexpr int kBlockPointerCount = 15;
constexpr int kFastSymlinkMax = 60; // bytes of the block-pointer area

// A directory that carries a hash index; a driver that does not keep the
// index up to date clears this flag when it changes the directory.
constexpr uint32_t kIndexFlag = 0x1000;

constexpr uint16_t kMaxLinks = 65000;
constexpr uint32_t kRootIno = 2;

// Directory record: inode, record length, name length, file type, name.
constexpr int kDirInode = 0;
constexpr int kDirRecLen = 4;    // u16
constexpr int kDirNameLen = 6;   // u8
constexpr int kDirFileType = 7;  // u8 (with the filetype feature)
constexpr int kDirName = 8;
constexpr int kDirHeaderSize = 8;
constexpr int kMaxNameLen = 255;

// Bytes a record with a name of this length needs.
constexpr int recordSize(int nameLen) { return (nameLen + 11) & ~3; }

// Directory-record file types; createInode takes the same numbers.
enum FileType {
    kTypeUnknown = 0,
    kTypeRegular = 1,
    kTypeDirectory = 2,
    kTypeCharDevice = 3,
    kTypeBlockDevice = 4,
    kTypeFifo = 5,
    kTypeSocket = 6,
    kTypeSymlink = 7,
};

// Mode bits of the file types.
constexpr uint16_t kModeTypeMask = 0xF000;
constexpr uint16_t kModeFifo = 0x1000;
constexpr uint16_t kModeCharDevice = 0x2000;
constexpr uint16_t kModeDirectory = 0x4000;
constexpr uint16_t kModeBlockDevice = 0x6000;
constexpr uint16_t kModeRegular = 0x8000;
constexpr uint16_t kModeSymlink = 0xA000;
constexpr uint16_t kModeSocket = 0xC000;

inline uint16_t modeOfType(int type)
{
    switch (type) {
    case kTypeRegular: return kModeRegular;
    case kTypeDirectory: return kModeDirectory;
    case kTypeCharDevice: return kModeCharDevice;
    case kTypeBlockDevice: return kModeBlockDevice;
    case kTypeFifo: return kModeFifo;
    case kTypeSocket: return kModeSocket;
    case kTypeSymlink: return kModeSymlink;
    default: return 0;
    }
}

inline int typeOfMode(uint32_t mode)
{
    switch (mode & kModeTypeMask) {
    case kModeRegular: return kTypeRegular;
    case kModeDirectory: return kTypeDirectory;
    case kModeCharDevice: return kTypeCharDevice;
    case kModeBlockDevice: return kTypeBlockDevice;
    case kModeFifo: return kTypeFifo;
    case kModeSocket: return kTypeSocket;
    case kModeSymlink: return kTypeSymlink;
    default: return kTypeUnknown;
    }
}

} // namespace Ext2
