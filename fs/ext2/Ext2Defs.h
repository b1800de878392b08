#pragma once
// The ext2 on-disk format as this driver uses it: byte offsets of the fields
// inside the superblock, a group descriptor and a directory record, and the
// inode as a struct. All fields are little-endian.
#include "fs/FileMode.h"
#include "vfs/Endian.h"
#include "vfs/VFS.h"

#include <cstddef>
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
// A regular file's size has 64 bits (the inode's size and sizeHigh); past
// 2 GiB - 1 the volume must carry the large-file feature, which a
// revision-0 superblock cannot. Directories and the rest keep 32 bits.
constexpr uint64_t kMaxSmallFileSize = 0x7FFFFFFFull;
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

using VFS::Le16;
using VFS::Le32;

constexpr int kDirectPointers = 12;
constexpr int kIndirect1Pointer = 12;
constexpr int kIndirect2Pointer = 13;
constexpr int kIndirect3Pointer = 14;
constexpr int kBlockPointerCount = 15;

// Inode: the first 128 bytes of the volume's inode size on disk.
struct Inode {
    Le16 mode;                      // 0x00
    Le16 uid;                       // 0x02
    Le32 size;                      // 0x04, low 32 bits of the size
    Le32 atime;                     // 0x08
    Le32 ctime;                     // 0x0C
    Le32 mtime;                     // 0x10
    Le32 dtime;                     // 0x14
    Le16 gid;                       // 0x18
    Le16 linksCount;                // 0x1A
    Le32 blocks;                    // 0x1C, 512-byte units
    Le32 flags;                     // 0x20
    Le32 osd1;                      // 0x24
    Le32 block[kBlockPointerCount]; // 0x28, a fast symlink's target instead
    Le32 generation;                // 0x64
    Le32 fileAcl;                   // 0x68, extended-attribute block
    Le32 sizeHigh;                  // 0x6C, high 32 bits of a regular file's size
    Le32 faddr;                     // 0x70
    // The OS-dependent tail in the Linux layout.
    uint8_t frag;                   // 0x74
    uint8_t fragSize;               // 0x75
    Le16 pad1;                      // 0x76
    Le16 uidHigh;                   // 0x78
    Le16 gidHigh;                   // 0x7A
    Le32 reserved2;                 // 0x7C
};
static_assert(sizeof(Inode) == 128, "the revision-0 inode is 128 bytes");
static_assert(offsetof(Inode, block) == 0x28 && offsetof(Inode, fileAcl) == 0x68 && offsetof(Inode, uidHigh) == 0x78,
              "inode layout");

// The unit of the inode's block count.
constexpr int kInodeBlocksUnit = VFS::kSectorSize;

// Extended-attribute block (the inode's fileAcl), shared by reference count.
constexpr uint32_t kXattrMagic = 0xEA020000;
constexpr int kXattrMagicOffset = 0;
constexpr int kXattrRefcountOffset = 4;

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

inline uint16_t modeOfType(int type)
{
    using namespace FileMode;
    switch (type) {
    case kTypeRegular: return uint16_t(kModeRegular);
    case kTypeDirectory: return uint16_t(kModeDirectory);
    case kTypeCharDevice: return uint16_t(kModeCharDevice);
    case kTypeBlockDevice: return uint16_t(kModeBlockDevice);
    case kTypeFifo: return uint16_t(kModeFifo);
    case kTypeSocket: return uint16_t(kModeSocket);
    case kTypeSymlink: return uint16_t(kModeSymlink);
    default: return 0;
    }
}

inline int typeOfMode(uint32_t mode)
{
    using namespace FileMode;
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
