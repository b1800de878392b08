/*
 * Turns device paths such as /dev/sdb into udisks2 objects and asks the service to open, unmount,
 * eject or power them off. Requests go through one lazily made bus connection: the object list is
 * fetched, the path is looked up in it, and the call is sent to the object found. Failures become
 * negative errno values, with the wording kept in lastRefusal for refusal() to fetch afterwards.
 * That message is shared by all threads using the object and guarded by lock, while the connection
 * is guarded by its once flag.
 */
#include "vfs/DiskService.h"

#include "vfs/HostDevice.h"
#include "vfs/OnlineModule.h"
#include "vfs/UdisksBus.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const std::string kBlockPrefix = "/org/freedesktop/UDisks2/block_devices/";

// Listing may start the service first.
constexpr int kListTimeoutMs = 30000;
// polkit may be waiting for the user to type a password.
constexpr int kOpenTimeoutMs = 300000;
// Unmounting writes back what the host holds of the filesystem; ejecting
// waits for the drive.
constexpr int kUnmountTimeoutMs = 120000;

// A refusal of the authorisation, whether denied, dismissed or cancelled.
bool isAuthorisationRefusal(const std::string& name)
{
    // The prefix match also takes in the longer names udisks2 uses, such as NotAuthorizedCanObtain
    // and NotAuthorizedDismissed.
    return name.rfind("org.freedesktop.UDisks2.Error.NotAuthorized", 0) == 0 ||
           name == "org.freedesktop.UDisks2.Error.Cancelled";
}

// Callers branch on these values: HostDevice takes EACCES as the user's answer and does not retry
// read-only, while ENODEV makes it keep the error of its direct open and lets root eject without
// the service. Names not listed become EIO.
int errnoOfError(const std::string& name)
{
    if (isAuthorisationRefusal(name))
        return EACCES;
    if (name == "org.freedesktop.UDisks2.Error.DeviceBusy")
        return EBUSY;
    if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout")
        return ETIMEDOUT;
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.UnknownObject")
        return ENODEV;
    return EIO;
}

std::string describe(const UdisksBus::Failure& failure)
{
    return failure.message + " (" + failure.name + ")";
}

// The block object whose device node is devicePath, null when none is.
const UdisksBus::Object* blockObjectOf(const std::vector<UdisksBus::Object>& objects, const std::string& devicePath)
{
    // The result points into objects, so the caller's vector must outlive its use.
    for (const UdisksBus::Object& o : objects)
        if (o.path.rfind(kBlockPrefix, 0) == 0 && o.block && o.device == devicePath)
            return &o;
    return nullptr;
}

const UdisksBus::Object* objectAt(const std::vector<UdisksBus::Object>& objects, const std::string& path)
{
    for (const UdisksBus::Object& o : objects)
        if (o.path == path)
            return &o;
    return nullptr;
}

} // namespace

DiskService::DiskService() = default;

DiskService::DiskService(const std::string& busAddress) : busAddress(busAddress) {}

DiskService::~DiskService() = default;

DiskService& DiskService::system()
{
    // Never destroyed: devices may still be closed from exit handlers.
    static DiskService* service = new DiskService;
    return *service;
}

UdisksBus* DiskService::connection() const
{
    // Once this has run, a failed load is remembered and not tried again. Threads arriving
    // meanwhile wait for it; afterwards bus and unreachableWhy no longer change, so they are read
    // without lock.
    std::call_once(connecting, [this] {
        std::string error;
        const auto* entry = static_cast<const UdisksConnector*>(OnlineModule::entry(kUdisksConnectorEntry, &error));
        if (entry) {
            bus.reset(entry->connect(busAddress));
            return;
        }
        unreachableWhy = "udisks2 cannot be reached: " + error;
        // Root opens the disks itself and never needs the service.
        if (::geteuid() != 0)
            std::fprintf(stderr, "%s\n", unreachableWhy.c_str());
    });
    return bus.get();
}

std::string DiskService::unreachable() const
{
    // Called for its effect: the first connection attempt is what fills unreachableWhy.
    connection();
    return unreachableWhy;
}

bool DiskService::available() const
{
    UdisksBus* b = connection();
    return b && b->serviceKnown();
}

std::vector<DiskService::Disk> DiskService::wholeDisks() const
{
    std::vector<Disk> disks;
    UdisksBus* b = connection();
    if (!b)
        return disks;
    for (const UdisksBus::Object& o : b->objects(kListTimeoutMs)) {
        if (o.path.rfind(kBlockPrefix, 0) != 0 || !o.block || o.partition)
            continue;
        Disk d;
        d.device = o.device;
        // /dev/sdb gives 1; a path that is not /dev/sd plus one letter from a to z gives -1.
        d.number = diskNumberOfPath(d.device);
        if (d.number < 0)
            continue; // loop devices, optical drives, memory cards: never an iPod in disk mode
        d.object = o.path;
        d.readOnly = o.readOnly;
        disks.push_back(d);
    }
    std::sort(disks.begin(), disks.end(), [](const Disk& a, const Disk& b) { return a.number < b.number; });
    return disks;
}

bool DiskService::knows(const std::string& devicePath) const
{
    // A partition is answered false even when the service lists it, because wholeDisks() leaves it
    // out.
    for (const Disk& d : wholeDisks())
        if (d.device == devicePath)
            return true;
    return false;
}

int DiskService::refuse(int error, const std::string& message)
{
    // Takes a positive errno and returns it negated, so refuse(EROFS, ...) stores the message and
    // yields -EROFS in one statement. The mutex is not recursive: callers must not hold lock here.
    std::lock_guard<std::mutex> guard(lock);
    lastRefusal = message;
    return -error;
}

int DiskService::openDevice(const std::string& devicePath, bool writable)
{
    UdisksBus* b = connection();
    if (!b)
        return refuse(ENODEV, unreachableWhy);
    // Looking among whole disks alone means that a partition such as /dev/sdb1 ends in -ENODEV.
    const std::vector<Disk> disks = wholeDisks();
    auto disk = std::find_if(disks.begin(), disks.end(), [&](const Disk& d) { return d.device == devicePath; });
    if (disk == disks.end())
        return refuse(ENODEV, "udisks2 does not know " + devicePath);
    // It could only fail after the user was asked for a password.
    if (writable && disk->readOnly)
        return refuse(EROFS, "udisks2 marks " + devicePath + " read-only");

    UdisksBus::Failure failure;
    const int fd = b->openDevice(disk->object, writable, interactive, kOpenTimeoutMs, &failure);
    if (fd < 0) {
        // A refusal carries the service's error name, which is mapped to an errno; NotKept brings
        // an errno of its own, and the other two kinds become EIO.
        switch (failure.kind) {
        case UdisksBus::Failure::Kind::Refused:
            return refuse(errnoOfError(failure.name), describe(failure));
        case UdisksBus::Failure::Kind::NoAnswer:
            return refuse(EIO, "udisks2 gave no answer to opening " + devicePath);
        case UdisksBus::Failure::Kind::NoDescriptor:
            return refuse(EIO, "udisks2 handed no descriptor for " + devicePath);
        case UdisksBus::Failure::Kind::NotKept:
            return refuse(failure.errnoValue, "cannot keep the descriptor udisks2 handed for " + devicePath);
        }
    }
    // Success wipes the earlier message, so refusal() does not report a stale failure. The
    // descriptor now belongs to the caller, who must close it.
    std::lock_guard<std::mutex> guard(lock);
    lastRefusal.clear();
    return fd;
}

std::string DiskService::refusal() const
{
    // The copy is made while the lock is held, so a call failing on another thread cannot change
    // the text midway.
    std::lock_guard<std::mutex> guard(lock);
    return lastRefusal;
}

int DiskService::callOn(const std::string& object, UdisksBus::Call method, const std::string& what)
{
    UdisksBus::Failure failure;
    // Needs a connection that is not null; unmount() and eject() check that before coming here.
    if (connection()->call(object, method, interactive, kUnmountTimeoutMs, &failure)) {
        std::lock_guard<std::mutex> guard(lock);
        lastRefusal.clear();
        return 0;
    }
    if (failure.kind == UdisksBus::Failure::Kind::Refused)
        return refuse(errnoOfError(failure.name), "udisks2 did not " + what + ": " + describe(failure));
    return refuse(EIO, "udisks2 gave no answer (" + what + ")");
}

int DiskService::unmount(const std::string& devicePath)
{
    UdisksBus* b = connection();
    if (!b)
        return refuse(ENODEV, unreachableWhy);
    // Must stay alive until callOn() returns: block points into it, and the object path is passed
    // on by reference.
    const std::vector<UdisksBus::Object> objects = b->objects(kListTimeoutMs);
    const UdisksBus::Object* block = blockObjectOf(objects, devicePath);
    if (!block || !block->filesystem)
        return refuse(ENODEV, "udisks2 knows no filesystem on " + devicePath);
    return callOn(block->path, UdisksBus::Call::Unmount, "unmount " + devicePath);
}

int DiskService::eject(const std::string& devicePath, bool* poweredOff)
{
    // Cleared first, so that each early return below leaves the caller with false.
    if (poweredOff)
        *poweredOff = false;
    UdisksBus* b = connection();
    if (!b)
        return refuse(ENODEV, unreachableWhy);
    const std::vector<UdisksBus::Object> objects = b->objects(kListTimeoutMs);
    const UdisksBus::Object* block = blockObjectOf(objects, devicePath);
    const std::string drivePath = block ? block->driveObject : std::string();
    // udisks2 gives "/" as the drive of a block device that has none, a loop device for example;
    // that and an unknown path both end in -ENODEV.
    const UdisksBus::Object* drive = drivePath.empty() || drivePath == "/" ? nullptr : objectAt(objects, drivePath);
    if (!drive)
        return refuse(ENODEV, "udisks2 knows no drive of " + devicePath);
    // Ejecting comes before powering off, and a failure returns here, so a drive that refused to
    // eject is not powered off.
    if (int r = callOn(drive->path, UdisksBus::Call::Eject, "eject " + devicePath); r < 0)
        return r;
    // A drive that cannot be powered off still counts as a success: the result is 0 with
    // *poweredOff false, which ejectDisk() words as ejected only.
    if (!drive->drive || !drive->canPowerOff)
        return 0;
    if (int r = callOn(drive->path, UdisksBus::Call::PowerOff, "power off " + devicePath); r < 0)
        return r;
    if (poweredOff)
        *poweredOff = true;
    return 0;
}
