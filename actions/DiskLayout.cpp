/*
 * Answers questions about a partition table's geometry: the disk's size in sectors, where the
 * table ends, and which entries run past the disk or into each other. Entries are numbered from 1
 * in the results, which leaves 0 free for a special meaning. Sums are made in 64 bits, as an
 * offset of 4000000000 plus a length of 500000000 would not fit in 32.
 */
#include "actions/DiskLayout.h"

#include "vfs/Partition.h"

#include <cerrno>
#include <cstdio>

// Returns 0 for a null device, a failed seek or an empty one; a partial last sector is dropped.
uint64_t deviceSectors(VFS::Device* device)
{
    const VFS::s64 bytes = device ? device->lseek(0, SEEK_END) : -1;
    return bytes > 0 ? uint64_t(bytes) / kSectorSize : 0;
}

bool entryInUse(Partition* entry)
{
    // An entry of type Empty that still has a length counts as in use.
    return entry && !(entry->type() == PartitionType::Empty && entry->length() == 0);
}

uint64_t tableEnd(PartitionTable* table)
{
    uint64_t end = 0;
    for (int i = 0; i < kMbrEntryCount; ++i) {
        Partition* p = table->partition(i);
        if (entryInUse(p) && uint64_t(p->offset()) + p->length() > end)
            end = uint64_t(p->offset()) + p->length();
    }
    return end;
}

int entryBeyondDisk(PartitionTable* table, uint64_t diskSectors)
{
    for (int i = 0; i < kMbrEntryCount; ++i) {
        Partition* p = table->partition(i);
        // An entry ending exactly at diskSectors still fits.
        if (entryInUse(p) && uint64_t(p->offset()) + p->length() > diskSectors)
            return i + 1;
    }
    return 0;
}

bool overlappingEntries(PartitionTable* table, int* first, int* second)
{
    for (int i = 0; i < kMbrEntryCount; ++i) {
        Partition* a = table->partition(i);
        if (!entryInUse(a) || a->length() == 0)
            continue;
        // Sector 0 holds the table itself, so an entry starting there is a clash, reported with 0
        // as the second number.
        if (a->offset() == 0) {
            *first = i + 1;
            *second = 0;
            return true;
        }
        for (int j = i + 1; j < kMbrEntryCount; ++j) {
            Partition* b = table->partition(j);
            if (!entryInUse(b) || b->length() == 0)
                continue;
            const uint64_t aEnd = uint64_t(a->offset()) + a->length();
            const uint64_t bEnd = uint64_t(b->offset()) + b->length();
            // Ends are exclusive: with one entry covering 63 to 163, another starting at 163 is
            // fine and one starting at 162 overlaps.
            if (a->offset() < bEnd && b->offset() < aEnd) {
                *first = i + 1;
                *second = j + 1;
                return true;
            }
        }
    }
    return false;
}
