/*
 * Write-back block cache that finds a sector by comparing the tags of its slots one after another.
 * A read or write first looks for a hit; on a miss it takes a victim slot, writes the old block to
 * the store if it is dirty, and reuses the slot. A zero in access means the slot is unused and a
 * zero in dirty means it is clean, so clock stamps must be nonzero. Written blocks reach the store
 * later, through eviction, flushBefore() or flushEntry(); destruction flushes nothing.
 */
#pragma once
// The block cache as a plain scan over its entries, kept deliberately simple:
// the indexed BlockCache must make exactly the same choices and the same
// rawread/rawwrite calls. The randomized cache test compares the two, the cache
// benchmark times them. Store: storeRead(buf, sector) / storeWrite(buf, sector).
#include <cstdint>
#include <cstring>
#include <vector>

template <typename Store>
class LinearCache {
public:
    using u64 = uint64_t;
    using Clock = u64 (*)();

    // store and interval are kept as references, so both must outlive the cache, and a changed
    // interval counts from the next write.
    LinearCache(int entries, int sectorSize, Store& store, Clock clock, const int& interval)
        : n(entries), size(sectorSize), store(store), clock(clock), interval(interval),
          data(size_t(entries) * size_t(sectorSize)), tag(size_t(entries)), access(size_t(entries)),
          dirty(size_t(entries))
    {
    }

    int readblock(void* buf, u64 s)
    {
        const u64 now = stamp();
        for (int i = 0; i < n; ++i) {
            if (access[i] && tag[i] == s) {
                memcpy(buf, slot(i), size_t(size));
                access[i] = now;
                return 0;
            }
        }
        int v = victim();
        if (dirty[v]) {
            // If this write fails, tag, data and dirty mark stay as they were, so the block is not
            // lost.
            if (int r = store.storeWrite(slot(v), tag[v]); r < 0)
                return r;
            dirty[v] = 0;
        }
        // The block is read into the caller's buffer first: after a failed read the slot still
        // holds its old, now clean block.
        if (int r = store.storeRead(buf, s); r < 0)
            return r;
        tag[v] = s;
        access[v] = now;
        memcpy(slot(v), buf, size_t(size));
        return 0;
    }

    int writeblock(const void* buf, u64 s)
    {
        const u64 now = stamp();
        // One unit of interval is 2^20 clock ticks. A span longer than the clock's value gives
        // cutoff 0, which flushes nothing.
        const u64 span = u64(interval) << 20;
        if (int r = flushBefore(span > now ? 0 : now - span); r < 0)
            return r;
        for (int i = 0; i < n; ++i) {
            if (access[i] && tag[i] == s) {
                access[i] = now;
                // Rewriting identical bytes leaves the dirty stamp alone; a real change renews it
                // and so postpones the flush.
                if (memcmp(slot(i), buf, size_t(size)) != 0) {
                    memcpy(slot(i), buf, size_t(size));
                    dirty[i] = now;
                }
                return 0;
            }
        }
        int v = victim();
        if (dirty[v]) {
            if (int r = store.storeWrite(slot(v), tag[v]); r < 0)
                return r;
            dirty[v] = 0;
        }
        tag[v] = s;
        access[v] = now;
        dirty[v] = now;
        memcpy(slot(v), buf, size_t(size));
        return 0;
    }

    int flushBefore(u64 cutoff)
    {
        // A cutoff with the top bit set flushes each dirty slot whatever its age.
        const bool all = (cutoff >> 63) != 0;
        for (int i = 0; i < n; ++i) {
            if (!dirty[i])
                continue;
            if (!all && dirty[i] >= cutoff)
                continue;
            if (int r = store.storeWrite(slot(i), tag[i]); r < 0)
                return r;
            dirty[i] = 0;
        }
        return 0;
    }

    int flushEntry(int i)
    {
        if (i < 0 || i >= n || !dirty[i])
            return 0;
        if (int r = store.storeWrite(slot(i), tag[i]); r < 0)
            return r;
        dirty[i] = 0;
        return 0;
    }

    int dirtyCount() const
    {
        int c = 0;
        for (int i = 0; i < n; ++i)
            c += dirty[i] != 0;
        return c;
    }
    bool isDirty(int i) const { return dirty[i] != 0; }

private:
    // Takes the first unused slot, else the least recently used; on equal stamps the lowest index
    // wins.
    int victim() const
    {
        int v = 0;
        for (int i = 0; i < n; ++i) {
            if (access[i] == 0)
                return i;
            if (access[i] < access[v])
                v = i;
        }
        return v;
    }
    u64 stamp() const
    {
        u64 t = clock();
        return t ? t : 1;
    }
    uint8_t* slot(int i) { return data.data() + size_t(i) * size_t(size); }

    int n;
    int size;
    Store& store;
    Clock clock;
    const int& interval;
    std::vector<uint8_t> data;
    std::vector<u64> tag;
    std::vector<u64> access;
    std::vector<u64> dirty;
};
