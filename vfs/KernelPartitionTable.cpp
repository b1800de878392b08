/*
 * Tries one reread of the whole partition table and falls back to editing single partitions only
 * when the kernel answers EBUSY. The fallback compares the old and new entry of each number from 1
 * to 4, deletes the old one and adds the new one.
 */
#include "vfs/KernelPartitionTable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

namespace {

constexpr long long kSectorBytes = 512; // BLKPG takes bytes

int blkpg(int fd, int op, const DiskStretch& s)
{
    blkpg_partition part{};
    part.pno = s.partition;
    // Widened before multiplying, so the byte value is computed in 64 bits: sector 2048 becomes
    // 1048576.
    part.start = (long long)s.first * kSectorBytes;
    part.length = (long long)s.count * kSectorBytes;
    blkpg_ioctl_arg arg{};
    arg.op = op;
    arg.datalen = sizeof part;
    arg.data = &part;
    return ::ioctl(fd, BLKPG, &arg) == 0 ? 0 : -errno;
}

const DiskStretch* numbered(const std::vector<DiskStretch>& table, int partition)
{
    auto it = std::find_if(table.begin(), table.end(), [&](const DiskStretch& s) { return s.partition == partition; });
    return it == table.end() ? nullptr : &*it;
}

bool same(const DiskStretch* a, const DiskStretch* b)
{
    return a && b && a->first == b->first && a->count == b->count;
}

} // namespace

int tellKernelAboutTable(int fd, const std::vector<DiskStretch>& before, const std::vector<DiskStretch>& after,
                         std::string* why)
{
    if (::ioctl(fd, BLKRRPART) == 0)
        return 0;
    // Saved at once, because building the message below may change errno.
    const int reread = errno;
    if (reread != EBUSY) {
        if (why)
            *why = std::string("the kernel did not reread the partition table: ") + strerror(reread);
        return -reread;
    }
    // A partition in use keeps the whole table from being reread; the ones
    // that changed can still be replaced one by one.
    for (int n = 1; n <= 4; ++n) {
        const DiskStretch* old = numbered(before, n);
        const DiskStretch* now = numbered(after, n);
        // same() is false when either side is missing, so a number absent from both tables needs
        // its own test.
        if (same(old, now) || (!old && !now))
            continue;
        int r = 0;
        if (old)
            r = blkpg(fd, BLKPG_DEL_PARTITION, *old);
        // ENXIO from the delete means the kernel had no such partition, so the add can go ahead.
        if ((r == 0 || r == -ENXIO) && now)
            r = blkpg(fd, BLKPG_ADD_PARTITION, *now);
        if (r < 0 && r != -ENXIO) {
            if (why)
                *why = "the kernel kept its old view of partition " + std::to_string(n) + ": " + strerror(-r);
            // Stops at the first failure; numbers already replaced keep their new entries.
            return r;
        }
    }
    return 0;
}
