// The MBR reader and every check made of a partition table: soundness against
// the disk size, the iPod layout, carving a new partition and writing it back.
// Input: 512 bytes of sector 0, then 4 bytes of the disk size in sectors and
// the parameters of one shrinkAndCreate.
#include "tests/fuzz/FuzzSupport.h"
#include "vfs/Endian.h"
#include "vfs/Partition.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < size_t(kSectorSize))
        return 0;
    uint8_t extra[12] = {};
    memcpy(extra, data + kSectorSize, std::min<size_t>(sizeof extra, size - kSectorSize));
    // The store holds 64 sectors; the device claims the size the input gives,
    // so partitions may reach far past what can be read.
    auto disk = Fuzz::diskFrom(data, kSectorSize, 64 * kSectorSize);
    const uint32_t claimed = VFS::le32(extra);
    if (claimed)
        disk->setDeviceBlocks(claimed);

    std::unique_ptr<DOSPartitionTable> table(readPartitionTable(disk.get()));
    if (!table)
        return 0;
    std::string reason;
    const int sound = checkPartitionTable(*table, deviceSectors(disk.get()), &reason);
    checkPartitionTable(*table, kUnknownDiskSize);
    table->checkIPod(data);
    const VFS::u64 end = tableEnd(*table);
    if (sound == 0 && end > deviceSectors(disk.get()))
        abort(); // a sound table ends inside its disk

    for (int n = 1; n <= kMbrEntryCount; ++n) {
        std::unique_ptr<PartitionDevice> p(openPartition(disk.get(), n));
        if (!p)
            continue;
        uint8_t sector[kSectorSize];
        p->readblock(sector, 0);
        p->readblock(sector, p->sectorCount() ? p->sectorCount() - 1 : 0);
        p->readAt(sector, 100, VFS::s64(p->size()) - 50);
    }

    const int from = extra[4] % 6, to = extra[5] % 6, type = extra[6] % 6;
    const uint32_t want = VFS::le32(extra + 8);
    if (shrinkAndCreate(table.get(), from, to, type, want) == 0) {
        // What was carved must still be a sound table, and survive a write and a read.
        if (checkPartitionTable(*table, kUnknownDiskSize) != 0)
            abort();
        auto copy = Fuzz::diskFrom(data, kSectorSize, 4 * kSectorSize);
        if (table->write(copy.get()) != 0)
            abort();
        std::unique_ptr<DOSPartitionTable> again(readPartitionTable(copy.get()));
        if (!again)
            abort();
        for (int i = 0; i < kMbrEntryCount; ++i) {
            Partition* a = table->partition(i);
            Partition* b = again->partition(i);
            if (a->offset() != b->offset() || a->length() != b->length() || a->type() != b->type())
                abort();
        }
    }
    return 0;
}
