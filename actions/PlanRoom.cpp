/*
 * Works out how many sectors the chosen partition can give to Linux and fits the wished size
 * between a fixed smallest and that most. The firmware images are measured only when the firmware
 * partition is the one to shrink.
 */
#include "actions/PlanRoom.h"

#include "firmware/FirmwareExtent.h"
#include "state/PodModel.h"
#include "vfs/Partition.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr uint32_t kSectorsPerMb = 2048;
constexpr uint32_t kSmallestFromFirmware = 16 * kSectorsPerMb;
constexpr uint32_t kSmallestFromMusic = 24 * kSectorsPerMb;

} // namespace

int firmwareSectorsNeeded(VFS::Device* disk, DOSPartitionTable* table, uint32_t* needs)
{
    Partition* entry = table ? table->partition(0) : nullptr;
    if (!disk || !entry)
        return -EINVAL;
    PartitionDevice firmware(disk, entry->offset(), entry->length());
    uint64_t imagesEnd = 0;
    if (int r = firmwareImagesEnd(&firmware, &imagesEnd); r < 0)
        return r;
    const uint64_t imageSectors = (imagesEnd + kSectorSize - 1) / kSectorSize;
    *needs = uint32_t(std::max<uint64_t>(imageSectors, kFirmwareKeeps));
    return 0;
}

PlanRoom planRoom(VFS::Device* disk, DOSPartitionTable* table, int shrinkFrom, uint32_t linuxSectors)
{
    PlanRoom plan;
    Partition* entry = table ? table->partition(shrinkFrom == 2 ? 1 : 0) : nullptr;
    const uint32_t length = entry ? entry->length() : 0;
    uint32_t most = 0;
    if (shrinkFrom == 2) {
        plan.smallestSectors = kSmallestFromMusic;
        most = length / 2;
    } else {
        plan.smallestSectors = kSmallestFromFirmware;
        if (int r = firmwareSectorsNeeded(disk, table, &plan.firmwareNeeds); r < 0) {
            plan.error = r;
            return plan;
        }
        // Unsigned subtraction would wrap to a huge room if the partition were shorter than what
        // it must keep.
        most = length > plan.firmwareNeeds ? length - plan.firmwareNeeds : 0;
    }
    plan.room = most >= plan.smallestSectors;
    // std::clamp needs a lower bound no higher than the upper, which room guarantees. With most at
    // 40960, a wish of 81920 becomes 40960.
    plan.linuxSectors = plan.room ? std::clamp(linuxSectors, plan.smallestSectors, most) : 0;
    return plan;
}
