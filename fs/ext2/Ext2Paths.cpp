// The namespace operations of the ext2 volume: open, mkdir, unlink, link, ...
#include "fs/ext2/Ext2Dir.h"

#include <cerrno>
#include <cstring>
#include <ctime>

using namespace Ext2;
using VFS::putLe32;

namespace {

uint32_t now() { return uint32_t(time(nullptr)); }

// "parent" is everything up to the last '/', "name" what follows it;
// trailing slashes do not count.
void splitPath(const char* path, std::string& parent, std::string& name)
{
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        parent = "/";
        name = p;
    } else {
        parent = p.substr(0, slash + 1);
        name = p.substr(slash + 1);
    }
}

bool isDotName(const std::string& name) { return name == "." || name == ".."; }

} // namespace

// The inode a path names (the last symlink not followed): its number, or the error.
int Ext2FS::lookupInode(const char* path, Ext2Inode& inode)
{
    int ino = lookup(kRootIno, path, false);
    if (ino < 0)
        return ino;
    int r = readInode(uint32_t(ino), inode);
    return r < 0 ? r : ino;
}

int Ext2FS::resolveParent(const std::string& path, std::string& name)
{
    std::string parent;
    splitPath(path.c_str(), parent, name);
    int dir = lookup(kRootIno, parent.c_str(), true);
    if (dir < 0)
        return dir;
    Ext2Inode inode;
    int r = readInode(uint32_t(dir), inode);
    if (r < 0)
        return r;
    return inode.isDirectory() ? dir : -ENOTDIR;
}

int Ext2FS::checkAbsent(const char* path)
{
    // Only a name known to be missing may be made: a lookup that failed for
    // the device would otherwise let a second record of the name in.
    int r = lookup(kRootIno, path, false);
    if (r >= 0)
        return -EEXIST;
    return r == -ENOENT ? 0 : r;
}

int Ext2FS::createInode(const char* path, int type, int mode)
{
    if (int r = checkAbsent(path); r < 0)
        return r;
    if (!writable)
        return -EROFS;
    std::string name;
    int parent = resolveParent(path, name);
    if (parent < 0)
        return parent;
    if (name.empty() || isDotName(name))
        return -EEXIST;
    if (name.size() > size_t(kMaxNameLen))
        return -ENAMETOOLONG;
    Ext2Inode inode = blankInode();
    uint32_t t = now();
    inode.setMode(uint16_t((uint32_t(mode) & 0xFFF) | modeOfType(type)));
    inode.fields().atime.set(t);
    inode.fields().ctime.set(t);
    inode.fields().mtime.set(t);
    inode.setLinks(1);
    int64_t allocated = allocInode(inode);
    if (allocated < 0)
        return int(allocated);
    const uint32_t ino = uint32_t(allocated);
    int r = addDirEntry(parent, int(ino), name.c_str(), type);
    if (r < 0) {
        // No entry, no inode: an allocated inode without a name is a lost
        // one. The entry goes too, should only the directory's inode have
        // failed after it was written. Best effort: r is what is reported.
        (void)removeDirEntry(parent, name.c_str());
        Ext2Inode gone = blankInode();
        gone.fields().dtime.set(t);
        (void)writeInode(ino, gone);
        (void)freeInode(ino, false);
        return r;
    }
    return int(ino);
}

// Undoes a createInode whose object could not be completed. Best effort: the
// caller reports the error that made it necessary.
void Ext2FS::discardNewInode(int parent, const std::string& name, uint32_t ino, bool isDir)
{
    const int removed = removeDirEntry(parent, name.c_str());
    if (isDir && removed >= 0)
        (void)adjustLinks(uint32_t(parent), -1);
    {
        Ext2File f(this, int(ino), true);
        if (f.loadError() < 0)
            return; // its blocks are not known: better leaked than freed twice
        (void)releaseAllBlocks(&f, true);
        f.inode.setLinks(0);
        f.inode.fields().dtime.set(now());
        f.setFileSize(0);
        (void)f.close();
    }
    (void)freeInode(ino, false);
}

int Ext2FS::adjustLinks(uint32_t ino, int delta)
{
    Ext2Inode inode;
    int r = readInode(ino, inode);
    if (r < 0)
        return r;
    int links = int(inode.links()) + delta;
    inode.setLinks(uint16_t(links < 0 ? 0 : links));
    return writeInode(ino, inode);
}

// ---- the namespace operations ----

VFS::File* Ext2FS::open(const char* path, int flags)
{
    bool wantWrite = (flags & (VFS::kOpenWrite | VFS::kOpenReadWrite)) != 0;
    if (wantWrite && !writable)
        return new VFS::ErrorFile(EROFS);
    int ino = lookup(kRootIno, path, true);
    if (ino < 0) {
        if (ino != -ENOENT || !(flags & VFS::kOpenCreate) || !writable)
            return new VFS::ErrorFile(-ino);
        int r = createInode(path, kTypeRegular, 0644);
        if (r < 0)
            return new VFS::ErrorFile(-r);
        ino = lookup(kRootIno, path, true);
        if (ino < 0)
            return new VFS::ErrorFile(-ino);
    }
    Ext2File* file = new Ext2File(this, ino, wantWrite && writable);
    int err = 0;
    if (file->loadError() < 0)
        err = -file->loadError();
    else if (file->inode.isDirectory() && wantWrite)
        err = EISDIR;
    else if (file->inode.isSymlink())
        err = ENOENT;
    else if (!file->inode.isRegular() && !file->inode.isDirectory())
        err = ENXIO;
    if (err) {
        // Nothing may be written back through a refused open.
        file->writable = false;
        delete file;
        return new VFS::ErrorFile(err);
    }
    return file;
}

VFS::Dir* Ext2FS::opendir(const char* path)
{
    // A name that cannot be resolved is missing; a failing device is not.
    const uint64_t errorsBefore = ioErrors;
    int ino = lookup(kRootIno, path, true);
    if (ino < 0)
        return new VFS::ErrorDir(-deviceErrorOr(errorsBefore, ino, -ENOENT));
    Ext2Dir* dir = new Ext2Dir(this, ino);
    int err = 0;
    if (dir->loadError() < 0)
        err = -dir->loadError();
    else if (!dir->inode.isDirectory())
        err = ENOTDIR;
    if (err) {
        delete dir;
        return new VFS::ErrorDir(err);
    }
    return dir;
}

int Ext2FS::mkdir(const char* path)
{
    if (int r = checkAbsent(path); r < 0)
        return r;
    if (!writable)
        return -EROFS;
    std::string name;
    int parent = resolveParent(path, name);
    if (parent < 0)
        return parent;
    int ino = createInode(path, kTypeDirectory, 0755);
    if (ino < 0)
        return ino;
    std::vector<uint8_t> block(size_t(blockSizeBytes), 0);
    uint8_t dirType = hasFileTypes() ? uint8_t(kTypeDirectory) : 0;
    auto put = [&](uint32_t at, uint32_t entryIno, uint32_t recLen, const char* n) {
        putLe32(&block[at + kDirInode], entryIno);
        VFS::putLe16(&block[at + kDirRecLen], uint16_t(recLen));
        block[at + kDirNameLen] = uint8_t(strlen(n));
        block[at + kDirFileType] = *n ? dirType : 0;
        memcpy(&block[at + kDirName], n, strlen(n));
    };
    put(0, uint32_t(ino), 12, ".");
    put(12, uint32_t(parent), 12, "..");
    put(24, 0, uint32_t(blockSizeBytes - 24), "");
    int r;
    {
        Ext2File dir(this, ino, true);
        r = dir.writeblock(block.data(), 0);
        if (r >= 0) {
            dir.setFileSize(uint64_t(blockSizeBytes));
            dir.inode.setLinks(2);
            r = dir.close();
        } else {
            (void)dir.close();
        }
    }
    if (r < 0) {
        discardNewInode(parent, name, uint32_t(ino), true);
        return r;
    }
    int g = groupOfInode(uint32_t(ino));
    setGd16(g, kGdUsedDirsCount, uint16_t(gd16(g, kGdUsedDirsCount) + 1));
    return writeGroupDescriptors();
}

int Ext2FS::directoryIsEmpty(uint32_t dirIno)
{
    Ext2File dir(this, int(dirIno), false);
    if (dir.loadError() < 0)
        return dir.loadError();
    int r = walkDirectory(this, dir, [&](DirRecord& rec) {
        if (rec.ino == 0)
            return 0;
        bool dot = (rec.nameLen == 1 && rec.name[0] == '.') ||
                   (rec.nameLen == 2 && rec.name[0] == '.' && rec.name[1] == '.');
        return dot ? 0 : -ENOTEMPTY;
    });
    return r < 0 ? r : 0;
}

int Ext2FS::rmdir(const char* path)
{
    if (!writable)
        return -EROFS;
    int ino = lookup(kRootIno, path, false);
    if (ino < 0)
        return ino;
    std::string name;
    int parent = resolveParent(path, name);
    if (parent < 0)
        return parent;
    if (isDotName(name))
        return -EINVAL;
    if (uint32_t(ino) == kRootIno)
        return -EBUSY;
    Ext2Inode inode;
    int r = readInode(uint32_t(ino), inode);
    if (r < 0)
        return r;
    if (!inode.isDirectory())
        return -ENOTDIR;
    r = directoryIsEmpty(uint32_t(ino));
    if (r < 0)
        return r;
    return removeName(parent, name, ino, true);
}

int Ext2FS::unlink(const char* path)
{
    if (!writable)
        return -EROFS;
    int ino = lookup(kRootIno, path, false);
    if (ino < 0)
        return ino;
    std::string name;
    int parent = resolveParent(path, name);
    if (parent < 0)
        return parent;
    Ext2Inode inode;
    int r = readInode(uint32_t(ino), inode);
    if (r < 0)
        return r;
    // A directory keeps its entry and contents; rmdir is the way to remove one.
    if (inode.isDirectory())
        return -EISDIR;
    return removeName(parent, name, ino, false);
}

// The inode is read before anything changes: without its block map its
// blocks could not be given back. Once the name is gone the removal goes
// through to the end; the first error is what the caller hears (e2fsck mends
// what it left).
int Ext2FS::removeName(int parent, const std::string& name, int ino, bool isDir)
{
    Ext2File f(this, ino, true);
    if (f.loadError() < 0) {
        (void)f.close();
        return f.loadError();
    }
    if (int r = removeDirEntry(parent, name.c_str()); r < 0) {
        (void)f.close();
        return r;
    }
    int first = isDir ? adjustLinks(uint32_t(parent), -1) : 0;
    auto note = [&first](int e) {
        if (first >= 0 && e < 0)
            first = e;
    };
    const bool last = isDir || f.inode.links() <= 1;
    if (last) {
        f.inode.setLinks(0);
        f.inode.fields().dtime.set(now());
        note(releaseAllBlocks(&f, false));
        note(releaseAttributeBlock(&f));
    } else {
        f.inode.setLinks(uint16_t(f.inode.links() - 1));
    }
    note(f.close());
    if (last)
        note(freeInode(uint32_t(ino), isDir));
    return first < 0 ? first : 0;
}

int Ext2FS::link(const char* existing, const char* newpath)
{
    Ext2Inode inode;
    int ino = lookupInode(existing, inode);
    if (ino < 0)
        return ino;
    if (inode.isDirectory())
        return -EPERM;
    if (!writable)
        return -EROFS;
    if (int r = checkAbsent(newpath); r < 0)
        return r;
    std::string name;
    int parent = resolveParent(newpath, name);
    if (parent < 0)
        return parent;
    if (inode.links() >= kMaxLinks)
        return -EMLINK;
    int type = typeOfMode(inode.mode());
    int r = addDirEntry(parent, ino, name.c_str(), type == kTypeUnknown ? kTypeRegular : type);
    if (r < 0)
        return r;
    return adjustLinks(uint32_t(ino), +1);
}

// Points the ".." record of a moved directory at its new parent.
int Ext2FS::setDotDot(uint32_t dirIno, uint32_t parentIno)
{
    forgetResolvedDirs();
    Ext2File dir(this, int(dirIno), false);
    if (dir.loadError() < 0)
        return dir.loadError();
    int r = walkDirectory(this, dir, [&](DirRecord& rec) -> int {
        if (rec.nameLen != 2 || rec.name[0] != '.' || rec.name[1] != '.')
            return rec.logical == 0 ? 0 : -EIO;
        putLe32(rec.block + rec.offset + kDirInode, parentIno);
        int w = writeBlocks(rec.block, rec.physical, blockSizeBytes);
        return w < 0 ? w : 1;
    });
    nameIndex->forget(dirIno);
    nameIndex->changed();
    return r < 0 ? r : (r == 0 ? -EIO : 0);
}

int Ext2FS::isAncestor(uint32_t ancestor, uint32_t dir)
{
    // Bounded: a damaged tree may hold a cycle of ".." records. Whatever does
    // not lead up to the root cannot be told apart from a subdirectory; a
    // failing device is reported as such.
    const uint64_t errorsBefore = ioErrors;
    for (uint32_t steps = 0; steps < inodeCount && dir != kRootIno; ++steps) {
        if (dir == ancestor)
            return 1;
        int up = findEntry(dir, "..", 2);
        if (up < 0)
            return deviceErrorOr(errorsBefore, up, 1);
        dir = uint32_t(up);
    }
    return dir != kRootIno || dir == ancestor ? 1 : 0;
}

int Ext2FS::rename(const char* from, const char* to)
{
    if (!writable)
        return -EROFS;
    int ino = lookup(kRootIno, from, false);
    if (ino < 0)
        return ino;
    if (int r = checkAbsent(to); r < 0)
        return r;
    std::string fromName, toName;
    int fromParent = resolveParent(from, fromName);
    if (fromParent < 0)
        return fromParent;
    int toParent = resolveParent(to, toName);
    if (toParent < 0)
        return toParent;
    if (isDotName(fromName) || isDotName(toName) || toName.empty())
        return -EINVAL;
    if (uint32_t(ino) == kRootIno)
        return -EBUSY;
    Ext2Inode inode;
    int r = readInode(uint32_t(ino), inode);
    if (r < 0)
        return r;
    bool isDir = inode.isDirectory();
    if (isDir) {
        r = isAncestor(uint32_t(ino), uint32_t(toParent));
        if (r != 0)
            return r < 0 ? r : -EINVAL;
    }
    int type = typeOfMode(inode.mode());
    r = addDirEntry(toParent, ino, toName.c_str(), type == kTypeUnknown ? kTypeRegular : type);
    if (r < 0)
        return r;
    r = removeDirEntry(fromParent, fromName.c_str());
    if (r < 0)
        return r;
    if (!isDir)
        return 0;
    // The moved directory's ".." now counts for the new parent.
    r = adjustLinks(uint32_t(fromParent), -1);
    if (r >= 0 && toParent != fromParent)
        r = setDotDot(uint32_t(ino), uint32_t(toParent));
    return r < 0 ? r : 0;
}

int Ext2FS::symlink(const char* target, const char* linkpath)
{
    if (int r = checkAbsent(linkpath); r < 0)
        return r;
    size_t len = strlen(target);
    if (len == 0)
        return -ENOENT;
    if (len >= size_t(blockSizeBytes))
        return -ENAMETOOLONG;
    int ino = createInode(linkpath, kTypeSymlink, 0777);
    if (ino < 0)
        return ino;
    int r;
    {
        Ext2File f(this, ino, true);
        if (f.loadError() < 0) {
            r = f.loadError();
        } else if (len < size_t(kFastSymlinkMax)) {
            memcpy(f.inode.fastLinkArea(), target, len);
            f.setFileSize(len);
            r = 0;
        } else {
            r = f.write(target, int(len));
        }
        f.inode.setMode(VFS::kModeSymlink | 0777);
        int c = f.close();
        if (r >= 0)
            r = c;
    }
    if (r < 0) {
        std::string name;
        int parent = resolveParent(linkpath, name);
        if (parent >= 0)
            discardNewInode(parent, name, uint32_t(ino), false);
        return r;
    }
    return 0;
}

int Ext2FS::readlink(const char* path, char* buf, int len)
{
    Ext2Inode inode;
    int ino = lookupInode(path, inode);
    if (ino < 0)
        return ino;
    if (!inode.isSymlink() || len <= 0)
        return -EINVAL;
    std::string target;
    int r = readLinkTarget(uint32_t(ino), target);
    if (r < 0)
        return r;
    size_t n = target.size() < size_t(len - 1) ? target.size() : size_t(len - 1);
    memcpy(buf, target.data(), n);
    buf[n] = '\0';
    return 0;
}

int Ext2FS::chmod(const char* path, int mode)
{
    if (!writable)
        return -EROFS;
    Ext2Inode inode;
    int ino = lookupInode(path, inode);
    if (ino < 0)
        return ino;
    inode.setMode(uint16_t((inode.mode() & VFS::kModeTypeMask) | (uint32_t(mode) & FileMode::kModePermissionMask)));
    return writeInode(uint32_t(ino), inode);
}

int Ext2FS::chown(const char* path, int uid, int gid)
{
    if (!writable)
        return -EROFS;
    Ext2Inode inode;
    int ino = lookupInode(path, inode);
    if (ino < 0)
        return ino;
    inode.setOwner(uid, gid);
    return writeInode(uint32_t(ino), inode);
}

int Ext2FS::lstat(const char* path, VFS::Stat* st)
{
    // A name that cannot be resolved is missing; a failing device is not.
    const uint64_t errorsBefore = ioErrors;
    int ino = lookup(kRootIno, path, false);
    if (ino < 0)
        return deviceErrorOr(errorsBefore, ino, -ENOENT);
    // The inode alone: its block map is not needed here.
    Ext2Inode inode;
    if (int r = readInode(uint32_t(ino), inode); r < 0)
        return deviceErrorOr(errorsBefore, r, -ENOENT);
    Ext2File::statOf(ino, inode, st);
    return 0;
}
