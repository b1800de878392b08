/*
 * Keeps written sectors in an overlay file and picks the source of each read by one bitmap bit per
 * sector. The constructor sets the size and runs open(), which decides once whether the overlay is
 * usable; with a null overlay, reads go down and writes are refused. The single-sector calls go
 * through the run versions, which fetch the bitmap bytes they need from the file each time, so no
 * copy in memory has to be kept in step.
 */
#include "vfs/OverlayDevice.h"

#include "vfs/Endian.h"

#include <cerrno>
#include <cstdio>

namespace {

constexpr int kSector = VFS::kSectorSize;

// Turns a short read into -EIO, since a sector marked in the bitmap must be there in full; a
// negative result from readAt passes through unchanged.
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
    // open() compares this count with the one in the header, so it has to be set first.
    blockCount = below->getBlockCount();
    open();
}

// Works on a local handle and moves it into overlay only at the end, so each early return leaves
// overlay null and the device refusing writes.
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
        // A failed header write drops the handle, which leads to the same warning as a failed
        // open.
        if (f->writeAll(header, kCowHeaderSize, 0) != 0)
            f.reset();
    }
    if (!f || f->error()) {
        fprintf(stderr, "Warning: could not open or create %s, COW disabled\n", name);
        return;
    }
    overlay = std::move(f);
    // For 20 sectors the bitmap takes 3 bytes, so sector 0 starts at byte 16 + 3 = 19.
    dataStart = cowDataStart(blockCount);
}

int OverlayDevice::readblock(void* buf, VFS::u64 sector) { return readblocks(buf, sector, 1); }

int OverlayDevice::writeblock(const void* buf, VFS::u64 sector)
{
    int written = 0;
    return writeblocks(buf, sector, 1, written);
}

int OverlayDevice::bitmapBytes(std::vector<uint8_t>& bits, VFS::u64 first, int count)
{
    // Whole bytes are read: first 6 and count 4 give from = 0 and to = 17 / 8 = 2, two bytes for
    // sectors 0 to 15. They are zeroed beforehand, so those a short read does not reach count as
    // unwritten sectors.
    const VFS::u64 from = first / 8, to = (first + VFS::u64(count) + 7) / 8;
    bits.assign(size_t(to - from), 0);
    // Past the end of a new overlay file the bitmap reads as nothing: no bits.
    int r = overlay->readAt(bits.data(), int(bits.size()), VFS::s64(kCowBitmapOffset + from));
    return r < 0 ? r : 0;
}

int OverlayDevice::readblocks(void* buf, VFS::u64 first, int count)
{
    // Sectors beyond the device have no bitmap bit of their own.
    if (!overlay || first >= blockCount || VFS::u64(count) > blockCount - first)
        return below->readblocks(buf, first, count);
    std::vector<uint8_t> bits;
    if (int r = bitmapBytes(bits, first, count); r < 0)
        return r;
    const VFS::u64 base = first / 8 * 8;
    // bits starts at the byte holding first, and base is that byte's first sector. With first 10,
    // base is 8 and sector 13 is bit 5 of bits[0].
    auto inOverlay = [&](VFS::u64 s) { return (bits[size_t((s - base) / 8)] >> (s % 8)) & 1; };
    uint8_t* out = static_cast<uint8_t*>(buf);
    // Runs of sectors from the same side, one transfer each.
    for (VFS::u64 s = first, end = first + VFS::u64(count); s < end;) {
        const bool mine = inOverlay(s);
        VFS::u64 e = s + 1;
        while (e < end && bool(inOverlay(e)) == mine)
            ++e;
        const int n = int(e - s);
        uint8_t* at = out + (s - first) * kSector;
        int r = mine ? readAll(*overlay, at, n * kSector, VFS::s64(dataStart + s * kSector))
                     : below->readblocks(at, s, n);
        if (r < 0)
            return r;
        s = e;
    }
    return 0;
}

int OverlayDevice::writeblocks(const void* buf, VFS::u64 first, int count, int& written)
{
    written = 0;
    if (!overlay)
        return -EROFS;
    if (first >= blockCount || VFS::u64(count) > blockCount - first)
        return -ENOSPC; // the bitmap bits would fall into the data area
    // Data first, then its bitmap bits: an interrupted write never marks a
    // sector whose data is missing.
    if (int r = overlay->writeAll(buf, count * kSector, VFS::s64(dataStart + first * kSector)); r < 0) {
        if (count == 1)
            return r;
        // A full overlay file: sector by sector, so each one that fits is
        // kept and marked and the caller learns how far it got.
        const uint8_t* in = static_cast<const uint8_t*>(buf);
        for (; written < count; ++written) {
            int w = 0;
            // With a count of 1 the inner call returns on failure instead of entering this loop
            // again; written then holds the sectors stored before it.
            if (int e = writeblocks(in + size_t(written) * kSector, first + VFS::u64(written), 1, w); e < 0)
                return e;
        }
        return 0;
    }
    std::vector<uint8_t> bits;
    if (int r = bitmapBytes(bits, first, count); r < 0)
        return r;
    const VFS::u64 base = first / 8 * 8;
    // Bits are only added to the bytes just read, so neighbours sharing the first or last byte
    // keep their state.
    for (VFS::u64 s = first; s < first + VFS::u64(count); ++s)
        bits[size_t((s - base) / 8)] = uint8_t(bits[size_t((s - base) / 8)] | (1u << (s % 8)));
    if (int r = overlay->writeAll(bits.data(), int(bits.size()), VFS::s64(kCowBitmapOffset + first / 8)); r < 0)
        return r;
    written = count;
    return 0;
}

int OverlayDevice::sync()
{
    return overlay ? overlay->sync() : 0;
}
