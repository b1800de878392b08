// A minimal writer of the firmware partition layout: plain images only.
#include "MakeImage.h"

#include "Endian.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kBannerSize = 256;
constexpr int kMagicOffset = 256;
constexpr int kDirectoryPosOffset = 260;
constexpr int kVersionWordOffset = 264;
constexpr uint32_t kMagic = 0x5B68695D;
constexpr uint32_t kDirectoryPos = 0x4000;
constexpr uint32_t kVersionWordBase = 0x10C;
constexpr int kDirectoryOffset = 0x4200;
constexpr int kEntrySize = 40;
constexpr int kDataStartV2 = 0x4400;
constexpr int kDataStartV3 = 0x4600;
// Top-level positions of a version-3 directory are stored this much too low.
constexpr uint32_t kV3OffsetCorrection = 512;

// Directory entry fields.
constexpr int kEntryType = 0;
constexpr int kEntryId = 4;
constexpr int kEntryFlags = 8;
constexpr int kEntryDevOffset = 12;
constexpr int kEntryLength = 16;
constexpr int kEntryAddr = 20;
constexpr int kEntryEntryOffset = 24;
constexpr int kEntryChecksum = 28;
constexpr int kEntryVersion = 32;
constexpr int kEntryLoadAddr = 36;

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

uint32_t alignUp(uint32_t v) { return (v + 511) & ~uint32_t(511); }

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

void buildBanner(uint8_t* banner)
{
    static const char kText[] =
        "      _______\n"
        "     |  ___  |\n"
        "     | |   | |\n"
        "     | |___| |\n"
        "     |   O   |\n"
        "     |_______|\n"
        "Harrowfen test image: stand-in firmware partition, no vendor code inside ";
    static_assert(sizeof kText <= size_t(kBannerSize), "banner too long");
    memset(banner, '-', kBannerSize - 1);
    memcpy(banner, kText, sizeof kText - 1);
    banner[kBannerSize - 1] = 0;
}

bool writeAt(VFS::Device* device, VFS::s64 offset, const void* data, size_t size)
{
    if (device->lseek(offset, 0) != offset)
        return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        int n = size > (1u << 20) ? (1 << 20) : int(size);
        if (device->write(p, n) != n)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

bool writeStandInFirmware(VFS::Device* firmwarePartition, int layoutVersion)
{
    if (layoutVersion != 2 && layoutVersion != 3) {
        fprintf(stderr, "podtool: firmware layout version %d is not 2 or 3\n", layoutVersion);
        return false;
    }
    uint8_t head[kBannerSize + 12];
    buildBanner(head);
    VFS::putLe32(head + kMagicOffset, kMagic);
    VFS::putLe32(head + kDirectoryPosOffset, kDirectoryPos);
    VFS::putLe32(head + kVersionWordOffset, kVersionWordBase | (uint32_t(layoutVersion) << 16));

    const uint32_t loadAddress = layoutVersion == 2 ? 0x28000000 : 0x10000000;
    const VFS::s64 partitionBytes = firmwarePartition->lseek(0, 2);
    uint32_t pos = layoutVersion == 2 ? kDataStartV2 : kDataStartV3;
    std::vector<uint8_t> directory;
    for (const StandIn& image : kImages) {
        const uint32_t start = alignUp(pos);
        if (VFS::s64(start) + image.length > partitionBytes) {
            fprintf(stderr, "podtool: the firmware partition is too small for the stand-in images\n");
            return false;
        }
        std::vector<uint8_t> data = standInData(image);
        uint32_t checksum = 0;
        for (uint8_t b : data)
            checksum += b;
        if (!writeAt(firmwarePartition, start, data.data(), data.size())) {
            fprintf(stderr, "podtool: writing the firmware image %s failed\n", image.id);
            return false;
        }

        uint8_t entry[kEntrySize] = {};
        memcpy(entry + kEntryType, "!ATA", 4);
        for (int i = 0; i < 4; ++i) // ids are stored byte-reversed
            entry[kEntryId + i] = uint8_t(image.id[3 - i]);
        VFS::putLe32(entry + kEntryFlags, 0);
        VFS::putLe32(entry + kEntryDevOffset, layoutVersion == 3 ? start - kV3OffsetCorrection : start);
        VFS::putLe32(entry + kEntryLength, image.length);
        VFS::putLe32(entry + kEntryAddr, loadAddress);
        VFS::putLe32(entry + kEntryEntryOffset, 0);
        VFS::putLe32(entry + kEntryChecksum, checksum);
        VFS::putLe32(entry + kEntryVersion, image.version);
        VFS::putLe32(entry + kEntryLoadAddr, 0xFFFFFFFF);
        directory.insert(directory.end(), entry, entry + kEntrySize);
        pos = alignUp(start + image.length);
    }
    if (!writeAt(firmwarePartition, 0, head, sizeof head)
        || !writeAt(firmwarePartition, kDirectoryOffset, directory.data(), directory.size())) {
        fprintf(stderr, "podtool: writing the firmware partition's header and directory failed\n");
        return false;
    }
    return true;
}
