/*
 * Hands one buffer at a time to a worker thread that feeds it to the hash. A non-null pending
 * means the slot is taken; add(), drain(), result() and the destructor wait until the worker sets
 * it back to null. One condition variable serves both directions, so wakes go to all waiters.
 */
#include "actions/BackgroundHash.h"

#include <QCryptographicHash>

struct BackgroundHash::State {
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

// The worker is the last member, so everything it uses exists before it starts.
BackgroundHash::BackgroundHash() : state(new State), worker([this] { work(); }) {}

BackgroundHash::~BackgroundHash()
{
    {
        std::unique_lock<std::mutex> hold(lock);
        waitIdle(hold);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

void BackgroundHash::waitIdle(std::unique_lock<std::mutex>& hold)
{
    changed.wait(hold, [this] { return pending == nullptr; });
}

void BackgroundHash::add(const void* data, int length)
{
    if (length <= 0)
        return;
    {
        std::unique_lock<std::mutex> hold(lock);
        waitIdle(hold);
        pending = data;
        pendingLength = length;
    }
    changed.notify_all();
}

void BackgroundHash::drain()
{
    std::unique_lock<std::mutex> hold(lock);
    waitIdle(hold);
}

QByteArray BackgroundHash::result()
{
    std::unique_lock<std::mutex> hold(lock);
    waitIdle(hold);
    return state->hash.result().toHex();
}

void BackgroundHash::work()
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        changed.wait(hold, [this] { return pending != nullptr || stopping; });
        if (pending == nullptr)
            return;
        const char* data = static_cast<const char*>(pending);
        const int length = pendingLength;
        // Hashing runs unlocked; pending stays set meanwhile, which keeps the others from touching
        // the hash or replacing the buffer.
        hold.unlock();
        state->hash.addData(QByteArrayView(data, length));
        hold.lock();
        pending = nullptr;
        changed.notify_all();
    }
}
