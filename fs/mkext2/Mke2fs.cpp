/*
 * Formats a device as ext2 by driving libext2fs, reporting progress on stderr as it goes. The
 * entry point turns the device's size into a parameter superblock, parks the device under a
 * channel name where the library's open finds it, and from then on works through the resulting
 * ext2_filsys. Old data is zeroed first, then the inode tables, then the directories and reserved
 * inodes are made, and a final flush writes the superblocks and bitmaps. That order matters, since
 * the zeroing steps would wipe what the later ones write. The device belongs to this code from the
 * call on, whether formatting succeeds or fails.
 */
#include "fs/mkext2/Mke2fs.h"

#include "fs/mkext2/VfsIoManager.h"

#include <et/com_err.h>
#include <ext2fs/ext2_err.h>
#include <ext2fs/ext2fs.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kProgramName = "mke2fs";
constexpr const char* kVersion = "1.35-grisel";
constexpr const char* kVersionDate = "02-Mar-2006";

// Settings this system always uses (it passes no options).
constexpr const char* kFsType = "default";
constexpr int kReservedPercent = 5;
// Serves twice: as the block size of rows marked -1, and as the unit the device size is rounded
// down to.
constexpr int kPageSize = 4096;
// Periodic checks as the formatter has always set them; newer libraries
// default to none, so they go into the parameter superblock explicitly.
constexpr int kMaxMountCount = 20;
// 180 days in seconds, the unit s_checkinterval is kept in.
constexpr unsigned kCheckInterval = 180 * 24 * 3600;
constexpr unsigned kLostFoundMaxBytes = 16 * 1024;
// Blocks per write in zeroBlocks(), and so also the size of its zero buffer.
constexpr int kZeroStride = 8;
constexpr int kEndReserveBytes = 65536;

// A BSD disk label in sector 0 must survive (either byte order at byte 64).
constexpr int kBsdLabelOffset = 64;
// The two values are byte swaps of each other. The magic is compared as a host integer, so a label
// of either byte order matches on any host.
constexpr uint32_t kBsdDiskMagic = 0x82564557;
constexpr uint32_t kBsdMagicDisk = 0x57455682;

struct FsTypeRow {
    const char* type;
    unsigned sizeMiB; // the row applies up to this size; 0 = any size
    int blockSize;    // -1 = the page size
    int inodeRatio;
};

// Later applying rows override earlier ones.
constexpr FsTypeRow kFsTypes[] = {
    {"default", 0, 4096, 8192},   {"default", 512, 1024, 4096},  {"default", 3, 1024, 8192},
    {"journal", 0, 4096, 8192},   {"news", 0, 4096, 4096},       {"largefile", 0, -1, 1048576},
    {"largefile4", 0, -1, 4194304},
};

struct Geometry {
    int blockSize = 1024;
    int inodeRatio = 8192;
};

// Walks the whole table and lets the last fitting row win, so the order of the rows matters. For
// 100 MiB the rows for any size and for 512 fit and the one for 3 does not, giving 1024-byte
// blocks and one inode per 4096 bytes. At 2 MiB all three fit and the last gives 1024 and 8192.
Geometry chooseGeometry(unsigned long long sizeKiB)
{
    Geometry g;
    unsigned long long megs = sizeKiB / 1024;
    for (const FsTypeRow& row : kFsTypes) {
        if (strcmp(row.type, kFsType) != 0)
            continue;
        // megs is rounded down, so a device a little over 512 MiB still counts as 512 and keeps
        // the small blocks.
        if (row.sizeMiB != 0 && row.sizeMiB < megs)
            continue;
        g.blockSize = row.blockSize == -1 ? kPageSize : row.blockSize;
        g.inodeRatio = row.inodeRatio;
    }
    return g;
}

// Rounds down; 0 and 1 both give 0. The superblock stores block sizes as the power of two over
// 1024, so 4096 becomes log2Of(4) = 2.
int log2Of(unsigned v)
{
    int l = 0;
    while (v > 1) {
        v >>= 1;
        ++l;
    }
    return l;
}

// A failed read and one past the end look the same here: anything but one byte counts as outside
// the device.
bool validOffset(VFS::Device* dev, VFS::s64 offset)
{
    char c;
    return dev->readAt(&c, 1, offset) == 1;
}

// For devices that cannot seek to their end: the last offset that reads, plus one.
unsigned long long probeDeviceBytes(VFS::Device* dev)
{
    if (!validOffset(dev, 0))
        return 0;
    VFS::s64 low = 0;
    VFS::s64 high = 1;
    // Doubles until a read fails. Afterwards low is an offset that reads, and high one that does
    // not, or the 2^62 limit.
    while (high < (VFS::s64(1) << 62) && validOffset(dev, high)) {
        low = high;
        high *= 2;
    }
    // Halves the gap while keeping that rule. With 3000 bytes the doubling stops at low 2048 and
    // high 4096, the halving ends at 2999 and 3000, and the result is 3000.
    while (low < high - 1) {
        VFS::s64 mid = low + (high - low) / 2;
        if (validOffset(dev, mid))
            low = mid;
        else
            high = mid;
    }
    validOffset(dev, 0);
    return static_cast<unsigned long long>(low) + 1;
}

// An end of zero or a negative error from lseek leads to probing by reads. A trailing part of a
// KiB is dropped.
unsigned long long deviceSizeKiB(VFS::Device* dev)
{
    VFS::s64 end = dev->lseek(0, 2);
    unsigned long long bytes = end > 0 ? static_cast<unsigned long long>(end) : probeDeviceBytes(dev);
    return bytes / 1024;
}

// Zeroes count sectors from the given one. Trouble is reported as a warning and formatting goes
// on. When the range starts at sector 0 and a BSD label is found there, the whole range is left
// alone, not just the label's sector.
void zapSectors(ext2_filsys fs, int sector, int count)
{
    std::unique_ptr<char[]> buf(new char[size_t(VFS::kSectorSize) * size_t(count)]);
    if (sector == 0) {
        // A negative count means bytes to the io channel, so this reads one sector whatever the
        // channel's block size is.
        errcode_t retval = io_channel_read_blk64(fs->io, 0, -VFS::kSectorSize, buf.get());
        if (retval) {
            fprintf(stderr, "Warning: could not read block 0: %s\n", error_message(retval));
        } else {
            uint32_t magic;
            memcpy(&magic, buf.get() + kBsdLabelOffset, sizeof(magic));
            if (magic == kBsdDiskMagic || magic == kBsdMagicDisk)
                return;
        }
    }
    memset(buf.get(), 0, size_t(VFS::kSectorSize) * size_t(count));
    // The channel multiplies block numbers by its block size, so it must be set to the sector size
    // for sector to be the right position. It is put back below because all other writes count in
    // filesystem blocks.
    io_channel_set_blksize(fs->io, VFS::kSectorSize);
    errcode_t retval = io_channel_write_blk64(fs->io, sector, -VFS::kSectorSize * count, buf.get());
    io_channel_set_blksize(fs->io, fs->blocksize);
    if (retval)
        fprintf(stderr, "Warning: could not erase sector %d: %s\n", sector, error_message(retval));
}

// Zeroes num blocks from blk, kZeroStride at a time; reports the failing stride.
errcode_t zeroBlocks(ext2_filsys fs, blk64_t blk, blk64_t num, blk64_t* failedBlock, int* failedCount)
{
    std::unique_ptr<char[]> zeros(new char[size_t(fs->blocksize) * kZeroStride]());
    for (blk64_t done = 0; done < num; done += kZeroStride, blk += kZeroStride) {
        // The last stride may be short: 20 blocks go out as 8, 8 and 4. failedBlock and
        // failedCount are set only when a write fails.
        int count = static_cast<int>(std::min<blk64_t>(num - done, kZeroStride));
        errcode_t retval = io_channel_write_blk64(fs->io, blk, count, zeros.get());
        if (retval) {
            *failedBlock = blk;
            *failedCount = count;
            return retval;
        }
    }
    return 0;
}

int digitCount(unsigned long long v)
{
    int n = 0;
    for (; v; v /= 10)
        ++n;
    return n;
}

void showStats(ext2_filsys fs, blk64_t requestedBlocks)
{
    struct ext2_super_block* s = fs->super;
    blk64_t blocks = ext2fs_blocks_count(s);
    // The library may drop a last group too small to hold its own metadata, which leaves fewer
    // blocks than were asked for.
    if (blocks != requestedBlocks)
        fprintf(stderr, "warning: %d blocks unused.\n\n", static_cast<int>(requestedBlocks - blocks));
    // One byte longer than the field, as a label that fills it has no terminating zero.
    char label[sizeof(s->s_volume_name) + 1] = {};
    memcpy(label, s->s_volume_name, sizeof(s->s_volume_name));
    fprintf(stderr, "Filesystem label=%s\n", label);
    fprintf(stderr, "OS type: Linux\n");
    fprintf(stderr, "Block size=%u (log=%u)\n", fs->blocksize, s->s_log_block_size);
    fprintf(stderr, "Fragment size=%u (log=%u)\n", EXT2_CLUSTER_SIZE(s), s->s_log_cluster_size);
    fprintf(stderr, "%u inodes, %u blocks\n", s->s_inodes_count, static_cast<unsigned>(blocks));
    blk64_t reserved = ext2fs_r_blocks_count(s);
    fprintf(stderr, "%u blocks (%2.2f%%) reserved for the super user\n", static_cast<unsigned>(reserved),
           100.0 * double(reserved) / double(blocks));
    fprintf(stderr, "First data block=%u\n", s->s_first_data_block);
    if (fs->group_desc_count > 1)
        fprintf(stderr, "%u block groups\n", fs->group_desc_count);
    else
        fprintf(stderr, "%u block group\n", fs->group_desc_count);
    fprintf(stderr, "%u blocks per group, %u fragments per group\n", s->s_blocks_per_group, s->s_clusters_per_group);
    fprintf(stderr, "%u inodes per group\n", s->s_inodes_per_group);
    if (fs->group_desc_count == 1) {
        fprintf(stderr, "\n");
        return;
    }
    // Built whole and written at once: other threads write lines to the same stream.
    std::string backups = "Superblock backups stored on blocks: ";
    unsigned long long groupBlock = s->s_first_data_block;
    int columnsLeft = 0;
    for (dgrp_t i = 1; i < fs->group_desc_count; ++i) {
        // Advances for every group, also those skipped below, so it stays the first block of group
        // i. With first data block 1 and 8192 blocks per group, group 3 starts at 24577.
        groupBlock += s->s_blocks_per_group;
        if (!ext2fs_bg_has_super(fs, i))
            continue;
        // Under sparse_super group 1 holds a backup, so it is the first number listed and the one
        // that needs no comma before it.
        if (i != 1)
            backups += ", ";
        // Digits plus the comma and blank. Starting with no columns left makes the first number
        // open a fresh indented line.
        int need = digitCount(groupBlock) + 2;
        if (need > columnsLeft) {
            backups += "\n\t";
            columnsLeft = 72;
        }
        columnsLeft -= need;
        backups += std::to_string(groupBlock);
    }
    backups += "\n\n";
    fprintf(stderr, "%s", backups.c_str());
}

// "Writing inode tables: " with a done/total counter rewritten in place on a
// terminal. Elsewhere the line is written whole when it is done, so that the
// lines other threads write to the same stream never land inside it.
class Progress {
public:
    Progress(const char* label, unsigned max) : label(label), max(max)
    {
        live = isatty(STDERR_FILENO) != 0;
        // On a terminal the variable suppresses just the counter; the label and "done" still
        // appear.
        skip = !live || getenv("MKE2FS_SKIP_PROGRESS") != nullptr;
        width = digitCount(max);
        if (live) {
            fputs(label, stderr);
            fflush(stderr);
        }
    }
    void update(unsigned value) const
    {
        if (skip)
            return;
        // Both numbers take width columns, so 2 * width + 1 backspaces return to the start of the
        // counter: with max 12, " 3/12" is five characters.
        fprintf(stderr, "%*u/%*u", width, value, width, max);
        for (int i = 0; i < 2 * width + 1; ++i)
            fputc('\b', stderr);
    }
    void close() const
    {
        // The blanks overwrite what the last counter left on the line.
        if (live)
            fputs("done                            \n", stderr);
        else
            fprintf(stderr, "%sdone\n", label);
    }

private:
    // The pointer is kept, not the text, so the string must outlive this object.
    const char* label;
    unsigned max;
    int width;
    bool live;
    bool skip;
};

bool writeInodeTables(ext2_filsys fs)
{
    Progress progress("Writing inode tables: ", fs->group_desc_count);
    for (dgrp_t i = 0; i < fs->group_desc_count; ++i) {
        progress.update(i);
        blk64_t blk = ext2fs_inode_table_loc(fs, i);
        int num = static_cast<int>(fs->inode_blocks_per_group);
        // blk and num go in by value and are also the outputs, so after a failure they describe
        // the failing stride for the message.
        errcode_t retval = zeroBlocks(fs, blk, num, &blk, &num);
        if (retval) {
            fprintf(stderr, "\nCould not write %d blocks in inode table starting at %d: %s\n", num,
                    static_cast<int>(blk), error_message(retval));
            return false;
        }
    }
    progress.close();
    return true;
}

void clearDeviceEnd(ext2_filsys fs)
{
    blk64_t rsv = kEndReserveBytes / fs->blocksize;
    blk64_t blocks = ext2fs_blocks_count(fs->super);
    // The mask needs rsv to be a power of two, which it is: 16 for 4096-byte blocks, 64 for 1024.
    // With 1003 blocks of 4096, start rounds down to 992 and then steps back to 976, so blocks 976
    // to 1002 are zeroed.
    blk64_t start = blocks & ~(rsv - 1);
    if (start > rsv)
        start -= rsv;
    // Reached when the filesystem has fewer than rsv blocks; zeroing from 0 would cover all of it.
    if (start == 0)
        return;
    blk64_t failed = 0;
    int failedCount = 0;
    errcode_t retval = zeroBlocks(fs, start, blocks - start, &failed, &failedCount);
    if (retval)
        com_err(kProgramName, retval, "while zeroing block %u at end of filesystem", static_cast<unsigned>(failed));
}

bool createRootDir(ext2_filsys fs)
{
    // Root is its own parent, so its ".." leads back to itself, and without a name no entry is
    // linked anywhere.
    errcode_t retval = ext2fs_mkdir(fs, EXT2_ROOT_INO, EXT2_ROOT_INO, nullptr);
    if (retval) {
        com_err("ext2fs_mkdir", retval, "while creating root dir");
        return false;
    }
    return true;
}

bool createLostAndFound(ext2_filsys fs)
{
    const char* name = "lost+found";
    // Makes the new directory accessible to its owner alone (mode 0700).
    fs->umask = 077;
    errcode_t retval = ext2fs_mkdir(fs, EXT2_ROOT_INO, 0, name);
    if (retval) {
        com_err("ext2fs_mkdir", retval, "while creating /lost+found");
        return false;
    }
    ext2_ino_t ino = 0;
    retval = ext2fs_lookup(fs, EXT2_ROOT_INO, name, static_cast<int>(strlen(name)), nullptr, &ino);
    if (retval) {
        com_err("ext2_lookup", retval, "while looking up /lost+found");
        return false;
    }
    // e2fsck wants room in lost+found without having to allocate while repairing.
    unsigned size = 0;
    // size counts the blocks the directory already has, starting with the one mkdir gave it.
    // Blocks of 4096 stop at four, which is 16 KiB; blocks of 1024 run to the loop's end with
    // twelve, 12 KiB. Both stay within the direct blocks, so no indirect block is needed.
    for (int i = 1; i < EXT2_NDIR_BLOCKS; ++i) {
        if ((size += fs->blocksize) >= kLostFoundMaxBytes)
            break;
        retval = ext2fs_expand_dir(fs, ino);
        if (retval) {
            com_err("ext2fs_expand_dir", retval, "while expanding /lost+found");
            return false;
        }
    }
    return true;
}

// Marks an inode in use and takes it off the free counts, unless the library did already.
void reserveInode(ext2_filsys fs, ext2_ino_t ino)
{
    // A marked inode has been counted already; going on would take it off the free counts twice.
    if (ext2fs_test_inode_bitmap2(fs->inode_map, ino))
        return;
    ext2fs_mark_inode_bitmap2(fs->inode_map, ino);
    dgrp_t group = ext2fs_group_of_ino(fs, ino);
    ext2fs_bg_free_inodes_count_set(fs, group, ext2fs_bg_free_inodes_count(fs, group) - 1);
    // The descriptor has just changed, so its checksum, where the filesystem uses them, must be
    // made again.
    ext2fs_group_desc_csum_set(fs, group);
    fs->super->s_free_inodes_count--;
}

// Covers the inodes between root and the first ordinary one. Root was marked when its directory
// was made, and the bad block inode below it is handled by createBadBlockInode().
void reserveInodes(ext2_filsys fs)
{
    for (ext2_ino_t ino = EXT2_ROOT_INO + 1; ino < EXT2_FIRST_INODE(fs->super); ++ino)
        reserveInode(fs, ino);
    // Without this the flush would not write the changed inode bitmap.
    ext2fs_mark_ib_dirty(fs);
}

bool createBadBlockInode(ext2_filsys fs)
{
    reserveInode(fs, EXT2_BAD_INO);
    ext2fs_mark_ib_dirty(fs);
    // A null list stands for no bad blocks; the inode is still written.
    errcode_t retval = ext2fs_update_bb_inode(fs, nullptr);
    if (retval) {
        com_err("ext2fs_update_bb_inode", retval, "while setting bad block inode");
        return false;
    }
    return true;
}

void setIdentity(ext2_filsys fs)
{
    uuid_generate_time(fs->super->s_uuid);
    fs->super->s_def_hash_version = EXT2_HASH_TEA;
    uuid_generate_time(reinterpret_cast<unsigned char*>(fs->super->s_hash_seed));
    unsigned sum = 0;
    for (unsigned char b : fs->super->s_uuid)
        sum += b;
    // Adds 0 to 19 to the base of 20, so filesystems made alike come due for a check after
    // different numbers of mounts. A byte sum of 2047 adds 7 and gives 27.
    fs->super->s_max_mnt_count += sum % kMaxMountCount;
}

bool fillParameters(struct ext2_super_block& param, VFS::Device* device)
{
    // Fields left at zero are filled with the library's own defaults.
    memset(&param, 0, sizeof(param));
    param.s_rev_level = EXT2_DYNAMIC_REV;
    param.s_feature_incompat = EXT2_FEATURE_INCOMPAT_FILETYPE;
    param.s_feature_ro_compat = EXT2_FEATURE_RO_COMPAT_SPARSE_SUPER;
    param.s_max_mnt_count = kMaxMountCount;
    param.s_checkinterval = kCheckInterval;

    unsigned long long sizeKiB = deviceSizeKiB(device);
    if (sizeKiB == 0) {
        com_err(kProgramName, 0,
                "Device size reported to be zero.  Invalid partition specified, or\n"
                "\tpartition table wasn't reread after running fdisk, due to\n"
                "\ta modified partition being busy and in use.  You may need to reboot\n"
                "\tto re-read your partition table.\n");
        return false;
    }
    // Rounds down to whole 4 KiB pages, so 1003 KiB becomes 1000.
    sizeKiB &= ~static_cast<unsigned long long>(kPageSize / 1024 - 1);

    Geometry g = chooseGeometry(sizeKiB);
    unsigned long long blocks = sizeKiB / unsigned(g.blockSize / 1024);
    param.s_log_block_size = log2Of(unsigned(g.blockSize / 1024));
    param.s_log_cluster_size = param.s_log_block_size;
    ext2fs_blocks_count_set(&param, blocks);
    // 100 MiB makes 102400 blocks of 1024, hence 102400 * 1024 / 4096 = 25600 inodes, and 5120
    // reserved blocks below.
    param.s_inodes_count = static_cast<__u32>(blocks * unsigned(g.blockSize) / unsigned(g.inodeRatio));
    ext2fs_r_blocks_count_set(&param, kReservedPercent * blocks / 100);
    return true;
}

// Takes the filesystem down after a fatal problem; the channel deletes the device.
int abandon(ext2_filsys fs)
{
    // Frees without flushing, so superblocks and bitmaps still held in memory are not written.
    ext2fs_free(fs);
    return kMke2fsFatal;
}

} // namespace

// Takes over the device on every path. kMke2fsFatal means formatting was given up, kMke2fsTrouble
// that the final flush or close failed; failed erasures in zapSectors() and clearDeviceEnd() are
// only reported.
int mke2fs(VFS::Device* device)
{
    static std::once_flag errorTable;
    // The table list is process-wide, so it is added to once however often this runs.
    std::call_once(errorTable, [] { add_error_table(&et_ext2_error_table); });

    // Anything the process buffered so far goes out first, in order.
    fflush(stdout);
    fflush(stderr);
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    fprintf(stderr, "mke2fs %s (%s)\n", kVersion, kVersionDate);

    if (!device) {
        com_err(kProgramName, EXT2_ET_BAD_DEVICE_NAME, "while setting up superblock");
        return kMke2fsFatal;
    }
    struct ext2_super_block param;
    // The device is not parked yet, so no channel will delete it and it must be deleted here.
    if (!fillParameters(param, device)) {
        delete device;
        return kMke2fsFatal;
    }

    // The library opens its channel by name and cannot be passed an object, so the device waits in
    // the registry under that name.
    registerIoDevice(kVfsChannelName, device);
    ext2_filsys fs = nullptr;
    errcode_t retval = ext2fs_initialize(kVfsChannelName, EXT2_FLAG_64BITS, &param, vfsIoManager(), &fs);
    // Still parked when the library gave up before opening the channel.
    delete takeIoDevice(kVfsChannelName);
    // The library gives no filesystem back on failure, so there is nothing for abandon() to free.
    if (retval) {
        com_err(kVfsChannelName, retval, "while setting up superblock");
        return kMke2fsFatal;
    }

    // Bytes 1024 to 4095, where the primary superblock lies. Should the run stop before the flush,
    // no superblock of an earlier filesystem is left there.
    zapSectors(fs, 2, 6);
    setIdentity(fs);
    showStats(fs, ext2fs_blocks_count(&param));

    // Chooses where each group's bitmaps and inode table go; writeInodeTables() relies on these
    // positions.
    retval = ext2fs_allocate_tables(fs);
    if (retval) {
        com_err(kProgramName, retval, "while trying to allocate filesystem tables");
        return abandon(fs);
    }
    // The first 1024 bytes wait until the tables are placed, so a failure above leaves the boot
    // area as it was.
    zapSectors(fs, 0, 2);
    clearDeviceEnd(fs);
    // The inode tables must be zeroed before the directories are made, as mkdir writes inodes into
    // them.
    if (!writeInodeTables(fs) || !createRootDir(fs) || !createLostAndFound(fs))
        return abandon(fs);
    reserveInodes(fs);
    if (!createBadBlockInode(fs))
        return abandon(fs);

    const bool live = isatty(STDERR_FILENO) != 0;
    static const char kWritingSuperblocks[] = "Writing superblocks and filesystem accounting information: ";
    if (live)
        fputs(kWritingSuperblocks, stderr);
    // A failure here does not end the run: the filesystem still has to be closed, and retval keeps
    // the failure for the result.
    retval = ext2fs_flush(fs);
    if (retval)
        fprintf(stderr, "%s\nWarning, had trouble writing out superblocks.done\n", live ? "" : kWritingSuperblocks);
    else
        fprintf(stderr, "%sdone\n", live ? "" : kWritingSuperblocks);
    fprintf(stderr, "This filesystem will be automatically checked every %d mounts or\n"
           "%g days, whichever comes first.  Use tune2fs -c or -i to override.\n",
           fs->super->s_max_mnt_count, double(fs->super->s_checkinterval) / (3600 * 24));
    errcode_t closed = ext2fs_close2(fs, 0);
    if (closed)
        ext2fs_free(fs); // a failed close leaves the channel open; it still owns the device
    return (retval || closed) ? kMke2fsTrouble : kMke2fsOk;
}
