#pragma once
// What else on this host uses a disk: filesystems mounted from it and block
// devices stacked on it (device-mapper, md), found through the kernel's
// mount table and sysfs. The host's driver keeps its own copy of a mounted
// filesystem's tables and writes them back over ours, so nothing may be
// written to a disk while any of it is in use.
//
// A block device is looked at through its own partitions; an image file (or
// a loop device, through its backing file) through every loop device over
// that file whose range overlaps the disk's partitions, as a desktop mounts
// the partition of an image through a loop device with an offset.
#include "vfs/Partition.h"

#include <string>
#include <vector>

struct DiskUse {
    int partition = 0;      // entry of the disk's table it lies on, 0 when none or the whole disk
    std::string device;     // the block device in use: "/dev/sdb3", "/dev/loop4"
    std::string mountPoint; // where it is mounted, empty when it is held instead
    std::string holder;     // the device stacked on it ("dm-0"), empty when mounted
};

class MountedFilesystems {
public:
    // Where the kernel's tables are read; tests point these at a tree of their own.
    struct Sources {
        std::string mountinfo = "/proc/self/mountinfo";
        std::string sys = "/sys";
        std::string dev = "/dev";
    };
    MountedFilesystems() = default;
    explicit MountedFilesystems(Sources sources) : src(std::move(sources)) {}

    // Every use of the disk at path. A use that lies on none of stretches is
    // left out for image files (another part of the same file); for a block
    // device every mounted partition counts. Without stretches the whole disk
    // counts. Nothing is found for a path that is neither a block device nor a
    // regular file.
    std::vector<DiskUse> find(const std::string& path, const std::vector<DiskStretch>& stretches) const;

private:
    struct Node;
    std::vector<Node> nodesOfBlock(const std::string& name) const;
    std::vector<Node> loopNodesOver(const std::string& backing, VFS::u64 base, const std::string& except) const;
    void usesOf(const Node& node, std::vector<DiskUse>& out) const;
    std::string nameOfDevice(unsigned major, unsigned minor) const;

    Sources src;
};

// "partition 3 (/dev/loop4) is mounted on /media/ipod" or "... is held by dm-0".
std::string describeDiskUse(const DiskUse& use);
// Every use on a line of its own, then how to end them: "umount MOUNTPOINT"
// for each mount, with podtool's -u where it applies (hintOption non-empty).
std::string describeDiskUses(const std::vector<DiskUse>& uses, const std::string& hintOption);

// Unmounts each mounted use: as root with umount2, otherwise through the
// udisks2 service. 0, or -errno of the first that failed with why in *error.
int unmountDiskUses(const std::vector<DiskUse>& uses, std::string* error);
