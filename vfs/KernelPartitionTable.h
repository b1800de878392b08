#pragma once
// Telling the kernel that a disk's partition table changed, so its partition
// devices (and the desktop's view of the disk) follow the new table without
// the disk being plugged in again.
#include "vfs/MountedFilesystems.h"

#include <string>
#include <vector>

// On the open block device fd: BLKRRPART, and when the kernel refuses that
// because the disk is busy, BLKPG deletes and adds of just the partitions
// that differ between before and after. 0, or -errno of the failure with a
// sentence for a warning line in *why.
int tellKernelAboutTable(int fd, const std::vector<DiskStretch>& before, const std::vector<DiskStretch>& after,
                         std::string* why);
