#pragma once
// Checks of a partition table against the disk it describes. Used before
// anything is written.
#include <cstdint>

class Partition;
class PartitionTable;

namespace VFS {
class Device;
}

// Size of the device in sectors; 0 when it cannot tell.
uint64_t deviceSectors(VFS::Device* device);

// An entry that describes space (not an empty type with length 0).
bool entryInUse(Partition* entry);
// The sector after the end of the last entry in use (0 for none).
uint64_t tableEnd(PartitionTable* table);
// 1-based number of the first entry in use that ends past diskSectors, or 0.
int entryBeyondDisk(PartitionTable* table, uint64_t diskSectors);
// 1-based numbers of two entries in use that share a sector, or that cover
// sector 0 (the MBR itself: the second number is then 0). False when none.
bool overlappingEntries(PartitionTable* table, int* first, int* second);
