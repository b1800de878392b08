// podtool make-image: a sparse disk image that detection takes for an iPod.
#include "firmware/Firmware.h"
#include "tools/podtool/MakeImage.h"
#include "tools/podtool/Podtool.h"

#include "state/PodModel.h"
#include "vfs/Endian.h"
#include "vfs/Partition.h"
#include "fs/fat32/MkDosFs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The first partition begins at sector 63. Sector 0 holds the MBR, and the sectors between are
// never written here, so they read as zeros.
constexpr uint32_t kFirmwareStart = 63;
constexpr uint64_t kSectorsPerMiB = 2048;
constexpr long kDefaultFirmwareMiB = 40;
// A FAT32 volume needs some 65525 clusters; at one sector per cluster that is 32 MiB.
constexpr long kMinMusicMiB = 64;
// MBR entries store start and length as 32-bit sector counts, so the disk must stay within that.
// In whole MiB the limit is 4294967295 / 2048 = 2097151.
constexpr uint64_t kMaxDiskSectors = 0xFFFFFFFFull;
constexpr size_t kMaxSysInfoBytes = 1 << 20;

// The clock callback takes no argument, so its value travels through this variable. It has to be
// set before mkdosfs runs.
uint32_t fixedVolumeId;
uint32_t fixedClock() { return fixedVolumeId; }

// Succeeds only if the text is a decimal number to its last character and lies within low and
// high: "40x" fails at the x. On failure value keeps what it held. errno is cleared first because
// strtol reports overflow only through it.
bool parseNumber(const std::string& text, long low, long high, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (errno || *end || v < low || v > high)
        return false;
    value = v;
    return true;
}

bool readWholeFile(const std::string& path, std::string& data)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    data.clear();
    char buf[65536];
    size_t n;
    // The size is tested after each read, so a file that is too large stops the loop with data
    // already past the limit, and the check below refuses it. A file of exactly 1 MiB passes.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && data.size() <= kMaxSysInfoBytes)
        data.append(buf, n);
    bool ok = !ferror(f) && data.size() <= kMaxSysInfoBytes;
    fclose(f);
    return ok;
}

// Fills one of the four MBR entries, with index counted from 0 and start as an absolute sector of
// the disk. The entry's remaining bytes are left as they are, so the caller must pass a zeroed
// sector.
void putEntry(uint8_t* mbr, int index, uint8_t typeId, uint32_t start, uint32_t length)
{
    uint8_t* e = mbr + kMbrEntriesOffset + index * kMbrEntrySize;
    e[kEntryBootIndicator] = 0;
    e[kEntryTypeId] = typeId;
    VFS::putLe32(e + kEntryFirstSector, start);
    VFS::putLe32(e + kEntrySectorCount, length);
}

// The checked command line. Sizes and positions are in sectors, and musicStart + musicSectors
// equals diskSectors.
struct Plan {
    std::string file;
    int generation = 0;
    uint64_t diskSectors = 0;
    uint32_t firmwareSectors = 0;
    uint32_t musicStart = 0;
    uint32_t musicSectors = 0;
    std::string sysInfo;
};

// Makes every check on the arguments before makeImage opens the file, because that open truncates
// it: a bad command line leaves an existing file as it was.
bool takePlan(Podtool::Args& args, Plan& plan)
{
    std::string generation, diskMb, firmwareMb, sysInfoFile;
    using Podtool::Option;
    const Option g0 = Podtool::takeOption(args, "--generation", generation);
    const Option d0 = Podtool::takeOption(args, "--disk-mb", diskMb);
    const Option f0 = Podtool::takeOption(args, "--firmware-mb", firmwareMb);
    const Option s0 = Podtool::takeOption(args, "--sysinfo", sysInfoFile);
    for (Option o : {g0, d0, f0, s0})
        if (o == Option::Malformed)
            return false;
    const bool haveGeneration = g0 == Option::Given, haveDisk = d0 == Option::Given;
    const bool haveFirmware = f0 == Option::Given, haveSysInfo = s0 == Option::Given;
    // The known options are gone from args by now. What remains beside FILE is a misspelled
    // option, a second file or a repeated option, since takeOption removes just the first
    // occurrence.
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        Podtool::fail("make-image needs exactly one FILE and knows --generation, --disk-mb, --firmware-mb, --sysinfo");
        return false;
    }
    plan.file = args[0];
    long g = 0, disk = 0, firmware = kDefaultFirmwareMiB;
    if (!haveGeneration || !parseNumber(generation, 0, 15, g)) {
        Podtool::fail("--generation takes a generation number from 0 to 15");
        return false;
    }
    if (haveFirmware && !parseNumber(firmwareMb, 1, long(kFirmwareMaxSectors / kSectorsPerMiB), firmware)) {
        Podtool::fail("--firmware-mb takes a size from 1 to " + std::to_string(kFirmwareMaxSectors / kSectorsPerMiB)
                      + " MiB");
        return false;
    }
    const long maxDisk = long(kMaxDiskSectors / kSectorsPerMiB);
    // The firmware size has to be settled first, as it sets the lower bound here: the default of
    // 40 MiB gives a smallest disk of 104 MiB, and --firmware-mb 100 gives 164.
    if (!haveDisk || !parseNumber(diskMb, firmware + kMinMusicMiB, maxDisk, disk)) {
        Podtool::fail("--disk-mb takes a size from " + std::to_string(firmware + kMinMusicMiB) + " to "
                      + std::to_string(maxDisk) + " MiB (firmware partition plus at least "
                      + std::to_string(kMinMusicMiB) + " MiB of music partition)");
        return false;
    }
    if (haveSysInfo) {
        if (!readWholeFile(sysInfoFile, plan.sysInfo)) {
            Podtool::fail(sysInfoFile + ": cannot be read (or is larger than 1 MiB)");
            return false;
        }
    } else {
        plan.sysInfo = MakeImage::standardSysInfo(int(g));
    }
    plan.generation = int(g);
    // For 104 MiB with 40 MiB of firmware: 212992 disk sectors, 81920 firmware sectors, music from
    // 63 + 81920 = 81983 with 131009 sectors. The 63 leading sectors thus come out of the music
    // partition.
    plan.diskSectors = uint64_t(disk) * kSectorsPerMiB;
    plan.firmwareSectors = uint32_t(uint64_t(firmware) * kSectorsPerMiB);
    plan.musicStart = kFirmwareStart + plan.firmwareSectors;
    plan.musicSectors = uint32_t(plan.diskSectors - plan.musicStart);
    return true;
}

bool writeMbr(VFS::Device* disk, const Plan& plan)
{
    uint8_t mbr[kSectorSize] = {};
    memcpy(mbr + kMbrIPodTextOffset, "Apple iPod", kMbrIPodTextLength);
    // The firmware entry carries the empty type id but a real start and length, so code that skips
    // entries by type alone would miss it.
    putEntry(mbr, 0, kTypeIdEmpty, kFirmwareStart, plan.firmwareSectors);
    putEntry(mbr, 1, kTypeIdFat32, plan.musicStart, plan.musicSectors);
    mbr[kMbrSignatureOffset] = kMbrSignature0;
    mbr[kMbrSignatureOffset + 1] = kMbrSignature1;
    return disk->writeAt(mbr, kSectorSize, 0) == kSectorSize;
}

int makeImage(Podtool::Args& args, PodSession&)
{
    Plan plan;
    if (!takePlan(args, plan))
        return 1;
    if (Podtool::planInstead({"Target: " + plan.file,
                              "Destructive: Writing a test image of generation " + std::to_string(plan.generation) +
                                  " (" + std::to_string(plan.diskSectors / kSectorsPerMiB) + " MiB) to " + plan.file +
                                  " (a file there is replaced)"}))
        return 0;
    int fd = ::open(plan.file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return Podtool::fail(plan.file + ": " + strerror(errno));
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{fd};
    // A fresh file of holes: everything not written below reads as zeros.
    if (ftruncate(fd, off_t(plan.diskSectors * kSectorSize)) != 0)
        return Podtool::fail(plan.file + ": " + strerror(errno));

    MakeImage::SparseImageDevice disk(fd, plan.diskSectors);
    if (!writeMbr(&disk, plan))
        return Podtool::fail(plan.file + ": writing the partition table failed");
    PartitionDevice firmware(&disk, kFirmwareStart, plan.firmwareSectors);
    if (!writeStandInFirmware(&firmware, plan.generation))
        return 1; // it said why

    PartitionDevice music(&disk, plan.musicStart, plan.musicSectors);
    fixedVolumeId = 0x48460000u | (uint32_t(plan.generation) << 8);
    setMkdosfsClock(fixedClock);
    int formatted = mkdosfs(&music);
    setMkdosfsClock(nullptr);
    if (formatted != 0)
        return Podtool::fail(plan.file + ": formatting the music partition failed");
    if (!MakeImage::writeIPodControl(&music, plan.sysInfo))
        return 1;
    if (fsync(fd) != 0)
        return Podtool::fail(plan.file + ": " + strerror(errno));
    closer.fd = -1;
    if (::close(fd) != 0)
        return Podtool::fail(plan.file + ": " + strerror(errno));

    printf("image: %s\n", plan.file.c_str());
    printf("generation: %d\n", plan.generation);
    printf("partition 1: start %u length %u (firmware, layout %d)\n", kFirmwareStart, plan.firmwareSectors, fw_layout_version());
    printf("partition 2: start %u length %u (FAT32 music)\n", plan.musicStart, plan.musicSectors);
    if (fflush(stdout) != 0 || ferror(stdout))
        return Podtool::fail(std::string("writing to standard output failed: ") + strerror(errno ? errno : EIO));
    return 0;
}

} // namespace

PODTOOL_COMMAND("make-image",
                "make-image FILE --generation G --disk-mb M [--firmware-mb F] [--sysinfo SYSINFO]\n"
                "  write a sparse test image of an iPod of generation G: MBR, stand-in firmware\n"
                "  partition (F MiB, default 40), FAT32 music partition with iPod_Control/Device/SysInfo",
                makeImage);
