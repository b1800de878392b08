#include "packages/tar/TarExtractor.h"

#include "fs/FileMode.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

using namespace TarFormat;
using namespace FileMode;

namespace {

// Long names beyond this are taken for a damaged header, not allocated.
constexpr uint64_t kMaxLongNameBytes = 1 << 20;
// Sizes beyond this cannot be rounded to whole blocks safely.
constexpr uint64_t kMaxEntrySize = uint64_t(1) << 62;
constexpr int kLinkMapBuckets = 256;

void* vfsOpen(const char*, int)
{
    errno = ENOSYS;
    return nullptr;
}

int vfsClose(void* input) { return static_cast<VFS::File*>(input)->close(); }

int vfsRead(void* input, void* buffer, int count)
{
    VFS::File* file = static_cast<VFS::File*>(input);
    char* out = static_cast<char*>(buffer);
    int done = 0;
    while (done < count) {
        int r = file->read(out + done, count - done);
        if (r < 0) {
            // zlib's generic -1 would read as EPERM.
            errno = r == -1 ? EIO : -r;
            return -1;
        }
        if (r == 0)
            break;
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

uint64_t numberField(const unsigned char* header, int offset, int length)
{
    uint64_t v = 0;
    parseNumber(header, offset, length, v);
    return v;
}

bool checksumMatches(const unsigned char* header)
{
    uint64_t stored = 0;
    if (!parseNumber(header, kChecksumOffset, kChecksumLength, stored))
        return false;
    uint64_t sum = 0;
    for (int i = 0; i < kBlockSize; ++i) {
        bool inField = i >= kChecksumOffset && i < kChecksumOffset + kChecksumLength;
        sum += inField ? unsigned(' ') : header[i];
    }
    return sum == stored;
}

int failWith(int code)
{
    errno = code;
    return -1;
}

// Reads one block; 512, 0 at the end, -1 (errno set) or a short count.
int readBlock(TarHandle* h, void* buf) { return h->io->read(h->input, buf, kBlockSize); }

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
            return 1;
    }
    if ((h->options & kTarCheckMagic) && memcmp(h->header + kMagicOffset, kMagic, kMagicCompareLength) != 0)
        return failWith(EINVAL);
    if ((h->options & kTarCheckVersion) && memcmp(h->header + kVersionOffset, kVersion, kVersionLength) != 0)
        return failWith(EINVAL);
    if (!(h->options & kTarNoChecksum) && !checksumMatches(h->header))
        return failWith(EINVAL);
    return 0;
}

// The data of an "L" or "K" entry: the name up to its first NUL.
int readLongName(TarHandle* h, std::string& out)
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
        size_t nul = out.find('\0');
        if (nul != std::string::npos)
            out.resize(nul);
    } catch (const std::bad_alloc&) {
        return failWith(ENOMEM);
    }
    return 0;
}

bool isGnuHeader(const unsigned char* header)
{
    return memcmp(header + kMagicOffset, kGnuMagic, kGnuMagicLength) == 0;
}

char typeflag(const TarHandle* h) { return char(h->header[kTypeflagOffset]); }

unsigned modeTypeBits(const TarHandle* h) { return tarEntryMode(h) & kModeTypeMask; }

void report(const char* call, int error) { fprintf(stderr, "%s: %s\n", call, strerror(error)); }

// Creates every directory above path, outermost first; EEXIST is fine.
int makeParents(VFS::Filesystem* fs, const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return 0;
    std::string dir = path.substr(0, slash);
    while (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    if (dir.empty())
        return 0;
    std::string prefix = dir[0] == '/' ? "/" : "";
    size_t pos = 0;
    while (pos <= dir.size()) {
        size_t end = dir.find('/', pos);
        if (end == std::string::npos)
            end = dir.size();
        if (end > pos) {
            prefix.append(dir, pos, end - pos);
            int r = fs->mkdir(prefix.c_str());
            if (r < 0 && r != -EEXIST)
                return r;
            prefix += '/';
        }
        pos = end + 1;
    }
    return 0;
}

int parentsOrReport(VFS::Filesystem* fs, const char* path)
{
    int r = makeParents(fs, path);
    if (r < 0)
        report("mkdir()", -r);
    return r;
}

int extractDirectory(TarHandle* h, VFS::Filesystem* fs, const char* path)
{
    int r = parentsOrReport(fs, path);
    if (r < 0)
        return r;
    r = fs->mkdir(path);
    if (r == -EEXIST) {
        r = fs->chmod(path, int(tarEntryMode(h) & kModePermissionMask));
        if (r < 0)
            report("chmod()", -r);
        return r;
    }
    if (r < 0)
        report("mkdir()", -r);
    return r;
}

int extractHardLink(TarHandle* h, VFS::Filesystem* fs, const char* path)
{
    int r = parentsOrReport(fs, path);
    if (r < 0)
        return r;
    std::string target = tarEntryLinkName(h);
    auto it = h->links.find(target);
    if (it != h->links.end())
        target = it->second;
    // Extracting over an earlier copy (a reinstall): a path that already is this
    // link stays; anything else there is replaced, as for symbolic links.
    VFS::Stat atPath, atTarget;
    if (fs->lstat(path, &atPath) == 0) {
        if (fs->lstat(target.c_str(), &atTarget) == 0 && atTarget.st_ino == atPath.st_ino)
            return 0;
        r = fs->unlink(path);
        if (r < 0 && r != -ENOENT) {
            report("link()", -r);
            return -r;
        }
    }
    r = fs->link(target.c_str(), path);
    if (r < 0) {
        report("link()", -r);
        return -r;
    }
    return 0;
}

int extractSymlink(TarHandle* h, VFS::Filesystem* fs, const char* path)
{
    int r = parentsOrReport(fs, path);
    if (r < 0)
        return r;
    r = fs->unlink(path);
    if (r < 0 && r != -ENOENT)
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

int extractRegular(TarHandle* h, VFS::Filesystem* fs, const char* path)
{
    int r = parentsOrReport(fs, path);
    if (r < 0)
        return r;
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
    unsigned char block[kBlockSize];
    uint64_t remaining = tarEntrySize(h);
    while (remaining > 0) {
        int n = readBlock(h, block);
        if (n != kBlockSize)
            return dropOutput(out, n < 0 ? -(errno ? errno : EIO) : -EINVAL);
        int want = int(std::min<uint64_t>(kBlockSize, remaining));
        int w = out->write(block, want);
        if (w != want)
            return dropOutput(out, w < 0 ? w : -EIO);
        remaining -= uint64_t(want);
        if (h->progress)
            h->progress(h);
    }
    r = out->close();
    delete out;
    return r < 0 ? r : 0;
}

} // namespace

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
    h->hasLongName = h->hasLongLink = false;
    h->longName.clear();
    h->longLink.clear();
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
        } else {
            uint64_t size = 0;
            if (!parseNumber(h->header, kSizeOffset, kSizeLength, size) || size > kMaxEntrySize)
                return failWith(EINVAL);
            return 0;
        }
    }
}

std::string tarEntryPathString(const TarHandle* h)
{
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
    return h->hasLongLink ? h->longLink : fieldString(h->header, kLinkNameOffset, kLinkNameLength);
}

unsigned tarEntryMode(const TarHandle* h) { return unsigned(numberField(h->header, kModeOffset, kModeLength) & 0xFFFF); }

uint64_t tarEntrySize(const TarHandle* h) { return numberField(h->header, kSizeOffset, kSizeLength); }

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

bool tarIsRegularEntry(const TarHandle* h)
{
    char type = typeflag(h);
    if (type == kTypeRegular || type == kTypeOldRegular || type == kTypeContiguous)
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

int tarExtractEntry(TarHandle* h, VFS::Filesystem* fs, const char* path)
{
    if (h->options & kTarNoOverwrite) {
        VFS::Stat st;
        int r = fs->lstat(path, &st);
        if (r != -ENOENT)
            return -EEXIST;
    }
    int r = 0;
    switch (tarEntryKind(h)) {
    case TarEntryKind::Directory:
        r = extractDirectory(h, fs, path);
        break;
    case TarEntryKind::HardLink:
        r = extractHardLink(h, fs, path);
        break;
    case TarEntryKind::Symlink:
        r = extractSymlink(h, fs, path);
        break;
    case TarEntryKind::CharDevice:
    case TarEntryKind::BlockDevice:
        fprintf(stderr, "Warning! Device extraction skipped - not supported\n");
        return 0;
    case TarEntryKind::Fifo:
        fprintf(stderr, "Warning! FIFO extraction skipped - not supported\n");
        return 0;
    case TarEntryKind::Regular:
        r = extractRegular(h, fs, path);
        break;
    }
    if (r != 0)
        return r;
    if (tarEntryKind(h) != TarEntryKind::Symlink) {
        // A symlink's own mode means nothing, and chmod through it would reach its target.
        fs->chown(path, int(numberField(h->header, kUidOffset, kUidLength) & 0xFFFF),
                  int(numberField(h->header, kGidOffset, kGidLength) & 0xFFFF));
        fs->chmod(path, int(tarEntryMode(h) & kModePermissionMask));
    }
    try {
        h->links[tarEntryPathString(h)] = path;
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
    return 0;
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
