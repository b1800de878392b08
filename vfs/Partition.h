#pragma once
// MBR partition tables and windows onto one partition of a device.
#include "vfs/VFS.h"
#include <cstdint>

// On-disk MBR layout.
using VFS::kSectorSize;
constexpr int kMbrIPodTextOffset = 430;
constexpr int kMbrIPodTextLength = 10;
constexpr int kMbrEntriesOffset = 446;
constexpr int kMbrEntrySize = 16;
constexpr int kMbrEntryCount = 4;
constexpr int kMbrSignatureOffset = 510;
constexpr uint8_t kMbrSignature0 = 0x55;
constexpr uint8_t kMbrSignature1 = 0xAA;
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
enum { NotIPod = 0, Plain = 1, MacPod = 2, LinuxInFirmwareArea = 3, LinuxElsewhere = 4 };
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
// 0 or a positive errno (EINVAL, ENOSPC, EEXIST); writes nothing.
int shrinkAndCreate(DOSPartitionTable* t, int from, int to, int type, uint32_t n);

class PartitionDevice : public VFS::BlockDevice {
public:
    PartitionDevice(VFS::Device* parent, VFS::u64 start, VFS::u64 sectors);
    int readblock(void* buf, VFS::u64 block) override;
    int writeblock(const void* buf, VFS::u64 block) override;
    VFS::Device* parentDevice() const { return parent; }
    VFS::u64 startSector() const { return start; }
    VFS::u64 sectorCount() const { return sectors; }

private:
    VFS::Device* parent;
    VFS::u64 start;
    VFS::u64 sectors;
};

PartitionDevice* openPartition(VFS::Device* dev, int n);
PartitionDevice* openDiskPartition(int disk, int n);
