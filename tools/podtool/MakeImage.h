#pragma once
// Pieces of `podtool make-image`: a test iPod disk image that detection accepts.
#include "vfs/VFS.h"

#include <string>

namespace MakeImage {

// A freshly truncated (all-zero) image file in 512-byte sectors. Writing zeros
// where the file still reads as zeros is skipped, so the image stays sparse.
class SparseImageDevice : public VFS::BlockDevice {
public:
    SparseImageDevice(int fd, VFS::u64 sectors);
    int readblock(void* buf, VFS::u64 block) override;
    int writeblock(const void* buf, VFS::u64 block) override;

private:
    int fd;
};


// The SysInfo text of a generation: boardHwSwInterfaceRev carries generation << 16.
std::string standardSysInfo(int generation);

// Builds /iPod_Control/{Music,iTunes,Device/SysInfo} (long and short names) on a
// volume freshly made by mkdosfs. False after printing why on stderr.
bool writeIPodControl(VFS::Device* music, const std::string& sysInfo);

} // namespace MakeImage

// Writes a firmware partition holding plain stand-in images "osos", "rsrc",
// "aupd" and "hibe" in the layout version of the generation. False, after one
// line on stderr, on a write error or when the partition is too small.
bool writeStandInFirmware(VFS::Device* firmware, int generation);
