#include "fs/fat32/MkDosFs.h"

#include "vfs/Endian.h"
#include "fs/fat32/FatDefs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

using VFS::putLe16;
using VFS::putLe32;
using VFS::s64;

namespace {

const char kProgramName[] = "mkdosfs";

const char kNoLabel[] = "NO NAME    ";
constexpr int kReservedSectors = 32;
constexpr int kFatCount = 2;
constexpr int kInfoSector = 1;
constexpr int kBackupBootSector = 6;
constexpr uint32_t kRootCluster = 2;
constexpr int kSectorsPerTrack = 63;
constexpr uint32_t kMaxSectorsPerCluster = 128;

// Real-mode boot program, loaded by the BIOS at 0000:7C00; it starts at offset
// 0x5A of the sector, so its message at code offset 29 lies at 0x7C77.
//
//   00  31 C0        xor  ax, ax
//   02  BE 77 7C     mov  si, 0x7C77        ; the message, addressed from DS = 0
//   05  8E D8        mov  ds, ax
//   07  FC           cld
//   08  AC           lodsb                  ; next:
//   09  84 C0        test al, al
//   0B  74 08        jz   wait              ; NUL ends the message
//   0D  B4 0E        mov  ah, 0x0E          ; video BIOS teletype output
//   0F  31 DB        xor  bx, bx            ; page 0
//   11  CD 10        int  0x10
//   13  EB F3        jmp  next
//   15  31 C0        xor  ax, ax            ; wait: AH = 0, read a key
//   17  CD 16        int  0x16
//   19  CD 19        int  0x19              ; bootstrap loader: try booting again
//   1B  EB FE        jmp  $                 ; should it ever return
//   1D  message, NUL-terminated; the rest of the 420 bytes stays zero
const uint8_t kBootProgram[] = {
    0x31, 0xC0, 0xBE, 0x77, 0x7C, 0x8E, 0xD8, 0xFC, 0xAC, 0x84, 0xC0, 0x74, 0x08, 0xB4, 0x0E,
    0x31, 0xDB, 0xCD, 0x10, 0xEB, 0xF3, 0x31, 0xC0, 0xCD, 0x16, 0xCD, 0x19, 0xEB, 0xFE,
};
const char kBootMessage[] =
    "This is not a bootable disk.  Please insert a bootable floppy and\r\n"
    "press any key to try again ... \r\n";
static_assert(sizeof kBootProgram == 0x1D, "the message must start at code offset 29 (0x7C77)");
static_assert(sizeof kBootProgram + sizeof kBootMessage <= size_t(Fat::kBootCodeSize), "boot code too long");

uint32_t systemClock()
{
    return uint32_t(time(nullptr));
}

MkdosfsClock volumeClock = systemClock;

// The non-local exit to mkdosfs(): every failure prints "mkdosfs: WHAT" and
// unwinds to there.
struct Failure {};

[[noreturn]] void die(const char* what)
{
    fprintf(stderr, "%s: %s\n", kProgramName, what);
    throw Failure{};
}

bool readByteAt(VFS::Device* device, s64 offset)
{
    uint8_t byte;
    return device->readAt(&byte, 1, offset) == 1;
}

// Size in bytes: the device's end, or where one-byte reads stop working.
s64 deviceBytes(VFS::Device* device)
{
    s64 end = device->lseek(0, 2);
    if (end > 0)
        return end;
    if (!readByteAt(device, 0))
        return 0;
    s64 good = 0;
    s64 bad = 1;
    constexpr s64 kProbeLimit = s64(1) << 50;
    while (bad < kProbeLimit && readByteAt(device, bad)) {
        good = bad;
        bad *= 2;
    }
    if (bad >= kProbeLimit)
        return good + 1;
    while (bad - good > 1) {
        s64 middle = good + (bad - good) / 2;
        if (readByteAt(device, middle))
            good = middle;
        else
            bad = middle;
    }
    return bad;
}

uint32_t startSectorsPerCluster(uint64_t totalSectors)
{
    uint64_t mib = (totalSectors + 2047) / 2048;
    if (mib >= 16384)
        return 32;
    if (mib >= 8192)
        return 16;
    if (mib >= 256)
        return 8;
    return 1;
}

uint32_t headsFor(uint64_t totalSectors)
{
    for (uint32_t heads : {16u, 32u, 64u, 128u})
        if (totalSectors < uint64_t(heads) * kSectorsPerTrack * 1024)
            return heads;
    return 255;
}

void buildBootSector(uint8_t* b, uint64_t totalSectors, const MkdosfsLayout& layout, uint32_t volumeId)
{
    memset(b, 0, VFS::kSectorSize);
    const uint8_t jump[3] = {0xEB, 0x58, 0x90};
    memcpy(b + Fat::kBootJump, jump, sizeof jump);
    memcpy(b + Fat::kBootOemName, "mkdosfs", 8); // with its terminating zero
    putLe16(b + Fat::kBootBytesPerSector, Fat::kBytesPerSector);
    b[Fat::kBootSectorsPerCluster] = uint8_t(layout.sectorsPerCluster);
    putLe16(b + Fat::kBootReservedSectors, kReservedSectors);
    b[Fat::kBootFatCount] = kFatCount;
    putLe16(b + Fat::kBootRootEntries, 0);
    putLe16(b + Fat::kBootTotalSectors16, totalSectors < 65536 ? uint16_t(totalSectors) : 0);
    b[Fat::kBootMedia] = Fat::kMediaFixedDisk;
    putLe16(b + Fat::kBootFatLength16, 0);
    putLe16(b + Fat::kBootSectorsPerTrack, kSectorsPerTrack);
    putLe16(b + Fat::kBootHeads, uint16_t(layout.heads));
    putLe32(b + Fat::kBootHiddenSectors, 0);
    putLe32(b + Fat::kBootTotalSectors32, totalSectors >= 65536 ? uint32_t(totalSectors) : 0);
    putLe32(b + Fat::kBootFatLength32, layout.sectorsPerFat);
    putLe16(b + Fat::kBootExtFlags, 0);
    putLe16(b + Fat::kBootFsVersion, 0);
    putLe32(b + Fat::kBootRootCluster, kRootCluster);
    putLe16(b + Fat::kBootInfoSector, kInfoSector);
    putLe16(b + Fat::kBootBackupBootSector, kBackupBootSector);
    b[Fat::kBootDriveNumber] = 0;
    b[Fat::kBootExtSignature] = Fat::kExtBootSignature;
    putLe32(b + Fat::kBootVolumeId, volumeId);
    // "NO NAME" is how FAT marks a volume without a label; a blank field is
    // taken for a damaged label by current fsck.fat.
    memcpy(b + Fat::kBootVolumeLabel, kNoLabel, 11);
    memcpy(b + Fat::kBootFsType, "FAT32   ", 8);
    memcpy(b + Fat::kBootCode, kBootProgram, sizeof kBootProgram);
    memcpy(b + Fat::kBootCode + sizeof kBootProgram, kBootMessage, sizeof kBootMessage);
    b[Fat::kBootSignature] = VFS::kBootSignature0;
    b[Fat::kBootSignature + 1] = VFS::kBootSignature1;
}

void buildInfoSector(uint8_t* b, uint64_t clusters)
{
    memset(b, 0, VFS::kSectorSize);
    putLe32(b + Fat::kInfoLeadSignature, Fat::kInfoLeadMagic);
    putLe32(b + Fat::kInfoStructSignature, Fat::kInfoStructMagic);
    putLe32(b + Fat::kInfoFreeCount, uint32_t(clusters - 1));
    putLe32(b + Fat::kInfoNextFree, kRootCluster);
    b[Fat::kInfoTrailSignature] = VFS::kBootSignature0;
    b[Fat::kInfoTrailSignature + 1] = VFS::kBootSignature1;
}

void seekTo(VFS::Device* device, s64 offset, const char* message)
{
    if (device->lseek(offset, 0) != offset)
        die(message);
}

void writeAll(VFS::Device* device, const uint8_t* data, size_t size, const char* message)
{
    // Large tables go down in pieces that fit the device interface's int counts.
    constexpr size_t kPiece = size_t(1) << 24;
    while (size > 0) {
        size_t n = size < kPiece ? size : kPiece;
        if (device->write(data, int(n)) != int(n))
            die(message);
        data += n;
        size -= n;
    }
}

template <typename T>
std::vector<T> allocate(size_t count, const char* message)
{
    try {
        return std::vector<T>(count);
    } catch (const std::bad_alloc&) {
        die(message);
    }
}

void format(VFS::Device* device)
{
    fprintf(stderr, "%s 2.10-grisel (01 Mar 2006)\n", kProgramName);
    const uint32_t volumeId = volumeClock();

    const uint64_t totalSectors = uint64_t(deviceBytes(device)) / VFS::kSectorSize;
    MkdosfsLayout layout = mkdosfsLayout(totalSectors);
    if (!layout.ok) {
        if (layout.sectorsPerCluster == 0)
            die("Attempting to create a too large file system");
        die("Too few blocks for viable file system");
    }

    std::vector<uint8_t> fat =
        allocate<uint8_t>(size_t(layout.sectorsPerFat) * VFS::kSectorSize,
                          "unable to allocate space for FAT image in memory");
    putLe32(&fat[0], Fat::kFatEndOfChainMedia);
    putLe32(&fat[4], Fat::kFatEndOfChain);
    putLe32(&fat[8], Fat::kFatEndOfChainMedia);
    const size_t clusterBytes = size_t(layout.sectorsPerCluster) * VFS::kSectorSize;
    std::vector<uint8_t> root =
        allocate<uint8_t>(clusterBytes, "unable to allocate space for root directory in memory");
    std::vector<uint8_t> zeros = allocate<uint8_t>(size_t(kReservedSectors) * VFS::kSectorSize, "Out of memory");
    uint8_t boot[VFS::kSectorSize];
    uint8_t info[VFS::kSectorSize];
    buildBootSector(boot, totalSectors, layout, volumeId);
    buildInfoSector(info, layout.clusters);

    seekTo(device, 0, "seek to start of device failed whilst writing tables");
    writeAll(device, zeros.data(), zeros.size(), "failed whilst writing reserved sector");
    seekTo(device, 0, "seek to boot sector failed whilst writing tables");
    writeAll(device, boot, sizeof boot, "failed whilst writing boot sector");
    seekTo(device, s64(kInfoSector) * VFS::kSectorSize, "seek to info sector failed whilst writing tables");
    writeAll(device, info, sizeof info, "failed whilst writing info sector");
    seekTo(device, s64(kBackupBootSector) * VFS::kSectorSize,
           "seek to backup boot sector failed whilst writing tables");
    writeAll(device, boot, sizeof boot, "failed whilst writing backup boot sector");
    seekTo(device, s64(kReservedSectors) * VFS::kSectorSize, "seek to first FAT failed whilst writing tables");
    for (int i = 0; i < kFatCount; ++i)
        writeAll(device, fat.data(), fat.size(), "failed whilst writing FAT");
    writeAll(device, root.data(), root.size(), "failed whilst writing root directory");
}

} // namespace

MkdosfsLayout mkdosfsLayout(uint64_t totalSectors)
{
    MkdosfsLayout layout;
    layout.heads = headsFor(totalSectors);
    // Sector counts are stored in 32 bits.
    if (totalSectors > 0xFFFFFFFFull)
        return layout;
    const s64 dataSectors = s64(totalSectors) - kReservedSectors;
    if (dataSectors <= 0) {
        layout.sectorsPerCluster = startSectorsPerCluster(totalSectors);
        return layout;
    }
    for (uint32_t spc = startSectorsPerCluster(totalSectors); spc <= kMaxSectorsPerCluster; spc *= 2) {
        int64_t clusters = (dataSectors * VFS::kSectorSize + kFatCount * 8) / (int64_t(spc) * VFS::kSectorSize + kFatCount * 4);
        int64_t fatLength = ((clusters + 2) * Fat::kFatEntrySize + VFS::kSectorSize - 1) / VFS::kSectorSize;
        clusters = (dataSectors - kFatCount * fatLength) / spc;
        int64_t maxClusters = fatLength * VFS::kSectorSize / Fat::kFatEntrySize;
        if (maxClusters > int64_t(Fat::kFatMaxClusters))
            maxClusters = Fat::kFatMaxClusters;
        if (clusters > maxClusters)
            continue;
        layout.sectorsPerCluster = spc;
        layout.clusters = clusters > 0 ? uint64_t(clusters) : 0;
        layout.sectorsPerFat = uint32_t(fatLength);
        layout.firstDataSector = uint64_t(kReservedSectors + kFatCount * fatLength);
        layout.ok = clusters > 0 && totalSectors >= layout.firstDataSector + 32;
        return layout;
    }
    return layout;
}

void setMkdosfsClock(MkdosfsClock clock)
{
    volumeClock = clock ? clock : systemClock;
}

int mkdosfs(VFS::Device* device)
{
    try {
        format(device);
    } catch (const Failure&) {
        fflush(stderr);
        return 1;
    }
    fflush(stderr);
    return 0;
}
