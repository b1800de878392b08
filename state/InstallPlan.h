#pragma once
// Where the new Linux partition comes from and how big it is. Written by the
// iPod location page (defaults) and the partitioning page, read by the install page.
#include "state/PodModel.h"

#include <cstdint>

// 1-based entry that gives up space: 1 the firmware partition, 2 the music
// partition; 0 outside the install paths.
extern int shrinkPartition;
// Size of the new Linux partition in 512-byte sectors.
extern uint32_t linuxPartitionSize;


// Default Linux size when the firmware partition of F sectors is shrunk.
uint32_t firmwareAreaPlan(uint32_t firmwareSectors);
// Default Linux size when the music partition of M sectors is shrunk.
uint32_t musicAreaPlan(uint32_t musicSectors);
// Video and nano take the space from the music partition.
inline int shrinkPartitionFor(int generation)
{
    return isVideoOrNano(generation) ? 2 : 1;
}
