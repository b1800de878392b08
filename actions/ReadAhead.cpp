#include "actions/ReadAhead.h"

ReadAhead::ReadAhead(Read read, qint64 first, qint64 end, int window)
    : read(std::move(read)), first(first), end(end), window(window)
{
    buffers[0].reset(new unsigned char[size_t(window)]);
    buffers[1].reset(new unsigned char[size_t(window)]);
    worker = std::thread([this] { work(); });
}

ReadAhead::~ReadAhead()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

ReadAhead::Window ReadAhead::take(qint64 at)
{
    std::unique_lock<std::mutex> hold(lock);
    const qint64 k = taken;
    if (at != windowStart(k) || at >= end)
        return Window{nullptr, -22}; // EINVAL: out of order
    ++taken; // the window before is free to be read over
    changed.notify_all();
    changed.wait(hold, [&] { return readUpTo > k || (failed && readUpTo == k); });
    if (readUpTo <= k)
        return Window{nullptr, results[k % 2]};
    return Window{buffers[k % 2].get(), results[k % 2]};
}

void ReadAhead::work()
{
    std::unique_lock<std::mutex> hold(lock);
    for (qint64 k = 0; windowStart(k) < end; ++k) {
        // Slot k % 2 is free once window k - 2 is no longer the caller's,
        // that is once window k - 1 has been taken.
        changed.wait(hold, [&] { return stopping || k < 2 || taken >= k; });
        if (stopping)
            return;
        const qint64 at = windowStart(k);
        const int n = int(std::min<qint64>(window, end - at));
        unsigned char* slot = buffers[k % 2].get();
        hold.unlock();
        const int r = read(slot, n, at);
        hold.lock();
        results[k % 2] = r;
        if (r < 0) {
            failed = true;
            changed.notify_all();
            return;
        }
        readUpTo = k + 1;
        changed.notify_all();
    }
}
