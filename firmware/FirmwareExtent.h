#pragma once
// How much of a firmware partition its images occupy, read straight from the
// image directory (no image is loaded): what a repartitioning must keep.
#include <cstdint>

namespace VFS {
class Device;
}

// The end, in bytes from the partition's start, of the last image listed in
// the firmware partition's image directory (0 when the directory lists none).
// 0 on success; -ENOENT when the partition holds no image directory of a
// known layout; another -errno when it cannot be read.
int firmwareImagesEnd(VFS::Device* firmware, uint64_t* end);
