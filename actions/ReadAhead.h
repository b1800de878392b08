#pragma once
// Reads the windows of a transfer in order on a thread of its own, one window
// ahead of the caller, so that reading one side overlaps writing or comparing
// the other. Whatever it reads from must not be used by anybody else until
// it is gone.
#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class ReadAhead {
public:
    // Bytes read into buf (at most n) from offset at, or a negative errno.
    using Read = std::function<int(unsigned char* buf, int n, qint64 at)>;
    // Windows of window bytes from first up to end (the last one shorter).
    ReadAhead(Read read, qint64 first, qint64 end, int window);
    // Waits for a read under way, then stops.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    struct Window {
        const unsigned char* data = nullptr;
        int result = 0; // what the read returned
    };
    // The window that starts at at, which must be the next one in order. Its
    // data stays valid until the next take().
    Window take(qint64 at);

private:
    void work();
    qint64 windowStart(qint64 k) const { return first + k * window; }

    Read read;
    const qint64 first;
    const qint64 end;
    const int window;
    std::unique_ptr<unsigned char[]> buffers[2];
    int results[2] = {0, 0};
    std::mutex lock;
    std::condition_variable changed;
    qint64 readUpTo = 0; // windows [0, readUpTo) are read
    qint64 taken = 0;    // windows [0, taken) were handed out; the last one may still be in use
    bool failed = false; // a read failed: nothing past it is read
    bool stopping = false;
    std::thread worker;
};
