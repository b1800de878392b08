/*
 * Keeps a list of firmware images, filled from dumps, raw files or memory, and writes it out as a
 * firmware partition with its directory. A parental image holds sub-images in slots and shares one
 * directory entry with them. Loading, renaming and writing run inside transactional(), which
 * restores the list when fatal() throws; fw_try() turns that exception into a code. Data normally
 * stays in the source file until writeDump() reads it in, just before opening the destination. The
 * list, the settings and the last error are globals shared by the entry points.
 */
#include "firmware/Firmware.h"
#include "state/PodModel.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

using namespace FirmwareLayout;

namespace {

// No image can be larger than the largest firmware partition an iPod carries
// (409599 sectors); a directory entry claiming more is damaged.
constexpr uint64_t kMaxImageBytes = uint64_t(kFirmwareMaxSectors + 1) * 512;
// Serves both as the step by which readData() grows its buffer and as the largest single write in
// writeAll().
constexpr uint32_t kReadChunk = 1u << 20;
constexpr int kReadBackChunk = 512;

// Not part of a Transaction's snapshot: a failed operation does not undo a setting, so loadDump()
// has to put layoutVersion back itself.
struct Settings {
    int generation = 0;
    int layoutVersion = 2;
    bool loadAll = false;
    bool secondGenLoader = false;
    int verbosity = 1;
    uint32_t revision = 0;
    std::vector<std::string> ignore;
};

Settings settings;
// Top-level images linked through next. Their order here is the order of directory entries and of
// data in a written dump.
FirmwareImage* listHead = nullptr;
std::string lastErrorText;

using FilePtr = std::shared_ptr<FirmwareFileOps>;

std::string vformat(const char* fmt, va_list ap)
{
    // Longer text is cut to 1023 characters; vsnprintf still terminates it.
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return buf;
}

// Reports on standard error, keeps the text without its trailing newline for fw_last_error(), and
// throws. Undoing the changes is left to the transactional() call the exception passes through.
[[noreturn]] void fatal(int code, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    fputs(text.c_str(), stderr);
    fflush(stderr);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    lastErrorText = text;
    throw FirmwareError(code, text);
}

void warn(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void progress(int level, const char* fmt, ...)
{
    if (settings.verbosity < level)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    // findHeader() builds one line out of several calls, so a partial line has to be pushed out
    // for the user to see it.
    fflush(stdout);
}

const char* errnoText(int e) { return strerror(e > 0 ? e : EIO); }

// ---------------------------------------------------------------------------
// Rollback: every mutating operation snapshots the value of each image it can
// reach; a fatal error restores them and frees what the operation created.
// Images dropped by a successful operation are freed when it commits. Data
// buffers and sources are shared, so the snapshot keeps the old ones alive.

void collect(FirmwareImage* img, std::vector<FirmwareImage*>& out, std::unordered_set<FirmwareImage*>& seen)
{
    // Recording a node once matters because commit() and freeAll() delete what is collected here;
    // a second entry would mean a double delete.
    if (!img || !seen.insert(img).second)
        return;
    out.push_back(img);
    for (FirmwareImage* sub : img->subImages)
        collect(sub, out, seen);
}

std::vector<FirmwareImage*> reachableImages()
{
    std::vector<FirmwareImage*> out;
    std::unordered_set<FirmwareImage*> seen;
    for (FirmwareImage* p = listHead; p; p = p->next)
        collect(p, out, seen);
    return out;
}

// Copies whole FirmwareImage values, links and slots included, so restoring the values also
// restores the shape of the list. The owner must call commit() or rollback(); destruction alone
// does neither.
class Transaction {
public:
    Transaction() : savedHead(listHead), nodes(reachableImages())
    {
        values.reserve(nodes.size());
        for (FirmwareImage* n : nodes)
            values.push_back(*n);
    }

    FirmwareImage* create()
    {
        // The slot is made before the image. If growing the vector throws, there is no image to
        // lose; if new throws, the null left behind is harmless to delete.
        created.push_back(nullptr);
        FirmwareImage* img = new FirmwareImage;
        created.back() = img;
        return img;
    }

    // Deletes the images that can no longer be reached from listHead, whether they predate the
    // operation or were created and dropped within it. A pointer a caller still has to such an
    // image is dead afterwards.
    void commit()
    {
        std::vector<FirmwareImage*> live = reachableImages();
        std::unordered_set<FirmwareImage*> keep(live.begin(), live.end());
        values.clear(); // lets go of replaced data and sources
        for (FirmwareImage* n : nodes)
            if (!keep.count(n))
                delete n;
        for (FirmwareImage* n : created)
            if (!keep.count(n))
                delete n;
    }

    // Old images are deleted in commit() and not before, so each saved pointer can still be
    // assigned through here, even for an image the operation had unlinked.
    void rollback()
    {
        listHead = savedHead;
        for (size_t i = 0; i < nodes.size(); ++i)
            *nodes[i] = values[i];
        for (FirmwareImage* n : created)
            delete n;
    }

private:
    FirmwareImage* savedHead;
    std::vector<FirmwareImage*> nodes;
    std::vector<FirmwareImage> values;
    std::vector<FirmwareImage*> created;
};

// Points at the Transaction on the stack of the outermost transactional() call, and is null
// outside one.
Transaction* currentTransaction = nullptr;

template <class Body>
int transactional(Body body)
{
    // A nested call joins the running transaction, so the outermost one alone decides between
    // commit and rollback.
    if (currentTransaction)
        return body();
    Transaction txn;
    currentTransaction = &txn;
    try {
        int result = body();
        currentTransaction = nullptr;
        // commit() does its allocating before it clears or deletes anything, so running out of
        // memory in it can still be rolled back below.
        txn.commit();
        return result;
    } catch (const std::bad_alloc&) {
        currentTransaction = nullptr;
        txn.rollback();
        fatal(kFwErrorMemory, "error: out of memory\n");
    } catch (...) {
        currentTransaction = nullptr;
        txn.rollback();
        throw;
    }
}

FirmwareImage* newImage()
{
    return currentTransaction ? currentTransaction->create() : new FirmwareImage;
}

// ---------------------------------------------------------------------------
// Files.

FilePtr openFile(const std::string& path, bool forWriting)
{
    // Works on a private copy of the global operations table, which gives each open file its own
    // handle.
    FirmwareFileOps* ops = new FirmwareFileOps(fw_file_ops);
    ops->handle = nullptr;
    int rc = ops->open ? ops->open(ops, path.c_str(), forWriting ? 1 : 0) : -ENOSYS;
    // The closing deleter is not attached yet, so a failed open frees the copy without calling
    // close on it.
    if (rc < 0) {
        delete ops;
        fatal(kFwErrorIO, "%s: %s\n", path.c_str(), errnoText(-rc));
    }
    // The file closes when its last holder lets go. That may be an image, or a snapshot kept for
    // rollback.
    return FilePtr(ops, [](FirmwareFileOps* f) {
        if (f->close)
            f->close(f);
        delete f;
    });
}

// Reads exactly n bytes at pos. 0, or the errno of the failure (EIO-like
// "end of file" for a short read); *what names the failed call.
int readAt(FirmwareFileOps& f, int64_t pos, void* buf, int n, const char** what)
{
    if (f.seek(&f, pos, 0) != 0) {
        *what = "fseek";
        return errno ? errno : EIO;
    }
    uint8_t* p = static_cast<uint8_t*>(buf);
    int got = 0;
    // A read may deliver less than asked, so this goes on until n bytes are in. End of file before
    // that comes back as ENODATA.
    while (got < n) {
        int r = f.read(&f, p + got, n - got);
        if (r <= 0) {
            *what = "fread";
            return r < 0 ? -r : ENODATA;
        }
        got += r;
    }
    return 0;
}

// Leaves the position at the end, so callers must seek before they read. A negative result means
// the size is unknown, and callers then skip their size checks.
int64_t fileSize(FirmwareFileOps& f)
{
    if (f.seek(&f, 0, 2) != 0)
        return -1;
    int64_t size = f.tell(&f);
    return size;
}

// Continues after partial writes. A write that accepts nothing counts as EIO, since retrying it
// could loop forever.
int writeAll(FirmwareFileOps& f, const uint8_t* p, uint64_t n)
{
    while (n > 0) {
        int chunk = int(std::min<uint64_t>(n, kReadChunk));
        int r = f.write(&f, p, chunk);
        if (r <= 0)
            return r < 0 ? -r : EIO;
        p += r;
        n -= uint64_t(r);
    }
    return 0;
}

// A plain sum modulo 2^32, so readBackSum() can add up the sums of separate pieces and get the sum
// of the whole.
uint32_t byteSum(const uint8_t* p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += p[i];
    return sum;
}

// ---------------------------------------------------------------------------
// Names.

bool isIdChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The directory scans in loadDump() and loadMasterEntry() end at the first entry whose id fails
// this test.
bool validId(const char* id)
{
    for (int i = 0; i < 4; ++i)
        if (!isIdChar(id[i]))
            return false;
    return true;
}

// Four characters name a plain image. A fifth selects a place: 0 to 4 is a sub-image slot, N the
// slot after the highest one used, and @ the parent itself.
void checkName(const std::string& name)
{
    if (name.size() != 4 && name.size() != 5)
        fatal(kFwErrorName, "`%s' is an invalid ID (must be 4 or 5 characters)\n", name.c_str());
    if (name.size() == 5 && std::string("01234N@").find(name[4]) == std::string::npos)
        fatal(kFwErrorName, "`%s' is an invalid ID for a subimage (last char must be 0-4, N, or @)\n", name.c_str());
}

char fifthOf(const std::string& name) { return name.size() == 5 ? name[4] : 0; }

// Gives -1 for plain names and for N and @, so callers can test for a fixed slot with >= 0.
int slotOf(const std::string& name)
{
    char c = fifthOf(name);
    return (c >= '0' && c <= '4') ? c - '0' : -1;
}

// The header id never holds the fifth character: "osos2" and "osos@" both store "osos". The
// terminator lets it be printed as a string.
void setId(FirmwareHeader& h, const std::string& name)
{
    for (int i = 0; i < 4; ++i)
        h.id[i] = i < int(name.size()) ? name[i] : 0;
    h.id[4] = 0;
}

// Compares the full name, so ignoring "osos" skips a plain entry but neither the parent "osos@"
// nor its sub-images.
bool ignored(const std::string& name)
{
    return std::find(settings.ignore.begin(), settings.ignore.end(), name) != settings.ignore.end();
}

// Keeps the name, the header id, the parental flag and the header's master flag in step; changing
// one alone would make the writer and the lookups disagree. Sub-images stay attached when @ is
// dropped, but writeDump() then passes over them.
void renameTo(FirmwareImage* img, const std::string& to)
{
    setId(img->header, to);
    img->name = to;
    bool master = fifthOf(to) == '@';
    img->parental = master ? 1 : 0;
    img->header.setMaster(master);
}

// ---------------------------------------------------------------------------
// The list.

FirmwareImage* findTopByPrefix(const std::string& name)
{
    // The fifth character is left out of the comparison, so "osos", "osos@" and "osos3" all find
    // the same top-level image.
    for (FirmwareImage* p = listHead; p; p = p->next)
        if (p->name.compare(0, 4, name, 0, 4) == 0 && p->name.size() >= 4)
            return p;
    return nullptr;
}

void appendTop(FirmwareImage* img)
{
    img->next = nullptr;
    if (!listHead) {
        listHead = img;
        return;
    }
    FirmwareImage* p = listHead;
    while (p->next)
        p = p->next;
    p->next = img;
}

void unlinkTop(FirmwareImage* img)
{
    // link is the address of the pointer that leads to the image, so the head needs no case of its
    // own. Nothing is freed here; commit() does that if the image is not attached again.
    FirmwareImage** link = &listHead;
    while (*link && *link != img)
        link = &(*link)->next;
    if (*link)
        *link = img->next;
    img->next = nullptr;
}

int topLevelCount()
{
    int n = 0;
    for (FirmwareImage* p = listHead; p; p = p->next)
        ++n;
    return n;
}

// Finds the image a checked name stands for, adding what is missing. "aupd2" with no such parent
// creates "aupd@" at the end of the list, then a sub-image in slot 2, and raises subImageCount to
// at least 3. A plain name or @ may convert an existing image to that form; a slot name may not.
FirmwareImage* findOrCreate(const std::string& name)
{
    char fifth = fifthOf(name);
    FirmwareImage* img = findTopByPrefix(name);
    if (!img) {
        img = newImage();
        img->name = name;
        setId(img->header, name);
        if (fifth) {
            img->parental = 1;
            img->name[4] = '@';
        }
        appendTop(img);
    }
    if (!fifth) {
        if (img->parental) {
            warn("warning: overriding %s with non-parental version %s\n", img->name.c_str(), name.c_str());
            renameTo(img, name);
        }
        return img;
    }
    if (fifth == '@') {
        if (!img->parental) {
            warn("warning: overriding %s with parental version %s\n", img->name.c_str(), name.c_str());
            renameTo(img, name);
        }
        return img;
    }
    int slot;
    if (fifth == 'N') {
        // N goes after the highest slot ever used and does not fill gaps: with slots 0 and 2
        // taken, the count is 3 and slot 3 is chosen.
        if (img->subImageCount > kMaxSubImages - 1)
            fatal(kFwErrorName, "error: too many sub-images for %s\n", img->name.c_str());
        slot = img->subImageCount;
    } else {
        slot = fifth - '0';
    }
    if (!img->parental)
        fatal(kFwErrorName, "error: can't add sub-image %s to a non-parental parent %s\n", name.c_str(),
              img->name.c_str());
    img->subImageCount = std::max(img->subImageCount, slot + 1);
    if (!img->subImages[slot]) {
        FirmwareImage* sub = newImage();
        sub->name = name.substr(0, 4) + char('0' + slot);
        setId(sub->header, sub->name);
        img->subImages[slot] = sub;
    }
    return img->subImages[slot];
}

// ---------------------------------------------------------------------------
// Loading.

void readData(FirmwareImage* img)
{
    uint32_t len = img->header.len;
    const char* path = img->sourcePath.c_str();
    // Tested before any reading, because the length comes from a directory entry that may be
    // damaged.
    if (uint64_t(len) > kMaxImageBytes)
        fatal(kFwErrorMemory, "error: out of memory allocating %u bytes for loading of %s; try not using -m\n", len,
              img->name.c_str());
    FirmwareFileOps& f = *img->source;
    int64_t size = fileSize(f);
    // The offset is compared first, so the unsigned difference cannot wrap. With an unknown size
    // this test is skipped and a short source is caught by the read loop.
    if (size >= 0 && (img->sourceOffset > size || uint64_t(size - img->sourceOffset) < len))
        fatal(kFwErrorIO, "error reading %u bytes from %s\n", len, path);
    if (f.seek(&f, img->sourceOffset, 0) != 0)
        fatal(kFwErrorIO, "error reading %u bytes from %s\n", len, path);
    std::shared_ptr<std::vector<uint8_t>> buf;
    try {
        buf = std::make_shared<std::vector<uint8_t>>();
        // Grow with what actually arrives, so a lying length costs no memory.
        uint32_t got = 0;
        while (got < len) {
            uint32_t n = std::min(kReadChunk, len - got);
            buf->resize(size_t(got) + n);
            int r = f.read(&f, buf->data() + got, int(n));
            if (r <= 0)
                fatal(kFwErrorIO, "error reading %u bytes from %s\n", len, path);
            got += uint32_t(r);
            // Cuts the buffer back after a short read, so that its size equals the bytes that
            // arrived.
            buf->resize(got);
        }
    } catch (const std::bad_alloc&) {
        fatal(kFwErrorMemory, "error: out of memory allocating %u bytes for loading of %s; try not using -m\n", len,
              img->name.c_str());
    }
    // Set once the read is complete, so an image never carries partial data. A length of zero
    // gives an empty buffer, not a null one.
    img->data = std::move(buf);
}

// Where the image's data comes from when it has no source file.
const char* kMemorySource = "(memory)";

// Finds or creates the image and drops its old content, so the new load decides alone where data
// comes from. The resets release shared references; an image that existed before the operation
// gets its content back on rollback.
FirmwareImage* prepareTarget(const std::string& name, const std::string& path, int64_t position)
{
    checkName(name);
    FirmwareImage* img = findOrCreate(name);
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
    // Each image opens the path anew, so images from one dump do not share a file position.
    FilePtr source = openFile(path, false);
    img->source = source;
    img->sourcePath = path;
    img->sourceOffset = position;
    img->header = entry;
    img->header.devOffset = uint32_t(position);
    // The copied entry brings the id from the dump, which differs from the target when the system
    // image is loaded under another name.
    setId(img->header, name);
    progress(1, "loading %s from %s +%lld (%u bytes)\n", img->name.c_str(), path.c_str(), (long long)position,
             entry.len);
    if (settings.loadAll)
        readData(img);
}

// The writing code dereferences data without a test, so this must run first. A parent created
// merely to hold sub-images has no source and gets an empty buffer.
void ensureData(FirmwareImage* img)
{
    if (img->data)
        return;
    if (img->source) {
        readData(img);
        return;
    }
    img->data = std::make_shared<std::vector<uint8_t>>();
}

void printEntry(const char* path, const char* what, int index, const FirmwareHeader& h)
{
    progress(2,
             "%s: %s %d: id %s type 0x%08x flags %02x%02x%02x%02x devOffset 0x%08x len 0x%08x addr 0x%08x "
             "entryOffset 0x%08x chksum 0x%08x vers 0x%08x loadAddr 0x%08x\n",
             path, what, index, h.id, h.type, h.flags[0], h.flags[1], h.flags[2], h.flags[3], h.devOffset, h.len,
             h.addr, h.entryOffset, h.chksum, h.vers, h.loadAddr);
}

int probeVersion(FirmwareFileOps& f, int64_t base)
{
    uint8_t v[2];
    const char* what = nullptr;
    // A failed read gives 0, which findHeader() treats like any other unknown version and goes on
    // probing.
    if (readAt(f, base + kVersionOffset, v, 2, &what) != 0)
        return 0;
    return VFS::le16(v);
}

int64_t findHeader(FirmwareFileOps& f, const std::string& path, int* version)
{
    int64_t base = 0;
    int v = probeVersion(f, base);
    if (v != 2 && v != 3) {
        progress(1, "%s: no image at offset %d, looking at offset ", path.c_str(), 0);
        while (true) {
            base += kProbeStep;
            progress(1, "%d... ", int(base));
            v = probeVersion(f, base);
            if (v == 2 || v == 3) {
                progress(1, "found\n");
                break;
            }
            // kLastProbeBase itself has been probed when this ends the search. The base that is
            // found must be added to the offsets stored in the dump.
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

// A parental entry spans its sub-images followed by the stub, and entryOffset is the distance to
// the stub. With a len of 0x4000 and an entryOffset of 0x3000, the stub is the last 0x1000 bytes.
// It is loaded as the parent's own data, and the sub-image directory is read from inside it.
void loadMasterEntry(FirmwareFileOps& f, const std::string& path, const FirmwareHeader& h, int64_t pos,
                     int64_t base)
{
    std::string id(h.id, 4);
    FirmwareHeader stub = h;
    int64_t stubPos = pos + h.entryOffset;
    stub.len = h.len - h.entryOffset; // a damaged entry wraps and fails the length checks
    stub.entryOffset = 0;
    if (!ignored(id + "@"))
        loadImage(stub, stubPos, id + "@", path);
    for (int s = 0; s < kMaxSubImages; ++s) {
        uint8_t raw[kEntrySize];
        const char* what = nullptr;
        if (readAt(f, stubPos + kSubDirectoryOffset + int64_t(kEntrySize) * s, raw, kEntrySize, &what) != 0)
            break;
        FirmwareHeader sub = FirmwareHeader::decode(raw);
        if (!validId(sub.id))
            break;
        printEntry(path.c_str(), "sub-image", s, sub);
        // The slot comes from the position in the directory and the first four letters from the
        // parent; the sub-entry's own id is merely checked for validity.
        std::string name = id + char('0' + s);
        // Sub-image offsets carry no version 3 correction, matching writeEntry(). If the parent
        // was ignored, loading a sub-image creates an empty one to hold it.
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

    int saved = settings.layoutVersion;
    // The dump's version applies during this load alone. The destructor restores the output
    // version even when fatal() throws, so reading a version 2 dump does not change what
    // writeDump() produces.
    struct Restore {
        int value;
        ~Restore() { settings.layoutVersion = value; }
    } restore{saved};
    settings.layoutVersion = version;

    int accepted = 0;
    for (int i = 0; i < kMaxEntries; ++i) {
        uint8_t raw[kEntrySize];
        const char* what = nullptr;
        int err = readAt(f, base + kDirectoryOffset + int64_t(kEntrySize) * i, raw, kEntrySize, &what);
        // An unreadable directory entry ends the scan but keeps the images loaded so far.
        if (err) {
            warn("%s failed: %s\n", what, errnoText(err));
            break;
        }
        FirmwareHeader h = FirmwareHeader::decode(raw);
        if (!validId(h.id))
            break;
        ++accepted;
        printEntry(path.c_str(), "entry", i, h);
        // Version 3 stores top-level offsets reduced by kV3OffsetCorrection; adding it here undoes
        // the subtraction in writeEntry().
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

// Makes up the directory entry a bare file lacks. The checksum stays 0 until writeImage() computes
// it, and the offset is replaced when the image is placed.
FirmwareHeader rawEntry(const std::string& name, uint32_t len)
{
    FirmwareHeader h;
    h.type = kTypeATA;
    setId(h, name);
    h.devOffset = 0;
    h.len = len;
    h.addr = settings.generation <= 3 ? kAddrGeneration3 : kAddrGeneration4;
    h.entryOffset = 0;
    h.chksum = 0;
    h.vers = settings.revision;
    h.loadAddr = kRawLoadAddr;
    return h;
}

// ---------------------------------------------------------------------------
// Writing.

const char kBannerText[] = "{{~~  /-----\\   \n"
                           "{{~~ /       \\  \n"
                           "{{~~|         | \n"
                           "{{~~| S T O P | \n"
                           "{{~~|         | \n"
                           "{{~~ \\       /  \n"
                           "{{~~  \\-----/   \n"
                           "iPod firmware partition; written by the Harrowfen Installer ";

void makeBanner(uint8_t* banner)
{
    size_t n = strlen(kBannerText);
    // Dashes fill whatever the text leaves free, and a text too long for the field is cut before
    // the final zero byte.
    memset(banner, '-', kBannerSize - 1);
    memcpy(banner, kBannerText, std::min(n, size_t(kBannerSize - 1)));
    banner[kBannerSize - 1] = 0;
}

struct MasterLayout {
    uint64_t subTotal = 0;
    int subCount = 0;
    uint64_t stubLen = 0;
};

// Measures a parent before anything is written; it and its sub-images must have been through
// ensureData(). Empty slots take neither space nor a directory entry.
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

// Rehearses the walk in writeDump(). Both must advance the position in the same way, or the room
// check there would test the wrong end.
uint64_t layoutEnd()
{
    uint64_t pos = uint64_t(dataStartFor(settings.layoutVersion));
    for (const FirmwareImage* p = listHead; p; p = p->next) {
        uint64_t total = p->data->size();
        if (p->parental) {
            MasterLayout m = masterLayout(p);
            total = m.stubLen + m.subTotal;
        }
        pos = alignUp(pos + total);
    }
    return pos;
}

void writeEntry(FirmwareFileOps& out, const FirmwareHeader& h, int64_t at, bool topLevel)
{
    if (out.seek(&out, at, 0) != 0) {
        warn("fseek failed: %s\n", errnoText(errno));
        return;
    }
    uint32_t stored = h.devOffset;
    // The correction goes into the stored copy alone, so the header in memory keeps the real
    // position.
    if (topLevel && settings.layoutVersion == 3)
        stored -= kV3OffsetCorrection;
    uint8_t raw[kEntrySize];
    h.encode(raw, stored);
    int err = writeAll(out, raw, kEntrySize);
    if (err)
        warn("fwrite failed: %s\n", errnoText(err));
}

void writeImage(FirmwareFileOps& out, FirmwareImage* img, const uint8_t* bytes, uint64_t len, uint64_t devOffset,
                int64_t entryAt, bool topLevel)
{
    // The casts lose nothing, because writeDump() refuses a layout that ends beyond 32 bits.
    img->header.devOffset = uint32_t(devOffset);
    img->header.len = uint32_t(len);
    progress(1, "writing %s at 0x%llx (%llu bytes)\n", img->name.c_str(), (unsigned long long)devOffset,
             (unsigned long long)len);
    if (out.seek(&out, int64_t(devOffset), 0) != 0) {
        warn("fseek failed: %s\n", errnoText(errno));
        return;
    }
    img->header.chksum = byteSum(bytes, len);
    int err = writeAll(out, bytes, len);
    if (err)
        fatal(kFwErrorIO, "write failed: %s\n", errnoText(err));
    // Comes last, since the entry needs the offset, length and checksum set above.
    writeEntry(out, img->header, entryAt, topLevel);
}

// Sums what the output really contains. Alignment gaps between sub-images are not written and
// exist in no buffer, yet they lie inside the range the parent's checksum covers.
uint32_t readBackSum(FirmwareFileOps& out, uint64_t start, uint64_t total)
{
    if (out.seek(&out, int64_t(start), 0) != 0)
        fatal(kFwErrorIO, "seek failed: %s\n", errnoText(errno));
    uint8_t buf[kReadBackChunk];
    uint32_t sum = 0;
    while (total > 0) {
        int n = int(std::min<uint64_t>(total, kReadBackChunk));
        int r = out.read(&out, buf, n);
        if (r < 0)
            fatal(kFwErrorIO, "read failed: %s\n", errnoText(-r));
        if (r == 0)
            fatal(kFwErrorIO, "short read on file\n");
        sum += byteSum(buf, size_t(r));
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
        // The size is tested first, so the type is never read past the end of the stub.
        if (at + kEntrySize > stub.size() || VFS::le32(stub.data() + at + kEntryType) != kTypeATA)
            break;
        std::fill(stub.begin() + long(at), stub.begin() + long(at + kEntrySize), uint8_t(0));
    }
}

// Places the sub-images first and the stub behind them. With a start of 0x8000, 0x3000 bytes of
// sub-images and a 0x1000 byte stub, the stub lands at 0xB000, and the entry gets an entryOffset
// of 0x3000 and a len of 0x4000, which is what loadMasterEntry() takes apart.
void writeMaster(FirmwareFileOps& out, FirmwareImage* img, uint64_t pos, int64_t entryAt)
{
    uint64_t start = alignUp(pos);
    MasterLayout m = masterLayout(img);
    uint64_t total = m.stubLen + m.subTotal;
    // A copy, because the padding and clearing below must not reach the image's shared data.
    std::vector<uint8_t> stub(*img->data);
    stub.resize(m.stubLen, 0);
    clearStaleSubEntries(stub, m.subCount);
    uint64_t stubOffset = start + m.subTotal;
    // The stub goes out before the sub-images because their entries are written into it; written
    // later, it would wipe them. The top-level entry made here covers the stub alone and is
    // replaced at the end.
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
        // Counts filled slots, so entries stay adjacent and the reader does not stop early. With
        // slots 0 and 2 in use, the second image gets entry 1 and loads again as slot 1.
        ++n;
        img->header.vers = std::max(img->header.vers, sub->header.vers);
    }
    // Widens the header from the stub to the whole group. The checksum has to wait until the
    // sub-images and their entries are on the output, since it covers both.
    img->header.devOffset = uint32_t(start);
    img->header.entryOffset = uint32_t(m.subTotal);
    img->header.len = uint32_t(total);
    img->header.chksum = readBackSum(out, start, total);
    img->header.setMaster(true);
    writeEntry(out, img->header, entryAt, true);
}

bool writeHeader(FirmwareFileOps& out)
{
    // Only the pieces listed below are written, so bytes outside them need no value.
    uint8_t header[kHeaderSize];
    makeBanner(header);
    VFS::putLe32(header + kMagicOffset, kMagic);
    VFS::putLe32(header + kDirectoryPointerOffset, kDirectoryPointer);
    // The layout version sits in the upper 16 bits: version 3 contributes 0x30000.
    VFS::putLe32(header + kVersionWordOffset, kVersionWordBase | (uint32_t(settings.layoutVersion) << 16));
    if (out.seek(&out, 0, 0) != 0) {
        warn("fwrite failed: %s\n", errnoText(errno));
        return false;
    }
    // Banner, magic, directory pointer, version word: in that order.
    const int pieces[][2] = {{0, kBannerSize}, {kMagicOffset, 4}, {kDirectoryPointerOffset, 4},
                             {kVersionWordOffset, 4}};
    // One seek serves all the pieces, so each must begin where the one before it ended.
    for (const auto& piece : pieces) {
        int err = writeAll(out, header + piece[0], uint64_t(piece[1]));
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
    // Everything is in memory before the destination, which may be the source, is touched.
    for (FirmwareImage* p = listHead; p; p = p->next) {
        ensureData(p);
        if (p->parental)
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
    // An empty file, or one whose size is unknown, sets no limit in the test below.
    int64_t room = fileSize(out);
    // A device silently drops what lies past its end; refuse before writing.
    if (room > 0 && uint64_t(room) < end)
        fatal(kFwErrorIO, "error: the images need %llu bytes, but %s holds only %lld\n", (unsigned long long)end,
              path.c_str(), (long long)room);
    // A header failure has already been reported and returns 1 without throwing, so the
    // transaction still commits; errors in image data throw.
    if (!writeHeader(out))
        return 1;

    uint64_t pos = uint64_t(dataStartFor(settings.layoutVersion));
    int i = 0;
    for (FirmwareImage* p = listHead; p; p = p->next, ++i) {
        int64_t entryAt = kDirectoryOffset + int64_t(kEntrySize) * i;
        uint64_t total;
        if (p->parental) {
            writeMaster(out, p, pos, entryAt);
            // writeMaster() has set len to cover the stub and all sub-images, so the next image
            // starts behind the group.
            total = p->header.len;
        } else {
            total = p->data->size();
            writeImage(out, p, p->data->data(), total, alignUp(pos), entryAt, true);
        }
        pos = alignUp(pos + total);
    }
    return 0;
}

// Collects the images before clearing the head, as they are reachable through it alone. They are
// freed at once, without a transaction, so pointers handed out earlier are dead afterwards.
void freeAll()
{
    std::vector<FirmwareImage*> all = reachableImages();
    listHead = nullptr;
    for (FirmwareImage* img : all)
        delete img;
}

} // namespace

// ---------------------------------------------------------------------------

int fw_try(const std::function<void()>& body)
{
    // Catches FirmwareError alone; other exceptions pass on to the caller.
    try {
        body();
        return 0;
    } catch (const FirmwareError& e) {
        return e.code();
    }
}

// Holds the most recent fatal text; a later success does not clear it.
const std::string& fw_last_error() { return lastErrorText; }

void fw_set_options(int flags)
{
    settings.loadAll = (flags & kFwLoadAll) != 0;
    settings.secondGenLoader = (flags & kFwSecondGenLoader) != 0;
    // Verbosity moves by one step per call and adds up over calls, while the two flags above are
    // set afresh each time. Passing both verbosity flags cancels out.
    if (flags & kFwMoreVerbose)
        ++settings.verbosity;
    if (flags & kFwLessVerbose)
        --settings.verbosity;
}

void fw_set_generation(int generation)
{
    // The generation also selects the address rawEntry() gives to images loaded after this.
    settings.generation = generation;
    settings.layoutVersion = layoutVersionFor(generation);
}

int fw_generation() { return settings.generation; }
int fw_layout_version() { return settings.layoutVersion; }
int fw_verbosity() { return settings.verbosity; }
bool fw_second_gen_loader() { return settings.secondGenLoader; }

void fw_clear_images() { freeAll(); }

void fw_ignore_image(const char* name) { settings.ignore.emplace_back(name ? name : ""); }

void fw_clear_ignore() { settings.ignore.clear(); }

void fw_load_dump(const char* path, const char* osName)
{
    std::string p = path ? path : "";
    std::string os = osName ? osName : "osos";
    // The whole dump is one transaction: if a later entry fails, the images loaded before it are
    // withdrawn too.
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
        // An unknown or oversized length becomes the largest 32-bit value. It exceeds
        // kMaxImageBytes, so readData() rejects the image once its data is needed.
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
        if (uint64_t(len) > kMaxImageBytes)
            fatal(kFwErrorMemory, "error: out of memory allocating %zu bytes for loading of %s; try not using -m\n",
                  len, n.c_str());
        FirmwareImage* img = prepareTarget(n, kMemorySource, 0);
        img->header = rawEntry(n, uint32_t(len));
        setId(img->header, n);
        img->sourcePath = kMemorySource;
        img->sourceOffset = 0;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // The bytes are copied, so the caller's buffer need not outlive the call.
        img->data = std::make_shared<std::vector<uint8_t>>(bytes, bytes + len);
        loaded = img;
        return 0;
    });
    return loaded;
}

// Matches the full name, so a parent is found as "osos@" and not as "osos". The returned image
// still belongs to the list.
FirmwareImage* fw_find_image(const char* name)
{
    if (!name)
        return nullptr;
    for (FirmwareImage* p = listHead; p; p = p->next) {
        if (p->name == name)
            return p;
        if (p->parental)
            for (FirmwareImage* sub : p->subImages)
                if (sub && sub->name == name)
                    return sub;
    }
    return nullptr;
}

void fw_rename_image(const char* fromName, const char* toName)
{
    std::string from = fromName ? fromName : "";
    std::string to = toName ? toName : "";
    transactional([&] {
        checkName(from);
        checkName(to);
        if (fifthOf(to) == 'N')
            fatal(kFwErrorName, "error: `%s' names no slot; N only adds images\n", to.c_str());
        FirmwareImage* top = findTopByPrefix(from);
        int fromSlot = slotOf(from);
        int toSlot = slotOf(to);
        if (!top || fifthOf(from) == 'N' || (fromSlot >= 0 && (!top->parental || !top->subImages[fromSlot])))
            fatal(kFwErrorName, "Error: image %s does not exist\n", from.c_str());

        if (fifthOf(from) == fifthOf(to)) {
            // Same kind of place, so the image is relabelled where it is: giving a sub-image other
            // letters does not move it to another parent.
            renameTo(fromSlot >= 0 ? top->subImages[fromSlot] : top, to);
        } else if (fromSlot >= 0 && toSlot >= 0) {
            std::swap(top->subImages[fromSlot], top->subImages[toSlot]);
            // Moving to a slot past the last one used must raise the count, as N takes its next
            // slot from it.
            top->subImageCount = std::max(top->subImageCount, toSlot + 1);
            renameTo(top->subImages[toSlot], to);
        } else if (fromSlot >= 0) {
            FirmwareImage* sub = top->subImages[fromSlot];
            top->subImages[fromSlot] = nullptr;
            // The sub-image becomes a top-level image right behind its old parent, and is
            // therefore written right after it.
            sub->next = top->next;
            top->next = sub;
            renameTo(sub, to);
        } else if (toSlot >= 0) {
            FirmwareImage* img = nullptr;
            for (FirmwareImage* p = listHead; p && !img; p = p->next)
                if (std::string(p->header.id, strnlen(p->header.id, 4)) == from.substr(0, 4))
                    img = p;
            if (!img)
                fatal(kFwErrorName, "Error: image %s does not exist\n", from.c_str());
            // Unlinked before the parent is looked up: renaming "osos" to "osos0" would otherwise
            // find the image itself as its own parent.
            unlinkTop(img);
            FirmwareImage* master = findOrCreate(to.substr(0, 4) + "@");
            master->subImages[toSlot] = img; // an image already there leaves the list
            master->subImageCount = std::max(master->subImageCount, toSlot + 1);
            renameTo(img, to);
        } else {
            // What remains is a change between a plain name and @, which just switches the
            // parental form.
            renameTo(top, to);
        }
        return 0;
    });
}

int fw_write_dump(const char* path)
{
    std::string p = path ? path : "";
    // Writing fills in offsets, lengths and checksums in the headers, so a failure has to restore
    // them. Rollback covers the list in memory, not bytes already written to the destination.
    return transactional([&] { return writeDump(p); });
}

FirmwareImage* fw_images() { return listHead; }
