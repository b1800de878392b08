#pragma once
// A freshly formatted ext2 volume in memory, made once per fuzzer process
// and copied for every input.
#include "fs/mkext2/Mke2fs.h"
#include "tests/fuzz/FuzzSupport.h"
#include "vfs/Partition.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace Fuzz {

inline std::unique_ptr<MemoryDisk> blankExt2(uint64_t sectors)
{
    static std::vector<uint8_t> blank;
    if (blank.empty()) {
        MemoryDisk disk(sectors);
        if (mke2fs(new PartitionDevice(&disk, 0, sectors)) != kMke2fsOk) {
            fprintf(stderr, "cannot format the in-memory volume\n");
            abort();
        }
        blank = disk.memory();
    }
    auto disk = std::make_unique<MemoryDisk>(sectors);
    disk->memory() = blank;
    return disk;
}

} // namespace Fuzz
