#pragma once
// Read-only FAT32 driver: mounts a volume from a partition device and opens
// files by their 8.3 short names, searching each directory along its whole
// cluster chain. Logical sectors of 512 to 4096 bytes. No listing, no long
// names, no writing.
#include "vfs/VFS.h"

#include <memory>
#include <unordered_set>
#include <vector>

namespace Fat {
struct PathComponent;
}

class FATFS : public VFS::Filesystem {
public:
    explicit FATFS(VFS::Device* partition);
    ~FATFS() override;

    // 0, -EINVAL when the boot sector does not describe a usable FAT32 volume,
    // or the device's error (-EIO for a short read) when it cannot be read.
    int init() override;
    // Never null; test error() before reading.
    VFS::File* open(const char* path, int flags) override;
    // Listing is not supported.
    VFS::Dir* opendir(const char* path) override;

    bool mounted() const { return clusterBuffer != nullptr; }
    VFS::u32 sectorSize() const { return bytesPerSector; }
    VFS::u32 clusterSize() const { return clusterBytes; }
    VFS::u8 sectorsPerCluster() const { return clusterSectors; }
    VFS::u32 rootCluster() const { return rootDirCluster; }
    // Highest cluster number that lies inside the volume and its FAT.
    VFS::u32 lastCluster() const { return maxCluster; }

    // Reads cluster k whole into the cluster buffer; 0 or -errno (-EIO outside the volume).
    int readCluster(VFS::u32 k);
    // Next cluster of k's chain as stored in the first FAT; 0 or -errno.
    int nextCluster(VFS::u32 k, VFS::u32* next);
    bool validCluster(VFS::u32 k) const { return k >= 2 && k <= maxCluster; }
    const VFS::u8* clusterData() const { return clusterBuffer.get(); }
    // The 512-byte piece s (0-based) of cluster k into buf; 0 or -errno.
    int readClusterSector(VFS::u32 k, VFS::u32 s, VFS::u8* buf);
    // The cluster after k in a directory's chain: 0 or -errno, *next 0 at
    // the end of the chain.
    int nextDirectoryCluster(VFS::u32 k, VFS::u32* next);

private:
    VFS::Device* dev;
    VFS::u16 bytesPerSector = 0;
    VFS::u8 clusterSectors = 0;
    VFS::u16 reservedSectors = 0;
    VFS::u8 fatCount = 0;
    VFS::u32 sectorsPerFat = 0;
    VFS::u32 rootDirCluster = 0;
    VFS::u32 clusterBytes = 0;
    VFS::u64 fatOffset = 0;      // bytes
    VFS::u64 firstDataOffset = 0; // bytes
    VFS::u32 maxCluster = 0;
    std::unique_ptr<VFS::u8[]> clusterBuffer;
};

class FATFile : public VFS::File {
public:
    FATFile(FATFS* fs, const char* path);

    int read(void* buf, int n) override;
    int write(const void* buf, int n) override;
    VFS::s64 lseek(VFS::s64 offset, int whence) override;
    int error() override;

private:
    int lookup(VFS::u32 dirCluster, const char* path);
    // Finds the component among the entries of the directory starting at
    // dirCluster: 0 for a file (first cluster and size stored), 1 for a
    // subdirectory (its cluster in *sub), or -errno.
    int search(VFS::u32 dirCluster, const Fat::PathComponent& c, bool last, VFS::u32* sub);
    int clusterAt(VFS::u32 index, VFS::u32* cluster);

    FATFS* fs;
    int pendingError = 0;
    VFS::u32 firstCluster = 0;
    VFS::u32 size = 0;
    VFS::u32 position = 0;
    // The chain walked so far (chain[i] holds byte i * cluster size onwards),
    // and its members, so a chain that runs into itself is caught.
    std::vector<VFS::u32> chain;
    std::unordered_set<VFS::u32> chainMembers;
};
