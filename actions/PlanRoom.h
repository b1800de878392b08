#pragma once
// Whether the partition a plan takes the Linux partition from can give it up,
// known before anything is written: the firmware partition keeps its images
// (and never less than the fixed minimum), the music partition at most half.
#include <cstdint>

class DOSPartitionTable;
namespace VFS {
class Device;
}

// Sectors the firmware partition on disk (entry 1 of table) must keep; 0 or -errno.
int firmwareSectorsNeeded(VFS::Device* disk, DOSPartitionTable* table, uint32_t* needs);

struct PlanRoom {
    int error = 0;             // -errno when the firmware images could not be measured
    bool room = false;         // the partition can give up at least the smallest Linux partition
    uint32_t linuxSectors = 0; // the planned size, made smaller where only that fits
    uint32_t smallestSectors = 0;
    uint32_t firmwareNeeds = 0; // shrinking the firmware partition: what it keeps
};

// shrinkFrom 1 (firmware) or 2 (music), planned as linuxSectors.
PlanRoom planRoom(VFS::Device* disk, DOSPartitionTable* table, int shrinkFrom, uint32_t linuxSectors);
