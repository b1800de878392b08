#pragma once
// The FAT32 formatter: writes a fresh FAT32 filesystem over a whole device
// with fixed defaults (2 FATs, 32 reserved sectors, root in cluster 2).
#include "vfs/VFS.h"

#include <cstdint>

// 0 on success, 1 on failure (message on stderr). The device stays the caller's.
// Uses process-wide state: never run two at once.
int mkdosfs(VFS::Device* device);

// Where the volume ID (seconds since 1970) comes from; null restores the system
// clock. Lets image builders produce identical bytes on every run.
using MkdosfsClock = uint32_t (*)();
void setMkdosfsClock(MkdosfsClock clock);

// Figures of the layout chosen for a device of the given size in sectors.
struct MkdosfsLayout {
    bool ok = false;           // false: too large or too small
    uint32_t sectorsPerCluster = 0;
    uint32_t heads = 0;
    uint64_t clusters = 0;
    uint32_t sectorsPerFat = 0;
    uint64_t firstDataSector = 0;
};
MkdosfsLayout mkdosfsLayout(uint64_t totalSectors);
