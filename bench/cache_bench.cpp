// Cached sector operations per second at the default 16384 entries: the indexed
// BlockCache against a plain linear scan over the entries making the same choices.
// Both sit on a memory disk, so the figures are the cache's own cost.
#include "vfs/BlockCache.h"
#include "tests/common/LinearCache.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using u64 = uint64_t;
constexpr int kSector = 512;

struct MemoryDisk {
    explicit MemoryDisk(u64 sectors) : bytes(size_t(sectors) * kSector) {}
    int storeRead(void* buf, u64 s)
    {
        memcpy(buf, bytes.data() + s * kSector, kSector);
        ++reads;
        return 0;
    }
    int storeWrite(const void* buf, u64 s)
    {
        memcpy(bytes.data() + s * kSector, buf, kSector);
        ++writes;
        return 0;
    }
    std::vector<uint8_t> bytes;
    u64 reads = 0, writes = 0;
};

class IndexedCache : public BlockCache {
public:
    IndexedCache(int entries, MemoryDisk& disk) : BlockCache(entries, kSector), disk(disk) {}
    ~IndexedCache() override { flushBefore(~u64(0)); }
    int rawread(void* buf, u64 s) override { return disk.storeRead(buf, s); }
    int rawwrite(const void* buf, u64 s) override { return disk.storeWrite(buf, s); }
    MemoryDisk& disk;
};

struct Op {
    bool write;
    u64 sector;
    uint32_t pattern;
};

// Mostly a hot set a little smaller than the cache, the rest spread over a
// disk four times its size: a working set larger than the cache.
std::vector<Op> makeOps(size_t count, int entries, u64 diskSectors, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<Op> ops(count);
    const u64 hot = u64(entries) * 3 / 4;
    for (Op& op : ops) {
        op.write = rng() % 10 < 3;
        op.sector = rng() % 10 < 8 ? rng() % hot : rng() % diskSectors;
        op.pattern = uint32_t(rng() % 4);
    }
    return ops;
}

template <typename Cache>
double opsPerSecond(Cache& cache, const std::vector<Op>& ops, double minSeconds, size_t& done)
{
    uint8_t buf[kSector];
    uint8_t patterns[4][kSector];
    for (int p = 0; p < 4; ++p)
        memset(patterns[p], 'a' + p, kSector);
    auto start = std::chrono::steady_clock::now();
    done = 0;
    double elapsed = 0;
    do {
        for (size_t k = 0; k < 256 && done < ops.size(); ++k, ++done) {
            const Op& op = ops[done];
            int r = op.write ? cache.writeblock(patterns[op.pattern], op.sector) : cache.readblock(buf, op.sector);
            if (r < 0) {
                fprintf(stderr, "cache_bench: operation failed: %d\n", r);
                exit(1);
            }
        }
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (done < ops.size() && (elapsed < minSeconds || done < 1000));
    return double(done) / elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    const int entries = argc > 1 ? atoi(argv[1]) : 16384;
    if (entries < 1) {
        fprintf(stderr, "usage: cache_bench [ENTRIES]\n");
        return 1;
    }
    const u64 diskSectors = u64(entries) * 4;
    const std::vector<Op> ops = makeOps(4000000, entries, diskSectors, 1);

    // Warm both caches up with the same prefix (filling every entry), untimed.
    const size_t warm = size_t(entries) * 2;
    const std::vector<Op> warmOps(ops.begin(), ops.begin() + long(warm));
    const std::vector<Op> timed(ops.begin() + long(warm), ops.end());
    size_t done = 0;

    MemoryDisk indexedDisk(diskSectors);
    IndexedCache indexed(entries, indexedDisk);
    opsPerSecond(indexed, warmOps, 0, done);
    const double fast = opsPerSecond(indexed, timed, 2.0, done);
    const size_t fastOps = done;

    MemoryDisk linearDisk(diskSectors);
    const int commitInterval = CachePolicy().commitInterval;
    LinearCache<MemoryDisk> linear(entries, kSector, linearDisk, BlockCache::nowTicks, commitInterval);
    opsPerSecond(linear, warmOps, 0, done);
    const double slow = opsPerSecond(linear, timed, 2.0, done);
    const size_t slowOps = done;

    printf("cache entries: %d, disk sectors: %llu, 30%% writes\n", entries, (unsigned long long)diskSectors);
    printf("indexed cache: %.0f ops/s (%zu ops)\n", fast, fastOps);
    printf("linear scan:   %.0f ops/s (%zu ops)\n", slow, slowOps);
    printf("ratio:         %.1fx\n", fast / slow);
    return 0;
}
