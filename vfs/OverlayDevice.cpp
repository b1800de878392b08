#include "vfs/OverlayDevice.h"

#include "vfs/Endian.h"

#include <cerrno>
#include <cstdio>

namespace {

constexpr int kSector = VFS::kSectorSize;

int readAll(LocalFile& f, void* buf, int n, VFS::s64 offset)
{
    int r = f.readAt(buf, n, offset);
    if (r < 0)
        return r;
    if (r != n) {
        recordHostError(EIO, "pread");
        return -EIO;
    }
    return 0;
}

} // namespace

OverlayDevice::OverlayDevice(std::unique_ptr<VFS::BlockDevice> base, const std::string& path)
    : below(std::move(base)), cowPath(path)
{
    setBlockSize(kSector);
    blockCount = below->getBlockCount();
    open();
}

void OverlayDevice::open()
{
    const char* name = cowPath.c_str();
    const int rw = kLocalRead | kLocalWrite;
    std::unique_ptr<LocalFile> f(new LocalFile(name, rw));
    bool fresh = false;
    if (f->error()) {
        f.reset(new LocalFile(name, rw | kLocalCreate));
        fresh = f->error() == 0;
    } else {
        uint8_t header[kCowHeaderSize];
        int r = f->readAt(header, kCowHeaderSize, 0);
        if (r == 0) {
            fresh = true; // an existing empty file becomes a new overlay
        } else if (r != kCowHeaderSize || VFS::le32(header + kCowMagicOffset) != kCowMagic) {
            fprintf(stderr, "Warning: %s is not a COW file; COW disabled\n", name);
            return;
        } else if (VFS::le64(header + kCowSectorsOffset) != blockCount) {
            fprintf(stderr,
                    "Warning: %s is not a COW file for this device; COW disabled.\n"
                    "         This device is %lld blocks; the COW file is for a device of %lld blocks.\n",
                    name, (long long)blockCount, (long long)VFS::le64(header + kCowSectorsOffset));
            return;
        }
    }
    if (fresh) {
        uint8_t header[kCowHeaderSize] = {};
        VFS::putLe32(header + kCowMagicOffset, kCowMagic);
        VFS::putLe64(header + kCowSectorsOffset, blockCount);
        if (f->writeAll(header, kCowHeaderSize, 0) != 0)
            f.reset();
    }
    if (!f || f->error()) {
        fprintf(stderr, "Warning: could not open or create %s, COW disabled\n", name);
        return;
    }
    overlay = std::move(f);
    dataStart = cowDataStart(blockCount);
}

int OverlayDevice::readblock(void* buf, VFS::u64 sector)
{
    // Sectors beyond the device have no bitmap bit of their own.
    if (overlay && sector < blockCount) {
        uint8_t bits = 0;
        int r = overlay->readAt(&bits, 1, VFS::s64(kCowBitmapOffset + sector / 8));
        if (r == 1 && ((bits >> (sector % 8)) & 1))
            return readAll(*overlay, buf, kSector, VFS::s64(dataStart + sector * kSector));
    }
    return below->readblock(buf, sector);
}

int OverlayDevice::writeblock(const void* buf, VFS::u64 sector)
{
    if (!overlay)
        return -EROFS;
    if (sector >= blockCount)
        return -ENOSPC; // its bitmap bit would fall into the data area
    // Data first, then its bitmap bit: an interrupted write never marks a
    // sector whose data is missing.
    if (int r = overlay->writeAll(buf, kSector, VFS::s64(dataStart + sector * kSector)); r < 0)
        return r;
    const VFS::s64 bitmapByte = VFS::s64(kCowBitmapOffset + sector / 8);
    uint8_t bits = 0;
    if (int r = readAll(*overlay, &bits, 1, bitmapByte); r < 0)
        return r;
    bits = uint8_t(bits | (1u << (sector % 8)));
    return overlay->writeAll(&bits, 1, bitmapByte);
}

int OverlayDevice::sync()
{
    return overlay ? overlay->sync() : 0;
}
