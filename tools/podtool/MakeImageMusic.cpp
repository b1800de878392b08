// The iPod_Control tree of a test iPod's music partition, written onto the
// volume that mkdosfs has just made.
#include "tools/podtool/MakeImage.h"

#include "fs/fat32/FatDefs.h"
#include "fs/fat32/FatTreeWriter.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace MakeImage {

// Only the generation varies, so the same number gives the same text. Generation 5 yields serial
// HF00000555 (5 * 0x111 = 0x555), boardHwRev 0x00050000 and boardHwSwInterfaceRev 0x00050005,
// whose low half is the constant 5.
std::string standardSysInfo(int generation)
{
    char text[1024];
    // The arguments must stay in the order of the format's eight conversions. Those printed with
    // %X are cast to unsigned, the type it expects.
    snprintf(text, sizeof text,
             "BoardHwName: iPod HF%02d\n"
             "pszSerialNumber: HF0000%04X\n"
             "ModelNumStr: xHF%02d\n"
             "FirewireGuid: 0x000A27001%07X\n"
             "HddFirmwareRev: HF10\n"
             "RegionCode: 0x0001 (LL)\n"
             "PolicyFlags: 0x00000000\n"
             "buildID: 0x06128000 (6.1.2)\n"
             "visibleBuildID: 0x01218000 (1.2.1)\n"
             "boardHwRev: 0x%08X\n"
             "boardHwSwInterfaceRev: 0x%08X\n"
             "bootLoaderImageRev: 0x00000000\n"
             "diskModeImageRev: 0x00000000\n"
             "diagImageRev: 0x00000000\n"
             "osImageRev: 0x00000000\n"
             "iPodFamily: 0x%08X\n"
             "updaterFamily: 0x%08X\n",
             generation, unsigned(generation) * 0x111u, generation, unsigned(generation),
             unsigned(generation) << 16, (unsigned(generation) << 16) | 0x0005u, unsigned(generation),
             unsigned(generation));
    return text;
}

namespace {

// 2006-03-01 12:00:00 in FAT date and time encoding, the same on every run.
constexpr uint16_t kFixedDate = ((2006 - 1980) << 9) | (3 << 5) | 1;
// The hour sits in bits 11 to 15, so noon is 0x6000, with minutes and seconds left at zero.
constexpr uint16_t kFixedTime = 12 << 11;

} // namespace

bool writeIPodControl(VFS::Device* music, const std::string& sysInfo)
{
    using Fat::shortName;
    using Fat::TreeNode;
    // Nodes are built from the leaf up, because a parent takes its finished children in its last
    // initialiser. A file has its contents in the fourth field, which directories leave empty.
    TreeNode sysInfoFile{"SysInfo", shortName("SYSINFO"), Fat::kAttrArchive, sysInfo, {}};
    TreeNode device{"Device", shortName("DEVICE"), Fat::kAttrDirectory, {}, {sysInfoFile}};
    TreeNode musicDir{"Music", shortName("MUSIC"), Fat::kAttrDirectory, {}, {}};
    TreeNode iTunes{"iTunes", shortName("ITUNES"), Fat::kAttrDirectory, {}, {}};
    // The Apple firmware keeps its folder hidden.
    TreeNode control{"iPod_Control", shortName("IPOD_C~1"), uint8_t(Fat::kAttrDirectory | Fat::kAttrHidden), {},
                     {musicDir, iTunes, device}};
    // Passing control alone is enough, as the other nodes hang below it.
    int r = Fat::writeTreeOnFreshVolume(music, {control}, Fat::TreeStamp{kFixedDate, kFixedTime});
    // Only a negative result counts as failure, and its value is not printed.
    if (r < 0) {
        fprintf(stderr, "podtool: writing /iPod_Control on the music volume failed\n");
        return false;
    }
    return true;
}

} // namespace MakeImage
