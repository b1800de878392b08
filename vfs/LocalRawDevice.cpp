#include "vfs/LocalRawDevice.h"

#include "vfs/Endian.h"
#include "state/RawSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>

namespace {

constexpr int kSector = 512;
// Beyond this sector a byte offset no longer fits a signed 64-bit file offset.
constexpr VFS::u64 kMaxSector = (uint64_t(INT64_MAX) - (uint64_t(1) << 40)) / kSector;

// 0 for a full transfer; a short one is an I/O error of the named host call.
int transferResult(int r, int want, const char* call)
{
    if (r == want)
        return 0;
    if (r < 0)
        return r;
    recordHostError(EIO, call);
    return -EIO;
}

} // namespace

std::string diskDevicePath(int disk)
{
    if (disk < 0 || disk > 25)
        return "/dev/sd-" + std::to_string(disk); // no such device: the open fails
    return std::string("/dev/sd") + char('a' + disk);
}

LocalRawDevice::LocalRawDevice(int disk, bool writable)
    : BlockCache(cacheSize, kSector), writable(writable)
{
    setBlockSize(kSector);
    devicePath = iPodOverride ? std::string(iPodOverride) : diskDevicePath(disk);
    int flags = writable ? (kLocalRead | kLocalWrite) : kLocalRead;
    if (!iPodOverride)
        flags |= kLocalDrive;
    deviceFile = new LocalFile(devicePath.c_str(), flags);
    overlayFile = deviceFile;
    if (int e = deviceFile->error()) {
        status = -e;
        return;
    }
    status = 1;
    VFS::s64 bytes = deviceFile->hostSize();
    blockCount = bytes > 0 ? VFS::u64(bytes) / kSector : 0;
    if (cowFile)
        openOverlay();
}

void LocalRawDevice::openOverlay()
{
    const int rw = kLocalRead | kLocalWrite;
    LocalFile* f = new LocalFile(cowFile, rw);
    bool fresh = false;
    if (f->error()) {
        delete f;
        f = new LocalFile(cowFile, rw | kLocalCreate);
        fresh = f->error() == 0;
    } else {
        uint8_t header[kCowHeaderSize];
        int r = f->readAt(header, kCowHeaderSize, 0);
        if (r == 0) {
            fresh = true; // an existing empty file becomes a new overlay
        } else if (r != kCowHeaderSize || VFS::le32(header + kCowMagicOffset) != kCowMagic) {
            fprintf(stderr, "Warning: %s is not a COW file; COW disabled\n", cowFile);
            delete f;
            overlayRefused = true;
            return;
        } else if (VFS::le64(header + kCowSectorsOffset) != blockCount) {
            fprintf(stderr,
                    "Warning: %s is not a COW file for this device; COW disabled.\n"
                    "         This device is %lld blocks; the COW file is for a device of %lld blocks.\n",
                    cowFile, (long long)blockCount, (long long)VFS::le64(header + kCowSectorsOffset));
            delete f;
            overlayRefused = true;
            return;
        }
    }
    if (fresh) {
        uint8_t header[kCowHeaderSize] = {};
        VFS::putLe32(header + kCowMagicOffset, kCowMagic);
        VFS::putLe64(header + kCowSectorsOffset, blockCount);
        fresh = f->writeAt(header, kCowHeaderSize, 0) == kCowHeaderSize;
        if (!fresh) {
            delete f;
            f = nullptr;
        }
    }
    if (!f || f->error()) {
        fprintf(stderr, "Warning: could not open or create %s, COW disabled\n", cowFile);
        delete f;
        overlayRefused = true;
        return;
    }
    overlayFile = f;
    overlayDataStart = cowDataStart(blockCount);
}

LocalRawDevice::~LocalRawDevice()
{
    flushBefore(~VFS::u64(0));
    sync();
    if (overlayFile && overlayFile != deviceFile) {
        overlayFile->close();
        delete overlayFile;
    }
    overlayFile = nullptr;
    deviceFile->close();
    delete deviceFile;
    deviceFile = nullptr;
}

bool LocalRawDevice::overlayActive() const { return overlayFile && overlayFile != deviceFile; }

// Writes that could never reach anything are refused at once rather than
// accepted into the cache and lost at the next flush.
bool LocalRawDevice::writesImpossible() const { return overlayRefused || (!writable && !overlayActive()); }

int LocalRawDevice::sync()
{
    if (status <= 0)
        return 0;
    int r = 0;
    if (overlayActive())
        r = overlayFile->sync();
    int d = writable ? deviceFile->sync() : 0;
    return r < 0 ? r : d;
}

int LocalRawDevice::readblock(void* buf, VFS::u64 sector)
{
    if (status <= 0)
        return status;
    return BlockCache::readblock(buf, sector);
}

int LocalRawDevice::writeblock(const void* buf, VFS::u64 sector)
{
    if (status <= 0)
        return status;
    if (overlayRefused)
        return -EROFS;
    if (writesImpossible())
        return -EBADF;
    return BlockCache::writeblock(buf, sector);
}

int LocalRawDevice::rawread(void* buf, VFS::u64 sector)
{
    if (status <= 0)
        return status;
    if (sector > kMaxSector)
        return -EINVAL;
    // Sectors beyond the device have no bitmap bit of their own.
    if (overlayActive() && sector < blockCount) {
        uint8_t bits = 0;
        int r = overlayFile->readAt(&bits, 1, VFS::s64(kCowBitmapOffset + sector / 8));
        if (r == 1 && ((bits >> (sector % 8)) & 1)) {
            r = overlayFile->readAt(buf, kSector, VFS::s64(overlayDataStart + sector * kSector));
            return transferResult(r, kSector, "pread");
        }
    }
    int r = deviceFile->readAt(buf, kSector, VFS::s64(sector * kSector));
    // A short read at the end of an image leaves the rest of buf as it was.
    return r < 0 ? r : 0;
}

int LocalRawDevice::rawwrite(const void* buf, VFS::u64 sector)
{
    if (status <= 0)
        return status;
    if (overlayRefused)
        return -EROFS;
    if (sector > kMaxSector)
        return -EINVAL;
    if (!overlayActive())
        return transferResult(deviceFile->writeAt(buf, kSector, VFS::s64(sector * kSector)), kSector, "pwrite");
    if (sector >= blockCount)
        return -ENOSPC; // its bitmap bit would fall into the data area
    // Data first, then its bitmap bit: an interrupted write never marks a
    // sector whose data is missing.
    int r = overlayFile->writeAt(buf, kSector, VFS::s64(overlayDataStart + sector * kSector));
    if (r != kSector)
        return transferResult(r, kSector, "pwrite");
    const VFS::s64 bitmapByte = VFS::s64(kCowBitmapOffset + sector / 8);
    uint8_t bits = 0;
    r = overlayFile->readAt(&bits, 1, bitmapByte);
    if (r != 1)
        return transferResult(r, 1, "pread");
    bits = uint8_t(bits | (1u << (sector % 8)));
    return transferResult(overlayFile->writeAt(&bits, 1, bitmapByte), 1, "pwrite");
}
