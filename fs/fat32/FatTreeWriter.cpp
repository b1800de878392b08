/*
 * Writes a small directory tree onto a freshly formatted FAT32 volume, saves and restores a
 * volume's label and one information file, and counts used space. Writing takes two passes: the
 * first hands out consecutive cluster numbers from just after the root, the second writes entries,
 * data and FAT links from those numbers, and the FSInfo counters follow last. The FAT is not
 * searched for free clusters, so those after the root must be unused. Offsets are computed in
 * units of kSectorSize, hence the refusal of volumes with other logical sectors. Reading the saved
 * file back goes through the read-only driver.
 */
#include "fs/fat32/FatTreeWriter.h"

#include "fs/fat32/FATFS.h"
#include "fs/fat32/FatDefs.h"
#include "vfs/Endian.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

using VFS::le32;
using VFS::putLe16;
using VFS::putLe32;

namespace Fat {

// Starts from 11 blanks and copies at most 8 and 3 characters over them, so "SYSINFO" keeps one
// blank in the name field and three in the extension. Case is left as given.
std::string shortName(const char* name, const char* ext)
{
    std::string s(kDirNameLength, ' ');
    memcpy(&s[0], name, std::min<size_t>(strlen(name), 8));
    memcpy(&s[8], ext, std::min<size_t>(strlen(ext), 3));
    return s;
}

namespace {

// A tree node with the cluster it was given.
struct Placed {
    // Points into the caller's tree, which must stay in place until writing is done.
    const TreeNode* node = nullptr;
    uint32_t firstCluster = 0;
    std::vector<Placed> children;
    bool isDirectory() const { return node->attributes & kAttrDirectory; }
};

class Writer {
public:
    Writer(VFS::Device* device, const BootFields& boot, TreeStamp stamp) : device(device), boot(boot), stamp(stamp) {}

    // An empty file has no cluster (its entry says cluster 0); a directory has one.
    uint32_t clustersFor(size_t bytes) const
    {
        // Rounds up: with 4096-byte clusters, 5000 bytes need 2, and 0 bytes need 0. The cluster
        // size must not be 0, which writeTreeOnFreshVolume() checks beforehand.
        return uint32_t((bytes + boot.clusterBytes() - 1) / boot.clusterBytes());
    }

    // Depth first, in the order the entries are listed.
    void place(const std::vector<TreeNode>& nodes, std::vector<Placed>& out, uint32_t& next) const
    {
        for (const TreeNode& n : nodes) {
            Placed p;
            p.node = &n;
            // A directory gets exactly one cluster; writeDirectory() refuses one whose entries do
            // not fit.
            const uint32_t count = (n.attributes & kAttrDirectory) ? 1 : clustersFor(n.data.size());
            p.firstCluster = count ? next : 0;
            // Advanced before the recursion, so children are numbered after their directory: with
            // next at 3, a directory takes 3 and its first non-empty child starts at 4. A file's
            // clusters are therefore consecutive, and next ends as the first unused number.
            next += count;
            if (n.attributes & kAttrDirectory)
                place(n.children, p.children, next);
            out.push_back(std::move(p));
        }
    }

    int writeDirectory(uint32_t cluster, uint32_t parentCluster, const std::vector<Placed>& entries, bool isRoot);
    int updateInfoSector(uint32_t used, uint32_t nextFree);

private:
    VFS::s64 clusterOffset(uint32_t cluster) const
    {
        // With the data at sector 2032 and 8 sectors per cluster, cluster 3 starts at sector 2040,
        // byte 1044480. The cluster must be at least 2, or the subtraction wraps.
        return VFS::s64((boot.firstDataSector() + uint64_t(cluster - 2) * boot.sectorsPerCluster) * VFS::kSectorSize);
    }
    int writeExactly(const void* buf, size_t n, VFS::s64 offset)
    {
        int r = device->writeAt(buf, int(n), offset);
        // A short write becomes -EIO, so callers need only test for a negative result.
        return r < 0 ? r : (size_t(r) == n ? 0 : -EIO);
    }
    int setFatEntry(uint32_t cluster, uint32_t value);
    void putShortEntry(uint8_t* e, const std::string& name, uint8_t attributes, uint32_t cluster, size_t size) const;
    static void appendLongName(std::vector<uint8_t>& out, const TreeNode& n);

    VFS::Device* device;
    BootFields boot;
    TreeStamp stamp;
};

// Writes the same link into each FAT copy, sectorsPerFat sectors apart; the entry for cluster 5 is
// at byte 20 of each. A failure part-way leaves the earlier copies changed.
int Writer::setFatEntry(uint32_t cluster, uint32_t value)
{
    uint8_t raw[kFatEntrySize];
    putLe32(raw, value);
    for (uint32_t copy = 0; copy < boot.fatCount; ++copy) {
        VFS::s64 offset = VFS::s64((uint64_t(boot.reservedSectors) + uint64_t(copy) * boot.sectorsPerFat) *
                                       VFS::kSectorSize +
                                   uint64_t(cluster) * kFatEntrySize);
        if (int r = writeExactly(raw, sizeof raw, offset); r < 0)
            return r;
    }
    return 0;
}

// The name must hold at least 11 bytes, already blank padded. Fields not set below stay 0.
void Writer::putShortEntry(uint8_t* e, const std::string& name, uint8_t attributes, uint32_t cluster,
                           size_t size) const
{
    memset(e, 0, kDirEntrySize);
    memcpy(e + kDirName, name.data(), kDirNameLength);
    e[kDirAttributes] = attributes;
    putLe16(e + kDirCreateTime, stamp.time);
    putLe16(e + kDirCreateDate, stamp.date);
    putLe16(e + kDirAccessDate, stamp.date);
    // The cluster number is split over two fields: 0x00012345 is stored as 0x0001 here and 0x2345
    // in the low half.
    putLe16(e + kDirClusterHigh, uint16_t(cluster >> 16));
    putLe16(e + kDirWriteTime, stamp.time);
    putLe16(e + kDirWriteDate, stamp.date);
    putLe16(e + kDirClusterLow, uint16_t(cluster));
    putLe32(e + kDirFileSize, uint32_t(size));
}

// Long-name entries for n, last part first as they lie on disk.
void Writer::appendLongName(std::vector<uint8_t>& out, const TreeNode& n)
{
    const std::string& name = n.longName;
    // Rounds up to 13 characters per entry: 7 need one entry, 14 need two. An empty long name
    // gives 0, so only the short entry is written.
    const int parts = int(name.size() + kLfnCharsPerEntry - 1) / kLfnCharsPerEntry;
    // Readers use the checksum to tie these entries to the short one that follows, so it must be
    // taken from the very bytes stored there.
    const uint8_t checksum = shortNameChecksum(reinterpret_cast<const uint8_t*>(n.shortName.data()));
    // Byte offsets of the 13 characters in an entry; the gaps hold the attributes, type, checksum
    // and cluster fields.
    static const int kCharOffsets[kLfnCharsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int part = parts; part >= 1; --part) {
        uint8_t e[kDirEntrySize] = {};
        // A name in two parts is stored as 0x42, then 0x01.
        e[kLfnOrder] = uint8_t(part | (part == parts ? kLfnLastPart : 0));
        e[kLfnAttributes] = kAttrLongName;
        e[kLfnChecksum] = checksum;
        for (int i = 0; i < kLfnCharsPerEntry; ++i) {
            // Part 2 starts at character 13. A name of exactly 13 characters fills its entry and
            // gets neither terminator nor padding.
            size_t index = size_t(part - 1) * kLfnCharsPerEntry + size_t(i);
            // After the name: one NUL unit, then 0xFFFF padding.
            uint16_t unit = index < name.size() ? uint16_t(uint8_t(name[index])) : index == name.size() ? 0x0000 : 0xFFFF;
            putLe16(e + kCharOffsets[i], unit);
        }
        out.insert(out.end(), e, e + kDirEntrySize);
    }
}

// Writes one directory's cluster, then the data and links of its files, and calls itself for
// subdirectories. The numbers come from place(), so an entry can name a cluster that is not
// written yet. A failure leaves on the volume whatever was written before it.
int Writer::writeDirectory(uint32_t cluster, uint32_t parentCluster, const std::vector<Placed>& entries, bool isRoot)
{
    std::vector<uint8_t> raw;
    uint8_t e[kDirEntrySize];
    if (!isRoot) {
        putShortEntry(e, shortName("."), kAttrDirectory, cluster, 0);
        raw.insert(raw.end(), e, e + kDirEntrySize);
        // ".." names the root as cluster 0.
        putShortEntry(e, shortName(".."), kAttrDirectory, parentCluster, 0);
        raw.insert(raw.end(), e, e + kDirEntrySize);
    }
    for (const Placed& child : entries) {
        appendLongName(raw, *child.node);
        putShortEntry(e, child.node->shortName, child.node->attributes, child.firstCluster,
                      child.isDirectory() ? 0 : child.node->data.size());
        raw.insert(raw.end(), e, e + kDirEntrySize);
    }
    // Long-name entries and the two dot entries count too: a 4096-byte cluster holds 128 entries
    // in all.
    if (raw.size() > boot.clusterBytes())
        return -EINVAL;
    // The zero fill puts an end marker after the last entry, if there is room, and overwrites
    // whatever the cluster held before.
    raw.resize(boot.clusterBytes(), 0);
    if (int r = writeExactly(raw.data(), raw.size(), clusterOffset(cluster)); r < 0)
        return r;
    // The root's own FAT entry is left as it is on the volume.
    if (!isRoot)
        if (int r = setFatEntry(cluster, kFatEndOfChain); r < 0)
            return r;

    for (const Placed& child : entries) {
        if (child.isDirectory()) {
            if (int r = writeDirectory(child.firstCluster, isRoot ? 0 : cluster, child.children, false); r < 0)
                return r;
            continue;
        }
        std::string data = child.node->data;
        const uint32_t count = clustersFor(data.size());
        // Empty files, and the label entry, own no cluster, so there is nothing to write or link.
        if (count == 0)
            continue;
        // Padded to whole clusters, so that the consecutive clusters can go out in one write and
        // no old bytes remain after the file's end.
        data.resize(size_t(count) * boot.clusterBytes(), '\0');
        if (int r = writeExactly(data.data(), data.size(), clusterOffset(child.firstCluster)); r < 0)
            return r;
        for (uint32_t i = 0; i < count; ++i) {
            // Three clusters from 5 are linked 5 to 6, 6 to 7, and 7 to the end marker.
            uint32_t link = i + 1 < count ? child.firstCluster + i + 1 : kFatEndOfChain;
            if (int r = setFatEntry(child.firstCluster + i, link); r < 0)
                return r;
        }
    }
    return 0;
}

int Writer::updateInfoSector(uint32_t used, uint32_t nextFree)
{
    uint8_t info[VFS::kSectorSize];
    VFS::s64 offset = VFS::s64(boot.infoSector) * VFS::kSectorSize;
    int r = device->readAt(info, sizeof info, offset);
    if (r < 0)
        return r;
    // The signature is tested before anything is changed, so a sector that is not FSInfo is not
    // overwritten.
    if (r != int(sizeof info) || le32(info + kInfoLeadSignature) != kInfoLeadMagic)
        return -EINVAL;
    putLe32(info + kInfoFreeCount, le32(info + kInfoFreeCount) - used);
    putLe32(info + kInfoNextFree, nextFree);
    return writeExactly(info, sizeof info, offset);
}

} // namespace

// The root directory's cluster is rewritten whole, so entries already in it are lost.
int writeTreeOnFreshVolume(VFS::Device* volume, const std::vector<TreeNode>& rootEntries, TreeStamp stamp)
{
    uint8_t sector[VFS::kSectorSize];
    int r = volume->readAt(sector, sizeof sector, 0);
    if (r < 0)
        return r;
    if (r != int(sizeof sector))
        return -EIO;
    const BootFields boot = readBootFields(sector);
    if (boot.sectorsPerCluster == 0 || boot.fatCount == 0 || boot.rootCluster < kFirstCluster ||
        boot.bytesPerSector != kBytesPerSector)
        return -EINVAL;
    Writer writer(volume, boot, stamp);
    std::vector<Placed> root;
    uint32_t next = boot.rootCluster + 1;
    writer.place(rootEntries, root, next);
    r = writer.writeDirectory(boot.rootCluster, 0, root, true);
    if (r < 0)
        return r;
    // With the root at 2 and next at 6, clusters 3, 4 and 5 were handed out: 6 - 3 = 3.
    return writer.updateInfoSector(next - (boot.rootCluster + 1), next);
}

TreeStamp stampNow()
{
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // The year is stored as an offset from 1980, so an earlier clock is raised to that year to
    // keep it from going negative.
    const int year = std::max(1980, t.tm_year + 1900);
    return TreeStamp{uint16_t(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday),
                     uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2))};
}

namespace {

// The short-name path the read-only driver opens.
const char kSysInfoShortPath[] = "/IPOD_C~1/DEVICE/SYSINFO";
// Detection reads no more of it than this.
constexpr int kSysInfoMaxRead = 64 * 1024;
// The blank-padded text that stands for "no label" in the boot sector's 11-byte field.
const char kNoLabel[] = "NO NAME    ";

int readBootSector(VFS::Device* volume, uint8_t* sector)
{
    const int r = volume->readAt(sector, VFS::kSectorSize, 0);
    if (r < 0)
        return r;
    return r == VFS::kSectorSize ? 0 : -EIO;
}

// Narrower than FATFS::init(), which also takes larger logical sectors. The non-zero checks
// protect the divisions in the callers.
bool isFat32Boot(const uint8_t* sector, const BootFields& boot)
{
    return sector[kBootSignature] == VFS::kBootSignature0 && sector[kBootSignature + 1] == VFS::kBootSignature1 &&
           boot.bytesPerSector == kBytesPerSector && boot.sectorsPerCluster != 0 && boot.fatCount != 0 &&
           boot.sectorsPerFat != 0 && boot.rootCluster >= kFirstCluster;
}

} // namespace

// What is absent is not an error: a volume that is not FAT32, or has no such file, gives 0 with
// the fields left at their defaults.
int readVolumeIdentity(VFS::Device* volume, VolumeIdentity* identity)
{
    *identity = VolumeIdentity();
    uint8_t sector[VFS::kSectorSize];
    if (int r = readBootSector(volume, sector); r < 0)
        return r;
    if (!isFat32Boot(sector, readBootFields(sector)))
        return 0;
    // The label field is meaningful only when this signature is present.
    if (sector[kBootExtSignature] == kExtBootSignature) {
        // The padding is kept, because writeVolumeIdentity() copies all 11 bytes back.
        std::string label(reinterpret_cast<const char*>(sector + kBootVolumeLabel), kDirNameLength);
        if (label != kNoLabel && label != std::string(kDirNameLength, ' '))
            identity->label = label;
    }
    FATFS fat(volume);
    // -EINVAL means the driver cannot use the volume, so a label found above is still returned;
    // other errors come from the device.
    if (int r = fat.init(); r < 0)
        return r == -EINVAL ? 0 : r;
    // Declared after fat and so destroyed before it, as the file points to the driver.
    std::unique_ptr<VFS::File> file(fat.open(kSysInfoShortPath, VFS::kOpenRead));
    if (int e = file->error())
        return e == ENOENT || e == ENOTDIR ? 0 : -e;
    std::string data(kSysInfoMaxRead, '\0');
    int got = 0;
    // Reads until the end of the file or the limit; a longer file is cut at 64 KiB.
    while (got < kSysInfoMaxRead) {
        const int r = file->read(&data[size_t(got)], kSysInfoMaxRead - got);
        if (r < 0)
            return r;
        if (r == 0)
            break;
        got += r;
    }
    file->close();
    data.resize(size_t(got));
    // Set only after reading has succeeded, and set for an empty file too.
    identity->hasSysInfo = true;
    identity->sysInfo = std::move(data);
    return 0;
}

// The label goes into the boot sector, its backup and a root entry; the tree is written
// afterwards. A label that is not empty must hold at least 11 bytes.
int writeVolumeIdentity(VFS::Device* volume, const VolumeIdentity& identity, TreeStamp stamp)
{
    std::vector<TreeNode> root;
    if (!identity.label.empty()) {
        uint8_t sector[VFS::kSectorSize];
        if (int r = readBootSector(volume, sector); r < 0)
            return r;
        const BootFields boot = readBootFields(sector);
        if (!isFat32Boot(sector, boot))
            return -EINVAL;
        const uint16_t backup = VFS::le16(sector + kBootBackupBootSector);
        for (uint32_t at : {0u, uint32_t(backup)}) {
            // The backup must lie in the reserved area: sector 6 of 32 is updated, while 0xFFFF or
            // a number past the area is skipped.
            if (at != 0 && (at == 0xFFFF || at >= boot.reservedSectors))
                continue;
            uint8_t copy[VFS::kSectorSize];
            const int r = volume->readAt(copy, VFS::kSectorSize, VFS::s64(at) * VFS::kSectorSize);
            if (r < 0)
                return r;
            if (r != VFS::kSectorSize)
                return -EIO;
            // Each copy is read and patched on its own, so the backup's other bytes stay as they
            // were.
            memcpy(copy + kBootVolumeLabel, identity.label.data(), kDirNameLength);
            const int w = volume->writeAt(copy, VFS::kSectorSize, VFS::s64(at) * VFS::kSectorSize);
            if (w < 0)
                return w;
            if (w != VFS::kSectorSize)
                return -EIO;
            // A backup number of 0 means there is none; stopping here avoids writing sector 0
            // twice.
            if (backup == 0)
                break;
        }
        // The label entry: no long name, no cluster, no size.
        root.push_back(TreeNode{"", identity.label, kAttrVolumeLabel, {}, {}});
    }
    if (identity.hasSysInfo) {
        // Built from the innermost node outwards, since each node holds copies of its children.
        // The short names must spell kSysInfoShortPath, or readVolumeIdentity() would not find the
        // file again.
        TreeNode sysInfo{"SysInfo", shortName("SYSINFO"), kAttrArchive, identity.sysInfo, {}};
        TreeNode device{"Device", shortName("DEVICE"), kAttrDirectory, {}, {sysInfo}};
        // The Apple firmware keeps its folder hidden.
        root.push_back(TreeNode{"iPod_Control", shortName("IPOD_C~1"), uint8_t(kAttrDirectory | kAttrHidden), {},
                                {device}});
    }
    // With nothing to restore the volume is left untouched, its root directory included.
    if (root.empty())
        return 0;
    return writeTreeOnFreshVolume(volume, root, stamp);
}

// Counts the non-zero entries of the first FAT, so the root's cluster and any marked bad are
// included, and returns whole clusters in bytes or a negative errno.
int64_t volumeUsedBytes(VFS::Device* volume)
{
    uint8_t sector[VFS::kSectorSize];
    if (int r = readBootSector(volume, sector); r < 0)
        return r;
    const BootFields boot = readBootFields(sector);
    if (!isFat32Boot(sector, boot) || boot.totalSectors <= boot.firstDataSector())
        return -EINVAL;
    // The test above keeps this subtraction from wrapping.
    const uint64_t clusters = (boot.totalSectors - boot.firstDataSector()) / boot.sectorsPerCluster;
    // Entries 0 and 1 are reserved; the FAT may hold more entries than clusters.
    const uint64_t entries = std::min<uint64_t>(clusters + kFirstCluster,
                                                uint64_t(boot.sectorsPerFat) * VFS::kSectorSize / kFatEntrySize);
    constexpr int kFatChunk = 64 * 1024;
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kFatChunk]);
    const VFS::s64 fatStart = VFS::s64(boot.reservedSectors) * VFS::kSectorSize;
    uint64_t used = 0;
    for (uint64_t first = 0; first < entries;) {
        // The FAT is read 16384 entries at a time: 40000 entries take 16384, 16384 and 7232.
        const uint64_t count = std::min<uint64_t>(entries - first, kFatChunk / kFatEntrySize);
        const int want = int(count * kFatEntrySize);
        const int r = volume->readAt(chunk.get(), want, fatStart + VFS::s64(first * kFatEntrySize));
        if (r < 0)
            return r;
        if (r != want)
            return -EIO;
        for (uint64_t i = 0; i < count; ++i)
            if (first + i >= kFirstCluster && (le32(chunk.get() + i * kFatEntrySize) & kFatEntryMask) != 0)
                ++used;
        first += count;
    }
    return int64_t(used * boot.clusterBytes());
}

} // namespace Fat
