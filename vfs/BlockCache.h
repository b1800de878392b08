#pragma once
// Write-back cache of whole sectors in front of a raw device.
// Observable choices (victim, write-back order, dirty times) are those of a plain
// linear scan over the entries; an index makes each of them cheap.
#include <cstdint>
#include <memory>

// How a cache behaves; given by whoever builds it (the device factory from the
// command-line options).
struct CachePolicy {
    bool disabled = false;  // every operation goes straight to rawread/rawwrite
    int commitInterval = 5; // seconds a dirty entry may rest before the next write writes it back
};

class BlockCache {
public:
    using u64 = uint64_t;

    BlockCache(int entries, int sectorSize, CachePolicy policy = CachePolicy());
    virtual ~BlockCache();
    void setPolicy(CachePolicy p) { policy = p; }
    const CachePolicy& cachePolicy() const { return policy; }

    virtual int readblock(void* buf, u64 sector);
    virtual int writeblock(const void* buf, u64 sector);
    virtual int rawread(void* buf, u64 sector) = 0;
    virtual int rawwrite(const void* buf, u64 sector) = 0;
    // count sectors from first, one after the other in buf. written tells how
    // many reached the device before a failure. By default one rawwrite (or
    // rawread) after the other; a device that moves a run at once overrides them.
    virtual int rawwrites(const void* buf, u64 first, int count, int& written);
    virtual int rawreads(void* buf, u64 first, int count);

    // Large sequential transfers: the run goes straight to the device in one
    // piece instead of through the entries. Reads see what the cache holds
    // newer than the device; a write updates the entries holding its sectors,
    // which are clean once the device has taken them. 0 or the error; written
    // as for rawwrites.
    int readThrough(void* buf, u64 first, int count);
    int writeThrough(const void* buf, u64 first, int count, int& written);

    // Writes back every dirty entry older than cutoff (all of them for ~0);
    // stops at the first failure and returns it.
    int flushBefore(u64 cutoff);
    // Writes back every dirty entry that can be written, past failing ones;
    // 0 or the first error. Failed entries stay dirty.
    int writeBackAll();
    int entryCount() const;
    int dirtyCount() const;
    bool isDirty(int i) const;
    int flushEntry(int i);

    // Clock in ticks: seconds << 20 plus microseconds. Replaceable for tests.
    using Clock = u64 (*)();
    static u64 nowTicks();
    static void setClock(Clock clock); // null restores the system clock

private:
    struct Index;
    int takeVictim();
    // Writes back entries due[from..to) (ascending entry numbers), each run of
    // neighbouring entries holding neighbouring sectors in one transfer.
    // Stops at the first failure with *failed set to its position.
    int writeBackRuns(const int* due, int from, int to, int* failed);
    void markClean(int i);
    int entries;
    int sectorSize;
    int sectorBits;
    std::unique_ptr<uint8_t[]> data;
    std::unique_ptr<u64[]> tags;
    std::unique_ptr<u64[]> accessTimes;
    std::unique_ptr<u64[]> dirtyTimes;
    std::unique_ptr<Index> index;
    CachePolicy policy;
};
