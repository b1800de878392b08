/*
 * Mounts a FAT32 volume and reads files from it. Mounting turns the boot sector's fields into byte
 * offsets and a highest usable cluster number, against which cluster reads and FAT lookups are
 * checked. Opening a file walks the directories from the root in the constructor and keeps the
 * file's first cluster and size; reading then follows the FAT links only as far as needed and
 * remembers them. File data passes through one cluster buffer owned by the volume, so it must be
 * copied out before the next cluster read. Files point back to their volume, which must be mounted
 * first and outlive them.
 */
#include "fs/fat32/FATFS.h"

#include "vfs/Endian.h"
#include "fs/fat32/FatDefs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

using VFS::le16;
using VFS::le32;
using VFS::s64;
using VFS::u32;
using VFS::u64;
using VFS::u8;

namespace {

// Longer components are cut to this length. A cut one still exceeds what an 8.3 name can hold, so
// it cannot match by accident.
constexpr int kMaxComponent = 31;
constexpr int kEntriesPerSector = VFS::kSectorSize / Fat::kDirEntrySize;
// 0x0FFFFFF7 marks a bad cluster; everything above is an end marker.
constexpr u32 kHighestDataCluster = 0x0FFFFFF6;

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, but 6 & 5 leaves 4. Zero is refused
// separately.
bool isPowerOfTwo(unsigned v) { return v && !(v & (v - 1)); }

// Only bytes below 0x80 are case-folded; higher ones depend on the code page and must be equal as
// they stand.
bool sameIgnoringCase(const u8* onDisk, const char* text, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        unsigned char a = onDisk[i];
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (a < 0x80)
            a = static_cast<unsigned char>(toupper(a));
        if (b < 0x80)
            b = static_cast<unsigned char>(toupper(b));
        if (a != b)
            return false;
    }
    return true;
}

// The number is stored in two halves: high 0x0001 and low 0x0002 give 0x00010002. It is not
// range-checked here; the cluster reads do that.
u32 entryCluster(const u8* entry)
{
    return (u32(le16(entry + Fat::kDirClusterHigh)) << 16) | le16(entry + Fat::kDirClusterLow);
}

} // namespace

// One path component held against an entry's 8.3 name. Names compare as
// prefixes ("DEVICE" matches "DEVICE  "); a part longer than its field never matches.
struct Fat::PathComponent {
    char text[kMaxComponent + 1] = {};
    size_t length = 0;
    // Points into this object's own text, so a copied component would still refer to the original.
    const char* dot = nullptr;

    bool matches(const u8* entry) const
    {
        // Without a dot the text is held against the name and extension fields as one run of 11
        // bytes.
        if (!dot)
            return length <= size_t(Fat::kDirNameLength) && sameIgnoringCase(entry + Fat::kDirName, text, length);
        // "A.TXT" has length 5 and its dot at 1, giving a name of 1 and an extension of 5 - 1 - 1
        // = 3.
        size_t nameLength = size_t(dot - text);
        size_t extLength = length - nameLength - 1;
        if (nameLength > 8 || extLength > 3)
            return false;
        return sameIgnoringCase(entry + Fat::kDirName, text, nameLength)
            && sameIgnoringCase(entry + Fat::kDirExtension, dot + 1, extLength);
    }
};

FATFS::FATFS(VFS::Device* partition) : VFS::Filesystem(partition), dev(partition) {}

FATFS::~FATFS() = default;

int FATFS::init()
{
    // The buffer is dropped first and allocated last because mounted() tests it: an init() that
    // fails at any step leaves the volume unmounted.
    clusterBuffer.reset();
    u8 boot[VFS::kSectorSize] = {};
    // An unreadable boot sector is the disk's error, not a foreign volume.
    const int got = dev->readAt(boot, sizeof boot, 0);
    if (got != int(sizeof boot)) {
        fprintf(stderr, "FAT-fs: cannot read the boot sector\n");
        return got < 0 ? got : -EIO;
    }
    if (boot[Fat::kBootSignature] != VFS::kBootSignature0 || boot[Fat::kBootSignature + 1] != VFS::kBootSignature1) {
        fprintf(stderr, "FAT-fs: Not a valid FAT filesystem\n");
        return -EINVAL;
    }
    const Fat::BootFields fields = Fat::readBootFields(boot);
    bytesPerSector = fields.bytesPerSector;
    clusterSectors = fields.sectorsPerCluster;
    reservedSectors = fields.reservedSectors;
    fatCount = fields.fatCount;
    sectorsPerFat = fields.sectorsPerFat;
    rootDirCluster = fields.rootCluster;

    // Logical sectors of 512 to 4096 bytes (a power of two): every address
    // below is a byte offset computed from them.
    if (bytesPerSector < Fat::kBytesPerSector || bytesPerSector > Fat::kMaxBytesPerSector ||
        !isPowerOfTwo(bytesPerSector)) {
        fprintf(stderr, "FAT-fs: unsupported sector size %u (512, 1024, 2048 or 4096 are read)\n", unsigned(bytesPerSector));
        return -EINVAL;
    }
    // This also refuses 0, which would make clusterBytes 0 and break the divisions by it below and
    // in read().
    if (!isPowerOfTwo(clusterSectors)) {
        fprintf(stderr, "FAT-fs: invalid sectors per cluster %u\n", unsigned(clusterSectors));
        return -EINVAL;
    }
    if (fatCount == 0) {
        fprintf(stderr, "FAT-fs: volume has no FAT\n");
        return -EINVAL;
    }
    if (rootDirCluster < Fat::kFirstCluster) {
        fprintf(stderr, "FAT-fs: invalid root directory cluster %u\n", unsigned(rootDirCluster));
        return -EINVAL;
    }

    // With 512-byte sectors, 32 reserved and 2 FATs of 1000 sectors, the FAT starts at byte 16384
    // and the data at (32 + 2000) * 512 = 1040384.
    clusterBytes = fields.clusterBytes();
    fatOffset = fields.fatByte();
    firstDataOffset = fields.firstDataByte();

    // The volume ends where the boot sector says, or earlier where the device does.
    u64 totalBytes = u64(fields.totalSectors) * bytesPerSector;
    s64 deviceBytes = dev->lseek(0, 2);
    if (deviceBytes > 0)
        totalBytes = std::min<u64>(totalBytes, u64(deviceBytes));
    // A volume ending before its data area gets 0 clusters; last is then 1 and validCluster()
    // refuses every number.
    u64 dataClusters = totalBytes > firstDataOffset ? (totalBytes - firstDataOffset) / clusterBytes : 0;
    // Numbering starts at 2, so 100 data clusters are 2 to 101.
    u64 last = dataClusters + 1;
    // Each cluster also needs a FAT entry: one 512-byte sector holds 128, so the highest number it
    // can describe is 127.
    u64 fatEntries = u64(sectorsPerFat) * (bytesPerSector / Fat::kFatEntrySize);
    last = std::min<u64>(last, fatEntries ? fatEntries - 1 : 0);
    // With this cap validCluster() refuses the bad-cluster mark and the end markers as well.
    last = std::min<u64>(last, kHighestDataCluster);
    maxCluster = u32(last);

    clusterBuffer.reset(new u8[clusterBytes]);
    return 0;
}

// The flags are ignored. A failed lookup still yields an object, owned by the caller, with the
// reason in error().
VFS::File* FATFS::open(const char* path, int)
{
    return new FATFile(this, path);
}

VFS::Dir* FATFS::opendir(const char*)
{
    return nullptr;
}

int FATFS::readCluster(u32 k)
{
    if (!validCluster(k))
        return -EIO;
    // Cluster 2 is the first in the data area: with 4096-byte clusters, cluster 5 starts 12288
    // bytes into it.
    s64 offset = s64(firstDataOffset + u64(k - 2) * clusterBytes);
    int r = dev->readAt(clusterBuffer.get(), int(clusterBytes), offset);
    if (r < 0)
        return r;
    return r == int(clusterBytes) ? 0 : -EIO;
}

// Pieces are kSectorSize bytes whatever the logical sector size. The shared cluster buffer is not
// touched, so a directory search leaves its contents alone.
int FATFS::readClusterSector(u32 k, u32 s, u8* buf)
{
    if (!validCluster(k) || s >= clusterBytes / VFS::kSectorSize)
        return -EIO;
    s64 offset = s64(firstDataOffset + u64(k - 2) * clusterBytes + u64(s) * VFS::kSectorSize);
    int r = dev->readAt(buf, VFS::kSectorSize, offset);
    if (r < 0)
        return r;
    return r == VFS::kSectorSize ? 0 : -EIO;
}

int FATFS::nextCluster(u32 k, u32* next)
{
    if (!validCluster(k))
        return -EIO;
    // This reads four bytes at an offset that is seldom sector-aligned, so the device must accept
    // such reads.
    s64 offset = s64(fatOffset + u64(k) * Fat::kFatEntrySize);
    u8 raw[Fat::kFatEntrySize];
    int r = dev->readAt(raw, sizeof raw, offset);
    if (r < 0)
        return r;
    if (r != int(sizeof raw))
        return -EIO;
    // Taken as stored: an entry with its reserved top bits set lies outside the volume.
    *next = le32(raw);
    return 0;
}

int FATFS::nextDirectoryCluster(u32 k, u32* next)
{
    u32 raw = 0;
    int r = nextCluster(k, &raw);
    if (r < 0)
        return r;
    // An end marker ends the directory; a free, bad or outside link is damage.
    const u32 value = raw & Fat::kFatEntryMask;
    // 0xFFFFFFFF masks to 0x0FFFFFFF and ends the directory; 0x0FFFFFF7 is below the limit and
    // fails the cluster check instead.
    if (value >= Fat::kFatEndOfChainMedia) {
        *next = 0;
        return 0;
    }
    if (!validCluster(value))
        return -EIO;
    *next = value;
    return 0;
}

// A constructor cannot return an error, so it is kept as a positive errno. The size then stays 0
// and read() would report end of file, which is why error() has to be tested first.
FATFile::FATFile(FATFS* fs, const char* path) : fs(fs)
{
    if (!fs->mounted() || !path) {
        pendingError = EINVAL;
        return;
    }
    while (*path == '/')
        ++path;
    int r = lookup(fs->rootCluster(), path);
    if (r < 0)
        pendingError = -r;
}

// Walks the path one component per directory.
int FATFile::lookup(u32 dirCluster, const char* path)
{
    for (;;) {
        const char* slash = strchr(path, '/');
        size_t length = slash ? size_t(slash - path) : strlen(path);
        // An empty component ("a//b", a trailing '/', or no name at all) names nothing.
        if (length == 0)
            return -ENOENT;
        Fat::PathComponent c;
        c.length = std::min<size_t>(length, kMaxComponent);
        memcpy(c.text, path, c.length);
        c.dot = static_cast<const char*>(memchr(c.text, '.', c.length));
        u32 sub = 0;
        // The component is the last one when no slash follows it.
        int r = search(dirCluster, c, slash == nullptr, &sub);
        if (r <= 0)
            return r;
        // A ".." entry of a first-level directory names the root as cluster 0.
        dirCluster = sub == 0 ? fs->rootCluster() : sub;
        // search() returns 1 only when last is false, so slash is not null here.
        path = slash + 1;
    }
}

// The first match wins. A plain file in the middle of a path is passed over, so such a path ends
// as -ENOENT.
int FATFile::search(u32 dirCluster, const Fat::PathComponent& c, bool last, u32* sub)
{
    u8 sector[VFS::kSectorSize];
    const u32 pieces = fs->clusterSize() / VFS::kSectorSize;
    // A damaged chain may come back onto itself: a cluster met twice ends the search.
    std::unordered_set<u32> seen;
    for (u32 cluster = dirCluster; cluster != 0;) {
        if (!seen.insert(cluster).second)
            return -EIO;
        for (u32 s = 0; s < pieces; ++s) {
            int r = fs->readClusterSector(cluster, s, sector);
            if (r < 0)
                return r;
            for (int e = 0; e < kEntriesPerSector; ++e) {
                const u8* entry = sector + e * Fat::kDirEntrySize;
                // The end marker finishes the whole directory, even if its chain has further
                // clusters.
                if (entry[Fat::kDirName] == Fat::kDirEndMarker)
                    return -ENOENT;
                if (entry[Fat::kDirName] == Fat::kDirDeletedMarker)
                    continue;
                const u8 attributes = entry[Fat::kDirAttributes];
                // A long-name entry (0x0F) fails both this test and the directory test, and so
                // does a volume label (0x08); both are skipped.
                if ((attributes & Fat::kAttrNotPlainMask) == 0) {
                    if (last && c.matches(entry)) {
                        firstCluster = entryCluster(entry);
                        size = le32(entry + Fat::kDirFileSize);
                        position = 0;
                        return 0;
                    }
                } else if ((attributes & Fat::kAttrDirectory) && c.matches(entry)) {
                    if (last)
                        return -EISDIR;
                    *sub = entryCluster(entry);
                    return 1;
                }
            }
        }
        int r = fs->nextDirectoryCluster(cluster, &cluster);
        if (r < 0)
            return r;
    }
    return -ENOENT;
}

// The cluster holding byte index * cluster size. A link that leaves the volume,
// or comes back to a cluster already in the chain, is -EIO.
int FATFile::clusterAt(u32 index, u32* cluster)
{
    // The first cluster is checked on the first read, not at open. Empty files do not get here,
    // because read() returns before calling this.
    if (chain.empty()) {
        if (!fs->validCluster(firstCluster))
            return -EIO;
        chain.push_back(firstCluster);
        chainMembers.insert(firstCluster);
    }
    while (chain.size() <= index) {
        u32 next = 0;
        int r = fs->nextCluster(chain.back(), &next);
        if (r < 0)
            return r;
        // An end marker is an error here too: the file size promises data that the chain does not
        // have.
        if (!fs->validCluster(next) || !chainMembers.insert(next).second)
            return -EIO;
        chain.push_back(next);
    }
    *cluster = chain[index];
    return 0;
}

int FATFile::read(void* buf, int n)
{
    if (n <= 0 || position >= size)
        return 0;
    const u32 count = std::min<u32>(u32(n), size - position);
    const u32 clusterBytes = fs->clusterSize();
    // Position 5000 with 4096-byte clusters is cluster index 1, offset 904.
    u32 index = position / clusterBytes;
    u32 offset = position % clusterBytes;
    u8* out = static_cast<u8*>(buf);
    u32 delivered = 0;
    while (delivered < count) {
        u32 cluster = 0;
        int r = clusterAt(index, &cluster);
        if (r == 0)
            r = fs->readCluster(cluster);
        // The position stays where it was, though part of buf may already be filled.
        if (r < 0) {
            pendingError = -r;
            return r;
        }
        // Reading 5000 bytes from offset 904 of a 4096-byte cluster copies 3192, then 1808 from
        // the start of the next.
        u32 chunk = std::min(clusterBytes - offset, count - delivered);
        memcpy(out + delivered, fs->clusterData() + offset, chunk);
        delivered += chunk;
        offset = 0;
        ++index;
    }
    position += count;
    return int(count);
}

int FATFile::write(const void*, int)
{
    return -EROFS;
}

s64 FATFile::lseek(s64 offset, int whence)
{
    s64 base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = position; break;
    case 2: base = size; break;
    default: return -EINVAL;
    }
    // Clamp without overflowing on extreme offsets.
    s64 target;
    // The offset is compared with the room left before anything is added. With size 100 and
    // position 40, +500 exceeds 60 and gives 100, while -50 is below -40 and gives 0.
    if (offset > s64(size) - base)
        target = size;
    else if (offset < -base)
        target = 0;
    else
        target = base + offset;
    position = u32(target);
    return target;
}

// Once set, the error stays; neither a seek nor a later good read clears it.
int FATFile::error()
{
    return pendingError;
}
