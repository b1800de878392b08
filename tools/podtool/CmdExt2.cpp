// podtool ext2 ...: the ext2 driver on the Linux partition (or a bare image).
#include "tools/podtool/PodAccess.h"
#include "state/PodSession.h"
#include "tools/podtool/Podtool.h"

#include "fs/ext2/Ext2Dir.h"
#include "fs/ext2/Ext2FS.h"
#include "vfs/Partition.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <unistd.h>

namespace {

// Picks one subcommand from a table, checks its arguments, opens the partition or image, mounts it
// as ext2 and runs that one operation. cmdExt2 controls the order: everything that can be refused
// from the command line or the host file is refused before the volume is opened. The table row
// then decides whether the volume is opened for writing, and run passes the work to a cmd function
// or straight to the driver. Failures come back as errno values, pathError turns them into a
// message, and outputStatus has the last word on the exit code.
int pathError(const std::string& path, int err)
{
    // Takes both signs: error() of an opened file or directory is positive, while driver calls
    // return negative codes. So 2 and -2 print the same text.
    return Podtool::fail(path + ": " + strerror(err < 0 ? -err : err));
}

// status, unless standard output lost something (a full disk, a closed pipe).
int outputStatus(int status)
{
    // Output is buffered, so a failed write may show up only at the flush; ferror still remembers
    // one that failed earlier. errno may be 0 by then, hence the EIO fallback.
    if (fflush(stdout) != 0 || ferror(stdout))
        return Podtool::fail(std::string("writing to standard output failed: ") + strerror(errno ? errno : EIO));
    return status;
}

char typeLetter(uint32_t mode)
{
    using namespace FileMode;
    switch (mode & kModeTypeMask) {
    case kModeDirectory: return 'd';
    case kModeRegular: return 'f';
    case kModeSymlink: return 'l';
    case kModeCharDevice: return 'c';
    case kModeBlockDevice: return 'b';
    case kModeFifo: return 'p';
    case kModeSocket: return 's';
    default: return '?';
    }
}

// Avoids a double slash at the root: "/" and "etc" give "/etc", while "/etc" and "passwd" give
// "/etc/passwd".
std::string joinPath(const std::string& dir, const char* name)
{
    if (!dir.empty() && dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

void printEntry(const VFS::Stat& st, const char* name)
{
    printf("%u %c %llu %s\n", st.st_ino, typeLetter(st.st_mode), (unsigned long long)st.st_size, name);
}

// What the entry's inode says (the entry names it: no path is resolved
// again); an inode that cannot be read shows its number alone.
VFS::Stat statOfEntry(Ext2FS& fs, uint32_t ino, Ext2FS::InodeBlockMemo& memo)
{
    VFS::Stat st;
    Ext2Inode inode;
    if (fs.validInode(ino) && fs.readInode(ino, inode, memo) == 0) {
        Ext2File::statOf(int(ino), inode, &st);
    } else {
        st = VFS::Stat();
        st.st_ino = ino;
    }
    return st;
}

bool isDotName(const char* name) { return !strcmp(name, ".") || !strcmp(name, ".."); }

// The entries of the directory ino (its path for the lines and messages),
// depth first with -R: a subdirectory's entries follow its own line. A
// directory that cannot be read is reported and the walk goes on; the
// status tells.
int listDirectory(Ext2FS& fs, uint32_t ino, const std::string& path, bool recursive,
                  std::unordered_set<uint32_t>& entered, Ext2FS::InodeBlockMemo& memo)
{
    Ext2Dir dir(&fs, int(ino));
    if (dir.loadError() < 0)
        return pathError(path, dir.loadError());
    entered.insert(ino);
    // The entries a batch at a time, then their inodes in the order of their
    // numbers (a hashed directory lists them in no order the inode table
    // knows): each block of the table is read once a batch. The lines keep
    // the directory's order; memory stays bounded by the batch.
    constexpr size_t kBatch = size_t(1) << 17;
    struct Listed {
        uint32_t ino;
        std::string name;
        VFS::Stat st;
    };
    std::vector<Listed> entries;
    std::vector<size_t> byInode;
    VFS::DirEntry entry;
    int r = 1;
    int status = 0;
    while (r > 0 && !ferror(stdout)) {
        entries.clear();
        while (entries.size() < kBatch && (r = dir.readdir(&entry)) > 0)
            if (!recursive || !isDotName(entry.d_name))
                entries.push_back({entry.d_ino, entry.d_name, VFS::Stat()});
        byInode.resize(entries.size());
        for (size_t i = 0; i < byInode.size(); ++i)
            byInode[i] = i;
        std::sort(byInode.begin(), byInode.end(), [&](size_t a, size_t b) { return entries[a].ino < entries[b].ino; });
        for (size_t i : byInode)
            entries[i].st = statOfEntry(fs, entries[i].ino, memo);
        for (const Listed& e : entries) {
            if (ferror(stdout))
                break;
            const std::string full = joinPath(path, e.name.c_str());
            printEntry(e.st, recursive ? full.c_str() : e.name.c_str());
            if (!recursive || (e.st.st_mode & FileMode::kModeTypeMask) != FileMode::kModeDirectory)
                continue;
            // A damaged volume may link a directory into itself.
            if (entered.count(e.ino)) {
                status = pathError(full, ELOOP);
                continue;
            }
            if (listDirectory(fs, e.ino, full, true, entered, memo) != 0)
                status = 1;
        }
    }
    dir.close();
    if (r < 0)
        return pathError(path, r);
    return status;
}

int cmdLs(Ext2FS& fs, const std::string& path, bool recursive)
{
    std::unique_ptr<VFS::Dir> dir(fs.opendir(path.c_str()));
    if (dir->error() == ENOTDIR) {
        // Not a directory: the entry itself, as ls does.
        VFS::Stat self;
        int r = fs.lstat(path.c_str(), &self);
        if (r < 0)
            return pathError(path, r);
        printEntry(self, path.c_str());
        return 0;
    }
    if (dir->error())
        return pathError(path, dir->error());
    const uint32_t ino = static_cast<Ext2Dir*>(dir.get())->inodeNumber();
    dir.reset();
    std::unordered_set<uint32_t> entered;
    Ext2FS::InodeBlockMemo memo;
    return listDirectory(fs, ino, path, recursive, entered, memo);
}

int cmdCat(Ext2FS& fs, const std::string& path)
{
    std::unique_ptr<VFS::File> f(fs.open(path.c_str(), VFS::kOpenRead));
    if (f->error())
        return pathError(path, f->error());
    std::vector<char> buf(64 * 1024);
    int n;
    // read gives 0 at the end of the file and a negative code on error, so n tells the two apart
    // after the loop.
    while ((n = f->read(buf.data(), int(buf.size()))) > 0) {
        if (fwrite(buf.data(), 1, size_t(n), stdout) != size_t(n))
            break; // outputStatus says why
    }
    f->close();
    if (n < 0)
        return pathError(path, n);
    return 0;
}

// The host file of a put, opened and measured before the volume is touched:
// past what any ext2 volume can hold it is refused here, past what this one
// can hold once it is mounted. -1 after printing why.
int openPutSource(const std::string& host)
{
    int fd = ::open(host.c_str(), O_RDONLY);
    struct stat st;
    int err = fd < 0 || fstat(fd, &st) != 0 ? errno : 0;
    if (!err && S_ISREG(st.st_mode) && uint64_t(st.st_size) > Ext2FS::largestFile(Ext2::kMaxLogBlockSize))
        err = EFBIG;
    if (!err)
        return fd;
    pathError(host, err);
    if (fd >= 0)
        ::close(fd);
    return -1;
}

int cmdPut(Ext2FS& fs, int fd, const std::string& host, const std::string& path)
{
    // A size the volume's files cannot reach is refused before anything is written.
    struct stat st;
    if (fstat(fd, &st) != 0)
        return pathError(host, errno);
    if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > fs.maxFileSize())
        return pathError(host, EFBIG);
    std::unique_ptr<VFS::File> f(fs.open(path.c_str(), VFS::kOpenForWriting));
    if (f->error())
        return pathError(path, f->error());
    // Opening keeps an existing file's contents; put replaces them.
    int r = f->truncate();
    // Large reads let the file system write whole runs of blocks at once.
    std::vector<char> buf(1 << 20);
    ssize_t n = 0;
    while (r >= 0 && (n = ::read(fd, buf.data(), buf.size())) > 0) {
        int w = f->write(buf.data(), int(n));
        if (w != int(n))
            r = w < 0 ? w : -EIO;
    }
    if (n < 0 && r >= 0)
        r = -errno;
    int c = f->close();
    if (r >= 0)
        r = c;
    if (r < 0)
        return pathError(path, r);
    return 0;
}

int cmdStat(Ext2FS& fs, const std::string& path)
{
    VFS::Stat st;
    int r = fs.lstat(path.c_str(), &st);
    if (r < 0)
        return pathError(path, r);
    printf("ino: %u\nmode: %o\nlinks: %u\nuid: %u\ngid: %u\nsize: %llu\nblocks: %u\n", st.st_ino, st.st_mode,
           st.st_nlink, unsigned(st.st_uid), unsigned(st.st_gid), (unsigned long long)st.st_size, st.st_blocks);
    return 0;
}

// Accepts text only if all of it is a number. In base 8 "755" gives 493, while "789" stops at the
// 8 and is refused. strtol reports overflow through errno, so errno is cleared first. A minus sign
// passes, so callers check the range.
bool parseNumber(const std::string& text, int base, long& out)
{
    char* end = nullptr;
    errno = 0;
    out = strtol(text.c_str(), &end, base);
    return !text.empty() && *end == '\0' && errno == 0;
}

struct Sub {
    const char* word;
    // Number of arguments after the subcommand word and without the target options.
    size_t args;
    // Decides both how the target is opened and whether the file system is set read-only.
    bool writes;
};

// run indexes its arguments without checking, relying on these counts. A new word needs a row here
// and a branch in run; with the row alone it would do nothing and return 0.
const Sub kSubs[] = {
    {"ls", 1, false},    {"cat", 1, false},     {"put", 2, true},      {"mkdir", 1, true},
    {"rmdir", 1, true},  {"rm", 1, true},       {"ln", 2, true},       {"mv", 2, true},
    {"symlink", 2, true}, {"readlink", 1, false}, {"stat", 1, false},  {"chmod", 2, true},
    {"chown", 3, true},
};

int run(Ext2FS& fs, const std::string& word, const Podtool::Args& a, int putSource, bool recursive)
{
    int r = 0;
    if (word == "ls")
        return cmdLs(fs, a[0], recursive);
    if (word == "cat")
        return cmdCat(fs, a[0]);
    if (word == "put")
        return cmdPut(fs, putSource, a[0], a[1]);
    if (word == "stat")
        return cmdStat(fs, a[0]);
    if (word == "readlink") {
        char buf[4097];
        r = fs.readlink(a[0].c_str(), buf, int(sizeof buf));
        if (r < 0)
            return pathError(a[0], r);
        printf("%s\n", buf);
        return 0;
    }
    const std::string* subject = &a[0];
    if (word == "mkdir") {
        r = fs.mkdir(a[0].c_str());
    } else if (word == "rmdir") {
        r = fs.rmdir(a[0].c_str());
    } else if (word == "rm") {
        r = fs.unlink(a[0].c_str());
    } else if (word == "ln") {
        r = fs.link(a[0].c_str(), a[1].c_str());
        subject = &a[1];
    } else if (word == "mv") {
        r = fs.rename(a[0].c_str(), a[1].c_str());
    } else if (word == "symlink") {
        r = fs.symlink(a[0].c_str(), a[1].c_str());
        subject = &a[1];
    } else if (word == "chmod") {
        long mode = 0;
        parseNumber(a[0], 8, mode); // checked by checkArguments
        r = fs.chmod(a[1].c_str(), int(mode));
        subject = &a[1];
    } else if (word == "chown") {
        long uid = 0, gid = 0;
        parseNumber(a[0], 10, uid);
        parseNumber(a[1], 10, gid);
        // Ids are 32 bits; the driver takes their bit patterns (-1 alone means "keep").
        r = fs.chown(a[2].c_str(), int(uint32_t(uid)), int(uint32_t(gid)));
        subject = &a[2];
    }
    return r < 0 ? pathError(*subject, r) : 0;
}

// What a writing subcommand will change, in words, for podtool -n.
std::string plannedChange(const std::string& word, const Podtool::Args& a)
{
    if (word == "put")
        return "Destructive: Writing " + a[0] + " to " + a[1] + " on the ext2 filesystem (its contents are replaced)";
    if (word == "mkdir")
        return "Making the directory " + a[0] + " on the ext2 filesystem";
    if (word == "rmdir")
        return "Destructive: Removing the directory " + a[0] + " from the ext2 filesystem";
    if (word == "rm")
        return "Destructive: Removing " + a[0] + " from the ext2 filesystem";
    if (word == "ln")
        return "Linking " + a[1] + " to " + a[0] + " on the ext2 filesystem";
    if (word == "mv")
        return "Destructive: Moving " + a[0] + " to " + a[1] + " on the ext2 filesystem (what is there is replaced)";
    if (word == "symlink")
        return "Making the symlink " + a[1] + " -> " + a[0] + " on the ext2 filesystem";
    if (word == "chmod")
        return "Setting the mode of " + a[1] + " to " + a[0] + " on the ext2 filesystem";
    return "Setting the owner of " + a[2] + " to " + a[0] + ":" + a[1] + " on the ext2 filesystem";
}

// The path a writing subcommand needs to find in place; null for one it makes.
const std::string* existingSubject(const std::string& word, const Podtool::Args& a)
{
    if (word == "rm" || word == "rmdir" || word == "mv" || word == "ln")
        return &a[0];
    if (word == "chmod")
        return &a[1];
    if (word == "chown")
        return &a[2];
    return nullptr;
}

// Numbers of chmod and chown, before anything is opened. False after printing why.
bool checkArguments(const std::string& word, const Podtool::Args& a)
{
    long mode, uid, gid;
    if (word == "chmod" && (!parseNumber(a[0], 8, mode) || mode < 0 || mode > 07777)) {
        Podtool::fail("chmod takes an octal mode");
        return false;
    }
    // 4294967295 is the "no id" of chown(2): never stored.
    constexpr long kMaxId = 4294967294L;
    if (word == "chown" && (!parseNumber(a[0], 10, uid) || !parseNumber(a[1], 10, gid) || uid < 0 || uid > kMaxId ||
                            gid < 0 || gid > kMaxId)) {
        Podtool::fail("chown takes a numeric uid and gid (0 to 4294967294)");
        return false;
    }
    return true;
}

int cmdExt2(Podtool::Args& args, PodSession& session)
{
    Podtool::Target target;
    if (!Podtool::takeTargetOptions(args, target, 3))
        return 1;
    // A mistyped option must not fall back to the default target (the iPod).
    for (const std::string& a : args)
        if (a.compare(0, 2, "--") == 0)
            return Podtool::fail("unknown option " + a);
    if (args.empty())
        return Podtool::fail("ext2 needs a subcommand (see podtool -h)");
    std::string word = args[0];
    args.erase(args.begin());
    const bool recursive = word == "ls" && !args.empty() && args[0] == "-R";
    if (recursive)
        args.erase(args.begin());
    const Sub* sub = nullptr;
    for (const Sub& s : kSubs)
        if (word == s.word)
            sub = &s;
    if (!sub)
        return Podtool::fail("unknown ext2 subcommand '" + word + "'");
    if (args.size() != sub->args)
        return Podtool::fail("ext2 " + word + " takes " + std::to_string(sub->args) + " argument(s)");
    if (!checkArguments(word, args))
        return 1;
    int putSource = -1;
    if (word == "put" && (putSource = openPutSource(args[0])) < 0)
        return 1;
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{putSource};
    std::unique_ptr<PartitionDevice> part(PodAccess::openTarget(session, target, sub->writes));
    if (!part)
        return 1;
    Ext2FS fs(part.get());
    if (!sub->writes || Podtool::dryRun())
        fs.setReadOnly();
    int r = fs.init();
    if (r < 0)
        return Podtool::fail(std::string("cannot mount ext2: ") + strerror(-r));
    if (sub->writes && Podtool::dryRun()) {
        // What the change acts on must be there, as the change itself would find.
        if (const std::string* subject = existingSubject(word, args)) {
            VFS::Stat st;
            if (int e = fs.lstat(subject->c_str(), &st); e < 0)
                return pathError(*subject, e);
        }
        Podtool::planInstead({PodAccess::targetLine(session, target, part.get()), plannedChange(word, args)});
        return 0;
    }
    return outputStatus(run(fs, word, args, putSource, recursive));
}

} // namespace

PODTOOL_COMMAND("ext2",
                "ext2 [--part N | --fs-image FILE] SUB ARGS  the ext2 driver on partition 3 (or N, or a bare image)\n"
                "  ls PATH  one line per entry (a non-directory: its own line): inode, type (d dir, f file,\n"
                "           l symlink, c/b char/block device, p fifo, s socket, ? other), size, name\n"
                "  ls -R PATH  the same lines for the whole tree below PATH, depth first, with full paths\n"
                "           (each directory's entries after its own line; . and .. left out)\n"
                "  cat PATH | put HOSTFILE PATH (replaces the contents) | mkdir PATH | rmdir PATH | rm PATH\n"
                "  ln EXISTING NEW | mv FROM TO | symlink TARGET PATH | readlink PATH\n"
                "  stat PATH (lines ino: mode: (octal) links: uid: gid: size: blocks:; a final symlink is not followed)\n"
                "  chmod MODE PATH (octal) | chown UID GID PATH",
                cmdExt2);
