// The iPod_Control tree of a test iPod's music partition, written straight into
// a volume that mkdosfs has just made (root directory empty, clusters 3.. free).
#include "tools/podtool/MakeImage.h"

#include "vfs/Endian.h"
#include "fs/fat32/FatDefs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using VFS::le16;
using VFS::le32;
using VFS::putLe16;
using VFS::putLe32;

namespace MakeImage {

std::string standardSysInfo(int generation)
{
    char text[1024];
    snprintf(text, sizeof text,
             "BoardHwName: iPod HF%02d\n"
             "pszSerialNumber: HF0000%04X\n"
             "ModelNumStr: xHF%02d\n"
             "FirewireGuid: 0x000A27001%07X\n"
             "HddFirmwareRev: HF10\n"
             "RegionCode: 0x0001 (LL)\n"
             "PolicyFlags: 0x00000000\n"
             "buildID: 0x06128000 (6.1.2)\n"
             "visibleBuildID: 0x01218000 (1.2.1)\n"
             "boardHwRev: 0x%08X\n"
             "boardHwSwInterfaceRev: 0x%08X\n"
             "bootLoaderImageRev: 0x00000000\n"
             "diskModeImageRev: 0x00000000\n"
             "diagImageRev: 0x00000000\n"
             "osImageRev: 0x00000000\n"
             "iPodFamily: 0x%08X\n"
             "updaterFamily: 0x%08X\n",
             generation, unsigned(generation) * 0x111u, generation, unsigned(generation),
             unsigned(generation) << 16, (unsigned(generation) << 16) | 0x0005u, unsigned(generation),
             unsigned(generation));
    return text;
}

namespace {

// 2006-03-01 12:00:00 in FAT date and time encoding, the same on every run.
constexpr uint16_t kFixedDate = ((2006 - 1980) << 9) | (3 << 5) | 1;
constexpr uint16_t kFixedTime = 12 << 11;

struct Volume {
    VFS::Device* device = nullptr;
    uint32_t reservedSectors = 0;
    uint32_t fatCount = 0;
    uint32_t sectorsPerFat = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t rootCluster = 0;
    uint32_t infoSector = 0;
    uint64_t firstDataSector = 0;
    uint32_t clusterBytes() const { return sectorsPerCluster * Fat::kSectorSize; }
};

struct Node {
    std::string longName;  // empty for "." and ".."
    std::string shortName; // 11 bytes, blank padded
    uint8_t attributes = 0;
    uint32_t firstCluster = 0;
    std::string data;      // files only
    std::vector<Node> children;
};

std::string shortName(const char* name, const char* ext = "")
{
    std::string s(11, ' ');
    memcpy(&s[0], name, strlen(name));
    memcpy(&s[8], ext, strlen(ext));
    return s;
}

bool readAt(VFS::Device* d, VFS::s64 offset, void* buf, int n)
{
    return d->lseek(offset, 0) == offset && d->read(buf, n) == n;
}

bool writeAt(VFS::Device* d, VFS::s64 offset, const void* buf, int n)
{
    return d->lseek(offset, 0) == offset && d->write(buf, n) == n;
}

bool loadVolume(VFS::Device* device, Volume& v)
{
    uint8_t boot[Fat::kSectorSize];
    if (!readAt(device, 0, boot, sizeof boot))
        return false;
    v.device = device;
    v.reservedSectors = le16(boot + Fat::kBootReservedSectors);
    v.fatCount = boot[Fat::kBootFatCount];
    v.sectorsPerFat = le32(boot + Fat::kBootFatLength32);
    v.sectorsPerCluster = boot[Fat::kBootSectorsPerCluster];
    v.rootCluster = le32(boot + Fat::kBootRootCluster);
    v.infoSector = le16(boot + Fat::kBootInfoSector);
    v.firstDataSector = uint64_t(v.reservedSectors) + uint64_t(v.fatCount) * v.sectorsPerFat;
    return v.sectorsPerCluster != 0 && v.fatCount != 0;
}

VFS::s64 clusterOffset(const Volume& v, uint32_t cluster)
{
    return VFS::s64((v.firstDataSector + uint64_t(cluster - 2) * v.sectorsPerCluster) * Fat::kSectorSize);
}

bool setFatEntry(const Volume& v, uint32_t cluster, uint32_t value)
{
    uint8_t raw[4];
    putLe32(raw, value);
    for (uint32_t copy = 0; copy < v.fatCount; ++copy) {
        VFS::s64 offset = VFS::s64((uint64_t(v.reservedSectors) + uint64_t(copy) * v.sectorsPerFat) * Fat::kSectorSize
                                   + uint64_t(cluster) * Fat::kFatEntrySize);
        if (!writeAt(v.device, offset, raw, 4))
            return false;
    }
    return true;
}

uint32_t clustersFor(const Volume& v, size_t bytes)
{
    uint32_t n = uint32_t((bytes + v.clusterBytes() - 1) / v.clusterBytes());
    return n ? n : 1;
}

void putShortEntry(uint8_t* e, const Node& n)
{
    memset(e, 0, Fat::kDirEntrySize);
    memcpy(e + Fat::kDirName, n.shortName.data(), Fat::kDirNameLength);
    e[Fat::kDirAttributes] = n.attributes;
    putLe16(e + Fat::kDirCreateTime, kFixedTime);
    putLe16(e + Fat::kDirCreateDate, kFixedDate);
    putLe16(e + Fat::kDirAccessDate, kFixedDate);
    putLe16(e + Fat::kDirClusterHigh, uint16_t(n.firstCluster >> 16));
    putLe16(e + Fat::kDirWriteTime, kFixedTime);
    putLe16(e + Fat::kDirWriteDate, kFixedDate);
    putLe16(e + Fat::kDirClusterLow, uint16_t(n.firstCluster));
    putLe32(e + Fat::kDirFileSize, uint32_t(n.data.size()));
}

// Long-name entries for n, last part first as they lie on disk.
void appendLongName(std::vector<uint8_t>& out, const Node& n)
{
    const std::string& name = n.longName;
    const int parts = int(name.size() + Fat::kLfnCharsPerEntry - 1) / Fat::kLfnCharsPerEntry;
    const uint8_t checksum = Fat::shortNameChecksum(reinterpret_cast<const uint8_t*>(n.shortName.data()));
    static const int kCharOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int part = parts; part >= 1; --part) {
        uint8_t e[Fat::kDirEntrySize] = {};
        e[Fat::kLfnOrder] = uint8_t(part | (part == parts ? Fat::kLfnLastPart : 0));
        e[Fat::kLfnAttributes] = Fat::kAttrLongName;
        e[Fat::kLfnChecksum] = checksum;
        for (int i = 0; i < Fat::kLfnCharsPerEntry; ++i) {
            size_t index = size_t(part - 1) * Fat::kLfnCharsPerEntry + size_t(i);
            uint16_t unit = index < name.size() ? uint16_t(uint8_t(name[index])) : index == name.size() ? 0x0000 : 0xFFFF;
            putLe16(e + kCharOffsets[i], unit);
        }
        out.insert(out.end(), e, e + Fat::kDirEntrySize);
    }
}

// Assigns clusters depth first, in the order the entries are listed.
void assignClusters(const Volume& v, Node& dir, uint32_t& next)
{
    for (Node& child : dir.children) {
        if (child.longName.empty())
            continue;
        child.firstCluster = next;
        next += (child.attributes & Fat::kAttrDirectory) ? 1 : clustersFor(v, child.data.size());
        if (child.attributes & Fat::kAttrDirectory)
            assignClusters(v, child, next);
    }
}

bool writeNode(const Volume& v, const Node& dir, uint32_t parentCluster, bool isRoot)
{
    std::vector<uint8_t> entries;
    if (!isRoot) {
        Node self{"", shortName("."), Fat::kAttrDirectory, dir.firstCluster, {}, {}};
        // ".." names the root as cluster 0.
        Node parent{"", shortName(".."), Fat::kAttrDirectory, parentCluster, {}, {}};
        for (const Node* n : {&self, &parent}) {
            uint8_t e[Fat::kDirEntrySize];
            putShortEntry(e, *n);
            entries.insert(entries.end(), e, e + Fat::kDirEntrySize);
        }
    }
    for (const Node& child : dir.children) {
        appendLongName(entries, child);
        uint8_t e[Fat::kDirEntrySize];
        putShortEntry(e, child);
        entries.insert(entries.end(), e, e + Fat::kDirEntrySize);
    }
    if (entries.size() > v.clusterBytes())
        return false;
    entries.resize(v.clusterBytes(), 0);
    if (!writeAt(v.device, clusterOffset(v, dir.firstCluster), entries.data(), int(entries.size())))
        return false;
    if (!isRoot && !setFatEntry(v, dir.firstCluster, Fat::kFatEndOfChain))
        return false;

    for (const Node& child : dir.children) {
        if (child.attributes & Fat::kAttrDirectory) {
            if (!writeNode(v, child, isRoot ? 0 : dir.firstCluster, false))
                return false;
            continue;
        }
        std::string data = child.data;
        const uint32_t count = clustersFor(v, data.size());
        data.resize(size_t(count) * v.clusterBytes(), '\0');
        if (!writeAt(v.device, clusterOffset(v, child.firstCluster), data.data(), int(data.size())))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t link = i + 1 < count ? child.firstCluster + i + 1 : Fat::kFatEndOfChain;
            if (!setFatEntry(v, child.firstCluster + i, link))
                return false;
        }
    }
    return true;
}

bool updateInfoSector(const Volume& v, uint32_t used, uint32_t nextFree)
{
    uint8_t info[Fat::kSectorSize];
    VFS::s64 offset = VFS::s64(v.infoSector) * Fat::kSectorSize;
    if (!readAt(v.device, offset, info, sizeof info) || le32(info + Fat::kInfoLeadSignature) != Fat::kInfoLeadMagic)
        return false;
    putLe32(info + Fat::kInfoFreeCount, le32(info + Fat::kInfoFreeCount) - used);
    putLe32(info + Fat::kInfoNextFree, nextFree);
    return writeAt(v.device, offset, info, sizeof info);
}

} // namespace

bool writeIPodControl(VFS::Device* musicPartition, const std::string& sysInfo)
{
    Volume v;
    if (!loadVolume(musicPartition, v)) {
        fprintf(stderr, "podtool: cannot read the new music volume\n");
        return false;
    }
    Node sysInfoFile{"SysInfo", shortName("SYSINFO"), Fat::kAttrArchive, 0, sysInfo, {}};
    Node device{"Device", shortName("DEVICE"), Fat::kAttrDirectory, 0, {}, {sysInfoFile}};
    Node musicDir{"Music", shortName("MUSIC"), Fat::kAttrDirectory, 0, {}, {}};
    Node iTunes{"iTunes", shortName("ITUNES"), Fat::kAttrDirectory, 0, {}, {}};
    // The Apple firmware keeps its folder hidden.
    Node control{"iPod_Control", shortName("IPOD_C~1"), uint8_t(Fat::kAttrDirectory | Fat::kAttrHidden), 0, {},
                 {musicDir, iTunes, device}};
    Node root{"", "", Fat::kAttrDirectory, v.rootCluster, {}, {control}};

    uint32_t next = v.rootCluster + 1;
    assignClusters(v, root, next);
    if (!writeNode(v, root, 0, true) || !updateInfoSector(v, next - (v.rootCluster + 1), next)) {
        fprintf(stderr, "podtool: writing /iPod_Control on the music volume failed\n");
        return false;
    }
    return true;
}

} // namespace MakeImage
