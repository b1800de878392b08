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
#include <vector>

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
// A member that would leave its destination (tarMemberLeaves) ends the
// extraction below it with -EXDEV and handle->refusal, instead of being skipped.
constexpr int kTarRefuseUnsafe = 128;

enum class TarEntryKind { Regular, Directory, HardLink, Symlink, CharDevice, BlockDevice, Fifo };

struct TarHandle;
// A region of a sparse member that holds data; the rest of the file is holes.
struct TarSparseChunk {
    uint64_t offset = 0;
    uint64_t length = 0;
};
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
    uint64_t paxUid = 0;
    uint64_t paxGid = 0;
    // GNU sparse members: the old 'S' entries, and pax versions 0.0, 0.1
    // (GNU.sparse.* records) and 1.0 (the map at the start of the data).
    bool sparse = false;
    bool hasSparseName = false;      // GNU.sparse.name: the real name
    std::string sparseName;
    int sparseMajor = -1;            // GNU.sparse.major, -1 when absent
    bool hasSparseOffset = false;    // a 0.0 offset waiting for its numbytes
    uint64_t sparseOffset = 0;
    uint64_t realSize = 0;           // the file's size, holes included
    std::vector<TarSparseChunk> sparseMap;
    // Bytes of the entry's data still in the archive (after a 1.0 map).
    uint64_t dataSize = 0;
    // Members passed over instead of extracted: unsafe names, and owners or
    // sizes the filesystem cannot store.
    int skipped = 0;
    // Why the current member was refused under kTarRefuseUnsafe, or empty.
    std::string refusal;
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
// Device nodes and FIFOs: extraction passes them over without creating anything.
bool tarEntryCreatesNothing(const TarHandle* handle);
// A regular entry in the skipping sense (typeflag '0', NUL, '7', or a regular mode).
bool tarIsRegularEntry(const TarHandle* handle);
// Bytes of the entry's data in the archive (for a sparse member, without holes).
uint64_t tarEntrySize(const TarHandle* handle);
// The size of the extracted file: holes included.
uint64_t tarEntryRealSize(const TarHandle* handle);
// The data regions of the file: one region of the whole size unless sparse.
std::vector<TarSparseChunk> tarEntryChunks(const TarHandle* handle);
unsigned tarEntryMode(const TarHandle* handle);
// 0 or a negative error; only regular entries can be skipped (others: -EINVAL).
int tarSkipEntry(TarHandle* handle);
// False when the entry's path has a ".." component or a "\n", "\r" or NUL
// (a line break would split the packing list); such entries are skipped.
bool tarEntryPathIsSafe(const TarHandle* handle);
// 0, a negative error, or a positive errno when making a hard link failed.
// An unsafe entry, or one whose owner or size the filesystem cannot store,
// is skipped with a warning (result 0, counted in handle->skipped). When path is
// dest + "/" + entry path, the entry is kept below dest: hard-link targets
// resolve there, and no directory below dest may be a symbolic link.
// An existing directory keeps its mode and owner; an existing symbolic link
// at the path is replaced, never written through.
// Device nodes and FIFOs are not created (a warning on stderr, result 0).
// When the failure came before the entry's data was read (the output could not
// be opened), tarSkipEntry still moves past it.
int tarExtractEntry(TarHandle* handle, VFS::Filesystem* fs, const char* path);
// tarExtractEntry below dest (refusing unsafe members with kTarRefuseUnsafe); *extracted gets the packing-list path
// dest + "/" + entry path, or stays empty when nothing was created (an unsafe
// name, a device node or FIFO).
int tarExtractBelow(TarHandle* handle, VFS::Filesystem* fs, const std::string& dest, std::string* extracted);
// The result of io->close(input); frees the handle.
int tarClose(TarHandle* handle);

// dest + "/" + the entry path with "." and empty components dropped; empty
// when the entry path has a ".." component (it could leave dest).
std::string tarJoinPath(const std::string& dest, const std::string& entryPath);
