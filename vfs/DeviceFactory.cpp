/*
 * Assembles, for each disk path, a host device, an optional overlay and a cache on top, and hands
 * out the cache as the device to use. All openings meet in build(); openDisk() and openImage()
 * record its result in made, while buildStack() gives the top away. The query methods find a
 * device's stack again by pointer through made, then ask its host or overlay. Pointers handed out
 * from made stay valid until closeAll(), which syncs and destroys the stacks.
 */
#include "vfs/DeviceFactory.h"

#include "vfs/CacheDevice.h"
#include "vfs/DiskService.h"
#include "vfs/HostDevice.h"
#include "vfs/OverlayDevice.h"
#include "vfs/Partition.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

std::vector<int> DeviceProvider::scanDisks() const
{
    std::vector<int> disks;
    for (int disk = 0; disk < kScanDisks; ++disk)
        disks.push_back(disk);
    return disks;
}

// One built device chain. Only top owns anything: host and overlay point at layers inside it and
// dangle once top is reset or moved away.
struct DeviceFactory::Stack {
    std::string path;
    bool shared = false;
    HostDevice* host = nullptr;       // inside top
    OverlayDevice* overlay = nullptr; // inside top, or null
    std::unique_ptr<CacheDevice> top;
};

DeviceFactory::DeviceFactory(DeviceOptions options) : opts(std::move(options)) {}

DeviceFactory::~DeviceFactory() { closeAll(); }

std::string DeviceFactory::diskPath(int disk) const
{
    // With an override each disk number gives the same path, so openDisk(0) and openDisk(3) end up
    // sharing one stack.
    return opts.imageOverride.empty() ? diskDevicePath(disk) : opts.imageOverride;
}

std::vector<int> DeviceFactory::scanDisks() const
{
    // Root opens every node itself and asks no service.
    if (::geteuid() == 0 || !opts.imageOverride.empty())
        return DeviceProvider::scanDisks();
    DiskService& service = DiskService::system();
    if (!service.available())
        return DeviceProvider::scanDisks();
    // An empty answer from the service is kept as it is: no disks, with no fall back to the fixed
    // range.
    std::vector<int> disks;
    for (const DiskService::Disk& d : service.wholeDisks())
        disks.push_back(d.number);
    return disks;
}

std::unique_ptr<VFS::BlockDevice> DeviceFactory::openProbe(int disk)
{
    // Goes round the shared stack, so sectors still dirty in that stack's cache are not seen here.
    return std::make_unique<HostDevice>(diskPath(disk), false);
}

// The caller owns the result. Only stacks in made are checked for the overlay file, so one from
// buildStack() never counts as its user.
DeviceFactory::Stack* DeviceFactory::build(const std::string& path, bool writable) const
{
    auto* s = new Stack;
    s->path = path;
    // One overlay file serves one disk: the first one opened with it (the
    // iPod that detection found). Other disks are then only read, since the
    // user asked for writes to go nowhere but the overlay.
    bool overlay = !opts.cowPath.empty();
    bool elsewhere = false;
    for (const auto& other : made)
        if (other->overlay && other->overlay->path() == opts.cowPath && other->path != path)
            elsewhere = true;
    if (elsewhere) {
        overlay = false;
        writable = false;
    }
    // With an overlay the disk itself is only ever read.
    auto host = std::make_unique<HostDevice>(path, writable && !overlay);
    if (writable && !overlay)
        host->openReadWriteOrReadOnly();
    if (elsewhere)
        host->refuseWrites(EROFS);
    s->host = host.get();
    // Moving the owner leaves the object where it is, so s->host stays valid as the layers are
    // wrapped around it.
    std::unique_ptr<VFS::BlockDevice> lower = std::move(host);
    // No overlay file is made for a disk that is not there.
    if (overlay && s->host->openStatus() > 0) {
        auto cow = std::make_unique<OverlayDevice>(std::move(lower), opts.cowPath);
        s->overlay = cow.get();
        lower = std::move(cow);
    }
    CachePolicy policy;
    policy.disabled = opts.cacheDisabled;
    policy.commitInterval = opts.commitInterval;
    s->top = std::make_unique<CacheDevice>(std::move(lower), opts.cacheSize, policy);
    return s;
}

VFS::BlockDevice* DeviceFactory::openDisk(int disk, bool writable)
{
    const std::string path = diskPath(disk);
    for (auto& s : made) {
        // A node replaced since (an image written anew, a device plugged in
        // again) is a different disk.
        if (!s->shared || s->path != path || !s->host->stillNamedBy(path))
            continue;
        // A disk first opened for reading and now wanted for writing is upgraded in place, keeping
        // its cache and earlier pointers. An overlay already takes writes, and a known write
        // protection is not tried again.
        if (writable && !s->overlay && !s->host->writable() && !s->host->writeProtection()) {
            if (s->host->makeWritable() != 0)
                continue; // a fresh stack finds out why, and says so
        }
        return s->top.get();
    }
    made.emplace_back(build(path, writable));
    made.back()->shared = true;
    return made.back()->top.get();
}

VFS::BlockDevice* DeviceFactory::openImage(const std::string& path, bool writable)
{
    // shared stays false, so openDisk() passes this stack over even for the same path, and
    // usesOf() looks for no partition table in it.
    made.emplace_back(build(path, writable));
    return made.back()->top.get();
}

std::unique_ptr<CacheDevice> DeviceFactory::buildStack(const std::string& path, bool writable) const
{
    std::unique_ptr<Stack> s(build(path, writable));
    return std::move(s->top);
}

int DeviceFactory::writeProtection(VFS::Device* device) const
{
    for (const auto& s : made)
        if (s->top.get() == device)
            return s->overlay ? 0 : s->host->writeProtection();
    return 0;
}

DeviceFactory::Stack* DeviceFactory::stackOf(VFS::Device* device) const
{
    for (const auto& s : made)
        if (s->top.get() == device)
            return s.get();
    return nullptr;
}

std::vector<DiskUse> DeviceFactory::usesOf(VFS::Device* device) const
{
    Stack* s = stackOf(device);
    if (!s || s->overlay || s->host->openStatus() <= 0)
        return {};
    std::vector<DiskStretch> stretches;
    // Read through the cache, so a table changed but not yet written back counts. Without a valid
    // table the list stays empty, as for a bare image.
    if (s->shared) {
        std::unique_ptr<DOSPartitionTable> table(readPartitionTable(s->top.get()));
        if (table && table->valid())
            stretches = tableStretches(*table);
    }
    return MountedFilesystems().find(s->path, stretches);
}

int DeviceFactory::blockDescriptorOf(VFS::Device* device) const
{
    Stack* s = stackOf(device);
    if (!s || s->overlay || !s->host->writable())
        return -1;
    struct stat st;
    const int fd = s->host->descriptor();
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) ? fd : -1;
}

std::string DeviceFactory::hostPathOf(VFS::Device* device) const
{
    Stack* s = stackOf(device);
    return s ? s->path : std::string();
}

int DeviceFactory::reopenForWriting(VFS::Device* device)
{
    Stack* s = stackOf(device);
    if (!s)
        return -ENODEV;
    // 0 here means there was nothing to retry, not that the device is writable: one protected for
    // a reason other than EBUSY stays read-only.
    if (s->overlay || s->host->writable() || s->host->writeProtection() != EBUSY)
        return 0;
    return s->host->makeWritable();
}

std::vector<WriteBackFailure> DeviceFactory::closeAll()
{
    std::vector<WriteBackFailure> failures;
    for (auto& s : made) {
        // Synced explicitly because the destructor cannot report an error. The overlay's path must
        // be read before top is reset, and a failure does not keep later stacks from being closed.
        if (int r = s->top->sync(); r < 0)
            failures.push_back(WriteBackFailure{s->overlay ? s->overlay->path() : s->path, r});
        s->top.reset();
    }
    made.clear();
    return failures;
}

std::vector<VFS::BlockDevice*> DeviceFactory::devices() const
{
    std::vector<VFS::BlockDevice*> out;
    for (const auto& s : made)
        out.push_back(s->top.get());
    return out;
}

std::string describeWriteBackFailure(const WriteBackFailure& failure)
{
    // The stored error is negative and strerror() wants the positive errno: -EIO is looked up as
    // EIO.
    return failure.path + ": " + strerror(-failure.error);
}
