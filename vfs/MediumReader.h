#pragma once
// Reads what a disk or file holds on its medium, not what the host's page
// cache remembers of it: a verify that re-reads through the page cache would
// compare the cache with itself.
//
// Where the host allows it, the reader has its own O_DIRECT descriptor and
// moves whole aligned blocks through a buffer of its own; elsewhere (tmpfs,
// a descriptor that cannot be reopened) the written pages are synced and
// dropped with POSIX_FADV_DONTNEED before the re-read.
#include "vfs/VFS.h"

#include <memory>
#include <string>

class HostDevice;
class OverlayDevice;

class MediumReader {
public:
    enum class Way {
        Direct,  // O_DIRECT reads
        Dropped, // fsync, then POSIX_FADV_DONTNEED, then ordinary reads
        Through, // through a device of unknown kind (nothing host-side to bypass)
        Cached,  // ordinary reads: the side of a comparison that was not just written
    };

    // A host file or block device by its path; error is the positive errno
    // of a failed open (the reader is null then).
    static std::unique_ptr<MediumReader> openPath(const std::string& path, int* error);
    // The medium below a device stack: the stack is synced first (its cache
    // written back), then a host device is read from its medium; with a
    // copy-on-write overlay the medium is the overlay over its base, both
    // dropped from the page cache and read through the overlay.
    static std::unique_ptr<MediumReader> openDevice(VFS::Device* device, int* error);
    // The same, for a check of each part of a transfer while the rest is
    // written (see settle): an image file is then read through the page
    // cache with each settled range dropped.
    static std::unique_ptr<MediumReader> openDeviceBesideWrites(VFS::Device* device, int* error);
    // Whether reading back beside the writes pays on this stack: where the
    // medium serves reads while it takes writes (memory, a block device, a
    // device of another kind). Not for an image on a disk filesystem: reads
    // of a regular file hold its inode lock against the writes, and reading
    // it back window by window costs more than one pass after the copy.
    static bool checkBesideWrites(VFS::Device* device);
    // The same sources read as anyone reads them (page cache, device stack):
    // for the side of a comparison that is the reference, not under test.
    static std::unique_ptr<MediumReader> openPathCached(const std::string& path, int* error);
    static std::unique_ptr<MediumReader> openDeviceCached(VFS::Device* device, int* error);

    ~MediumReader();
    MediumReader(const MediumReader&) = delete;
    MediumReader& operator=(const MediumReader&) = delete;

    // n bytes at offset: the count (short only at the end) or -errno.
    int readAt(void* buf, int n, VFS::s64 offset);
    // Makes what was written to [offset, offset + n) since the reader was
    // opened reach the medium, so that readAt returns it from there: for a
    // check of each part of a transfer while the rest is still being
    // written. Through the page cache, the range is dropped and its read
    // from the medium started. 0 or -errno (a failed write-back).
    int settle(VFS::s64 offset, int n);
    // Reads go through a descriptor of the reader's own, not through the
    // device stack: they may run on another thread beside its writes.
    bool readsBeside() const { return device == nullptr; }
    Way way() const { return how; }

private:
    MediumReader() = default;
    static std::unique_ptr<MediumReader> openStack(VFS::Device* device, int* error, bool besideWrites);
    int openHost(int fd, const std::string& path, bool besideWrites);
    int readHost(void* buf, int n, VFS::s64 offset);
    int readDirect(void* buf, int n, VFS::s64 offset);
    int dropPages();

    Way how = Way::Through;
    int fd = -1;
    bool ownsFd = false;
    VFS::Device* device = nullptr; // Through: read there
    // O_DIRECT wants buffer, offset and length aligned to the logical
    // block: 4096 covers every disk and filesystem block this program meets
    // (a larger logical block is asked of the device).
    size_t alignment = 4096;
    unsigned char* bounce = nullptr;
    size_t bounceSize = 0;
};
