#pragma once
// Reads a ustar archive (with GNU long names and long link names) from an
// opaque input and extracts its entries into any VFS::Filesystem.
//
// Use: tarOpenInput, then tarReadHeader until it returns 1 (end) or -1 (error),
// following each header with tarExtractEntry or tarSkipEntry; then tarClose,
// which also closes the input. No Qt here: progress is a plain callback.
#include "packages/tar/TarFormat.h"
#include "vfs/VFS.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

// Operations on the opaque input; each gets the input as its first argument.
struct TarIo {
    void* (*open)(const char* path, int flags); // never called by the reader
    int (*close)(void* input);
    int (*read)(void* input, void* buffer, int count); // bytes read, or -1 with errno set
    int (*write)(void* input, const void* buffer, int count);
};

// For an input that is a VFS::File* (e.g. a CompressedFile). close() calls the
// file's close(); deleting the file stays with whoever opened it.
const TarIo& tarVfsFileIo();

// Option bits.
constexpr int kTarNoOverwrite = 4;    // extracting onto an existing path fails with EEXIST
constexpr int kTarReadPastEnd = 8;    // ignore the end-of-archive marker; read until the input ends
constexpr int kTarCheckMagic = 16;    // header bytes 257..261 must be "ustar"
constexpr int kTarCheckVersion = 32;  // header bytes 263..264 must be "00"
constexpr int kTarNoChecksum = 64;    // do not verify the header checksum

enum class TarEntryKind { Regular, Directory, HardLink, Symlink, CharDevice, BlockDevice, Fifo };

struct TarHandle;
// Called after each 512-byte data block of a regular file has been written.
using TarProgress = std::function<void(TarHandle*)>;

struct TarHandle {
    const TarIo* io = nullptr;
    std::string path; // the archive's name, for messages
    void* input = nullptr;
    int options = 0;
    unsigned char header[TarFormat::kBlockSize] = {};
    bool hasLongName = false;
    bool hasLongLink = false;
    std::string longName;
    std::string longLink;
    // From a pax extended header ("x"); they take precedence over the above.
    bool hasPaxPath = false, hasPaxLink = false, hasPaxSize = false, hasPaxUid = false, hasPaxGid = false;
    std::string paxPath;
    std::string paxLink;
    uint64_t paxSize = 0;
    int paxUid = 0;
    int paxGid = 0;
    // Archive path -> the path it was extracted to, for hard links.
    std::unordered_map<std::string, std::string> links;
    TarProgress progress;
    void* progressContext = nullptr;
};

// 0, or -1 when memory runs out. The input must already be open.
int tarOpenInput(TarHandle** handle, void* input, const char* path, const TarIo* io, int options);
// 0 when a header is ready, 1 at the end of the archive, -1 with errno set on error.
int tarReadHeader(TarHandle* handle);
// The current entry's path as a malloc'd string (release with free()).
char* tarEntryPath(const TarHandle* handle);
std::string tarEntryPathString(const TarHandle* handle);
std::string tarEntryLinkName(const TarHandle* handle);
TarEntryKind tarEntryKind(const TarHandle* handle);
// A regular entry in the skipping sense (typeflag '0', NUL, '7', or a regular mode).
bool tarIsRegularEntry(const TarHandle* handle);
uint64_t tarEntrySize(const TarHandle* handle);
unsigned tarEntryMode(const TarHandle* handle);
// 0 or a negative error; only regular entries can be skipped (others: -EINVAL).
int tarSkipEntry(TarHandle* handle);
// False when the entry's path has a ".." component or a "\n", "\r" or NUL
// (a line break would split the packing list); such entries are skipped.
bool tarEntryPathIsSafe(const TarHandle* handle);
// 0, a negative error, or a positive errno when making a hard link failed.
// An unsafe entry is skipped with a warning (result 0). When path is
// dest + "/" + entry path, the entry is kept below dest: hard-link targets
// resolve there, and no directory below dest may be a symbolic link.
// An existing directory keeps its mode and owner; an existing symbolic link
// at the path is replaced, never written through.
// Device nodes and FIFOs are not created (a warning on stderr, result 0).
// When the failure came before the entry's data was read (the output could not
// be opened), tarSkipEntry still moves past it.
int tarExtractEntry(TarHandle* handle, VFS::Filesystem* fs, const char* path);
// tarExtractEntry below dest; *extracted gets the packing-list path
// dest + "/" + entry path, or stays empty when nothing was created (an unsafe
// name, a device node or FIFO).
int tarExtractBelow(TarHandle* handle, VFS::Filesystem* fs, const std::string& dest, std::string* extracted);
// The result of io->close(input); frees the handle.
int tarClose(TarHandle* handle);

// dest + "/" + the entry path with "." and empty components dropped; empty
// when the entry path has a ".." component (it could leave dest).
std::string tarJoinPath(const std::string& dest, const std::string& entryPath);
