#pragma once
// How big the new Linux partition is by default, and which partition gives up
// the space (a session's shrinkPartition and linuxPartitionSize hold the choice).
#include "state/PodModel.h"

#include <cstdint>

// Default Linux size when the firmware partition of F sectors is shrunk.
uint32_t firmwareAreaPlan(uint32_t firmwareSectors);
// Default Linux size when the music partition of M sectors is shrunk.
uint32_t musicAreaPlan(uint32_t musicSectors);
// Video and nano take the space from the music partition.
inline int shrinkPartitionFor(int generation)
{
    return isVideoOrNano(generation) ? 2 : 1;
}
