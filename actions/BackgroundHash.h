#pragma once
// A SHA-256 computed on a thread of its own, one buffer behind the caller, so
// that a pass that reads and compares is not held up by the hash.
#include <QByteArray>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class BackgroundHash {
public:
    BackgroundHash();
    ~BackgroundHash();
    BackgroundHash(const BackgroundHash&) = delete;
    BackgroundHash& operator=(const BackgroundHash&) = delete;

    // Waits until the buffer given before is hashed, then hands this one over:
    // the caller leaves data unchanged until the next add() or result().
    void add(const void* data, int length);
    // Waits until every buffer given is hashed: the caller may then change it.
    void drain();
    // The hex digest of everything added; waits for the last buffer.
    QByteArray result();

private:
    void work();
    void waitIdle(std::unique_lock<std::mutex>& hold);

    std::mutex lock;
    std::condition_variable changed;
    const void* pending = nullptr;
    int pendingLength = 0;
    bool stopping = false;
    struct State;
    std::unique_ptr<State> state;
    std::thread worker;
};
