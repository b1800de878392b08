/*
 * Moves windows through a ring by advancing counters under one lock: read, taken, written,
 * settled, checked. The reader thread fills slots, the caller alternates take() and written(), and
 * settle() followed by compare() lets a slot be refilled. These two run on the checker thread when
 * the target can be read beside the writes, otherwise inside written() and finish(). One condition
 * variable serves all threads, so each change is announced with notify_all. The caller ends with
 * finish() to learn the first failure.
 */
#include "actions/CheckedCopy.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

// firstBoundary is where window 0 ends: with first 512, shift 1024 and window 4096 it is 3072,
// which is 4096 in the target. Depth is at least 2 because the in-line check of window k - 1 waits
// for window k to be written; with one slot, window k could never be read.
CheckedCopy::CheckedCopy(Read source, Target target, qint64 first, qint64 end, int window, qint64 shift, int depth)
    : source(std::move(source)), target(std::move(target)), first(first), end(end), window(window),
      firstBoundary(((first + shift) / window + 1) * window - shift), depth(depth < 2 ? 2 : depth)
{
    ring.reset(new unsigned char[size_t(this->depth) * size_t(window)]);
    results.reset(new int[size_t(this->depth)]());
    settleResults.reset(new int[size_t(this->depth)]());
    backBuffer.reset(new unsigned char[size_t(window)]);
    // Started after the buffers exist, since the thread fills them at once.
    reader = std::thread([this] { readSource(); });
    if (this->target.beside && this->target.readBack)
        checker = std::thread([this] { checkWritten(); });
}

// A source read or comparison already under way is finished before the join returns.
CheckedCopy::~CheckedCopy()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    changed.notify_all();
    reader.join();
    if (checker.joinable())
        checker.join();
}

CheckedCopy::Window CheckedCopy::take(qint64 at)
{
    std::unique_lock<std::mutex> hold(lock);
    const qint64 k = taken;
    if (at != windowStart(k) || at >= end || writtenUpTo != taken)
        return Window{nullptr, -EINVAL}; // out of order, or the last one not handed back
    changed.wait(hold, [&] { return readUpTo > k || (sourceFailed && readUpTo == k); });
    const int slot = int(k % depth);
    // The source failed at this window. taken stays as it is, so written() has nothing to queue
    // and another take() returns the same error; windows read before the failure were still handed
    // out.
    if (readUpTo <= k)
        return Window{nullptr, results[slot]};
    ++taken;
    return Window{ring.get() + size_t(slot) * size_t(window), results[slot]};
}

void CheckedCopy::written()
{
    qint64 k;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (writtenUpTo == taken)
            return;
        k = writtenUpTo++;
    }
    if (!target.readBack) {
        {
            std::lock_guard<std::mutex> hold(lock);
            checkedUpTo = k + 1;
        }
        changed.notify_all();
        return;
    }
    if (target.beside) {
        changed.notify_all();
        return;
    }
    // The newest window is only settled here; its comparison waits for the next written() or for
    // finish().
    settle(k, k + 1);
    if (k > 0)
        compare(k - 1);
}

CheckedCopy::Outcome CheckedCopy::finish()
{
    std::unique_lock<std::mutex> hold(lock);
    if (!target.beside || !target.readBack) {
        // In line, the last written window is still unchecked. The lock is dropped because
        // compare() takes it itself; on a second call nothing is left and the same outcome is
        // returned.
        const qint64 last = checkedUpTo < writtenUpTo ? checkedUpTo : -1;
        hold.unlock();
        if (last >= 0)
            compare(last);
        hold.lock();
        return outcome;
    }
    finishing = true;
    changed.notify_all();
    changed.wait(hold, [&] { return checkedUpTo == writtenUpTo; });
    return outcome;
}

void CheckedCopy::readSource()
{
    std::unique_lock<std::mutex> hold(lock);
    for (qint64 k = 0; windowStart(k) < end; ++k) {
        // Slot k % depth is free once window k - depth has been checked.
        changed.wait(hold, [&] { return stopping || k - checkedUpTo < depth; });
        if (stopping)
            return;
        const int slot = int(k % depth);
        unsigned char* data = ring.get() + size_t(slot) * size_t(window);
        const int n = windowLength(k);
        // The slot can be filled without the lock: take() does not hand it out until readUpTo
        // passes it.
        hold.unlock();
        const int r = source(data, n, windowStart(k));
        hold.lock();
        results[slot] = r;
        if (r < 0) {
            sourceFailed = true;
            changed.notify_all();
            return;
        }
        readUpTo = k + 1;
        changed.notify_all();
    }
}

// The windows written since the last look are settled together (one
// write-back and one read started for all of them), then the windows of
// earlier batches are compared, whose reads ran meanwhile. At most half the
// ring stays settled but unchecked, so the source always has room to read.
void CheckedCopy::checkWritten()
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        changed.wait(hold, [&] {
            return stopping || writtenUpTo > settledUpTo || (finishing && settledUpTo > checkedUpTo);
        });
        if (stopping)
            return;
        qint64 keep = 0; // settled windows left for later
        if (writtenUpTo > settledUpTo) {
            const qint64 from = settledUpTo;
            const qint64 to = writtenUpTo;
            hold.unlock();
            settle(from, to);
            hold.lock();
            // With depth 8, a batch of 3 stays whole and only older windows are compared; of a
            // batch of 6, the first 2 are compared now as well.
            keep = std::min<qint64>(to - from, depth / 2);
        }
        while (settledUpTo - checkedUpTo > keep && !stopping) {
            const qint64 j = checkedUpTo;
            hold.unlock();
            compare(j);
            hold.lock();
        }
    }
}

void CheckedCopy::settle(qint64 from, qint64 to)
{
    int r = 0;
    bool failedBefore;
    {
        std::lock_guard<std::mutex> hold(lock);
        failedBefore = !outcome.equal();
    }
    if (!failedBefore && target.settle) {
        const qint64 last = to - 1;
        // The range ends at the bytes actually read into the last window, which may be fewer than
        // its length.
        r = target.settle(windowStart(from), int(windowStart(last) + results[last % depth] - windowStart(from)));
    }
    std::lock_guard<std::mutex> hold(lock);
    for (qint64 k = from; k < to; ++k)
        settleResults[k % depth] = r;
    settledUpTo = to;
}

// Past the first failure the windows are only let go: the outcome names the
// first one, as a check after the copy would.
void CheckedCopy::compare(qint64 k)
{
    bool failedBefore;
    int n;
    int settled;
    {
        std::lock_guard<std::mutex> hold(lock);
        failedBefore = !outcome.equal();
        n = results[k % depth];
        settled = settleResults[k % depth];
    }
    Outcome found;
    if (!failedBefore && n > 0) {
        const qint64 at = windowStart(k);
        const unsigned char* wrote = ring.get() + size_t(k % depth) * size_t(window);
        unsigned char* back = backBuffer.get();
        // A read-back that matches but is short counts as a difference where it stops: 60 of 100
        // bytes at offset 4096 give 4156.
        const int r = settled < 0 ? settled : target.readBack(back, n, at);
        if (r < 0)
            found.readBackError = -r;
        else if (const qint64 d = firstDifference(back, wrote, r); d >= 0)
            found.differsAt = at + d;
        else if (r < n)
            found.differsAt = at + r;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!failedBefore && !found.equal())
            outcome = found;
        // Advanced only after the comparison, because the reader may then overwrite the slot.
        checkedUpTo = k + 1;
    }
    changed.notify_all();
}
