#pragma once
// How podtool reaches the iPod: finding and opening its disk, the iPod record
// the actions read, and the partition or filesystem image a command works on.
#include "tools/podtool/Podtool.h"

class LocalRawDevice;
class PartitionDevice;

namespace PodAccess {

// The iPod's whole disk: the -i override, or the disk findIPod finds; never another
// host disk. Returns null (after printing why) when there is none or it cannot be opened.
// The device stays registered with the caches; the exit flush writes and closes it.
LocalRawDevice* openPodDisk(bool writable);

// Opens the target as a partition device (owned by the caller; the disk under it
// is left to the exit flush). Null after printing why.
PartitionDevice* openTarget(const Podtool::Target& target, bool writable);

// Fills the iPod record for a command. With detect, the detection runs first
// (it learns the generation and opens iPodDevice); otherwise the disk is only
// opened. False after printing why.
bool openPodRecord(bool detect, bool writable = true);

// The iPod's disk number without opening it (the -i override counts as 0).
// -1 after printing why when there is none.
int podDiskNumber();

// Builds the partition devices from the MBR on iPodDevice and, with mount,
// the two filesystems. False after printing why.
bool setUpPod(bool mount);

} // namespace PodAccess
