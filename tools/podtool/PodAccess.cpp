#include "tools/podtool/PodAccess.h"

#include "actions/PodSetup.h"
#include "pod/IPodDetect.h"
#include "state/PodGlobals.h"
#include "state/RawSettings.h"
#include "tools/podtool/Podtool.h"
#include "vfs/LocalRawDevice.h"
#include "vfs/Partition.h"

#include <QString>
#include <cstdio>
#include <cstring>

namespace PodAccess {

LocalRawDevice* openPodDisk(bool writable)
{
    int disk = 0;
    if (!iPodOverride) {
        disk = findIPod();
        if (disk < 0) {
            Podtool::fail("no iPod found (use -i IMAGE to name an image or block device)");
            return nullptr;
        }
    }
    LocalRawDevice* dev = new LocalRawDevice(disk, writable);
    if (dev->status <= 0) {
        Podtool::fail(dev->path() + ": " + strerror(-dev->status));
        delete dev;
        return nullptr;
    }
    return dev;
}

PartitionDevice* openTarget(const Podtool::Target& target, bool writable)
{
    if (!target.fsImage.empty()) {
        // A bare filesystem image: the whole file is the partition.
        const char* saved = iPodOverride;
        iPodOverride = target.fsImage.c_str();
        LocalRawDevice* dev = new LocalRawDevice(0, writable);
        iPodOverride = saved;
        if (dev->status <= 0) {
            Podtool::fail(target.fsImage + ": " + strerror(-dev->status));
            delete dev;
            return nullptr;
        }
        return new PartitionDevice(dev, 0, dev->getBlockCount());
    }
    LocalRawDevice* disk = openPodDisk(writable);
    if (!disk)
        return nullptr;
    PartitionDevice* part = openPartition(disk, target.part);
    if (!part) {
        Podtool::fail("cannot read the partition table of " + disk->path());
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
    if (iPodOverride)
        return 0;
    const int disk = findIPod();
    if (disk < 0)
        Podtool::fail("no iPod found (use -i IMAGE to name an image or block device)");
    return disk;
}

bool openPodRecord(bool detect, bool writable)
{
    if (detect) {
        const DetectResult result = detectIPod();
        if (result.disk < 0) {
            Podtool::fail("no iPod found (use -i IMAGE to name an image or block device)");
            return false;
        }
        iPodDisk = result.disk;
        iPodGeneration = result.generation;
        auto* device = dynamic_cast<LocalRawDevice*>(iPodDevice);
        if (device && device->status > 0)
            return true;
        Podtool::fail(device ? device->path() + ": " + strerror(-device->status) : "cannot open the iPod");
        return false;
    }
    const int disk = podDiskNumber();
    if (disk < 0)
        return false;
    iPodDisk = disk;
    LocalRawDevice* device = openPodDisk(writable);
    iPodDevice = device;
    return device != nullptr;
}

bool setUpPod(bool mount)
{
    DOSPartitionTable* table = readPartitionTable(iPodDevice);
    if (!table || !table->valid()) {
        delete table;
        Podtool::fail("cannot read the partition table of the iPod");
        return false;
    }
    podSetupDevices(table);
    if (!mount)
        return true;
    QString message;
    if (podSetupFilesystems(&message) < 0) {
        Podtool::fail(message.toLocal8Bit().toStdString());
        return false;
    }
    return true;
}

} // namespace PodAccess
