// podtool detect: what the installer's detection makes of the iPod (or -i image).
#include "tools/podtool/Podtool.h"

#include "vfs/Endian.h"
#include "pod/IPodDetect.h"
#include "pod/PodDevices.h"
#include "vfs/Partition.h"
#include "state/PodSession.h"

#include <cstdio>
#include <memory>

namespace {

int detect(Podtool::Args& args, PodSession& session)
{
    if (!args.empty())
        return Podtool::fail("detect takes no arguments");
    DetectResult r = detectIPod(podDevices(), session);
    // Messages from the detection come out ahead of the report when both streams share one
    // terminal or file.
    fflush(stderr);
    printf("status: %s\n", podStatusName(r.status));
    printf("generation: %d\n", r.generation);
    printf("model: %s\n", generationName(r.generation) ? generationName(r.generation) : "unknown");
    printf("disk: %d\n", r.disk);
    printf("size-gb: %d\n", r.disk >= 0 ? sizeInGB(diskSize(podDevices(), r.disk)) : 0);

    std::unique_ptr<DOSPartitionTable> table;
    uint8_t mbr[kSectorSize] = {};
    // The table is read only after the whole first sector has arrived in mbr, so checkIPod below
    // never gets a partly filled buffer.
    if (r.disk >= 0 && session.iPodDevice && session.iPodDevice->readAt(mbr, kSectorSize, 0) == kSectorSize)
        table.reset(readPartitionTable(session.iPodDevice));
    if (table && table->valid()) {
        const uint8_t* entries = table->entryBytes();
        for (int i = 0; i < kMbrEntryCount; ++i) {
            const uint8_t* e = entries + i * kMbrEntrySize;
            // Entries are raw bytes with little-endian numbers, hence le32; i + 1 gives the usual
            // numbering from 1.
            printf("partition %d: type 0x%02X start %u length %u active %d\n", i + 1, e[kEntryTypeId],
                   VFS::le32(e + kEntryFirstSector), VFS::le32(e + kEntrySectorCount),
                   e[kEntryBootIndicator] == kEntryActive ? 1 : 0);
        }
    }
    printf("layout: %d\n", table && table->valid() ? table->checkIPod(mbr) : 0);
    printf("usable: %d\n", r.usable ? 1 : 0);
    if (!r.reason.empty())
        printf("reason: %s\n", r.reason.c_str());
    return r.usable ? 0 : 2;
}

} // namespace

PODTOOL_COMMAND("detect",
                "detect  run the iPod detection and report status, generation, model, disk, size-gb,\n"
                "  the partition entries, layout, usable and the reason when there is one; exit 0 when usable, 2 when not",
                detect);
