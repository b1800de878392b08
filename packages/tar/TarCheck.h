#pragma once
// Whether an archive member stays inside the place it is unpacked to, and a
// read-through of a whole archive that says so for every member before any
// of them is written. The extractor refuses by the same test, so the two
// can never disagree about a member.
#include "packages/tar/TarExtractor.h"

#include <cstdint>
#include <functional>
#include <string>

// Whether the path (absolute, on the target filesystem) is a symbolic link:
// 1 when it is, 0 when not or absent, a negative errno when it cannot be told.
using TarSymlinkTest = std::function<int(const std::string& path)>;

// Why extracting the current member below dest would place or reach something
// outside dest, or empty: a ".." component or a line break in its name, a
// directory on its way that is a symbolic link, a symbolic link whose target
// (absolute ones taken from the root of the target) is outside dest, a hard
// link whose target is outside dest or lies behind a symbolic link.
// 0, or the negative error of isSymlink (why is then empty).
int tarMemberLeaves(const TarHandle* handle, const std::string& dest, const TarSymlinkTest& isSymlink,
                    std::string* why);

// The test on a filesystem, by lstat.
TarSymlinkTest tarSymlinkOn(VFS::Filesystem* fs);

// True when an archive's member name and a wanted name mean the same member:
// GNU tar run on "." writes "./boot/linux.bin" where a list names "boot/linux.bin".
bool tarSameMember(const std::string& entryPath, const std::string& wanted);

struct TarCheckRequest {
    std::string dest;          // where the members go
    bool wholeArchive = true;  // else only the member named subfile is taken
    std::string subfile;
    int blockSize = 1024;      // of the target filesystem
    // Links already on the target (null when it is not mounted yet).
    TarSymlinkTest existing;
};

struct TarCheckResult {
    int error = 0;            // errno of a damaged or unreadable archive (or target), else 0
    std::string member;       // the member refused, with refusal
    std::string refusal;
    bool foundSubfile = false;
    uint64_t bytesNeeded = 0; // blocks of the regular members taken, in bytes
    uint64_t inodesNeeded = 0;
    bool ok() const { return error == 0 && refusal.empty(); }
};

// Reads the archive on input (a tar stream, e.g. a CompressedFile, which
// reports a bad gzip trailer at its end) to its end. Takes the input's reading
// only; closing it stays with the caller.
TarCheckResult tarCheckArchive(VFS::File* input, const char* name, const TarCheckRequest& request);
