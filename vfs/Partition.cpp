/*
 * Reads and edits the partition entries in sector 0 of a disk, and presents one partition as a
 * block device of its own. A table is loaded from the disk, changed in memory through its
 * Partition objects, and reaches the disk again only when write is called. PartitionDevice adds
 * the partition's start to each block number and passes the transfer to the parent device, after
 * checking it against both the partition's length and the parent's size. Table functions report
 * failure as a positive errno, while the block transfers return it negative.
 */
#include "vfs/Partition.h"

#include "state/PodModel.h"
#include "vfs/Endian.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr char kIPodText[] = "Apple iPod";
constexpr uint32_t kFirmwareMaxOffset = 1023;
constexpr uint32_t kFirmwareAreaEnd = 0x20000;

bool hasSignature(const uint8_t* sector)
{
    return sector[kMbrSignatureOffset] == kMbrSignature0 && sector[kMbrSignatureOffset + 1] == kMbrSignature1;
}

// Sector 0 of dev; false on a failed seek, a short read or a missing signature.
bool readSectorZero(VFS::Device* dev, uint8_t* sector)
{
    // A short read counts as failure too, so the signature is never looked for in bytes that were
    // not read.
    if (dev->readAt(sector, kSectorSize, 0) != kSectorSize)
        return false;
    return hasSignature(sector);
}

constexpr VFS::u64 kSectorRange = VFS::u64(1) << 32; // what 32-bit MBR fields can address

} // namespace

// An id outside these three reads as Unknown. Because setType has no id for Unknown, setting a
// type that was read this way leaves the original byte in place.
int DOSPartition::type()
{
    switch (entry[kEntryTypeId]) {
    case kTypeIdEmpty: return PartitionType::Empty;
    case kTypeIdFat32: return PartitionType::FAT32;
    case kTypeIdLinux: return PartitionType::Linux;
    default: return PartitionType::Unknown;
    }
}

uint32_t DOSPartition::offset() { return VFS::le32(entry + kEntryFirstSector); }
uint32_t DOSPartition::length() { return VFS::le32(entry + kEntrySectorCount); }
bool DOSPartition::active() { return entry[kEntryBootIndicator] == kEntryActive; }

void DOSPartition::setType(int type)
{
    switch (type) {
    case PartitionType::Empty: entry[kEntryTypeId] = kTypeIdEmpty; break;
    case PartitionType::FAT32: entry[kEntryTypeId] = kTypeIdFat32; break;
    case PartitionType::Linux: entry[kEntryTypeId] = kTypeIdLinux; break;
    default: break; // no id for it: the entry keeps its own
    }
}

void DOSPartition::setOffset(uint32_t offset) { VFS::putLe32(entry + kEntryFirstSector, offset); }
void DOSPartition::setLength(uint32_t length) { VFS::putLe32(entry + kEntrySectorCount, length); }
void DOSPartition::setActive(bool active) { entry[kEntryBootIndicator] = active ? kEntryActive : 0; }

// The table owns its Partition objects, so a pointer obtained from partition() must not be used
// after the table is gone.
PartitionTable::~PartitionTable()
{
    for (Partition*& p : parts) {
        delete p;
        p = nullptr;
    }
}

// On failure the entries keep their earlier contents and only isValid changes.
void DOSPartitionTable::read(VFS::Device* dev)
{
    uint8_t sector[kSectorSize];
    if (!readSectorZero(dev, sector)) {
        isValid = false;
        return;
    }
    memcpy(entries, sector + kMbrEntriesOffset, sizeof entries);
    for (int i = 0; i < kMbrEntryCount; ++i) {
        // The objects work on the bytes in entries, so a second read refreshes them through the
        // memcpy above and pointers handed out earlier stay usable.
        if (!parts[i])
            parts[i] = new DOSPartition(entries + i * kMbrEntrySize);
    }
    isValid = true;
}

// Sector 0 is read first and only the entries are replaced in it, so the boot code and the
// signature around them stay as the disk has them.
int DOSPartitionTable::write(VFS::Device* dev)
{
    uint8_t sector[kSectorSize];
    int r = dev->readAt(sector, kSectorSize, 0);
    if (r < 0)
        return -r;
    if (r != kSectorSize)
        return EIO; // a short sector must not be written back half made up
    memcpy(sector + kMbrEntriesOffset, entries, sizeof entries);
    r = dev->writeAt(sector, kSectorSize, 0);
    if (r < 0)
        return -r;
    return r == kSectorSize ? 0 : EIO;
}

// Only the text is taken from mbr; the entries come from this table, so read must have filled it
// from the same sector. Without those partition objects the answer is NotIPod.
int DOSPartitionTable::checkIPod(const uint8_t* mbr)
{
    if (memcmp(mbr + kMbrIPodTextOffset, kIPodText, kMbrIPodTextLength) != 0)
        return PodLayout::NotIPod;
    Partition* p1 = partition(0);
    Partition* p2 = partition(1);
    Partition* p3 = partition(2);
    if (!p1 || !p2 || !p3)
        return PodLayout::NotIPod;
    if (p1->type() != PartitionType::Empty || p2->type() != PartitionType::FAT32 ||
        p1->offset() > kFirmwareMaxOffset || p1->length() > kFirmwareMaxSectors)
        return PodLayout::NotIPod;
    if (p3->type() != PartitionType::Linux)
        return PodLayout::Plain;
    uint32_t o1 = p1->offset(), o2 = p2->offset(), o3 = p3->offset();
    // With the first partition at 63, Linux at 40000 and FAT32 at 80000, Linux lies between the
    // two and below sector 131072, which gives LinuxInFirmwareArea. With Linux at 90000 it follows
    // FAT32 and the result is LinuxElsewhere.
    if (o1 >= o3)
        return PodLayout::LinuxElsewhere;
    if (o3 < o2 && o3 < kFirmwareAreaEnd)
        return PodLayout::LinuxInFirmwareArea;
    return PodLayout::LinuxElsewhere;
}

DOSPartitionTable* readPartitionTable(VFS::Device* dev)
{
    uint8_t sector[kSectorSize];
    if (!dev || !readSectorZero(dev, sector))
        return nullptr;
    DOSPartitionTable* t = new DOSPartitionTable;
    // This reads sector 0 a second time and can fail by itself, so a non-null table may still be
    // invalid; openPartition therefore asks valid() as well. The caller owns the table.
    t->read(dev);
    return t;
}

// Takes n sectors off the end of entry from and gives them to the empty entry to, both counted
// from 1. All refusals come before the first change, so an error leaves the table untouched. Only
// memory is changed; the caller has to write the table.
int shrinkAndCreate(DOSPartitionTable* t, int from, int to, int type, uint32_t n)
{
    if (!t || from < 1 || from > kMbrEntryCount || to < 1 || to > kMbrEntryCount)
        return EINVAL;
    Partition* src = t->partition(from - 1);
    Partition* dst = t->partition(to - 1);
    if (!src || !dst || from == to)
        return EINVAL;
    const uint32_t available = src->length();
    if (available < n)
        return ENOSPC;
    if (dst->type() != PartitionType::Empty)
        return EEXIST;
    // Carving from an entry that wraps past the 32-bit range or overlaps
    // another would give a new entry on top of data.
    if (checkPartitionTable(*t, kUnknownDiskSize) != 0)
        return EINVAL;

    // The size goes to the nearer cylinder multiple, down on a tie. If a cylinder had 100 sectors,
    // 130 would become 100 and 170 would become 200, while 50 could only go up, to 100.
    const uint32_t r = n % kCylinderSectors;
    const bool canDown = n >= kCylinderSectors;
    // Strictly less, so that rounding up always leaves the source at least one sector.
    const bool canUp = uint64_t(n) + kCylinderSectors < available;
    const uint32_t downDistance = r;
    const uint32_t upDistance = kCylinderSectors - r;
    if (canDown && (!canUp || downDistance <= upDistance))
        n -= r;
    else if (canUp && r != 0)
        n += upDistance;

    // The source must shrink first, because the new offset is computed from its new length. A
    // source at 1000 with 5000 sectors giving up 2000 keeps 3000, and the new entry starts at
    // 4000.
    src->setLength(available - n);
    dst->setActive(false);
    dst->setType(type);
    dst->setOffset(uint32_t(uint64_t(src->offset()) + src->length()));
    dst->setLength(n);
    return 0;
}

// Entries of length 0 are ignored. Ends are exclusive and computed in 64 bits, so an entry
// reaching exactly 2^32 passes and one beyond it is seen instead of wrapping. The first problem
// found ends the check.
int checkPartitionTable(DOSPartitionTable& table, VFS::u64 diskSectors, std::string* reason)
{
    struct Extent {
        int entry;
        VFS::u64 first, end;
    };
    std::vector<Extent> used;
    auto refuse = [reason](const std::string& text) {
        if (reason)
            *reason = text;
        return EINVAL;
    };
    for (int i = 0; i < kMbrEntryCount; ++i) {
        Partition* p = table.partition(i);
        if (!p || p->length() == 0)
            continue;
        const VFS::u64 first = p->offset(), end = first + p->length();
        const std::string name = "partition " + std::to_string(i + 1) + " (sectors " + std::to_string(first) +
                                 " to " + std::to_string(end - 1) + ")";
        if (first == 0)
            return refuse(name + " covers the partition table itself");
        if (end > kSectorRange)
            return refuse(name + " runs past the sectors an MBR can address");
        if (diskSectors != kUnknownDiskSize && end > diskSectors)
            return refuse(name + " runs past the end of the disk (" + std::to_string(diskSectors) + " sectors)");
        // Comparing with the earlier entries covers each pair once. Ranges that merely touch, such
        // as 63 to 99 and 100 to 199, do not overlap.
        for (const Extent& e : used)
            if (first < e.end && e.first < end)
                return refuse(name + " overlaps partition " + std::to_string(e.entry));
        used.push_back(Extent{i + 1, first, end});
    }
    return 0;
}

// The highest end of all used entries, whatever their order, or 0 when none is used.
VFS::u64 tableEnd(PartitionTable& table)
{
    VFS::u64 end = 0;
    for (int i = 0; i < kMbrEntryCount; ++i) {
        Partition* p = table.partition(i);
        if (p && p->length() > 0)
            end = std::max<VFS::u64>(end, VFS::u64(p->offset()) + p->length());
    }
    return end;
}

VFS::u64 deviceSectors(VFS::Device* dev)
{
    if (auto* block = dynamic_cast<VFS::BlockDevice*>(dev))
        return block->size() / kSectorSize;
    if (!dev)
        return 0;
    // Whence 1 is the current position and 2 the end. The position is put back because measuring
    // the size must not disturb a caller in the middle of reading.
    const VFS::s64 here = dev->lseek(0, 1);
    const VFS::s64 end = dev->lseek(0, 2);
    if (here >= 0)
        dev->lseek(here, 0);
    return end >= 0 ? VFS::u64(end) / kSectorSize : kUnknownDiskSize;
}

// The parent is used for every transfer, so it must outlive this device.
PartitionDevice::PartitionDevice(VFS::Device* parent, VFS::u64 start, VFS::u64 sectors)
    : parent(parent), blockParent(dynamic_cast<VFS::BlockDevice*>(parent)), start(start), sectors(sectors),
      parentSectors(deviceSectors(parent))
{
    setBlockSize(kSectorSize);
    blockCount = sectors;
    // Testing start first keeps the unsigned subtraction from going below zero. A window that does
    // not fit is still constructed; its blocks beyond the parent fail one by one.
    fits = start <= parentSectors && sectors <= parentSectors - start;
}

int PartitionDevice::outsideParent(VFS::u64 block, int error) const
{
    // In 64 bits a window can never wrap: start < 2^64 - 2^32 for MBR entries.
    return start + block >= parentSectors ? error : 0;
}

int PartitionDevice::readblock(void* buf, VFS::u64 block)
{
    if (block >= sectors)
        return 0; // outside the window: nothing to read
    if (int e = outsideParent(block, -EIO))
        return e;
    int r = parent->readAt(buf, kSectorSize, VFS::s64((start + block) * kSectorSize));
    if (r < 0)
        return r;
    return r == kSectorSize ? 0 : -EIO;
}

int PartitionDevice::writeblock(const void* buf, VFS::u64 block)
{
    if (block >= sectors)
        return -ENOSPC; // never let data vanish past the end of the partition
    if (int e = outsideParent(block, -ENOSPC))
        return e;
    int r = parent->writeAt(buf, kSectorSize, VFS::s64((start + block) * kSectorSize));
    if (r < 0)
        return r;
    return r == kSectorSize ? 0 : -EIO;
}

// For a window of 50 blocks at 100 on a parent of 130, reading 20 blocks from block 20 leaves 10
// inside the parent: those are read and the result is -EIO.
int PartitionDevice::readblocks(void* buf, VFS::u64 first, int count)
{
    if (first >= sectors)
        return 0;
    // Blocks past the window are left alone, as one by one; inside it, those
    // past the parent's end fail after the ones before them are read.
    VFS::u64 n = std::min<VFS::u64>(VFS::u64(count), sectors - first);
    const VFS::u64 inParent = start + first < parentSectors ? parentSectors - (start + first) : 0;
    const int tail = n > inParent ? -EIO : 0;
    n = std::min(n, inParent);
    if (n > 0) {
        if (blockParent) {
            int r = blockParent->readblocks(buf, start + first, int(n));
            return r < 0 ? r : tail;
        }
        const int bytes = int(n) * kSectorSize;
        int r = parent->readAt(buf, bytes, VFS::s64((start + first) * kSectorSize));
        if (r < 0)
            return r;
        if (r != bytes)
            return -EIO;
    }
    return tail;
}

// Unlike a read, a run that crosses the end of the window is an error: the part that fits is
// written, then -ENOSPC is returned. The caller learns from written how far it got, even when the
// result is negative.
int PartitionDevice::writeblocks(const void* buf, VFS::u64 first, int count, int& written)
{
    written = 0;
    if (first >= sectors)
        return -ENOSPC;
    VFS::u64 n = std::min<VFS::u64>(VFS::u64(count), sectors - first);
    const VFS::u64 inParent = start + first < parentSectors ? parentSectors - (start + first) : 0;
    int tail = n < VFS::u64(count) || n > inParent ? -ENOSPC : 0;
    n = std::min(n, inParent);
    if (n > 0) {
        if (blockParent) {
            int r = blockParent->writeblocks(buf, start + first, int(n), written);
            return r < 0 ? r : tail;
        }
        const int bytes = int(n) * kSectorSize;
        int r = parent->writeAt(buf, bytes, VFS::s64((start + first) * kSectorSize));
        if (r < 0)
            return r;
        if (r != bytes)
            return -EIO;
        written = int(n);
    }
    return tail;
}

// n counts from 1. The entry is not checked against the disk or its neighbours here;
// PartitionDevice guards the parent's end. The table can be freed on return because the device
// takes only the two numbers, and the caller owns the device.
PartitionDevice* openPartition(VFS::Device* dev, int n)
{
    std::unique_ptr<DOSPartitionTable> table(readPartitionTable(dev));
    if (!table || !table->valid())
        return nullptr;
    Partition* p = table->partition(n - 1);
    if (!p)
        return nullptr;
    return new PartitionDevice(dev, p->offset(), p->length());
}

// Stretches come in table order, not disk order, and are numbered from 1, since DiskUse keeps 0
// for no partition.
std::vector<DiskStretch> tableStretches(PartitionTable& table)
{
    std::vector<DiskStretch> stretches;
    for (int i = 0; i < kMbrEntryCount; ++i)
        if (Partition* p = table.partition(i); p && p->length() > 0)
            stretches.push_back(DiskStretch{i + 1, p->offset(), p->length()});
    return stretches;
}
