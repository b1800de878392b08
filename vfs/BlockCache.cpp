#include "vfs/BlockCache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sys/time.h>
#include <time.h>
#include <vector>

using u64 = BlockCache::u64;

namespace {

std::atomic<BlockCache::Clock> testClock{nullptr};

// The coarse clock is read without a hardware access; its few milliseconds
// of resolution are nothing against a commit interval of whole seconds.
u64 coarseTicks()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return (u64(ts.tv_sec) << 20) + u64(ts.tv_nsec / 1000);
}

// 0 stands for "empty" and "clean", so no entry is ever stamped with it.
u64 stamp()
{
    BlockCache::Clock clock = testClock.load();
    u64 t = clock ? clock() : coarseTicks();
    return t ? t : 1;
}

// Longest run written back in one transfer.
constexpr int kMaxRun = 2048;

// Dirty entries changed before this time are due for write-back.
u64 commitCutoff(u64 now, int commitInterval)
{
    int64_t span = int64_t(commitInterval) * (int64_t(1) << 20);
    if (span < 0)
        return now + u64(-span);
    // An interval longer than the clock's whole range means "never due".
    return u64(span) > now ? 0 : now - u64(span);
}

u64 mixHash(u64 x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// Min-heap of entry numbers ordered by (key, entry number), with each entry's
// heap position kept so that a changed key is re-sorted in O(log n).
// The access-time heap is lazy: a key may lag behind the entry's real time as
// long as it is never larger, so a hit costs nothing here and the stale key is
// brought up to date only when it reaches the top.
class EntryHeap {
public:
    void init(int n)
    {
        pos.assign(size_t(n), -1);
        heap.clear();
        heap.reserve(size_t(n));
    }
    bool empty() const { return heap.empty(); }
    int size() const { return int(heap.size()); }
    u64 topKey() const { return heap[0].key; }

    void insert(int i, u64 key)
    {
        pos[size_t(i)] = int(heap.size());
        heap.push_back(Node{key, i});
        up(int(heap.size()) - 1);
    }
    void remove(int i)
    {
        int p = pos[size_t(i)];
        Node last = heap.back();
        heap.pop_back();
        pos[size_t(i)] = -1;
        if (p < int(heap.size())) {
            place(p, last);
            fix(p);
        }
    }
    void set(int i, u64 key)
    {
        int p = pos[size_t(i)];
        heap[size_t(p)].key = key;
        fix(p);
    }
    // The entry's real time became key: only a smaller key must be stored now.
    void touch(int i, u64 key)
    {
        if (key < heap[size_t(pos[size_t(i)])].key)
            set(i, key);
    }
    // The true minimum of a lazy heap over the real times in actual.
    int freshTop(const u64* actual)
    {
        while (heap[0].key != actual[heap[0].entry]) {
            heap[0].key = actual[heap[0].entry];
            down(0);
        }
        return heap[0].entry;
    }

    void allEntries(std::vector<int>& out) const
    {
        for (const Node& n : heap)
            out.push_back(n.entry);
    }
    // Every member whose key is below cutoff, in no particular order.
    void collectBelow(u64 cutoff, std::vector<int>& out) const
    {
        std::vector<int> stack;
        if (!heap.empty())
            stack.push_back(0);
        while (!stack.empty()) {
            int p = stack.back();
            stack.pop_back();
            if (heap[size_t(p)].key >= cutoff)
                continue; // the whole subtree is at or after cutoff
            out.push_back(heap[size_t(p)].entry);
            for (int c = 2 * p + 1; c <= 2 * p + 2; ++c)
                if (c < int(heap.size()))
                    stack.push_back(c);
        }
    }

private:
    struct Node {
        u64 key;
        int entry;
    };
    static bool less(const Node& a, const Node& b)
    {
        return a.key < b.key || (a.key == b.key && a.entry < b.entry);
    }
    void place(int p, const Node& n)
    {
        heap[size_t(p)] = n;
        pos[size_t(n.entry)] = p;
    }
    bool up(int p)
    {
        Node n = heap[size_t(p)];
        int start = p;
        while (p > 0) {
            int parent = (p - 1) / 2;
            if (!less(n, heap[size_t(parent)]))
                break;
            place(p, heap[size_t(parent)]);
            p = parent;
        }
        place(p, n);
        return p != start;
    }
    void down(int p)
    {
        Node n = heap[size_t(p)];
        int count = int(heap.size());
        for (;;) {
            int c = 2 * p + 1;
            if (c >= count)
                break;
            if (c + 1 < count && less(heap[size_t(c + 1)], heap[size_t(c)]))
                ++c;
            if (!less(heap[size_t(c)], n))
                break;
            place(p, heap[size_t(c)]);
            p = c;
        }
        place(p, n);
    }
    void fix(int p)
    {
        if (!up(p))
            down(p);
    }

    std::vector<Node> heap;
    std::vector<int> pos;
};

// Sector number -> entry, open addressing with linear probing. Sized at twice
// the entry count up front, so it never grows.
class SectorTable {
public:
    void init(int entries, const u64* tagArray)
    {
        tags = tagArray;
        size_t capacity = 2;
        while (capacity < size_t(entries) * 2)
            capacity <<= 1;
        slots.assign(capacity, -1);
        mask = capacity - 1;
    }
    int find(u64 sector) const
    {
        for (size_t h = home(sector);; h = (h + 1) & mask) {
            int i = slots[h];
            if (i < 0 || tags[i] == sector)
                return i;
        }
    }
    // Entry i must not be present; its tag is the key.
    void insert(int i)
    {
        size_t h = home(tags[i]);
        while (slots[h] >= 0)
            h = (h + 1) & mask;
        slots[h] = i;
    }
    // Entry i must be present under its current tag.
    void erase(int i)
    {
        size_t h = home(tags[i]);
        while (slots[h] != i)
            h = (h + 1) & mask;
        // Backward-shift deletion keeps every probe chain unbroken.
        size_t j = h;
        for (;;) {
            j = (j + 1) & mask;
            int moved = slots[j];
            if (moved < 0)
                break;
            size_t k = home(tags[moved]);
            bool stays = h <= j ? (h < k && k <= j) : (h < k || k <= j);
            if (stays)
                continue;
            slots[h] = moved;
            h = j;
        }
        slots[h] = -1;
    }

private:
    size_t home(u64 sector) const { return size_t(mixHash(sector)) & mask; }
    const u64* tags = nullptr;
    std::vector<int> slots;
    size_t mask = 0;
};

} // namespace

struct BlockCache::Index {
    SectorTable sectors;   // filled entries by tag
    EntryHeap byAccess;    // filled entries, least recently used first
    EntryHeap byDirtyTime; // dirty entries, oldest change first
    // Entries [0, filled) are in use, the rest empty: the victim is always the
    // lowest empty entry and entries never become empty again.
    int filled = 0;

    // Entry v now holds sector, used at now.
    void claim(int v, u64 sector, u64 now, u64* tags, u64* accessTimes)
    {
        const bool known = accessTimes[v] != 0;
        if (known)
            sectors.erase(v);
        else
            ++filled;
        tags[v] = sector;
        sectors.insert(v);
        accessTimes[v] = now;
        if (known)
            byAccess.touch(v, now);
        else
            byAccess.insert(v, now);
    }
};

BlockCache::BlockCache(int entryCount, int requestedSectorSize, CachePolicy policy)
    : entries(entryCount > 0 ? entryCount : 0), index(new Index), policy(policy)
{
    sectorBits = 0;
    while (sectorBits < 30 && (1 << sectorBits) < requestedSectorSize)
        ++sectorBits;
    sectorSize = 1 << sectorBits;
    size_t n = size_t(entries);
    // Not cleared: an entry is filled before it is ever read, and untouched
    // pages cost no memory.
    data.reset(new uint8_t[n * size_t(sectorSize)]);
    tags.reset(new u64[n]());
    accessTimes.reset(new u64[n]());
    dirtyTimes.reset(new u64[n]());
    index->sectors.init(entries, tags.get());
    index->byAccess.init(entries);
    index->byDirtyTime.init(entries);
}

BlockCache::~BlockCache() = default;

namespace {

// Lowest empty entry, else the least recently used one (lowest number on a tie).
int chooseVictim(int filled, int entries, EntryHeap& byAccess, const u64* accessTimes)
{
    return filled < entries ? filled : byAccess.freshTop(accessTimes);
}

} // namespace

// The entry a miss will use, written back first if dirty; or the write's error.
int BlockCache::takeVictim()
{
    Index& ix = *index;
    int v = chooseVictim(ix.filled, entries, ix.byAccess, accessTimes.get());
    if (dirtyTimes[v]) {
        if (int r = rawwrite(data.get() + (size_t(v) << sectorBits), tags[v]); r < 0)
            return r;
        dirtyTimes[v] = 0;
        ix.byDirtyTime.remove(v);
    }
    return v;
}

int BlockCache::readblock(void* buf, u64 sector)
{
    if (policy.disabled || entries == 0)
        return rawread(buf, sector);
    Index& ix = *index;
    const u64 now = stamp();
    int i = ix.sectors.find(sector);
    if (i >= 0) {
        memcpy(buf, data.get() + (size_t(i) << sectorBits), size_t(sectorSize));
        accessTimes[i] = now;
        ix.byAccess.touch(i, now);
        return 0;
    }
    int v = takeVictim();
    if (v < 0)
        return v;
    uint8_t* slot = data.get() + (size_t(v) << sectorBits);
    if (int r = rawread(buf, sector); r < 0)
        return r;
    ix.claim(v, sector, now, tags.get(), accessTimes.get());
    memcpy(slot, buf, size_t(sectorSize));
    return 0;
}

int BlockCache::writeblock(const void* buf, u64 sector)
{
    if (policy.disabled || entries == 0)
        return rawwrite(buf, sector);
    Index& ix = *index;
    const u64 now = stamp();
    if (int r = flushBefore(commitCutoff(now, policy.commitInterval)); r < 0)
        return r;
    int i = ix.sectors.find(sector);
    if (i >= 0) {
        uint8_t* slot = data.get() + (size_t(i) << sectorBits);
        accessTimes[i] = now;
        ix.byAccess.touch(i, now);
        if (memcmp(slot, buf, size_t(sectorSize)) != 0) {
            memcpy(slot, buf, size_t(sectorSize));
            bool wasDirty = dirtyTimes[i] != 0;
            dirtyTimes[i] = now;
            if (wasDirty)
                ix.byDirtyTime.set(i, now);
            else
                ix.byDirtyTime.insert(i, now);
        }
        return 0;
    }
    int v = takeVictim();
    if (v < 0)
        return v;
    uint8_t* slot = data.get() + (size_t(v) << sectorBits);
    ix.claim(v, sector, now, tags.get(), accessTimes.get());
    dirtyTimes[v] = now;
    ix.byDirtyTime.insert(v, now);
    memcpy(slot, buf, size_t(sectorSize));
    return 0;
}

int BlockCache::flushBefore(u64 cutoff)
{
    if (policy.disabled || entries == 0)
        return 0;
    Index& ix = *index;
    if (ix.byDirtyTime.empty())
        return 0;
    const bool all = (cutoff >> 63) != 0;
    if (!all && ix.byDirtyTime.topKey() >= cutoff)
        return 0;
    std::vector<int> due;
    if (all)
        ix.byDirtyTime.allEntries(due);
    else
        ix.byDirtyTime.collectBelow(cutoff, due);
    // Written back in entry order, like a scan over the entries.
    std::sort(due.begin(), due.end());
    int failed = 0;
    return writeBackRuns(due.data(), 0, int(due.size()), &failed);
}

void BlockCache::markClean(int i)
{
    dirtyTimes[i] = 0;
    index->byDirtyTime.remove(i);
}

int BlockCache::writeBackRuns(const int* due, int from, int to, int* failed)
{
    int k = from;
    while (k < to) {
        int end = k + 1;
        while (end < to && end - k < kMaxRun && due[end] == due[end - 1] + 1 &&
               tags[due[end]] == tags[due[end - 1]] + 1)
            ++end;
        const int first = due[k];
        int written = 0;
        int r = end - k == 1 ? rawwrite(data.get() + (size_t(first) << sectorBits), tags[first])
                             : rawwrites(data.get() + (size_t(first) << sectorBits), tags[first], end - k, written);
        if (r >= 0)
            written = end - k;
        for (int j = 0; j < written && j < end - k; ++j)
            markClean(due[k + j]);
        if (r < 0) {
            *failed = k + written;
            return r;
        }
        k = end;
    }
    return 0;
}

int BlockCache::rawwrites(const void* buf, u64 first, int count, int& written)
{
    const uint8_t* in = static_cast<const uint8_t*>(buf);
    for (written = 0; written < count; ++written)
        if (int r = rawwrite(in + (size_t(written) << sectorBits), first + u64(written)); r < 0)
            return r;
    return 0;
}

int BlockCache::rawreads(void* buf, u64 first, int count)
{
    uint8_t* out = static_cast<uint8_t*>(buf);
    for (int i = 0; i < count; ++i)
        if (int r = rawread(out + (size_t(i) << sectorBits), first + u64(i)); r < 0)
            return r;
    return 0;
}

int BlockCache::readThrough(void* buf, u64 first, int count)
{
    if (policy.disabled || entries == 0)
        return rawreads(buf, first, count);
    uint8_t* out = static_cast<uint8_t*>(buf);
    if (int r = rawreads(buf, first, count); r < 0) {
        // A failed read is never retried behind the caller's back: a second
        // try that happens to work would hide a failing disk. Only when the
        // cache holds every sector of the run is the disk not needed at all.
        for (int i = 0; i < count; ++i) {
            int e = index->sectors.find(first + u64(i));
            if (e < 0)
                return r;
            memcpy(out + (size_t(i) << sectorBits), data.get() + (size_t(e) << sectorBits), size_t(sectorSize));
        }
        return 0;
    }
    if (index->filled == 0)
        return 0;
    for (int i = 0; i < count; ++i) {
        int e = index->sectors.find(first + u64(i));
        if (e >= 0)
            memcpy(out + (size_t(i) << sectorBits), data.get() + (size_t(e) << sectorBits), size_t(sectorSize));
    }
    return 0;
}

int BlockCache::writeThrough(const void* buf, u64 first, int count, int& written)
{
    written = 0;
    if (policy.disabled || entries == 0)
        return rawwrites(buf, first, count, written);
    Index& ix = *index;
    const u64 now = stamp();
    if (int r = flushBefore(commitCutoff(now, policy.commitInterval)); r < 0)
        return r;
    const uint8_t* in = static_cast<const uint8_t*>(buf);
    // Entries holding these sectors take the new data first, as a write hit
    // would: should the transfer fail they still write it back later, and
    // none can ever write older data over it.
    std::vector<std::pair<int, int>> held; // (offset in the run, entry)
    if (ix.filled > 0) {
        for (int k = 0; k < count; ++k) {
            int i = ix.sectors.find(first + u64(k));
            if (i < 0)
                continue;
            held.emplace_back(k, i);
            uint8_t* slot = data.get() + (size_t(i) << sectorBits);
            const uint8_t* src = in + (size_t(k) << sectorBits);
            if (memcmp(slot, src, size_t(sectorSize)) != 0) {
                memcpy(slot, src, size_t(sectorSize));
                bool wasDirty = dirtyTimes[i] != 0;
                dirtyTimes[i] = now;
                if (wasDirty)
                    ix.byDirtyTime.set(i, now);
                else
                    ix.byDirtyTime.insert(i, now);
            }
        }
    }
    int r = rawwrites(buf, first, count, written);
    if (r >= 0)
        written = count;
    for (const auto& h : held)
        if (h.first < written && dirtyTimes[h.second])
            markClean(h.second);
    return r < 0 ? r : 0;
}

int BlockCache::writeBackAll()
{
    if (policy.disabled || entries == 0)
        return 0;
    std::vector<int> due;
    index->byDirtyTime.allEntries(due);
    std::sort(due.begin(), due.end());
    int first = 0;
    // Past a failing entry the rest are still tried; it stays dirty.
    for (int k = 0, failed = 0; k < int(due.size()); k = failed + 1) {
        failed = int(due.size());
        int r = writeBackRuns(due.data(), k, int(due.size()), &failed);
        if (r < 0 && first == 0)
            first = r;
    }
    return first;
}

int BlockCache::entryCount() const { return entries; }

int BlockCache::dirtyCount() const { return index->byDirtyTime.size(); }

bool BlockCache::isDirty(int i) const { return i >= 0 && i < entries && dirtyTimes[i] != 0; }

int BlockCache::flushEntry(int i)
{
    if (!isDirty(i))
        return 0;
    if (int r = rawwrite(data.get() + (size_t(i) << sectorBits), tags[i]); r < 0)
        return r;
    dirtyTimes[i] = 0;
    index->byDirtyTime.remove(i);
    return 0;
}

u64 BlockCache::nowTicks()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (u64(tv.tv_sec) << 20) + u64(tv.tv_usec);
}

void BlockCache::setClock(Clock clock) { testClock.store(clock); }
