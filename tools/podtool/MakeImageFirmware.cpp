// The stand-in firmware partition of a test image, written by the firmware library.
#include "tools/podtool/MakeImage.h"

#include "vfs/Endian.h"
#include "firmware/Firmware.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct StandIn {
    const char* id;
    uint32_t length;
    uint32_t version;
};

// Odd lengths so that the 512-byte alignment of the next image is exercised.
const StandIn kImages[] = {
    {"osos", 1048576 + 1234, 0x00030001},
    {"rsrc", 300000, 0x00030001},
    {"aupd", 150017, 0x00020000},
    {"hibe", 70001, 0x00010000},
};

// Recognisable, deterministic contents that never start with a kernel's signature.
std::vector<uint8_t> standInData(const StandIn& image)
{
    std::vector<uint8_t> data(image.length);
    char header[96];
    int n = snprintf(header, sizeof header, "Harrowfen stand-in firmware image '%s' (not Apple software)\n", image.id);
    uint32_t state = 0x9E3779B9u ^ VFS::le32(image.id);
    for (uint32_t i = 0; i < image.length; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data[i] = uint8_t(state >> 24);
    }
    memcpy(data.data(), header, size_t(n));
    return data;
}

} // namespace

bool writeStandInFirmware(VFS::Device* firmware, int generation)
{
    std::vector<FirmwareMemoryImage> images;
    for (const StandIn& image : kImages)
        images.push_back(FirmwareMemoryImage{image.id, standInData(image), image.version});
    int code = fw_build_partition(firmware, generation, images);
    fw_clear_images();
    if (code != 0) {
        fprintf(stderr, "podtool: writing the stand-in firmware partition failed (error %d)\n", code);
        return false;
    }
    return true;
}
