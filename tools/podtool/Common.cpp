#include "tools/podtool/Podtool.h"

#include "vfs/LocalRawDevice.h"
#include "vfs/Partition.h"
#include "state/RawSettings.h"
#include "pod/IPodDetect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Podtool {

static std::vector<Command>& registry()
{
    static std::vector<Command> list;
    return list;
}

bool registerCommand(const Command& command)
{
    registry().push_back(command);
    return true;
}

const std::vector<Command>& commands() { return registry(); }

int fail(const std::string& text)
{
    fprintf(stderr, "podtool: %s\n", text.c_str());
    return 1;
}

LocalRawDevice* openPodDisk(bool writable)
{
    int disk = 0;
    if (!iPodOverride) {
        disk = findIPod();
        if (disk < 0) {
            fail("no iPod found (use -i IMAGE to name an image or block device)");
            return nullptr;
        }
    }
    LocalRawDevice* dev = new LocalRawDevice(disk, writable);
    if (dev->status <= 0) {
        fail(dev->path() + ": " + strerror(-dev->status));
        delete dev;
        return nullptr;
    }
    return dev;
}

bool takeOption(Args& args, const std::string& name, std::string& value)
{
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size()) {
                fail("option " + name + " needs a value");
                value.clear();
                args.erase(args.begin() + i);
                return false;
            }
            value = args[i + 1];
            args.erase(args.begin() + i, args.begin() + i + 2);
            return true;
        }
    }
    return false;
}

bool takeFlag(Args& args, const std::string& name)
{
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            args.erase(args.begin() + i);
            return true;
        }
    }
    return false;
}

bool takeTargetOptions(Args& args, Target& target, int defaultPart)
{
    target.part = defaultPart;
    std::string value;
    size_t before = args.size();
    if (takeOption(args, "--part", value)) {
        char* end = nullptr;
        long n = strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || n < 1 || n > 4) {
            fail("--part takes a partition number from 1 to 4");
            return false;
        }
        target.part = int(n);
    } else if (args.size() != before) {
        return false;
    }
    before = args.size();
    if (takeOption(args, "--fs-image", value))
        target.fsImage = value;
    else if (args.size() != before)
        return false;
    return true;
}

PartitionDevice* openTarget(const Target& target, bool writable)
{
    if (!target.fsImage.empty()) {
        // A bare filesystem image: the whole file is the partition.
        const char* saved = iPodOverride;
        iPodOverride = target.fsImage.c_str();
        LocalRawDevice* dev = new LocalRawDevice(0, writable);
        iPodOverride = saved;
        if (dev->status <= 0) {
            fail(target.fsImage + ": " + strerror(-dev->status));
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
        fail("cannot read the partition table of " + disk->path());
        return nullptr;
    }
    if (part->sectorCount() == 0) {
        fail("partition " + std::to_string(target.part) + " is empty");
        delete part;
        return nullptr;
    }
    return part;
}

} // namespace Podtool
