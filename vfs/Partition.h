#pragma once
// MBR partition tables and windows onto one partition of a device.
#include "vfs/VFS.h"
#include <cstdint>
#include <string>
#include <vector>

// On-disk MBR layout.
using VFS::kSectorSize;
constexpr int kMbrIPodTextOffset = 430;
constexpr int kMbrIPodTextLength = 10;
constexpr int kMbrEntriesOffset = 446;
constexpr int kMbrEntrySize = 16;
constexpr int kMbrEntryCount = 4;
constexpr int kMbrSignatureOffset = 510;
constexpr uint8_t kMbrSignature0 = VFS::kBootSignature0;
constexpr uint8_t kMbrSignature1 = VFS::kBootSignature1;
// Offsets inside one 16-byte entry.
constexpr int kEntryBootIndicator = 0;
constexpr int kEntryTypeId = 4;
constexpr int kEntryFirstSector = 8;
constexpr int kEntrySectorCount = 12;
constexpr uint8_t kEntryActive = 0x80;
// Type ids.
constexpr uint8_t kTypeIdEmpty = 0x00;
constexpr uint8_t kTypeIdFat32 = 0x0B;
constexpr uint8_t kTypeIdLinux = 0x83;
constexpr uint32_t kCylinderSectors = 16065; // 255 heads x 63 sectors

namespace PartitionType {
enum { Empty = 0, FAT32 = 1, Linux = 2, Unknown = 4 };
}

namespace PodLayout {
enum { NotIPod = 0, Plain = 1, LinuxInFirmwareArea = 3, LinuxElsewhere = 4 };
}

class Partition {
public:
    virtual ~Partition() = default;
    virtual int type() = 0;
    virtual uint32_t offset() = 0;
    virtual uint32_t length() = 0;
    virtual bool active() { return false; }
    virtual void setType(int type) = 0;
    virtual void setOffset(uint32_t offset) = 0;
    virtual void setLength(uint32_t length) = 0;
    virtual void setActive(bool) {}
};

class DOSPartition : public Partition {
public:
    explicit DOSPartition(uint8_t* entry) : entry(entry) {}
    int type() override;
    uint32_t offset() override;
    uint32_t length() override;
    bool active() override;
    void setType(int type) override;
    void setOffset(uint32_t offset) override;
    void setLength(uint32_t length) override;
    void setActive(bool active) override;

private:
    uint8_t* entry;
};

class PartitionTable {
public:
    virtual ~PartitionTable();
    virtual void read(VFS::Device* dev) = 0;
    virtual int write(VFS::Device* dev) = 0;
    virtual int checkIPod(const uint8_t* mbr) = 0;
    // Entry n (1..4) is partition(n - 1).
    Partition* partition(int i) { return (i >= 0 && i < kMbrEntryCount) ? parts[i] : nullptr; }

protected:
    Partition* parts[kMbrEntryCount] = {};
};

class DOSPartitionTable : public PartitionTable {
public:
    void read(VFS::Device* dev) override;
    int write(VFS::Device* dev) override;
    int checkIPod(const uint8_t* mbr) override;
    bool valid() const { return isValid; }
    const uint8_t* entryBytes() const { return entries; }

private:
    bool isValid = false;
    uint8_t entries[kMbrEntrySize * kMbrEntryCount] = {};
};

DOSPartitionTable* readPartitionTable(VFS::Device* dev);
// 0 or a positive errno (EINVAL, ENOSPC, EEXIST); writes nothing. EINVAL also
// when the table is unsound (checkPartitionTable without a disk size).
int shrinkAndCreate(DOSPartitionTable* t, int from, int to, int type, uint32_t n);

// Disk size unknown to checkPartitionTable: only overlaps and 32-bit wrap-around are checked.
constexpr VFS::u64 kUnknownDiskSize = ~VFS::u64(0);
// Entries in use (length > 0) must lie inside a disk of diskSectors sectors
// and inside the 32-bit sector range, must not cover the MBR (sector 0) and
// must not overlap; computed in 64 bits. 0, or EINVAL with the first problem in *reason.
int checkPartitionTable(DOSPartitionTable& table, VFS::u64 diskSectors, std::string* reason = nullptr);
// The sector after the last entry in use (0 for none).
VFS::u64 tableEnd(PartitionTable& table);
// A stretch of the disk in sectors, with the number of the table entry it is
// (1 to 4; 0 for the whole disk).
struct DiskStretch {
    int partition = 0;
    VFS::u64 first = 0;
    VFS::u64 count = 0;
};
// The entries in use (length > 0) of a table, numbered from 1.
std::vector<DiskStretch> tableStretches(PartitionTable& table);

// Size of dev in 512-byte sectors: its block count, or its end offset for a
// byte device; kUnknownDiskSize when it cannot be told.
VFS::u64 deviceSectors(VFS::Device* dev);

// A window of sectors onto a parent device. Blocks past the window's end are
// ignored (reads leave the buffer, writes fail with -ENOSPC); blocks inside
// the window but past the parent's end fail (-EIO reading, -ENOSPC writing).
class PartitionDevice : public VFS::BlockDevice {
public:
    PartitionDevice(VFS::Device* parent, VFS::u64 start, VFS::u64 sectors);
    // Whether the window lies inside the parent as measured when it was made.
    bool insideParent() const { return fits; }
    int readblock(void* buf, VFS::u64 block) override;
    int writeblock(const void* buf, VFS::u64 block) override;
    // A run in one transfer of the parent, with the same limits.
    int readblocks(void* buf, VFS::u64 first, int count) override;
    int writeblocks(const void* buf, VFS::u64 first, int count, int& written) override;
    VFS::Device* parentDevice() const { return parent; }
    // The window holds nothing of its own: the parent's data goes down.
    int sync() override { return parent->sync(); }
    VFS::u64 startSector() const { return start; }
    VFS::u64 sectorCount() const { return sectors; }

private:
    // 0 when sector (of the parent) exists, else the error for the transfer.
    int outsideParent(VFS::u64 block, int error) const;
    VFS::Device* parent;
    VFS::BlockDevice* blockParent; // the parent when it moves whole blocks, else null
    VFS::u64 start;
    VFS::u64 sectors;
    VFS::u64 parentSectors;
    bool fits;
};

// Null when dev has no valid table; a device for entry n otherwise, whose
// insideParent() tells whether the entry fits the disk.
PartitionDevice* openPartition(VFS::Device* dev, int n);
