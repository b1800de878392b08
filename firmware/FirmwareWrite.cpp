// Writing: the whole partition in the fixed layout, masters as one block of
// sub-images followed by the loader stub.
#include "firmware/FirmwareInternal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace FirmwareLayout;

namespace FirmwareLib {
namespace {

// Whole runs of sectors per read, so the device moves them in one transfer.
constexpr int kReadBackChunk = 1 << 20;

const char kBannerText[] = "{{~~  /-----\\   \n"
                           "{{~~ /       \\  \n"
                           "{{~~|         | \n"
                           "{{~~| S T O P | \n"
                           "{{~~|         | \n"
                           "{{~~ \\       /  \n"
                           "{{~~  \\-----/   \n"
                           "iPod firmware partition; written by the Harrowfen Installer ";

PartitionHeader makeHeader()
{
    PartitionHeader header;
    size_t n = strlen(kBannerText);
    memset(header.banner, '-', kBannerSize - 1);
    memcpy(header.banner, kBannerText, std::min(n, size_t(kBannerSize - 1)));
    header.banner[kBannerSize - 1] = 0;
    header.magic.set(kMagic);
    header.directoryPointer.set(kDirectoryPointer);
    header.headerWord.set(kHeaderWord);
    header.layoutVersion.set(uint16_t(settings().layoutVersion));
    return header;
}

struct MasterLayout {
    uint64_t subTotal = 0;
    int subCount = 0;
    uint64_t stubLen = 0;
};

MasterLayout masterLayout(const FirmwareImage* img)
{
    MasterLayout m;
    for (const FirmwareImage* sub : img->subImages) {
        if (!sub)
            continue;
        m.subTotal = alignUp(m.subTotal + sub->data->size());
        ++m.subCount;
    }
    // The stub must hold its own sub-image directory, or the next image's
    // data would land on it; a short stub is padded with zeros.
    m.stubLen = std::max<uint64_t>(img->data->size(), uint64_t(kSubDirectoryOffset) + kEntrySize * m.subCount);
    return m;
}

uint64_t layoutEnd()
{
    uint64_t pos = uint64_t(dataStartFor(settings().layoutVersion));
    for (const FirmwareImage* p = listHead(); p; p = p->next) {
        uint64_t total = p->data->size();
        if (p->parental) {
            MasterLayout m = masterLayout(p);
            total = m.stubLen + m.subTotal;
        }
        pos = alignUp(pos + total);
    }
    return pos;
}

// The sub-image directory has no way to mark an empty slot: a reader stops at
// the first gap, so the images behind one would come back one slot lower (a
// kernel in slot 1 would become slot 0, where the loader starts the Apple
// firmware). Such a master is refused.
void checkSlotsContiguous(const FirmwareImage* master)
{
    int firstEmpty = -1;
    for (int s = 0; s < kMaxSubImages; ++s) {
        if (!master->subImages[s]) {
            if (firstEmpty < 0)
                firstEmpty = s;
        } else if (firstEmpty >= 0) {
            fatal(kFwErrorName, "error: slot %d of %s is empty but slot %d is not; the images would change slots\n",
                  firstEmpty, master->name.c_str(), s);
        }
    }
}

// A directory entry that does not reach the disk loses its image: fatal, like
// a failed data write.
void writeEntry(FirmwareFileOps& out, const FirmwareHeader& h, int64_t at, bool topLevel)
{
    if (out.seek(&out, at, 0) != 0)
        fatal(kFwErrorIO, "fseek failed: %s\n", errnoText(errno));
    uint32_t stored = h.devOffset;
    if (topLevel && settings().layoutVersion == 3)
        stored -= kV3OffsetCorrection;
    const DirectoryEntry raw = h.encode(stored);
    int err = writeAll(out, reinterpret_cast<const uint8_t*>(&raw), kEntrySize);
    if (err)
        fatal(kFwErrorIO, "fwrite failed: %s\n", errnoText(err));
}

void writeImage(FirmwareFileOps& out, FirmwareImage* img, const uint8_t* bytes, uint64_t len, uint64_t devOffset,
                int64_t entryAt, bool topLevel)
{
    img->header.devOffset = uint32_t(devOffset);
    img->header.len = uint32_t(len);
    progress(1, "writing %s at 0x%llx (%llu bytes)\n", img->name.c_str(), (unsigned long long)devOffset,
             (unsigned long long)len);
    if (out.seek(&out, int64_t(devOffset), 0) != 0)
        fatal(kFwErrorIO, "fseek failed: %s\n", errnoText(errno));
    img->header.chksum = byteSum(bytes, len);
    int err = writeAll(out, bytes, len);
    if (err)
        fatal(kFwErrorIO, "write failed: %s\n", errnoText(err));
    writeEntry(out, img->header, entryAt, topLevel);
}

uint32_t readBackSum(FirmwareFileOps& out, uint64_t start, uint64_t total)
{
    if (out.seek(&out, int64_t(start), 0) != 0)
        fatal(kFwErrorIO, "seek failed: %s\n", errnoText(errno));
    std::vector<uint8_t> buf(size_t(std::min<uint64_t>(total, kReadBackChunk)));
    uint32_t sum = 0;
    while (total > 0) {
        int n = int(std::min<uint64_t>(total, kReadBackChunk));
        int r = out.read(&out, buf.data(), n);
        if (r < 0)
            fatal(kFwErrorIO, "read failed: %s\n", errnoText(-r));
        if (r == 0)
            fatal(kFwErrorIO, "short read on file\n");
        sum += byteSum(buf.data(), size_t(r));
        total -= uint64_t(r);
    }
    return sum;
}

// A stub read back from a partition still holds the sub-image directory it was
// written with; entries past the ones written now would let readers find images
// that are gone. Only what is recognisably an entry ("!ATA" first) is cleared:
// a loader's own bytes there stay as they are.
void clearStaleSubEntries(std::vector<uint8_t>& stub, int used)
{
    for (int k = used; k < kMaxSubImages; ++k) {
        const size_t at = size_t(kSubDirectoryOffset) + size_t(kEntrySize) * size_t(k);
        if (at + kEntrySize > stub.size())
            break;
        DirectoryEntry e;
        memcpy(&e, stub.data() + at, sizeof e);
        if (e.type.get() != kTypeATA)
            break;
        std::fill(stub.begin() + long(at), stub.begin() + long(at + kEntrySize), uint8_t(0));
    }
}

void writeMaster(FirmwareFileOps& out, FirmwareImage* img, uint64_t pos, int64_t entryAt)
{
    uint64_t start = alignUp(pos);
    MasterLayout m = masterLayout(img);
    uint64_t total = m.stubLen + m.subTotal;
    std::vector<uint8_t> stub(*img->data);
    stub.resize(m.stubLen, 0);
    clearStaleSubEntries(stub, m.subCount);
    uint64_t stubOffset = start + m.subTotal;
    writeImage(out, img, stub.data(), stub.size(), stubOffset, entryAt, true);

    uint64_t subPos = pos;
    int n = 0;
    for (FirmwareImage* sub : img->subImages) {
        if (!sub)
            continue;
        uint64_t at = alignUp(subPos);
        subPos = at + sub->data->size();
        writeImage(out, sub, sub->data->data(), sub->data->size(), at,
                   int64_t(stubOffset) + kSubDirectoryOffset + int64_t(kEntrySize) * n, false);
        ++n;
        img->header.vers = std::max(img->header.vers, sub->header.vers);
    }
    img->header.devOffset = uint32_t(start);
    img->header.entryOffset = uint32_t(m.subTotal);
    img->header.len = uint32_t(total);
    img->header.chksum = readBackSum(out, start, total);
    img->header.setMaster(true);
    writeEntry(out, img->header, entryAt, true);
}

bool writeHeader(FirmwareFileOps& out)
{
    const PartitionHeader header = makeHeader();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&header);
    if (out.seek(&out, 0, 0) != 0) {
        warn("fwrite failed: %s\n", errnoText(errno));
        return false;
    }
    // Banner, magic, directory pointer, version word: in that order.
    const size_t pieces[][2] = {{0, kBannerSize},
                                {offsetof(PartitionHeader, magic), 4},
                                {offsetof(PartitionHeader, directoryPointer), 4},
                                {offsetof(PartitionHeader, headerWord), 4}};
    for (const auto& piece : pieces) {
        int err = writeAll(out, bytes + piece[0], uint64_t(piece[1]));
        if (err) {
            warn("fwrite failed: %s\n", errnoText(err));
            return false;
        }
    }
    // Clear the whole directory, so no entry of an older layout survives
    // behind the last one written.
    uint8_t zeros[kEntrySize * kMaxEntries] = {};
    if (out.seek(&out, kDirectoryOffset, 0) != 0) {
        warn("fseek failed: %s\n", errnoText(errno));
        return false;
    }
    int err = writeAll(out, zeros, sizeof zeros);
    if (err) {
        warn("fwrite failed: %s\n", errnoText(err));
        return false;
    }
    return true;
}

int writeDump(const std::string& path)
{
    int count = topLevelCount();
    if (count > kMaxEntries)
        fatal(kFwErrorName, "error: %d images do not fit in a directory of %d entries\n", count, kMaxEntries);
    // Everything is in memory and checked before the destination, which may
    // be the source, is touched.
    for (FirmwareImage* p = listHead(); p; p = p->next) {
        ensureData(p);
        if (!p->parental)
            continue;
        checkSlotsContiguous(p);
        for (FirmwareImage* sub : p->subImages)
            if (sub)
                ensureData(sub);
    }
    uint64_t end = layoutEnd();
    if (end > 0xFFFFFFFFull)
        fatal(kFwErrorIO, "error: the images need %llu bytes, more than a partition can address\n",
              (unsigned long long)end);

    FilePtr file = openFile(path, true);
    FirmwareFileOps& out = *file;
    int64_t room = fileSize(out);
    // A device silently drops what lies past its end; refuse before writing.
    if (room > 0 && uint64_t(room) < end)
        fatal(kFwErrorIO, "error: the images need %llu bytes, but %s holds only %lld\n", (unsigned long long)end,
              path.c_str(), (long long)room);
    if (!writeHeader(out))
        return 1;

    uint64_t pos = uint64_t(dataStartFor(settings().layoutVersion));
    int i = 0;
    for (FirmwareImage* p = listHead(); p; p = p->next, ++i) {
        int64_t entryAt = kDirectoryOffset + int64_t(kEntrySize) * i;
        uint64_t total;
        if (p->parental) {
            writeMaster(out, p, pos, entryAt);
            total = p->header.len;
        } else {
            total = p->data->size();
            writeImage(out, p, p->data->data(), total, alignUp(pos), entryAt, true);
        }
        pos = alignUp(pos + total);
    }
    // Closing writes back what a filesystem or the host still holds.
    const int closed = closeFile(file);
    if (closed < 0)
        fatal(kFwErrorIO, "%s: %s\n", path.c_str(), errnoText(-closed));
    return 0;
}

} // namespace
} // namespace FirmwareLib

int fw_write_dump(const char* path)
{
    std::string p = path ? path : "";
    return FirmwareLib::transactional([&] { return FirmwareLib::writeDump(p); });
}
