#pragma once
// File types of the POSIX mode encoding (shared by ext2 inodes and tar headers)
// beyond the directory, regular file and symbolic link that vfs/VFS.h names.
#include "vfs/VFS.h"

namespace FileMode {

using VFS::kModeDirectory;
using VFS::kModeRegular;
using VFS::kModeSymlink;
using VFS::kModeTypeMask;
constexpr VFS::u32 kModeFifo = 0x1000;
constexpr VFS::u32 kModeCharDevice = 0x2000;
constexpr VFS::u32 kModeBlockDevice = 0x6000;
constexpr VFS::u32 kModeSocket = 0xC000;
constexpr VFS::u32 kModePermissionMask = 0xFFF;

} // namespace FileMode
