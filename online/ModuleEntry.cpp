// The one symbol the module exports: its tables by name. A name carries the
// table's version, so a module left from another build answers null rather
// than a table of another shape.
#include "actions/LogindLock.h"
#include "online/Entries.h"
#include "packages/HttpTransport.h"
#include "vfs/UdisksBus.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) const void* hf_online_entry(const char* name)
{
    if (std::strcmp(name, kHttpTransportEntry) == 0)
        return &kHttpTransport;
    if (std::strcmp(name, kUdisksConnectorEntry) == 0)
        return &kUdisksConnector;
    if (std::strcmp(name, kLogindLockEntry) == 0)
        return &kLogindLock;
    return nullptr;
}
