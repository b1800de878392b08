// The two self-descriptions detection reads as text: a SysInfo file and the
// SCSI inquiry answer.
#include "pod/IPodDetect.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Both parsers get C strings: the text up to the first NUL, as read from disk.
    const std::string text(reinterpret_cast<const char*>(data), size);
    sysInfoRevision(text.c_str());
    const int g = generationFromDeviceInfo(text.c_str());
    if (g != -1)
        familyGeneration(g);
    return 0;
}
