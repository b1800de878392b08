#include "pod/PodDevices.h"

#include "state/RawSettings.h"

#include <cstdio>

DeviceOptions deviceOptionsFromSettings()
{
    DeviceOptions o;
    o.cacheDisabled = cacheDisabled;
    o.cacheSize = cacheSize;
    o.commitInterval = commitInterval;
    o.cowPath = cowFile ? cowFile : "";
    o.imageOverride = iPodOverride ? iPodOverride : "";
    return o;
}

DeviceFactory& podDevices()
{
    // Never destroyed: devices may still be in use by static objects at exit;
    // closePodDevices is the orderly end.
    static DeviceFactory* factory = new DeviceFactory;
    factory->setOptions(deviceOptionsFromSettings());
    return *factory;
}

bool closePodDevices(const char* program)
{
    const std::vector<WriteBackFailure> failures = podDevices().closeAll();
    for (const WriteBackFailure& f : failures)
        fprintf(stderr, "%s: cannot write back to %s\n", program, describeWriteBackFailure(f).c_str());
    return failures.empty();
}
