// The firmware library's file operations over the VFS layer, and device paths.
#include "firmware/Firmware.h"

#include "vfs/LocalFile.h"
#include "vfs/Partition.h"
#include "vfs/VFS.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace {

// What a FirmwareFileOps handle points to while a file is open. vfsOpen and buildOpen create one,
// and releaseHandle takes it apart.
struct VfsHandle {
    VFS::File* file = nullptr;
    PartitionDevice* ownedPartition = nullptr; // made for this file, deleted with it
    // A regular host file being written: its data must be on the disk before
    // closing counts as success, since write() alone does not say so.
    LocalFile* syncOnClose = nullptr;
};

// Callbacks that turn disk and partition numbers into devices, set by fw_use_vfs_file_ops. Each
// may be empty, so selectDevice and openDevicePath test them before calling.
FirmwareDevices devices;

// A device seen as a file that moves the whole sectors of a transfer as one
// run: through the block cache a run passes in one host transfer, where a
// byte read or write goes sector by sector (thousands of 512-byte transfers
// for the images of a partition).
class RunDeviceFile : public VFS::File {
public:
    explicit RunDeviceFile(VFS::Device* dev) : dev(dev), blocks(dynamic_cast<VFS::BlockDevice*>(dev)) {}
    int read(void* buf, int n) override { return move(static_cast<uint8_t*>(buf), nullptr, n); }
    int write(const void* buf, int n) override { return move(nullptr, static_cast<const uint8_t*>(buf), n); }
    VFS::s64 lseek(VFS::s64 offset, int whence) override { return dev->lseek(offset, whence); }

private:
    int byBytes(uint8_t* in, const uint8_t* out, int n) { return in ? dev->read(in, n) : dev->write(out, n); }

    int move(uint8_t* in, const uint8_t* out, int n)
    {
        const VFS::s64 at = dev->lseek(0, SEEK_CUR);
        if (!blocks || blocks->getBlockSize() != VFS::kSectorSize || n < 2 * VFS::kSectorSize || at < 0)
            return byBytes(in, out, n);
        int done = 0;
        // The part before the first whole sector, as bytes.
        if (const int head = int((VFS::kSectorSize - at % VFS::kSectorSize) % VFS::kSectorSize); head > 0) {
            const int r = byBytes(in, out, head);
            if (r != head)
                return r;
            done = head;
        }
        const VFS::u64 first = VFS::u64(at + done) / VFS::kSectorSize;
        const VFS::u64 left = first < blocks->getBlockCount() ? blocks->getBlockCount() - first : 0;
        const int count = int(std::min<VFS::u64>(VFS::u64(n - done) / VFS::kSectorSize, left));
        if (count > 0) {
            int written = 0;
            const int r = in ? blocks->readblocks(in + done, first, count)
                             : blocks->writeblocks(out + done, first, count, written);
            if (r < 0)
                return r;
            done += count * VFS::kSectorSize;
            if (dev->lseek(at + done, SEEK_SET) < 0)
                return -EIO;
        }
        // The tail, and what lies past the end, as the device answers bytes.
        if (done < n) {
            const int r = byBytes(in ? in + done : nullptr, out ? out + done : nullptr, n - done);
            // A failure is the transfer's, as one byte transfer would report it.
            if (r < 0)
                return r;
            done += r;
        }
        return done;
    }

    VFS::Device* dev;
    VFS::BlockDevice* blocks; // null: bytes only
};

struct DevicePath {
    int disk = 0;
    int partition = 0;
    bool hasPath = false;
    std::string path;
};

bool parseDigits(const char* begin, const char* end, int* out)
{
    // Nine digits at most keep the value within an int: 999999999 fits, while ten digits could
    // overflow. An empty number is refused too, so "<>" and "<1,>" fail.
    if (begin == end || end - begin > 9)
        return false;
    int v = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
    }
    *out = v;
    return true;
}

// "<D>", "<D,P>", optionally followed by "/path"; P is read after the last comma.
bool parseDevicePath(const char* name, DevicePath* dp)
{
    const char* close = strchr(name, '>');
    if (name[0] != '<' || !close)
        return false;
    const char* inside = name + 1;
    const char* firstComma = static_cast<const char*>(memchr(inside, ',', size_t(close - inside)));
    const char* lastComma = nullptr;
    for (const char* p = inside; p < close; ++p)
        if (*p == ',')
            lastComma = p;
    if (!parseDigits(inside, firstComma ? firstComma : close, &dp->disk))
        return false;
    dp->partition = 0;
    if (lastComma && !parseDigits(lastComma + 1, close, &dp->partition))
        return false;
    const char* rest = close + 1;
    dp->hasPath = *rest == '/';
    if (dp->hasPath) {
        while (*rest == '/')
            ++rest;
        dp->path = rest;
    }
    return true;
}

VFS::Device* selectDevice(const DevicePath& dp, VfsHandle* h)
{
    VFS::Device* disk = devices.disk ? devices.disk(dp.disk) : nullptr;
    if (dp.partition == 0 || !disk)
        return disk;
    if (dp.partition > kMbrEntryCount)
        return nullptr;
    if (devices.partition)
        if (VFS::Device* shared = devices.partition(dp.disk, dp.partition))
            return shared;
    h->ownedPartition = openPartition(disk, dp.partition);
    if (!h->ownedPartition)
        fprintf(stderr, "drive %d: invalid partition table\n", dp.disk);
    return h->ownedPartition;
}

int openDevicePath(const char* name, bool forWriting, VfsHandle* h)
{
    DevicePath dp;
    if (!parseDevicePath(name, &dp))
        return -EINVAL;
    if (!dp.hasPath) {
        VFS::Device* dev = selectDevice(dp, h);
        if (!dev)
            return -ENXIO;
        dev->lseek(0, 0);
        h->file = new RunDeviceFile(dev);
        return 0;
    }
    if (dp.path.empty() || (dp.partition != 2 && dp.partition != 3 && dp.partition != 4))
        return -EINVAL;
    VFS::Filesystem* fs = devices.filesystem ? devices.filesystem(dp.disk, dp.partition) : nullptr;
    if (!fs)
        return -ENXIO;
    int rc = fs->init();
    if (rc < 0)
        return rc;
    // Read access too when writing: the writer reads a master's block back for its checksum.
    int flags = forWriting ? (VFS::kOpenReadWrite | VFS::kOpenCreate | VFS::kOpenTruncate) : VFS::kOpenRead;
    h->file = fs->open(dp.path.c_str(), flags);
    return 0;
}

// 0, or the first failure of syncing and closing.
int releaseHandle(VfsHandle* h)
{
    if (!h)
        return 0;
    // Sync has to come while the file is still open. The first error is kept, but the rest of the
    // teardown still runs, and the file goes before the partition device beneath it. vfsOpen also
    // uses this for a handle that was only partly filled in.
    int rc = h->syncOnClose ? h->syncOnClose->sync() : 0;
    if (h->file) {
        const int closed = h->file->close();
        if (rc == 0 && closed < 0)
            rc = closed;
        delete h->file;
    }
    delete h->ownedPartition;
    delete h;
    return rc;
}

int vfsOpen(FirmwareFileOps* ops, const char* name, int forWriting)
{
    VfsHandle* h = new VfsHandle;
    int rc;
    if (name[0] != '<') {
        // Read access too when writing, for the checksum read-back of masters.
        // An existing block device is written in place; deleting and
        // recreating it would only make a plain file where the node was.
        struct stat st;
        bool device = ::stat(name, &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode));
        int flags = kLocalRead;
        if (forWriting)
            flags = kLocalRead | kLocalWrite | (device ? 0 : kLocalCreate);
        LocalFile* file = new LocalFile(name, flags);
        h->file = file;
        if (forWriting && !device)
            h->syncOnClose = file;
        rc = 0;
    } else {
        rc = openDevicePath(name, forWriting != 0, h);
    }
    if (rc == 0 && h->file && h->file->error())
        rc = -h->file->error();
    if (rc < 0) {
        // Release first, then set errno, because closing the file may change errno.
        releaseHandle(h);
        errno = -rc;
        return rc;
    }
    ops->handle = h;
    return 0;
}

VFS::File* fileOf(FirmwareFileOps* ops) { return static_cast<VfsHandle*>(ops->handle)->file; }

int vfsClose(FirmwareFileOps* ops)
{
    const int rc = releaseHandle(static_cast<VfsHandle*>(ops->handle));
    ops->handle = nullptr;
    return rc;
}

int vfsRead(FirmwareFileOps* ops, void* buffer, int count) { return fileOf(ops)->read(buffer, count); }

int vfsWrite(FirmwareFileOps* ops, const void* buffer, int count) { return fileOf(ops)->write(buffer, count); }

int vfsSeek(FirmwareFileOps* ops, int64_t offset, int whence)
{
    // lseek reports failure as a negative errno; the table's seek returns -1 and leaves the reason
    // in errno, where readAt in FirmwareFiles.cpp looks for it.
    VFS::s64 r = fileOf(ops)->lseek(offset, whence);
    if (r < 0) {
        errno = int(-r);
        return -1;
    }
    return 0;
}

int64_t vfsTell(FirmwareFileOps* ops) { return fileOf(ops)->lseek(0, 1); }

// The device that fw_build_partition writes onto.
VFS::Device* buildTarget = nullptr;

int buildOpen(FirmwareFileOps* ops, const char*, int)
{
    if (!buildTarget)
        return -ENXIO;
    VfsHandle* h = new VfsHandle;
    buildTarget->lseek(0, 0);
    h->file = new RunDeviceFile(buildTarget);
    ops->handle = h;
    return 0;
}

} // namespace

const FirmwareFileOps& fw_vfs_file_ops()
{
    static const FirmwareFileOps ops = {vfsOpen, vfsClose, vfsRead, vfsWrite, vfsSeek, vfsTell, nullptr};
    return ops;
}

FirmwareFileOps& fw_file_ops()
{
    // Starts as a copy of the VFS table and can be changed in place; openFile copies it for each
    // file, so a change affects later opens only.
    static FirmwareFileOps ops = fw_vfs_file_ops();
    return ops;
}

void fw_use_vfs_file_ops(FirmwareDevices given)
{
    fw_file_ops() = fw_vfs_file_ops();
    devices = std::move(given);
}

const char* fw_device_path(int disk, int partition, const char* path)
{
    // One static buffer serves all calls, so a result is valid only until the next call. A leading
    // slash in path is fine, since parseDevicePath skips repeated slashes.
    static char buffer[4096];
    if (partition == 0)
        snprintf(buffer, sizeof buffer, "<%d>", disk);
    else
        snprintf(buffer, sizeof buffer, "<%d,%d>", disk, partition);
    if (path) {
        size_t n = strlen(buffer);
        snprintf(buffer + n, sizeof buffer - n, "/%s", path);
    }
    return buffer;
}

int fw_build_partition(VFS::Device* dev, int generation, const std::vector<FirmwareMemoryImage>& images)
{
    // The table and buildTarget are process-wide, so the caller's table is saved and put back
    // after fw_try returns, whether or not it gave an error code.
    FirmwareFileOps saved = fw_file_ops();
    fw_file_ops() = {buildOpen, vfsClose, vfsRead, vfsWrite, vfsSeek, vfsTell, nullptr};
    buildTarget = dev;
    int written = 0;
    int code = fw_try([&] {
        // The generation comes before loading because rawEntry picks the load address from it.
        // vers is set after each load, as rawEntry fills it from the global revision.
        fw_set_generation(generation);
        fw_clear_images();
        for (const FirmwareMemoryImage& im : images) {
            fw_load_memory(im.name.c_str(), im.data.data(), im.data.size())->header.vers = im.vers;
        }
        written = fw_write_dump("partition");
    });
    buildTarget = nullptr;
    fw_file_ops() = saved;
    return code ? code : written;
}
