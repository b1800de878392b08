#include "tools/podtool/PodAccess.h"

#include "vfs/OnlineModule.h"

#include "actions/FormatSize.h"
#include "actions/PlanText.h"
#include "actions/PodSetup.h"
#include "pod/IPodDetect.h"
#include "pod/PodDevices.h"
#include "state/PodSession.h"
#include "tools/podtool/Podtool.h"
#include "vfs/Partition.h"

#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

namespace PodAccess {

namespace {

const char kNoIPod[] = "no iPod found (use -i IMAGE to name an image or block device)";

bool unmountFirst = false;
bool overlayAsked = false;

// With -u: unmounts every use; false after printing why one failed.
bool unmountUses(const std::vector<DiskUse>& uses)
{
    std::string why;
    if (unmountDiskUses(uses, &why) < 0) {
        Podtool::fail(why);
        return false;
    }
    for (const DiskUse& use : uses)
        printf("Unmounted %s from %s\n", use.device.c_str(), use.mountPoint.c_str());
    return true;
}

enum class Unmounting { Planned, Failed, Done };

// With -u, what uses names is unmounted (under -n only planned) and uses is
// found again with findAgain; without -u, or with nothing in use, it stays.
// Failed after printing why; Planned when the dry run's plan stands for the rest.
Unmounting unmountIfAsked(std::vector<DiskUse>& uses, const std::function<std::vector<DiskUse>()>& findAgain)
{
    if (uses.empty() || !unmountFirst)
        return Unmounting::Done;
    if (Podtool::dryRun()) {
        std::vector<std::string> lines;
        for (const DiskUse& use : uses)
            lines.push_back("Unmounting " + use.device + " from " + use.mountPoint);
        Podtool::planInstead(lines);
        return Unmounting::Planned;
    }
    if (!unmountUses(uses))
        return Unmounting::Failed;
    uses = findAgain();
    return Unmounting::Done;
}

// Nothing may be written under a filesystem the host has mounted from the
// disk: its driver writes its own tables back over ours. With -u those
// filesystems are unmounted first. False after printing why.
bool refuseWhileInUse(VFS::Device* device)
{
    DeviceFactory& factory = podDevices();
    const std::string where = factory.hostPathOf(device);
    std::vector<DiskUse> uses = factory.usesOf(device);
    const Unmounting u = unmountIfAsked(uses, [&] {
        factory.reopenForWriting(device);
        return factory.usesOf(device);
    });
    if (u != Unmounting::Done)
        return u == Unmounting::Planned;
    if (!uses.empty()) {
        Podtool::fail("refusing to write to " + where + ": " + describeDiskUses(uses, "podtool -u"));
        return false;
    }
    if (factory.writeProtection(device) == EBUSY) {
        Podtool::fail("refusing to write to " + where +
                      ": another program holds it open exclusively (Device or resource busy)");
        return false;
    }
    return true;
}

// Detection opens the iPod for writing; under -n the same disk is opened
// read-only, everything else as the factory does it.
class DryRunDevices : public DeviceProvider {
public:
    explicit DryRunDevices(DeviceFactory& factory) : factory(factory) {}
    std::vector<int> scanDisks() const override { return factory.scanDisks(); }
    std::string overridePath() const override { return factory.overridePath(); }
    std::string diskPath(int disk) const override { return factory.diskPath(disk); }
    std::unique_ptr<VFS::BlockDevice> openProbe(int disk) override { return factory.openProbe(disk); }
    VFS::BlockDevice* openDisk(int disk, bool) override { return factory.openDisk(disk, false); }
    int writeProtection(VFS::Device* device) const override { return factory.writeProtection(device); }

private:
    DeviceFactory& factory;
};

DetectResult detectOnDevices(PodSession& session)
{
    if (!Podtool::dryRun())
        return detectIPod(podDevices(), session);
    DryRunDevices devices(podDevices());
    return detectIPod(devices, session);
}

// Detection prints its findings. A command that only checks the disk before
// writing to it keeps its own output as it was: the verdict that matters is
// printed by acceptForWriting.
DetectResult detectSilently(PodSession& session)
{
    fflush(stdout);
    fflush(stderr);
    const int savedOut = dup(1), savedErr = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    const bool redirect = savedOut >= 0 && savedErr >= 0 && null >= 0;
    if (redirect) {
        dup2(null, 1);
        dup2(null, 2);
    }
    DetectResult r = detectOnDevices(session);
    fflush(stdout);
    fflush(stderr);
    if (redirect) {
        dup2(savedOut, 1);
        dup2(savedErr, 2);
    }
    for (int fd : {savedOut, savedErr, null})
        if (fd >= 0)
            close(fd);
    return r;
}

// Looks at the layout and not at usable, so that together with generation 0 it picks out a disk
// whose layout is recognised but whose model is unknown.
bool soundLayout(const DetectResult& r)
{
    return r.layout == Fresh || r.layout == InstalledInFirmwareArea || r.layout == Installed;
}

// Detection cannot tell the generation of an image without SysInfo (a video
// or nano after partitioning): a generation the user names stands in for it.
void assumeGeneration(DetectResult& r, int given)
{
    // The named generation only fills a gap: it never replaces a detected one, and it cannot make
    // any other layout acceptable.
    if (r.usable || given == 0 || r.generation != 0 || !soundLayout(r) || !isSupportedGeneration(given))
        return;
    // This combination stays unusable, so acceptForWriting still refuses it even though a
    // generation was named.
    if (isVideoOrNano(given) && r.layout == InstalledInFirmwareArea)
        return;
    r.generation = given;
    r.status = r.layout;
    r.usable = true;
    r.reason.clear();
}

// A detected disk may be written only when detection accepts it and it can
// take writes; false after printing why not.
bool acceptForWriting(const PodSession& session, const DetectResult& r)
{
    const std::string where = podDevices().diskPath(r.disk);
    if (!r.usable) {
        const bool unknownModel = r.generation == 0 && soundLayout(r);
        Podtool::fail("refusing to change " + where + ": detection does not accept it (" + podStatusName(r.status) +
                      (r.reason.empty() ? std::string() : ": " + r.reason) + ")" +
                      (unknownModel ? "; the iPod's model is not known (generation 0): name it with --generation G"
                                    : ""));
        return false;
    }
    // Opened read-only under -n: whether it could be written is asked apart.
    if (Podtool::dryRun() && !overlayAsked && ::access(where.c_str(), W_OK) != 0) {
        Podtool::fail("cannot change " + where + ": " + strerror(errno) +
                      " (use -w COWFILE to take the writes into an overlay)");
        return false;
    }
    if (r.writeProtection == EBUSY)
        return refuseWhileInUse(session.iPodDevice);
    if (r.writeProtection) {
        Podtool::fail("cannot change " + where + ": " + strerror(r.writeProtection) +
                      " (use -w COWFILE to take the writes into an overlay)");
        return false;
    }
    return true;
}

// Runs detection and insists on a writable iPod with a sound table; the disk
// or -1. A filesystem on it may be written even when its generation is
// unknown, since the filesystem does not depend on the model.
int requireSoundPod(PodSession& session)
{
    DetectResult r = detectSilently(session);
    if (r.disk < 0) {
        Podtool::fail(kNoIPod);
        return -1;
    }
    if (!r.usable && r.generation == 0 && soundLayout(r)) {
        r.usable = true;
        r.reason.clear();
    }
    return acceptForWriting(session, r) ? r.disk : -1;
}

int findDisk()
{
    // The override is not probed here; a bad path comes to light when openDisk tries it.
    if (!podDevices().overridePath().empty())
        return 0;
    const int disk = findIPod(podDevices());
    if (disk < 0)
        Podtool::fail(kNoIPod);
    return disk;
}

VFS::BlockDevice* openDisk(int disk, bool writable)
{
    VFS::BlockDevice* dev = podDevices().openDisk(disk, writable && !Podtool::dryRun());
    if (dev->openStatus() <= 0) {
        Podtool::fail(podDevices().diskPath(disk) + ": " + strerror(-dev->openStatus()));
        return nullptr;
    }
    if (writable && !refuseWhileInUse(dev))
        return nullptr;
    return dev;
}

} // namespace

void setOverlayAsked(bool asked)
{
    overlayAsked = asked;
}

void setUnmountFirst(bool unmount)
{
    unmountFirst = unmount;
}

bool unmountBeforeEject(int disk)
{
    const std::string path = podDevices().diskPath(disk);
    // The table names the partitions in the message.
    std::vector<DiskStretch> stretches;
    {
        std::unique_ptr<VFS::BlockDevice> probe = podDevices().openProbe(disk);
        std::unique_ptr<DOSPartitionTable> table(readPartitionTable(probe.get()));
        if (table && table->valid())
            stretches = tableStretches(*table);
    }
    std::vector<DiskUse> uses = MountedFilesystems().find(path, stretches);
    const Unmounting u = unmountIfAsked(uses, [&] { return MountedFilesystems().find(path, stretches); });
    if (u != Unmounting::Done)
        return u == Unmounting::Planned;
    if (uses.empty())
        return true;
    Podtool::fail("cannot eject " + path + ": " + describeDiskUses(uses, "podtool -u"));
    return false;
}

VFS::BlockDevice* openRawDisk(bool writable, std::string* path)
{
    const int disk = findDisk();
    // Set before the open, so the caller has the path even when opening fails; with no disk it
    // stays untouched.
    if (disk >= 0 && path)
        *path = podDevices().diskPath(disk);
    return disk < 0 ? nullptr : openDisk(disk, writable);
}

VFS::BlockDevice* openPodDisk(PodSession& session, bool writable)
{
    const int disk = writable ? requireSoundPod(session) : findDisk();
    return disk < 0 ? nullptr : openDisk(disk, writable);
}

PartitionDevice* openTarget(PodSession& session, const Podtool::Target& target, bool writable)
{
    if (!target.fsImage.empty()) {
        // A bare filesystem image: the whole file is the partition.
        VFS::BlockDevice* dev = podDevices().openImage(target.fsImage, writable && !Podtool::dryRun());
        if (dev->openStatus() <= 0) {
            Podtool::fail(target.fsImage + ": " + strerror(-dev->openStatus()));
            return nullptr;
        }
        if (writable && !refuseWhileInUse(dev))
            return nullptr;
        return new PartitionDevice(dev, 0, dev->getBlockCount());
    }
    VFS::BlockDevice* disk = openPodDisk(session, writable);
    if (!disk)
        return nullptr;
    PartitionDevice* part = openPartition(disk, target.part);
    if (!part) {
        Podtool::fail("cannot open partition " + std::to_string(target.part) + " of " +
                      podDevices().diskPath(session.iPodDisk >= 0 ? session.iPodDisk : 0) +
                      ": no valid partition table, or the entry runs past the end of the disk");
        return nullptr;
    }
    if (part->sectorCount() == 0) {
        Podtool::fail("partition " + std::to_string(target.part) + " is empty");
        delete part;
        return nullptr;
    }
    return part;
}

int podDiskNumber()
{
    return findDisk();
}

void startLoadingForRun()
{
    if (!Podtool::dryRun())
        OnlineModule::preload();
}

bool openPodRecord(PodSession& session, bool detect, bool writable, int givenGeneration)
{
    if (writable)
        startLoadingForRun();
    if (detect || writable) {
        DetectResult result = detect ? detectOnDevices(session) : detectSilently(session);
        if (givenGeneration != 0 && result.generation != 0 && givenGeneration != result.generation) {
            Podtool::fail("--generation " + std::to_string(givenGeneration) +
                          " does not match the detected generation " + std::to_string(result.generation));
            return false;
        }
        assumeGeneration(result, givenGeneration);
        if (result.disk < 0) {
            Podtool::fail(kNoIPod);
            return false;
        }
        session.iPodDisk = result.disk;
        session.iPodGeneration = result.generation;
        auto* block = dynamic_cast<VFS::BlockDevice*>(session.iPodDevice);
        const int status = block ? block->openStatus() : -ENODEV;
        if (status <= 0) {
            Podtool::fail(podDevices().diskPath(result.disk) + ": " + strerror(-status));
            return false;
        }
        return !writable || (acceptForWriting(session, result) && refuseWhileInUse(session.iPodDevice));
    }
    const int disk = findDisk();
    if (disk < 0)
        return false;
    session.iPodDisk = disk;
    VFS::BlockDevice* device = openDisk(disk, false);
    session.iPodDevice = device;
    return device != nullptr;
}

bool openPodForRestore(PodSession& session)
{
    startLoadingForRun();
    const int disk = findDisk();
    if (disk < 0)
        return false;
    session.iPodDisk = disk;
    VFS::BlockDevice* device = openDisk(disk, true);
    session.iPodDevice = device;
    return device != nullptr;
}

std::string targetLine(const PodSession& session, VFS::Device* disk)
{
    if (disk && disk == session.iPodDevice)
        return "Target: " + PlanText::target(session, disk).toLocal8Bit().toStdString();
    const std::string path = disk ? podDevices().hostPathOf(disk) : std::string();
    const VFS::u64 sectors = disk ? deviceSectors(disk) : kUnknownDiskSize;
    if (sectors == kUnknownDiskSize)
        return "Target: " + path;
    return "Target: " + path + ", " + formatSize(qint64(sectors) * 512).toStdString();
}

std::string targetLine(const PodSession& session, const Podtool::Target& target, VFS::Device* opened)
{
    if (target.fsImage.empty())
        return targetLine(session, session.iPodDevice);
    const VFS::u64 sectors = opened ? deviceSectors(opened) : kUnknownDiskSize;
    if (sectors == kUnknownDiskSize)
        return "Target: " + target.fsImage;
    return "Target: " + target.fsImage + ", " + formatSize(qint64(sectors) * 512).toStdString();
}

bool setUpPod(PodSession& session, bool mount)
{
    DOSPartitionTable* table = readPartitionTable(session.iPodDevice);
    if (!table || !table->valid()) {
        delete table;
        Podtool::fail("cannot read the partition table of the iPod");
        return false;
    }
    podSetupDevices(session, table);
    if (!mount)
        return true;
    QString message;
    if (podSetupFilesystems(session, &message) < 0) {
        Podtool::fail(message.toLocal8Bit().toStdString());
        return false;
    }
    return true;
}

} // namespace PodAccess
