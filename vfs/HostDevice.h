#pragma once
// A host block device or image file in 512-byte sectors: positioned transfers
// at 64-bit offsets, nothing cached, nothing redirected.
#include "vfs/LocalFile.h"
#include "vfs/VFS.h"

#include <memory>
#include <string>

// Disk number N is the whole-disk device /dev/sd + ('a' + N).
std::string diskDevicePath(int disk);
// The disk number of a whole-disk node /dev/sdX, -1 for any other path.
int diskNumberOfPath(const std::string& path);

class HostDevice : public VFS::BlockDevice {
public:
    // Runs of at least this many bytes are handed to the medium as soon as
    // they are written.
    static constexpr int kWritebackHintBytes = 256 * 1024;
    // Shorter writes (a filesystem's blocks) are handed over together once
    // this many bytes of them have been written.
    static constexpr int kWritebackBatchBytes = 4 << 20;

    // Opens path read-only or read-write; status() tells whether it worked.
    // A disk node the user may not open (or that is missing here while the
    // udisks2 service knows it) is opened through the service, which asks
    // for authorisation; everything else is opened directly.
    HostDevice(const std::string& path, bool writable);
    ~HostDevice() override;

    // openStatus(): 1 when the device opened, else the negative error of the
    // failed open, with which it answers every sector operation.
    int openStatus() const override { return status; }
    bool writable() const { return isWritable; }
    const std::string& path() const { return hostPath; }
    // The open descriptor (for device queries such as SCSI INQUIRY), -1 when
    // the open failed; it stays the device's.
    int descriptor() const { return file && status > 0 ? file->fd() : -1; }
    // Reopens a read-only device for writing (one refused as in use, too,
    // once that use has ended); 0 or -errno (the device stays read-only then).
    int makeWritable();
    // A read-write open refused for a write-protected device or image
    // (EROFS, EACCES, EPERM) or for a block device in use (EBUSY) is retried
    // read-only; writes then fail with -EROFS (-EBUSY) and this answers the
    // errno of the refusal (0 otherwise).
    int openReadWriteOrReadOnly();
    int writeProtection() const { return readOnlyReason; }
    // Keeps a read-only device read-only: writes fail with -EROFS and
    // writeProtection() answers err.
    void refuseWrites(int err) { readOnlyReason = err; }
    // True when path still names the file or node this device has open.
    bool stillNamedBy(const std::string& path) const;
    // True when the descriptor came from the udisks2 service.
    bool openedThroughService() const { return throughService; }

    // Sectors beyond the end fail (-EIO reading, -ENOSPC writing): a write
    // there would grow an image file instead of landing on the disk. An
    // image that shrank since it was opened fails the same way (-EIO) for
    // the sectors it lost, reading or writing, rather than growing again.
    int readblock(void* buf, VFS::u64 sector) override;
    int writeblock(const void* buf, VFS::u64 sector) override;
    // A run in one positioned transfer, with the same limits.
    int readblocks(void* buf, VFS::u64 first, int count) override;
    int writeblocks(const void* buf, VFS::u64 first, int count, int& written) override;
    int sync() override;
    int writeRefusal() const override;

private:
    struct Opened;
    Opened openHost(bool writable) const;
    bool shrankBelow(VFS::u64 end) const;
    void startWriteback(VFS::u64 offset, VFS::u64 bytes);
    class Writeback;
    void take(Opened& opened);

    std::unique_ptr<LocalFile> file;
    std::string hostPath;
    int status = 0;
    int readOnlyReason = 0; // errno that made a read-write open fall back to read-only
    bool isWritable = false;
    bool throughService = false;
    bool serviceDenied = false; // the service refused the authorisation
    // The short writes not yet handed to the medium: bytes, and the extent
    // they lie in.
    VFS::u64 batchBytes = 0;
    VFS::u64 batchStart = 0;
    VFS::u64 batchEnd = 0;
    // Hands batches to the medium on a thread of its own: starting the
    // writeback of scattered blocks takes the caller's time. Declared after
    // file, so it is gone before the file closes.
    std::unique_ptr<Writeback> writeback;
};
