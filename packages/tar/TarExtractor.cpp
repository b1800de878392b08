#include "packages/tar/TarExtractor.h"
#include "packages/tar/TarCheck.h"
#include "packages/tar/TarFields.h"
#include "packages/tar/TarSparse.h"

#include "fs/FileMode.h"
#include "fs/ext2/Ext2FS.h"
#include "fs/gzip/CompressedFile.h"
#include "vfs/Interrupt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace TarFormat;
using namespace TarFields;
using namespace FileMode;

namespace TarFields {

// Octal with optional leading spaces, or GNU base-256 (high bit of the first byte).
bool parseNumber(const unsigned char* header, int offset, int length, uint64_t& value)
{
    const unsigned char* p = header + offset;
    value = 0;
    if (p[0] & 0x80) {
        if (p[0] & 0x40)
            return false; // negative
        value = p[0] & 0x3F;
        for (int i = 1; i < length; ++i) {
            if (value >> 55)
                return false;
            value = (value << 8) | p[i];
        }
        return true;
    }
    int i = 0;
    while (i < length && p[i] == ' ')
        ++i;
    for (; i < length && p[i] >= '0' && p[i] <= '7'; ++i) {
        if (value >> 60)
            return false;
        value = value * 8 + (p[i] - '0');
    }
    return i == length || p[i] == ' ' || p[i] == '\0';
}

// A decimal number of a pax record: false when it is empty, has anything
// but digits, or passes 64 bits.
bool parseDecimal(const std::string& text, uint64_t& value)
{
    value = 0;
    if (text.empty() || text.size() > 20)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

std::vector<std::string> pathComponents(const std::string& path)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        if (end > pos)
            out.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

int failWith(int code)
{
    errno = code;
    return -1;
}

int readBlock(TarHandle* h, void* buf) { return h->io->read(h->input, buf, kBlockSize); }

} // namespace TarFields

namespace {

// Long names beyond this are taken for a damaged header, not allocated.
constexpr uint64_t kMaxLongNameBytes = 1 << 20;
constexpr int kLinkMapBuckets = 256;
// The highest owner a file can get: chown takes (uid_t)-1 for "unchanged".
constexpr uint64_t kMaxOwnerId = 0xFFFFFFFEu;

void* vfsOpen(const char*, int)
{
    errno = ENOSYS;
    return nullptr;
}

int vfsClose(void* input) { return static_cast<VFS::File*>(input)->close(); }

// zlib reports a cut stream or a wrong trailer CRC only through gzerror: its
// reads end with 0 as at a clean end. True (with a message) when damaged.
bool gzipStreamDamaged(VFS::File* file)
{
    CompressedFile* gz = dynamic_cast<CompressedFile*>(file);
    if (!gz || !gz->handle())
        return false;
    int code = Z_OK;
    const char* text = gzerror(gz->handle(), &code);
    if (code == Z_OK || code == Z_STREAM_END)
        return false;
    fprintf(stderr, "Damaged gzip stream: %s\n", text && *text ? text : "unknown error");
    return true;
}

int vfsRead(void* input, void* buffer, int count)
{
    VFS::File* file = static_cast<VFS::File*>(input);
    char* out = static_cast<char*>(buffer);
    int done = 0;
    while (done < count) {
        int r = file->read(out + done, count - done);
        if (r < 0) {
            // zlib's generic -1 would read as EPERM.
            bool damaged = gzipStreamDamaged(file);
            errno = r == -1 || damaged ? EIO : -r;
            return -1;
        }
        if (r == 0) {
            if (gzipStreamDamaged(file)) {
                errno = EIO;
                return -1;
            }
            break;
        }
        done += r;
    }
    return done;
}

int vfsWrite(void* input, const void* buffer, int count)
{
    int r = static_cast<VFS::File*>(input)->write(buffer, count);
    if (r < 0) {
        errno = r == -1 ? EIO : -r;
        return -1;
    }
    return r;
}

std::string fieldString(const unsigned char* header, int offset, int length)
{
    const char* p = reinterpret_cast<const char*>(header + offset);
    return std::string(p, strnlen(p, size_t(length)));
}

char typeflag(const TarHandle* h) { return char(h->header[kTypeflagOffset]); }

uint64_t numberField(const unsigned char* header, int offset, int length)
{
    uint64_t v = 0;
    parseNumber(header, offset, length, v);
    return v;
}

// Some old tars summed the bytes as signed chars: either sum is accepted.
bool checksumMatches(const unsigned char* header)
{
    uint64_t stored = 0;
    if (!parseNumber(header, kChecksumOffset, kChecksumLength, stored))
        return false;
    int64_t sum = 0;
    int64_t signedSum = 0;
    for (int i = 0; i < kBlockSize; ++i) {
        bool inField = i >= kChecksumOffset && i < kChecksumOffset + kChecksumLength;
        sum += inField ? ' ' : header[i];
        signedSum += inField ? ' ' : static_cast<signed char>(header[i]);
    }
    return int64_t(stored) == sum || int64_t(stored) == signedSum;
}

// "ustar" (POSIX or GNU), or a v7 header, which has no magic at all.
bool magicMatches(const unsigned char* header)
{
    if (memcmp(header + kMagicOffset, kMagic, kMagicCompareLength) == 0)
        return true;
    for (int i = 0; i < kV7MagicLength; ++i)
        if (header[kMagicOffset + i] != 0)
            return false;
    return true;
}

// Longest run of data blocks read and written at once.
constexpr int kDataRunBytes = 128 * 1024;

// Reads up to n bytes (a multiple of the block size) block by block, so an
// input that fails part-way gives every whole block before the failure: the
// count read before the end of the input or an error; *err gets errno (EIO
// when unset) on an error, else 0.
int readBlocks(TarHandle* h, unsigned char* buf, int n, int* err)
{
    int got = 0;
    *err = 0;
    while (got < n) {
        int r = readBlock(h, buf + got);
        if (r < 0) {
            *err = errno ? errno : EIO;
            break;
        }
        got += r;
        if (r != kBlockSize)
            break;
    }
    return got;
}

// After the end blocks: a compressed input reports damage (a cut stream, a
// wrong trailer CRC) only when read to its end. 1, or -1 with errno set.
int drainInput(TarHandle* h)
{
    unsigned char block[kBlockSize];
    for (;;) {
        int n = readBlock(h, block);
        if (n < 0)
            return -1;
        if (n == 0)
            return 1;
    }
}

// Steps through empty blocks to the next header and checks it: 0, 1 at the end, -1.
int readHeaderBlock(TarHandle* h)
{
    int empty = 0;
    for (;;) {
        int n = readBlock(h, h->header);
        if (n == 0)
            return 1;
        if (n < 0)
            return -1;
        if (n != kBlockSize)
            return failWith(EINVAL);
        if (h->header[kNameOffset] != 0)
            break;
        if (++empty >= 2 && !(h->options & kTarReadPastEnd))
            return drainInput(h);
    }
    if ((h->options & kTarCheckMagic) && !magicMatches(h->header))
        return failWith(EINVAL);
    if ((h->options & kTarCheckVersion) && memcmp(h->header + kVersionOffset, kVersion, kVersionLength) != 0)
        return failWith(EINVAL);
    if (!(h->options & kTarNoChecksum) && !checksumMatches(h->header))
        return failWith(EINVAL);
    return 0;
}

// After the header of the entry itself: its size, and a sparse member's map.
int finishHeader(TarHandle* h)
{
    uint64_t size = 0;
    if (!parseNumber(h->header, kSizeOffset, kSizeLength, size) || size > kMaxEntrySize)
        return failWith(EINVAL);
    h->dataSize = h->hasPaxSize ? h->paxSize : size;
    return TarSparse::readMap(h);
}

// Applies the records "LENGTH KEY=VALUE\n" of a pax extended header to the
// next entry. 0, or -1 with errno set (EINVAL for a malformed record).
int applyPaxRecords(TarHandle* h, const std::string& data)
{
    size_t pos = 0;
    while (pos < data.size()) {
        if (data[pos] == '\0')
            break; // padding
        size_t space = data.find(' ', pos);
        if (space == std::string::npos || space == pos || space - pos > 9)
            return failWith(EINVAL);
        size_t length = 0;
        for (size_t i = pos; i < space; ++i) {
            if (data[i] < '0' || data[i] > '9')
                return failWith(EINVAL);
            length = length * 10 + size_t(data[i] - '0');
        }
        size_t end = pos + length;
        if (length <= space - pos + 1 || end > data.size() || data[end - 1] != '\n')
            return failWith(EINVAL);
        size_t eq = data.find('=', space + 1);
        if (eq == std::string::npos || eq >= end - 1)
            return failWith(EINVAL);
        std::string key = data.substr(space + 1, eq - space - 1);
        std::string value = data.substr(eq + 1, end - 1 - eq - 1);
        pos = end;
        if (key == "path") {
            h->paxPath = value;
            h->hasPaxPath = true;
        } else if (key == "linkpath") {
            h->paxLink = value;
            h->hasPaxLink = true;
        } else if (key == "size" || key == "uid" || key == "gid") {
            uint64_t number = 0;
            if (!parseDecimal(value, number))
                return failWith(EINVAL);
            if (key == "size") {
                if (number > kMaxEntrySize)
                    return failWith(EINVAL);
                h->paxSize = number;
                h->hasPaxSize = true;
            } else if (key == "uid") {
                h->paxUid = number;
                h->hasPaxUid = true;
            } else {
                h->paxGid = number;
                h->hasPaxGid = true;
            }
        } else if (key.compare(0, 11, "GNU.sparse.") == 0) {
            if (TarSparse::applyRecord(h, key.substr(11), value) < 0)
                return -1;
        }
    }
    return 0;
}

// The whole data of an extended header, NULs included.
int readExtendedData(TarHandle* h, std::string& out)
{
    uint64_t size = 0;
    if (!parseNumber(h->header, kSizeOffset, kSizeLength, size) || size > kMaxLongNameBytes)
        return failWith(EINVAL);
    try {
        out.clear();
        unsigned char block[kBlockSize];
        for (uint64_t done = 0; done < size; done += kBlockSize) {
            int n = readBlock(h, block);
            if (n < 0)
                return -1;
            if (n != kBlockSize)
                return failWith(EINVAL);
            out.append(reinterpret_cast<char*>(block), size_t(std::min<uint64_t>(kBlockSize, size - done)));
        }
    } catch (const std::bad_alloc&) {
        return failWith(ENOMEM);
    }
    return 0;
}

// The data of an "L" or "K" entry: the name up to its first NUL.
int readLongName(TarHandle* h, std::string& out)
{
    if (readExtendedData(h, out) < 0)
        return -1;
    size_t nul = out.find('\0');
    if (nul != std::string::npos)
        out.resize(nul);
    return 0;
}

bool isGnuHeader(const unsigned char* header)
{
    return memcmp(header + kMagicOffset, kGnuMagic, kGnuMagicLength) == 0;
}

unsigned modeTypeBits(const TarHandle* h) { return tarEntryMode(h) & kModeTypeMask; }

void report(const char* call, int error) { fprintf(stderr, "%s: %s\n", call, strerror(error)); }

// Where an entry goes: its path, and how many leading components of it are the
// destination (the part the archive does not control; -1 when unknown).
struct Place {
    std::string path;
    std::string dest;
    int destComponents = -1;
};

bool isDirectory(const VFS::Stat& st) { return (st.st_mode & kModeTypeMask) == kModeDirectory; }
bool isSymlink(const VFS::Stat& st) { return (st.st_mode & kModeTypeMask) == kModeSymlink; }

// Walks the directories above place.path, outermost first. Below the
// destination an existing component must be a real directory: following a
// symbolic link there would let an archive write anywhere. With create,
// missing directories are made (EEXIST is fine for the destination's own);
// without, a missing one is left for the caller's operation to report.
int walkParents(VFS::Filesystem* fs, const Place& place, bool create)
{
    std::vector<std::string> parts = pathComponents(place.path);
    if (parts.empty())
        return 0;
    parts.pop_back();
    std::string prefix = place.path[0] == '/' ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        prefix += parts[i];
        bool guarded = place.destComponents >= 0 && int(i) >= place.destComponents;
        VFS::Stat st;
        const int l = guarded ? fs->lstat(prefix.c_str(), &st) : -ENOENT;
        if (l < 0 && l != -ENOENT)
            return l; // the disk failed: not a missing directory
        if (l == 0) {
            if (!isDirectory(st)) {
                fprintf(stderr, "Refusing %s: %s is %s\n", place.path.c_str(), prefix.c_str(),
                        isSymlink(st) ? "a symbolic link" : "not a directory");
                return -ENOTDIR;
            }
        } else if (create) {
            int r = fs->mkdir(prefix.c_str());
            if (r < 0 && r != -EEXIST) {
                report("mkdir()", -r);
                return r;
            }
        }
        prefix += '/';
    }
    return 0;
}

int makeParents(VFS::Filesystem* fs, const Place& place) { return walkParents(fs, place, true); }

// Clears the way for a new entry at path: nothing there, or a non-directory
// that is removed. A directory is never unlinked (that would orphan its tree).
int removeExisting(VFS::Filesystem* fs, const char* path, const char* call)
{
    VFS::Stat st;
    const int l = fs->lstat(path, &st);
    if (l == -ENOENT)
        return 0;
    int r = l < 0 ? l : isDirectory(st) ? -EISDIR : fs->unlink(path);
    if (r < 0 && r != -ENOENT) {
        report(call, -r);
        return r;
    }
    return 0;
}

// existed: the directory was there already and keeps its mode and owner (the
// archive's "./" must not change the destination, e.g. the iPod's "/").
int extractDirectory(VFS::Filesystem* fs, const Place& place, bool& existed)
{
    int r = makeParents(fs, place);
    if (r < 0)
        return r;
    const char* path = place.path.c_str();
    VFS::Stat st;
    const int l = fs->lstat(path, &st);
    if (l < 0 && l != -ENOENT) {
        report("mkdir()", -l);
        return l;
    }
    if (l == 0) {
        if (isDirectory(st)) {
            existed = true;
            return 0;
        }
        if (!isSymlink(st)) {
            report("mkdir()", EEXIST);
            return -EEXIST;
        }
        if ((r = fs->unlink(path)) < 0) {
            report("mkdir()", -r);
            return r;
        }
    }
    r = fs->mkdir(path);
    if (r < 0)
        report("mkdir()", -r);
    return r;
}

int extractHardLink(TarHandle* h, VFS::Filesystem* fs, const Place& place)
{
    int r = makeParents(fs, place);
    if (r < 0)
        return -r;
    const char* path = place.path.c_str();
    std::string linkName = tarEntryLinkName(h);
    auto it = h->links.find(linkName);
    Place target{linkName, place.dest, place.destComponents};
    if (it != h->links.end()) {
        target.path = it->second;
    } else if (place.destComponents >= 0) {
        // The archive names its own members; a target outside it is refused.
        target.path = tarJoinPath(place.dest, linkName);
        if (target.path.empty()) {
            fprintf(stderr, "Refusing %s: its link target %s leads out of %s\n", path, linkName.c_str(),
                    place.dest.c_str());
            return EXDEV;
        }
    }
    if ((r = walkParents(fs, target, false)) < 0) {
        report("link()", -r);
        return -r;
    }
    // Extracting over an earlier copy (a reinstall): a path that already is this
    // link stays; anything else there is replaced, as for symbolic links.
    VFS::Stat atPath, atTarget;
    const int lp = fs->lstat(path, &atPath);
    const int lt = lp == 0 ? fs->lstat(target.path.c_str(), &atTarget) : -ENOENT;
    for (int l : {lp, lt})
        if (l < 0 && l != -ENOENT) {
            report("link()", -l);
            return -l;
        }
    if (lp == 0 && lt == 0 && atTarget.st_ino == atPath.st_ino)
        return 0;
    if ((r = removeExisting(fs, path, "link()")) < 0)
        return -r;
    r = fs->link(target.path.c_str(), path);
    if (r < 0) {
        report("link()", -r);
        return -r;
    }
    return 0;
}

int extractSymlink(TarHandle* h, VFS::Filesystem* fs, const Place& place)
{
    int r = makeParents(fs, place);
    if (r < 0)
        return r;
    const char* path = place.path.c_str();
    if ((r = removeExisting(fs, path, "symlink()")) < 0)
        return r;
    r = fs->symlink(tarEntryLinkName(h).c_str(), path);
    if (r < 0)
        report("symlink()", -r);
    return r;
}

// Closes (so a driver writes the inode back and the partial file stays
// consistent) and deletes the output; returns code.
int dropOutput(VFS::File* out, int code)
{
    out->close();
    delete out;
    return code;
}

// An entry's data as the archive stores it, read in runs of whole blocks
// and handed out in pieces. Progress is told for each block once the bytes
// before it have been used.
class EntryData {
public:
    explicit EntryData(TarHandle* h)
        : h(h), stored(tarEntrySize(h)), unread((stored + kBlockSize - 1) / kBlockSize * kBlockSize),
          capacity(int(std::min<uint64_t>(unread, kDataRunBytes))),
          buffer(capacity ? new unsigned char[size_t(capacity)] : nullptr)
    {
    }

    // Up to n bytes at *data: their count, 0 when the stored data is used
    // up, or a negative error (a short input is EINVAL).
    int next(uint64_t n, const unsigned char** data)
    {
        if (stored == 0)
            return 0;
        if (at == have) {
            int r = refill();
            if (r <= 0)
                return r < 0 ? r : -EINVAL;
        }
        const int count = int(std::min<uint64_t>({uint64_t(have - at), stored, n}));
        *data = buffer.get() + at;
        at += count;
        stored -= uint64_t(count);
        return count;
    }

    // Reads past what is left: the padding, and data no region asked for.
    int finish()
    {
        stored = 0;
        at = have;
        for (;;) {
            int r = refill();
            if (r <= 0)
                return r;
            at = have;
        }
    }

private:
    int refill()
    {
        for (int b = 0; b < have; b += kBlockSize)
            if (h->progress)
                h->progress(h);
        have = at = 0;
        if (failure)
            return failure;
        if (unread == 0)
            return 0;
        const int want = int(std::min<uint64_t>(unread, uint64_t(capacity)));
        int err = 0;
        const int n = readBlocks(h, buffer.get(), want, &err);
        // What came whole before a short read is still handed out.
        have = n / kBlockSize * kBlockSize;
        unread -= uint64_t(have);
        if (err)
            failure = -err;
        else if (n != want)
            failure = -EINVAL;
        return have > 0 ? have : failure;
    }

    TarHandle* h;
    uint64_t stored;   // bytes of data not yet handed out
    uint64_t unread;   // bytes of whole blocks not yet read from the input
    int capacity;
    std::unique_ptr<unsigned char[]> buffer;
    int have = 0;      // bytes in the buffer
    int at = 0;        // bytes of it handed out
    int failure = 0;   // the error met after the blocks in the buffer
};

// The file (written up to position) grows to size without data: a hole.
// ext2 keeps holes (a size past the last block written, the position left
// where it was); elsewhere zeros are written.
int growFile(VFS::Filesystem* fs, VFS::File* out, uint64_t size, uint64_t& position)
{
    if (auto* file = dynamic_cast<Ext2File*>(out)) {
        auto* volume = dynamic_cast<Ext2FS*>(fs);
        if (volume && size > volume->maxFileSize())
            return -EFBIG;
        if (size > file->fileSize())
            file->setFileSize(size);
        return 0;
    }
    static const unsigned char zeros[kDataRunBytes] = {};
    while (position < size) {
        const int n = int(std::min<uint64_t>(size - position, sizeof zeros));
        const int w = out->write(zeros, n);
        if (w != n)
            return w < 0 ? w : -EIO;
        position += uint64_t(n);
    }
    return 0;
}

// Copies one data region of the entry to its offset in the file.
int copyRegion(EntryData& data, VFS::File* out, const TarSparseChunk& region, uint64_t& position)
{
    if (region.length == 0)
        return 0;
    if (position != region.offset) {
        if (out->lseek(VFS::s64(region.offset), SEEK_SET) != VFS::s64(region.offset))
            return -EIO;
        position = region.offset;
    }
    for (uint64_t left = region.length; left > 0;) {
        const unsigned char* bytes = nullptr;
        const int n = data.next(left, &bytes);
        if (n < 0)
            return n;
        if (n == 0)
            return -EINVAL; // checked against the map: cannot happen
        const int w = out->write(bytes, n);
        if (w != n)
            return w < 0 ? w : -EIO;
        left -= uint64_t(n);
        position += uint64_t(n);
    }
    return 0;
}

int extractRegular(TarHandle* h, VFS::Filesystem* fs, const Place& place)
{
    int r = makeParents(fs, place);
    if (r < 0)
        return r;
    const char* path = place.path.c_str();
    // Opening would follow a symbolic link, and writing into a file with
    // other hard links would change them too: both are replaced instead.
    VFS::Stat st;
    const int l = fs->lstat(path, &st);
    if (l < 0 && l != -ENOENT) {
        fprintf(stderr, "open(): %s\n", strerror(-l));
        return l;
    }
    if (l == 0 && (isSymlink(st) || (!isDirectory(st) && st.st_nlink > 1))) {
        if ((r = fs->unlink(path)) < 0) {
            fprintf(stderr, "open(): %s\n", strerror(-r));
            return r;
        }
    }
    VFS::File* out = fs->open(path, VFS::kOpenForWriting);
    if (int e = out->error()) {
        fprintf(stderr, "open(): %s\n", strerror(e));
        return dropOutput(out, -e);
    }
    // Opening keeps an existing file's bytes (no driver acts on the truncate
    // flag): a longer copy from an earlier install would keep its tail.
    if (out->lseek(0, 2) > 0) {
        int t = out->truncate();
        if (t < 0) {
            fprintf(stderr, "open(): %s\n", strerror(-t));
            return dropOutput(out, t);
        }
    }
    // The data moves in runs of blocks: one read of the input and one write of
    // the file each, which lets the file system place whole runs at once.
    // Between the regions of a sparse member the file keeps holes.
    EntryData data(h);
    uint64_t end = 0;      // the file's size so far
    uint64_t position = 0; // where the next write goes
    for (const TarSparseChunk& region : tarEntryChunks(h)) {
        if (region.offset > end && (r = growFile(fs, out, region.offset, position)) < 0)
            return dropOutput(out, r);
        if ((r = copyRegion(data, out, region, position)) < 0)
            return dropOutput(out, r);
        end = std::max(end, region.offset + region.length);
    }
    if (tarEntryRealSize(h) > end && (r = growFile(fs, out, tarEntryRealSize(h), position)) < 0)
        return dropOutput(out, r);
    if ((r = data.finish()) < 0)
        return dropOutput(out, r);
    r = out->close();
    delete out;
    return r < 0 ? r : 0;
}

// The name as a readable one-line text for warnings.
std::string printable(const std::string& name)
{
    std::string out;
    for (char c : name) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return out;
}

// Moves past an entry that is not extracted, saying why.
int skipEntry(TarHandle* h, const std::string& why)
{
    fprintf(stderr, "Warning! Skipping %s: %s\n", printable(tarEntryPathString(h)).c_str(), why.c_str());
    ++h->skipped;
    return tarIsRegularEntry(h) ? tarSkipEntry(h) : 0;
}

// The owner the archive gives: false when a field is damaged or negative.
bool entryOwner(const TarHandle* h, uint64_t& uid, uint64_t& gid)
{
    bool ok = true;
    if (h->hasPaxUid)
        uid = h->paxUid;
    else
        ok = parseNumber(h->header, kUidOffset, kUidLength, uid);
    if (h->hasPaxGid)
        gid = h->paxGid;
    else
        ok = parseNumber(h->header, kGidOffset, kGidLength, gid) && ok;
    return ok;
}

// Why an entry cannot be stored as the archive gives it on fs (an owner or
// a size past what it holds), or empty. Checked before anything is created.
std::string unstorable(const TarHandle* h, VFS::Filesystem* fs)
{
    if (tarEntryCreatesNothing(h))
        return std::string();
    TarEntryKind kind = tarEntryKind(h);
    uint64_t uid = 0, gid = 0;
    if (!entryOwner(h, uid, gid))
        return "its owner is not a valid number";
    if (uid > kMaxOwnerId)
        return "its uid " + std::to_string(uid) + " is more than the filesystem can store";
    if (gid > kMaxOwnerId)
        return "its gid " + std::to_string(gid) + " is more than the filesystem can store";
    auto* volume = dynamic_cast<Ext2FS*>(fs);
    if (kind == TarEntryKind::Regular && volume && tarEntryRealSize(h) > volume->maxFileSize())
        return "its size " + std::to_string(tarEntryRealSize(h)) + " is more than the filesystem can store";
    return std::string();
}

int extractAt(TarHandle* h, VFS::Filesystem* fs, const Place& place)
{
    const char* path = place.path.c_str();
    if (h->options & kTarNoOverwrite) {
        VFS::Stat st;
        int r = fs->lstat(path, &st);
        if (r != -ENOENT)
            return -EEXIST;
    }
    int r = 0;
    bool existed = false;
    TarEntryKind kind = tarEntryKind(h);
    switch (kind) {
    case TarEntryKind::Directory:
        r = extractDirectory(fs, place, existed);
        break;
    case TarEntryKind::HardLink:
        r = extractHardLink(h, fs, place);
        break;
    case TarEntryKind::Symlink:
        r = extractSymlink(h, fs, place);
        break;
    case TarEntryKind::CharDevice:
    case TarEntryKind::BlockDevice:
        fprintf(stderr, "Warning! Device extraction skipped - not supported\n");
        return 0;
    case TarEntryKind::Fifo:
        fprintf(stderr, "Warning! FIFO extraction skipped - not supported\n");
        return 0;
    case TarEntryKind::Regular:
        r = extractRegular(h, fs, place);
        break;
    }
    if (r != 0)
        return r;
    if (!existed) {
        uint64_t id = 0, group = 0;
        entryOwner(h, id, group); // checked before the entry was created
        // The interface's int carries the full 32 bits.
        const int uid = int(uint32_t(id));
        const int gid = int(uint32_t(group));
        // The filesystem's chown does not follow links, so a symlink gets its own
        // owner; its mode is left alone (a chmod that followed would reach the target).
        // A filesystem without owners or modes says EPERM or ENOSYS, which
        // is no failure; anything else is the disk failing.
        const int o = fs->chown(path, uid, gid);
        const int m = kind != TarEntryKind::Symlink ? fs->chmod(path, int(tarEntryMode(h) & kModePermissionMask)) : 0;
        for (int e : {o, m})
            if (e < 0 && e != -EPERM && e != -ENOSYS)
                return e;
    }
    try {
        h->links[tarEntryPathString(h)] = place.path;
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
    Interrupt::setStep(place.path);
    return 0;
}

} // namespace

TarSymlinkTest tarSymlinkOn(VFS::Filesystem* fs)
{
    return [fs](const std::string& path) {
        VFS::Stat st;
        const int l = fs->lstat(path.c_str(), &st);
        if (l == -ENOENT || l == -ENOTDIR)
            return 0;
        return l < 0 ? l : isSymlink(st) ? 1 : 0;
    };
}

const TarIo& tarVfsFileIo()
{
    static const TarIo io = {vfsOpen, vfsClose, vfsRead, vfsWrite};
    return io;
}

int tarOpenInput(TarHandle** handle, void* input, const char* path, const TarIo* io, int options)
{
    *handle = nullptr;
    TarHandle* h = new (std::nothrow) TarHandle;
    if (!h)
        return failWith(ENOMEM);
    try {
        h->path = path ? path : "";
        h->links.reserve(kLinkMapBuckets);
    } catch (const std::bad_alloc&) {
        delete h;
        return failWith(ENOMEM);
    }
    h->io = io;
    h->input = input;
    h->options = options;
    *handle = h;
    return 0;
}

int tarReadHeader(TarHandle* h)
{
    // Between members the filesystem holds every earlier one whole.
    Interrupt::safePoint();
    h->hasLongName = h->hasLongLink = false;
    h->longName.clear();
    h->longLink.clear();
    h->hasPaxPath = h->hasPaxLink = h->hasPaxSize = h->hasPaxUid = h->hasPaxGid = false;
    h->paxPath.clear();
    h->paxLink.clear();
    h->refusal.clear();
    h->sparse = h->hasSparseName = h->hasSparseOffset = false;
    h->sparseName.clear();
    h->sparseMajor = -1;
    h->realSize = h->dataSize = 0;
    h->sparseMap.clear();
    memset(h->header, 0, sizeof(h->header));
    for (;;) {
        int r = readHeaderBlock(h);
        if (r != 0)
            return r;
        char type = typeflag(h);
        if (type == kTypeGnuLongLink) {
            if (readLongName(h, h->longLink) < 0)
                return -1;
            h->hasLongLink = true;
        } else if (type == kTypeGnuLongName) {
            if (readLongName(h, h->longName) < 0)
                return -1;
            h->hasLongName = true;
        } else if (type == kTypePaxExtended || type == kTypeSolarisExtended || type == kTypePaxGlobal) {
            std::string data;
            if (readExtendedData(h, data) < 0)
                return -1;
            // Global records would apply to every later entry; none of them
            // is needed here, so they are read past.
            if (type != kTypePaxGlobal) {
                try {
                    if (applyPaxRecords(h, data) < 0)
                        return -1;
                } catch (const std::bad_alloc&) {
                    return failWith(ENOMEM);
                }
            }
        } else {
            return finishHeader(h);
        }
    }
}

std::string tarEntryPathString(const TarHandle* h)
{
    if (h->hasSparseName)
        return h->sparseName;
    if (h->hasPaxPath)
        return h->paxPath;
    if (h->hasLongName)
        return h->longName;
    std::string name = fieldString(h->header, kNameOffset, kNameLength);
    if (isGnuHeader(h->header))
        return name;
    std::string prefix = fieldString(h->header, kPrefixOffset, kPrefixLength);
    return prefix.empty() ? name : prefix + "/" + name;
}

char* tarEntryPath(const TarHandle* h) { return strdup(tarEntryPathString(h).c_str()); }

std::string tarEntryLinkName(const TarHandle* h)
{
    if (h->hasPaxLink)
        return h->paxLink;
    return h->hasLongLink ? h->longLink : fieldString(h->header, kLinkNameOffset, kLinkNameLength);
}

unsigned tarEntryMode(const TarHandle* h) { return unsigned(numberField(h->header, kModeOffset, kModeLength) & 0xFFFF); }

uint64_t tarEntrySize(const TarHandle* h) { return h->dataSize; }

uint64_t tarEntryRealSize(const TarHandle* h) { return h->sparse ? h->realSize : h->dataSize; }

std::vector<TarSparseChunk> tarEntryChunks(const TarHandle* h)
{
    if (h->sparse)
        return h->sparseMap;
    return {TarSparseChunk{0, h->dataSize}};
}

TarEntryKind tarEntryKind(const TarHandle* h)
{
    char type = typeflag(h);
    unsigned bits = modeTypeBits(h);
    if (type == kTypeDirectory || bits == kModeDirectory)
        return TarEntryKind::Directory;
    if (type == kTypeOldRegular) {
        std::string p = tarEntryPathString(h);
        if (!p.empty() && p.back() == '/')
            return TarEntryKind::Directory;
    }
    if (type == kTypeHardLink)
        return TarEntryKind::HardLink;
    if (type == kTypeSymlink || bits == kModeSymlink)
        return TarEntryKind::Symlink;
    if (type == kTypeCharDevice || bits == kModeCharDevice)
        return TarEntryKind::CharDevice;
    if (type == kTypeBlockDevice || bits == kModeBlockDevice)
        return TarEntryKind::BlockDevice;
    if (type == kTypeFifo || bits == kModeFifo)
        return TarEntryKind::Fifo;
    return TarEntryKind::Regular;
}

bool tarEntryCreatesNothing(const TarHandle* h)
{
    TarEntryKind kind = tarEntryKind(h);
    return kind == TarEntryKind::CharDevice || kind == TarEntryKind::BlockDevice || kind == TarEntryKind::Fifo;
}

bool tarIsRegularEntry(const TarHandle* h)
{
    char type = typeflag(h);
    if (type == kTypeRegular || type == kTypeOldRegular || type == kTypeContiguous || type == kTypeGnuSparse)
        return true;
    return modeTypeBits(h) == kModeRegular && type != kTypeHardLink;
}

int tarSkipEntry(TarHandle* h)
{
    if (!tarIsRegularEntry(h))
        return -EINVAL;
    unsigned char block[kBlockSize];
    uint64_t size = tarEntrySize(h);
    for (uint64_t done = 0; done < size; done += kBlockSize) {
        int n = readBlock(h, block);
        if (n != kBlockSize)
            return n < 0 ? -(errno ? errno : EIO) : -EINVAL;
    }
    return 0;
}

bool tarEntryPathIsSafe(const TarHandle* h)
{
    std::string name = tarEntryPathString(h);
    if (name.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        return false;
    for (const std::string& part : pathComponents(name))
        if (part == "..")
            return false;
    return true;
}

int tarExtractEntry(TarHandle* h, VFS::Filesystem* fs, const char* path)
{
    if (!tarEntryPathIsSafe(h))
        return skipEntry(h, "unsafe name");
    if (std::string why = unstorable(h, fs); !why.empty())
        return skipEntry(h, why);
    // A path of the form dest + "/" + entry path tells the destination.
    Place place{path, "", -1};
    std::string entry = tarEntryPathString(h);
    size_t n = entry.size();
    if (place.path.size() > n && place.path.compare(place.path.size() - n, n, entry) == 0 &&
        place.path[place.path.size() - n - 1] == '/') {
        place.dest = place.path.substr(0, place.path.size() - n - 1);
        place.destComponents = int(pathComponents(place.dest).size());
    }
    // A directory entry's trailing "/" would leave the filesystem an empty name.
    while (place.path.size() > 1 && place.path.back() == '/')
        place.path.pop_back();
    return extractAt(h, fs, place);
}

int tarExtractBelow(TarHandle* h, VFS::Filesystem* fs, const std::string& dest, std::string* extracted)
{
    if (extracted)
        extracted->clear();
    if (h->options & kTarRefuseUnsafe) {
        if (int r = tarMemberLeaves(h, dest, tarSymlinkOn(fs), &h->refusal); r < 0)
            return r;
        if (!h->refusal.empty()) {
            fprintf(stderr, "Refusing %s: %s\n", printable(tarEntryPathString(h)).c_str(), h->refusal.c_str());
            return -EXDEV;
        }
    }
    if (!tarEntryPathIsSafe(h))
        return skipEntry(h, "unsafe name");
    if (std::string why = unstorable(h, fs); !why.empty())
        return skipEntry(h, why);
    std::string entry = tarEntryPathString(h);
    std::string path = tarJoinPath(dest, entry);
    Place place{path, dest, int(pathComponents(dest).size())};
    int r = extractAt(h, fs, place);
    if (r == 0 && !tarEntryCreatesNothing(h) && extracted)
        *extracted = dest + "/" + entry;
    return r;
}

int tarClose(TarHandle* h)
{
    int r = h->io->close(h->input);
    delete h;
    return r;
}

std::string tarJoinPath(const std::string& dest, const std::string& entryPath)
{
    std::string out = dest;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    if (out.empty())
        out = "/";
    size_t pos = 0;
    while (pos <= entryPath.size()) {
        size_t end = entryPath.find('/', pos);
        if (end == std::string::npos)
            end = entryPath.size();
        std::string part = entryPath.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return std::string();
        if (out.back() != '/')
            out += '/';
        out += part;
    }
    return out;
}
