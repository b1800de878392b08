/*
 * Walks a tar archive header by header without unpacking it, and works out whether any member
 * would land outside the destination and how many inodes and bytes unpacking would take. For a
 * whole archive each member is judged first, then counted, then remembered by path, so a later
 * member is tested against the links that earlier ones would have made. For a single wanted file
 * only the matching members are sized. The walk stops at the first refusal or error, so the totals
 * are complete only when the result holds neither.
 */
#include "packages/tar/TarCheck.h"
#include "packages/tar/TarFields.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <vector>

namespace {

// Blocks in the first indirect level of an ext2 inode; past them every
// (block size / 4) data blocks need one more block of pointers.
constexpr uint64_t kDirectBlocks = 12;
// Room a new name takes in its directory, and the inode beyond its blocks.
constexpr uint64_t kPerInodeBytes = 256;

// The count must not exceed the number of components; a count of 0 gives "/".
std::string joined(const std::vector<std::string>& components, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += "/" + components[i];
    return out.empty() ? "/" : out;
}

// The absolute path with "." and ".." resolved by name; false when it climbs above "/".
bool resolveByName(const std::string& path, std::vector<std::string>& out)
{
    // Links are not followed here, the text alone decides: "/a/../b" gives {b}, while "/a/../../b"
    // fails at the second "..".
    out.clear();
    for (const std::string& part : TarFields::pathComponents(path)) {
        if (part == ".")
            continue;
        if (part == "..") {
            if (out.empty())
                return false;
            out.pop_back();
        } else {
            out.push_back(part);
        }
    }
    return true;
}

// Compared by whole components, so "/mnt2/x" is not below "/mnt" as a plain text prefix would have
// it. A path equal to the prefix counts as inside.
bool startsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix)
{
    if (path.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (path[i] != prefix[i])
            return false;
    return true;
}

// The first directory below dest on the way to path (its last component
// excluded) that is a symbolic link into *link (else empty): 0 or the test's error.
int linkOnTheWay(const std::string& path, size_t destParts, const TarSymlinkTest& isSymlink, std::string* link)
{
    link->clear();
    if (!isSymlink)
        return 0;
    const std::vector<std::string> comps = TarFields::pathComponents(path);
    // Starts one component below the destination, whose own path may hold links. With "/mnt" and
    // "/mnt/a/b/c" it tests "/mnt/a" and "/mnt/a/b".
    for (size_t n = destParts + 1; n < comps.size(); ++n) {
        const std::string prefix = joined(comps, n);
        const int r = isSymlink(prefix);
        if (r < 0)
            return r;
        if (r > 0) {
            *link = prefix;
            return 0;
        }
    }
    return 0;
}

std::string leadsOut(const std::string& target, const std::string& dest)
{
    return "its link target " + target + " leads out of " + dest;
}

std::string symlinkLeaves(const std::string& linkPath, const std::string& target, const std::string& dest,
                          const std::vector<std::string>& destComps)
{
    if (target.empty())
        return "its link target is empty";
    // A relative target counts from the directory holding the link. Under "/mnt", a link
    // "/mnt/a/b" to "../c" resolves to "/mnt/c" and stays, but one to "../../etc" resolves to
    // "/etc" and is refused.
    std::string full = target;
    if (target[0] != '/') {
        const size_t slash = linkPath.find_last_of('/');
        full = linkPath.substr(0, slash == std::string::npos ? 0 : slash) + "/" + target;
    }
    std::vector<std::string> resolved;
    if (!resolveByName(full, resolved) || !startsWith(resolved, destComps))
        return leadsOut(target, dest);
    return std::string();
}

// Rounds up to whole blocks and adds the pointer blocks. With 1024-byte blocks, 300000 bytes take
// 293 data blocks; the 281 past the direct ones need 2 pointer blocks, and those 1 more above
// them, 296 in all.
uint64_t blocksFor(uint64_t bytes, uint64_t blockSize)
{
    const uint64_t data = (bytes + blockSize - 1) / blockSize;
    const uint64_t perIndirect = blockSize / 4;
    const uint64_t pointers = data > kDirectBlocks ? (data - kDirectBlocks + perIndirect - 1) / perIndirect : 0;
    // A doubly indirect file needs one more level of pointers above those.
    return data + pointers + (pointers > 1 ? (pointers + perIndirect - 1) / perIndirect : 0);
}

// Takes the place of the close callback, so that closing the tar handle leaves the caller's input
// file open.
int noClose(void*) { return 0; }

} // namespace

// A return of 0 does not mean the member is accepted: the verdict is in why, empty when the member
// stays inside. A negative return is a failed link test and leaves no verdict.
int tarMemberLeaves(const TarHandle* h, const std::string& dest, const TarSymlinkTest& isSymlink, std::string* why)
{
    why->clear();
    const std::string entry = tarEntryPathString(h);
    if (!tarEntryPathIsSafe(h)) {
        // The explicit length 3 keeps the NUL in the searched set; a plain literal would end
        // before it.
        if (entry.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
            *why = "its name holds a line break or a NUL";
        else
            *why = "its name has a \"..\" component";
        return 0;
    }
    const std::string path = tarJoinPath(dest, entry);
    const std::vector<std::string> destComps = TarFields::pathComponents(dest);
    std::string link;
    if (int r = linkOnTheWay(path, destComps.size(), isSymlink, &link); r < 0)
        return r;
    if (!link.empty()) {
        *why = link + " is a symbolic link";
        return 0;
    }
    const TarEntryKind kind = tarEntryKind(h);
    const std::string linkName = tarEntryLinkName(h);
    if (kind == TarEntryKind::Symlink) {
        *why = symlinkLeaves(path, linkName, dest, destComps);
    } else if (kind == TarEntryKind::HardLink) {
        // A hard link names another member from the destination's root, not from its own
        // directory, so it is joined to dest; an empty result is taken as leading out.
        const std::string target = tarJoinPath(dest, linkName);
        if (target.empty()) {
            *why = leadsOut(linkName, dest);
            return 0;
        }
        if (int r = linkOnTheWay(target, destComps.size(), isSymlink, &link); r < 0)
            return r;
        if (!link.empty())
            *why = "its link target " + linkName + " lies behind the symbolic link " + link;
    }
    return 0;
}

// Only leading "./" pairs are dropped, so "././etc/x" matches "etc/x" but "/etc/x" does not.
bool tarSameMember(const std::string& entryPath, const std::string& wanted)
{
    auto bare = [](const std::string& name) {
        size_t at = 0;
        while (name.compare(at, 2, "./") == 0)
            at += 2;
        return name.substr(at);
    };
    return bare(entryPath) == bare(wanted);
}

TarCheckResult tarCheckArchive(VFS::File* input, const char* name, const TarCheckRequest& request)
{
    TarCheckResult result;
    const TarIo& file = tarVfsFileIo();
    const TarIo io = {file.open, noClose, file.read, file.write};
    TarHandle* tar = nullptr;
    // Cleared so that a failure which sets no errno is reported as ENOMEM, not as some older
    // error.
    errno = 0;
    if (tarOpenInput(&tar, input, name, &io, kTarCheckMagic) != 0) {
        result.error = errno ? errno : ENOMEM;
        return result;
    }
    std::unique_ptr<TarHandle, int (*)(TarHandle*)> closer(tar, tarClose);

    // What the archive itself has put at a path so far: true for a symbolic
    // link. It wins over what the target holds (a member replaces a link).
    std::map<std::string, bool> made;
    // Gives 1, 0 or the negative error of request.existing, as linkOnTheWay expects.
    const TarSymlinkTest isSymlink = [&](const std::string& path) {
        auto it = made.find(path);
        if (it != made.end())
            return it->second ? 1 : 0;
        return request.existing ? request.existing(path) : 0;
    };
    const uint64_t blockSize = uint64_t(request.blockSize > 0 ? request.blockSize : 1024);
    uint64_t subfileBytes = 0;
    int r;
    while ((errno = 0, r = tarReadHeader(tar)) == 0) {
        const std::string entry = tarEntryPathString(tar);
        const TarEntryKind kind = tarEntryKind(tar);
        const bool regular = kind == TarEntryKind::Regular;
        if (!request.wholeArchive) {
            // Here an unsuitable member is passed over, not refused.
            if (tarSameMember(entry, request.subfile) && tarEntryPathIsSafe(tar) && !tarEntryCreatesNothing(tar)) {
                result.foundSubfile = true;
                // Every copy is written to the same file: the largest one counts.
                if (regular)
                    subfileBytes = std::max(subfileBytes, blocksFor(tarEntrySize(tar), blockSize) * blockSize);
            }
        } else {
            std::string why;
            if (int e = tarMemberLeaves(tar, request.dest, isSymlink, &why); e < 0) {
                result.error = -e;
                return result;
            }
            if (!why.empty()) {
                result.member = entry;
                result.refusal = why;
                return result;
            }
            // A hard link shares its target's inode and so costs nothing.
            if (!tarEntryCreatesNothing(tar) && kind != TarEntryKind::HardLink) {
                ++result.inodesNeeded;
                result.bytesNeeded += kPerInodeBytes;
                // Data is rounded to blocks, a directory takes one block, and a link target below
                // 60 bytes fits in the inode itself: 59 bytes cost no block, 60 cost one.
                if (regular)
                    // Holes of a sparse member take no blocks.
                    result.bytesNeeded += blocksFor(tarEntrySize(tar), blockSize) * blockSize;
                else if (kind == TarEntryKind::Directory)
                    result.bytesNeeded += blockSize;
                else
                    result.bytesNeeded += tarEntryLinkName(tar).size() < 60 ? 0 : blockSize;
            }
            // Recorded only after the member's own check: a link "a" is accepted first, and a
            // later "a/b" is then refused. A later directory "a" overwrites the entry and lifts
            // that.
            try {
                made[tarJoinPath(request.dest, entry)] = kind == TarEntryKind::Symlink;
            } catch (const std::bad_alloc&) {
                result.error = ENOMEM;
                return result;
            }
        }
        // The data must be passed in both modes, or the next header would be read from the middle
        // of it.
        if (tarIsRegularEntry(tar)) {
            if (int s = tarSkipEntry(tar); s < 0) {
                result.error = -s;
                return result;
            }
        }
    }
    // Only a negative result is an error; a positive one ends the loop normally.
    if (r < 0)
        result.error = errno ? errno : EIO;
    // One inode however many copies matched: copies of 1000 and 5000 bytes in 1024-byte blocks
    // need 5120 + 256 bytes.
    if (!request.wholeArchive && result.foundSubfile) {
        result.inodesNeeded = 1;
        result.bytesNeeded = subfileBytes + kPerInodeBytes;
    }
    return result;
}
