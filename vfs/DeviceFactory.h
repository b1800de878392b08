#pragma once
// Builds the device stack of a disk from explicit options: a host device, the
// copy-on-write overlay over it when one is asked for, a block cache on top.
// Keeps one shared stack per disk and every stack it made, for the exit flush.
#include "vfs/MountedFilesystems.h"
#include "vfs/VFS.h"

#include <memory>
#include <string>
#include <vector>

class CacheDevice;
class HostDevice;
class OverlayDevice;

struct DeviceOptions {
    bool cacheDisabled = false; // -C: every cache passes straight through
    int cacheSize = 16384;      // -s: entries of 512 bytes per cache, at least 1
    int commitInterval = 5;     // -I: seconds a dirty sector may rest in a cache
    std::string cowPath;        // -w: every write of the iPod's disk goes there; empty for none
    std::string imageOverride;  // -i: image or device used as the iPod instead of disk N
};

// Disks a scan looks at when nothing else tells which there are: 0 to 7.
constexpr int kScanDisks = 8;

// Where detection and device access get their devices from.
class DeviceProvider {
public:
    virtual ~DeviceProvider() = default;
    // The disk numbers a scan probes, in order: 0 to kScanDisks - 1.
    virtual std::vector<int> scanDisks() const;
    // The -i image or device, empty when the host's disks are probed.
    virtual std::string overridePath() const = 0;
    // Host node of disk N; the override for every N when there is one.
    virtual std::string diskPath(int disk) const = 0;
    // For looking only: read-only, uncached, never the overlay; owned by the
    // caller. A failed open is a device whose openStatus() is negative.
    virtual std::unique_ptr<VFS::BlockDevice> openProbe(int disk) = 0;
    // The disk's one shared device, owned by the provider; with writable,
    // writes are possible unless the disk is write-protected (then they fail
    // with -EROFS and writeProtection says why). Never null: a disk that
    // cannot be opened gives a device whose openStatus() is negative.
    virtual VFS::BlockDevice* openDisk(int disk, bool writable) = 0;
    // errno that made a device read-only although it was asked to be
    // writable, 0 when it can be written (or takes writes into an overlay).
    virtual int writeProtection(VFS::Device* device) const = 0;
};

struct WriteBackFailure {
    std::string path; // the disk, or the overlay file when one takes the writes
    int error;        // negative errno
};

class DeviceFactory : public DeviceProvider {
public:
    explicit DeviceFactory(DeviceOptions options = DeviceOptions());
    // Closes every device; failures are lost here, so callers closeAll() first.
    ~DeviceFactory() override;

    const DeviceOptions& options() const { return opts; }
    // Takes effect for devices made afterwards.
    void setOptions(const DeviceOptions& options) { opts = options; }

    std::string overridePath() const override { return opts.imageOverride; }
    // Not as root, with the udisks2 service there: the whole disks it lists
    // (still numbered by their letter), since nodes the user may not open
    // are opened through it. Otherwise the fixed range.
    std::vector<int> scanDisks() const override;
    std::string diskPath(int disk) const override;
    std::unique_ptr<VFS::BlockDevice> openProbe(int disk) override;
    VFS::BlockDevice* openDisk(int disk, bool writable) override;
    int writeProtection(VFS::Device* device) const override;

    // A named image (a bare filesystem image), not shared: its own stack, the
    // overlay included, owned by the factory.
    VFS::BlockDevice* openImage(const std::string& path, bool writable);

    // The whole stack over a host path, owned by the caller and unknown to
    // the factory (tests, one-off tools).
    std::unique_ptr<CacheDevice> buildStack(const std::string& path, bool writable) const;

    // Every device made, in creation order: everything that can be written
    // back is, each device is synced and destroyed. Returns what failed.
    std::vector<WriteBackFailure> closeAll();
    // What else on the host uses the disk under device: filesystems mounted
    // from it or devices stacked on it that overlap its partitions (any of it
    // for a bare filesystem image). None for a device whose writes go to an
    // overlay, or one the factory did not make.
    std::vector<DiskUse> usesOf(VFS::Device* device) const;
    // The descriptor of the block device written directly under device, -1
    // for an image file, a device whose writes go to an overlay or one the
    // factory did not make (nothing for the kernel to be told about then).
    int blockDescriptorOf(VFS::Device* device) const;
    // The host path under device, empty for one the factory did not make.
    std::string hostPathOf(VFS::Device* device) const;
    // Once the uses have ended: a device that was refused as in use is
    // opened for writing again; 0 or -errno.
    int reopenForWriting(VFS::Device* device);

    // The devices made so far (shared and not).
    std::vector<VFS::BlockDevice*> devices() const;

private:
    struct Stack;
    Stack* build(const std::string& path, bool writable) const;
    Stack* stackOf(VFS::Device* device) const;
    std::vector<std::unique_ptr<Stack>> made;
    DeviceOptions opts;
};

// One line per failure, "PATH: TEXT", for the programs' exit messages.
std::string describeWriteBackFailure(const WriteBackFailure& failure);
