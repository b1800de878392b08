// Reading: a partition image's directory and images, raw files, and images
// handed over in memory.
#include "firmware/FirmwareInternal.h"
#include "state/PodModel.h"
#include "vfs/VFS.h"

#include <algorithm>
#include <cerrno>

using namespace FirmwareLayout;

namespace FirmwareLib {
namespace {

// No image can be larger than the largest firmware partition an iPod carries;
// a directory entry claiming more is damaged.
constexpr uint64_t kMaxImageBytes = uint64_t(kFirmwareMaxSectors + 1) * VFS::kSectorSize;
constexpr uint32_t kReadChunk = 1u << 20;

// Where the image's data comes from when it has no source file.
const char* const kMemorySource = "(memory)";

[[noreturn]] void outOfMemory(uint64_t len, const std::string& name)
{
    fatal(kFwErrorMemory, "error: out of memory allocating %llu bytes for loading of %s; try not using -m\n",
          (unsigned long long)len, name.c_str());
}

void readData(FirmwareImage* img)
{
    uint32_t len = img->header.len;
    const char* path = img->sourcePath.c_str();
    if (uint64_t(len) > kMaxImageBytes)
        outOfMemory(len, img->name);
    FirmwareFileOps& f = *img->source;
    int64_t size = fileSize(f);
    if (size >= 0 && (img->sourceOffset > size || uint64_t(size - img->sourceOffset) < len))
        fatal(kFwErrorIO, "error reading %u bytes from %s\n", len, path);
    if (f.seek(&f, img->sourceOffset, 0) != 0)
        fatal(kFwErrorIO, "error reading %u bytes from %s\n", len, path);
    std::shared_ptr<std::vector<uint8_t>> buf;
    try {
        buf = std::make_shared<std::vector<uint8_t>>();
        // The source holds len bytes from here: one allocation, never copied
        // on growth. Without a known size, grow with what actually arrives,
        // so a lying length costs no memory.
        if (size >= 0)
            buf->reserve(len);
        uint32_t got = 0;
        while (got < len) {
            uint32_t n = std::min(kReadChunk, len - got);
            buf->resize(size_t(got) + n);
            int r = f.read(&f, buf->data() + got, int(n));
            if (r <= 0)
                fatal(kFwErrorIO, "error reading %u bytes from %s\n", len, path);
            got += uint32_t(r);
            buf->resize(got);
        }
    } catch (const std::bad_alloc&) {
        outOfMemory(len, img->name);
    }
    img->data = std::move(buf);
}

FirmwareImage* prepareTarget(const std::string& name, const std::string& path, int64_t position)
{
    checkName(name);
    FirmwareImage* img = findOrCreate(name);
    // An image being replaced loses both its source and its data, since ensureData would otherwise
    // keep the old bytes. The warning appears only if it had a source file; one handed over in
    // memory is replaced without a message.
    if (img->source || img->data) {
        if (img->source)
            warn("warning: overriding image %s; loading from %s +%d instead of old file +%d\n", img->name.c_str(),
                 path.c_str(), int(position), int(img->sourceOffset));
        img->source.reset();
        img->data.reset();
    }
    return img;
}

void loadImage(const FirmwareHeader& entry, int64_t position, const std::string& name, const std::string& path)
{
    FirmwareImage* img = prepareTarget(name, path, position);
    FilePtr source = openFile(path, false);
    img->source = source;
    img->sourcePath = path;
    img->sourceOffset = position;
    img->header = entry;
    // devOffset becomes the absolute position in the source file, and the id is rewritten from
    // name because loadDump may load osos under another name.
    img->header.devOffset = uint32_t(position);
    setId(img->header, name);
    progress(1, "loading %s from %s +%lld (%u bytes)\n", img->name.c_str(), path.c_str(), (long long)position,
             entry.len);
    // Without loadAll the data stays in the file, held open by img->source, until ensureData asks
    // for it.
    if (settings().loadAll)
        readData(img);
}

void printEntry(const char* path, const char* what, int index, const FirmwareHeader& h)
{
    progress(2,
             "%s: %s %d: id %s type 0x%08x flags %02x%02x%02x%02x devOffset 0x%08x len 0x%08x addr 0x%08x "
             "entryOffset 0x%08x chksum 0x%08x vers 0x%08x loadAddr 0x%08x\n",
             path, what, index, h.id, h.type, h.flags[0], h.flags[1], h.flags[2], h.flags[3], h.devOffset, h.len,
             h.addr, h.entryOffset, h.chksum, h.vers, h.loadAddr);
}

// A directory entry whose numbers no firmware partition can hold.
void checkEntry(const std::string& path, const FirmwareHeader& h)
{
    if (uint64_t(h.len) > kMaxImageBytes)
        fatal(kFwErrorIO, "%s: damaged firmware partition: image %s claims %u bytes, more than a firmware partition holds\n",
              path.c_str(), h.id, h.len);
    // loadMasterEntry subtracts entryOffset from len, which would wrap around if entryOffset were
    // larger. Equal values pass and give a stub of length 0.
    if (h.master() && h.entryOffset > h.len)
        fatal(kFwErrorIO, "%s: damaged firmware partition: image %s starts its loader at %u, beyond its length %u\n",
              path.c_str(), h.id, h.entryOffset, h.len);
}

// The end of the file ends a walk (false); a device that fails to read is
// fatal, since going on would drop the images behind the failure.
bool readEntry(FirmwareFileOps& f, const std::string& path, int64_t at, FirmwareHeader* h)
{
    DirectoryEntry raw;
    const char* what = nullptr;
    const int err = readAt(f, at, &raw, kEntrySize, &what);
    if (err == ENODATA) {
        warn("%s failed: %s\n", what, errnoText(err));
        return false;
    }
    if (err)
        fatal(kFwErrorIO, "%s: %s failed: %s\n", path.c_str(), what, errnoText(err));
    *h = FirmwareHeader::decode(raw);
    return true;
}

int probeVersion(FirmwareFileOps& f, const std::string& path, int64_t base)
{
    Le16 v;
    const char* what = nullptr;
    const int err = readAt(f, base + int64_t(offsetof(PartitionHeader, layoutVersion)), &v, sizeof v, &what);
    // Reading past the end counts as version 0, so findHeader goes on to its next step instead of
    // failing here on a small file.
    if (err == ENODATA)
        return 0;
    if (err)
        fatal(kFwErrorIO, "%s: %s failed: %s\n", path.c_str(), what, errnoText(err));
    return v.get();
}

int64_t findHeader(FirmwareFileOps& f, const std::string& path, int* version)
{
    int64_t base = 0;
    int v = probeVersion(f, path, base);
    if (v != 2 && v != 3) {
        progress(1, "%s: no image at offset %d, looking at offset ", path.c_str(), 0);
        while (true) {
            base += kProbeStep;
            progress(1, "%d... ", int(base));
            v = probeVersion(f, path, base);
            if (v == 2 || v == 3) {
                progress(1, "found\n");
                break;
            }
            // The test comes after the probe, so base 0x20000 is itself tried: 1 + 0x20000 / 512 =
            // 257 bases when none matches.
            if (base > kLastProbeBase - 1) {
                progress(1, "nothing found\n");
                break;
            }
        }
    }
    if (v != 2 && v != 3)
        fatal(kFwErrorIO, "%s: invalid version (0x%04x); are you sure that's a dump file?\n", path.c_str(), v);
    *version = v;
    return base;
}

void loadMasterEntry(FirmwareFileOps& f, const std::string& path, const FirmwareHeader& h, int64_t pos,
                     int64_t base)
{
    std::string id(h.id, 4);
    FirmwareHeader stub = h;
    // The loader stub begins entryOffset bytes into the master's data. With pos 0x5000,
    // entryOffset 0x800 and len 0xA00, the stub is 0x200 bytes at 0x5800 and its sub-image
    // directory starts at 0x5900.
    int64_t stubPos = pos + h.entryOffset;
    stub.len = h.len - h.entryOffset;
    stub.entryOffset = 0;
    // The "@" name asks findOrCreate for a parental image. If the stub is ignored, loading a
    // sub-image still creates a master to hold it.
    if (!ignored(id + "@"))
        loadImage(stub, stubPos, id + "@", path);
    for (int s = 0; s < kMaxSubImages; ++s) {
        FirmwareHeader sub;
        if (!readEntry(f, path, stubPos + kSubDirectoryOffset + int64_t(kEntrySize) * s, &sub))
            break;
        if (!validId(sub.id))
            break;
        printEntry(path.c_str(), "sub-image", s, sub);
        checkEntry(path, sub);
        std::string name = id + char('0' + s);
        // Sub-image positions count from the start of the partition, not from the stub, and take
        // no version-3 correction.
        if (!ignored(name))
            loadImage(sub, int64_t(sub.devOffset) + base, name, path);
    }
}

void loadDump(const std::string& path, const std::string& osName)
{
    FilePtr file = openFile(path, false);
    FirmwareFileOps& f = *file;
    int version = 0;
    int64_t base = findHeader(f, path, &version);
    settings().lastDumpVersion = version;

    // fatal leaves by throwing, so a destructor puts layoutVersion back on every way out.
    // lastDumpVersion is not covered by it and keeps the dump's version.
    struct Restore {
        int value;
        ~Restore() { settings().layoutVersion = value; }
    } restore{settings().layoutVersion};
    settings().layoutVersion = version;

    int accepted = 0;
    for (int i = 0; i < kMaxEntries; ++i) {
        FirmwareHeader h;
        if (!readEntry(f, path, base + kDirectoryOffset + int64_t(kEntrySize) * i, &h))
            break;
        if (!validId(h.id))
            break;
        // Counted before the ignore list is consulted, so a dump whose images are all ignored does
        // not bring up the warning below.
        ++accepted;
        printEntry(path.c_str(), "entry", i, h);
        checkEntry(path, h);
        // In a version-3 dump with the partition at 512, devOffset 0x4400 gives 0x4400 + 0x200 +
        // 0x200 = 0x4800.
        int64_t pos = int64_t(h.devOffset) + base + (version == 3 ? kV3OffsetCorrection : 0);
        std::string id(h.id, 4);
        if (h.master())
            loadMasterEntry(f, path, h, pos, base);
        else if (!ignored(id))
            loadImage(h, pos, id == "osos" ? osName : id, path);
    }
    if (accepted == 0)
        warn("%s: warning: no valid images\n", path.c_str());
}

// Raw files and memory images carry no directory entry, so one is made up from the settings in
// force; generation and revision must be set before loading to have an effect.
FirmwareHeader rawEntry(const std::string& name, uint32_t len)
{
    FirmwareHeader h;
    h.type = kTypeATA;
    setId(h, name);
    h.devOffset = 0;
    h.len = len;
    h.addr = settings().generation <= 3 ? kAddrGeneration3 : kAddrGeneration4;
    h.entryOffset = 0;
    h.chksum = 0;
    h.vers = settings().revision;
    h.loadAddr = kRawLoadAddr;
    return h;
}

} // namespace

void ensureData(FirmwareImage* img)
{
    // Data already present wins over the source, so a second call does nothing.
    if (img->data)
        return;
    if (img->source) {
        readData(img);
        return;
    }
    img->data = std::make_shared<std::vector<uint8_t>>();
}

} // namespace FirmwareLib

using namespace FirmwareLib;

void fw_load_dump(const char* path, const char* osName)
{
    std::string p = path ? path : "";
    std::string os = osName ? osName : "osos";
    transactional([&] {
        loadDump(p, os);
        return 0;
    });
}

void fw_load_raw(const char* path, const char* name)
{
    std::string p = path ? path : "";
    std::string n = name ? name : "";
    transactional([&] {
        FilePtr probe = openFile(p, false);
        int64_t length = -1;
        if (probe->seek(probe.get(), 0, 2) != 0)
            warn("seek failed: %s\n", errnoText(errno));
        else
            length = probe->tell(probe.get());
        // The header's length field has 32 bits; an unknown length, or one that does not fit, is
        // entered as 0xFFFFFFFF.
        uint32_t len = (length < 0 || length > int64_t(0xFFFFFFFF)) ? 0xFFFFFFFFu : uint32_t(length);
        loadImage(rawEntry(n, len), 0, n, p);
        return 0;
    });
}

FirmwareImage* fw_load_memory(const char* name, const void* data, size_t len)
{
    std::string n = name ? name : "";
    FirmwareImage* loaded = nullptr;
    transactional([&] {
        // Refuse an oversized length before the bytes are copied and the length is stored in 32
        // bits.
        if (uint64_t(len) > kMaxImageBytes)
            outOfMemory(len, n);
        FirmwareImage* img = prepareTarget(n, kMemorySource, 0);
        img->header = rawEntry(n, uint32_t(len));
        setId(img->header, n);
        img->sourcePath = kMemorySource;
        img->sourceOffset = 0;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // The bytes are copied, so the caller may free its buffer once this returns. No source is
        // set, and prepareTarget has cleared an earlier one, so this copy is the image's only
        // data.
        img->data = std::make_shared<std::vector<uint8_t>>(bytes, bytes + len);
        loaded = img;
        return 0;
    });
    return loaded;
}
