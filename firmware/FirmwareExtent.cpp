/*
 * Finds how far into a firmware partition its images reach: it checks the layout version in the
 * header, then walks the top-level directory and keeps the largest end seen, so a sub-image counts
 * only through its master's own length.
 */
#include "firmware/FirmwareExtent.h"

#include "firmware/FirmwareDefs.h"
#include "vfs/VFS.h"

#include <cctype>
#include <cerrno>

int firmwareImagesEnd(VFS::Device* firmware, uint64_t* end)
{
    using namespace FirmwareLayout;
    *end = 0;
    PartitionHeader header;
    int r = firmware->readAt(&header, int(sizeof header), 0);
    if (r < 0)
        return r;
    if (r != int(sizeof header))
        return -ENOENT;
    const int version = header.layoutVersion.get();
    if (version != 2 && version != 3)
        return -ENOENT;

    DirectoryEntry directory[kMaxEntries];
    r = firmware->readAt(directory, int(sizeof directory), kDirectoryOffset);
    if (r < 0)
        return r;
    if (r != int(sizeof directory))
        return -EIO;
    for (int i = 0; i < kMaxEntries; ++i) {
        const FirmwareHeader entry = FirmwareHeader::decode(directory[i]);
        // The directory ends at the first entry without a four-character id.
        bool named = true;
        for (int c = 0; c < 4; ++c)
            named = named && isalnum(static_cast<unsigned char>(entry.id[c]));
        if (!named)
            break;
        // Top-level entries of a version-3 partition store 512 less than the position.
        const uint64_t start = uint64_t(entry.devOffset) + (version == 3 ? kV3OffsetCorrection : 0);
        // Entries need not be sorted by position, so the maximum is kept. In version 3, devOffset
        // 0x4400 and len 0x1000 end at 0x4400 + 0x200 + 0x1000 = 0x5600.
        if (start + entry.len > *end)
            *end = start + entry.len;
    }
    return 0;
}
