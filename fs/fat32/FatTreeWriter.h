#pragma once
// Writes a small tree of directories and files onto a FAT32 volume that mkdosfs
// has just made (root directory empty, every cluster after it free): how test
// images get their iPod_Control tree. The driver the installer mounts stays
// read-only; this writer never reads or changes an existing tree.
#include "vfs/VFS.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Fat {

struct TreeNode {
    std::string longName;  // stored as VFAT long-name entries before the short entry
    std::string shortName; // 11 bytes, blank padded (see shortName())
    uint8_t attributes = 0;
    std::string data;               // files only
    std::vector<TreeNode> children; // directories only
};

// An 8.3 name as stored: name and extension blank padded to 8 and 3 bytes.
std::string shortName(const char* name, const char* ext = "");

// Every entry's dates and times (FAT encoding), so that the bytes are the same on every run.
struct TreeStamp {
    uint16_t date = 0;
    uint16_t time = 0;
};

// The host's local time now, as FAT stores dates and times.
TreeStamp stampNow();

// Lays the entries out in the root directory, clusters assigned depth first
// from the one after the root, and updates the FSInfo sector. 0, -EINVAL when
// the volume is no FAT32 volume or a directory needs more than one cluster, or
// the device's -errno.
int writeTreeOnFreshVolume(VFS::Device* volume, const std::vector<TreeNode>& rootEntries, TreeStamp stamp);

// What a reformat of an iPod's music volume carries over: its label and
// iPod_Control/Device/SysInfo, by which detection knows the model.
struct VolumeIdentity {
    std::string label; // 11 bytes as the boot sector stores it; empty: none
    bool hasSysInfo = false;
    std::string sysInfo;
};
// Read from the volume on device before it is formatted. A device that is no
// FAT32 volume, or one without a SysInfo, gives what there is and 0; a failed
// read gives its -errno (-EIO for a short one), as the SysInfo would be lost.
int readVolumeIdentity(VFS::Device* volume, VolumeIdentity* identity);
// Puts it onto a volume mkdosfs has just made: the label into both boot
// sectors and as the root's label entry, the SysInfo under
// iPod_Control/Device. 0 or as writeTreeOnFreshVolume.
int writeVolumeIdentity(VFS::Device* volume, const VolumeIdentity& identity, TreeStamp stamp);

// Bytes in use on a FAT32 volume: its allocated clusters times their size,
// counted in the first FAT. -EINVAL for no FAT32 volume, or the device's -errno.
int64_t volumeUsedBytes(VFS::Device* volume);

} // namespace Fat
