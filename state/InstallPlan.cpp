#include "state/InstallPlan.h"

uint32_t firmwareAreaPlan(uint32_t firmwareSectors)
{
    const uint32_t f = firmwareSectors;
    uint32_t size = f < 98304 ? 49152 : f / 2;
    // At least 8 MiB stays with the firmware (compared as signed numbers, so a
    // partition smaller than the 24 MiB plan is covered too).
    if (int64_t(f) - int64_t(size) <= int64_t(kFirmwareKeeps) - 1)
        size = f > kFirmwareKeeps ? f - kFirmwareKeeps : 0; // 0: no room, the partitioning refuses it
    return size;
}

uint32_t musicAreaPlan(uint32_t musicSectors)
{
    return musicSectors > kLargeMusicPartition ? 524288 : 262144;
}
