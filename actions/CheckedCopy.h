#pragma once
// A window-by-window copy whose every written window is read back from the
// target's medium and compared with what was written, while the next windows
// are read and written: the check overlaps the copy instead of being a pass of
// its own after it, and the source is read once.
//
// The source is read ahead on a thread of its own into a ring of windows. A
// window stays in the ring until it has been checked. The read-back runs on a
// second thread where the medium can be read beside the writes (a descriptor
// of its own); otherwise it runs in line, inside written().
#include <QtGlobal>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The offset of the first byte where a and b differ; -1 when equal.
inline qint64 firstDifference(const unsigned char* a, const unsigned char* b, int n)
{
    if (memcmp(a, b, size_t(n)) == 0)
        return -1;
    int i = 0;
    while (a[i] == b[i])
        ++i;
    return i;
}

class CheckedCopy {
public:
    // Bytes read into buf (at most n) from offset at, or a negative errno.
    using Read = std::function<int(unsigned char* buf, int n, qint64 at)>;
    // Makes [at, at + n) of the target reach its medium before it is read
    // back, and may start that read; 0 or a negative errno. Several windows
    // may be settled in one call; a window is read back only after later
    // ones have been settled or the copy is done.
    using Settle = std::function<int(qint64 at, int n)>;

    struct Target {
        Read readBack; // none: the windows are only copied (checked elsewhere)
        Settle settle;
        bool beside = false; // the read-back may run while the caller writes
    };

    // Windows between first and end that end where at + shift is a multiple
    // of window (the first and the last one may be shorter), depth of them
    // held at once. A shift that makes the windows whole pages of the target
    // lets a checked window's pages go from the host's cache: no page is
    // shared with a window written after it.
    CheckedCopy(Read source, Target target, qint64 first, qint64 end, int window, qint64 shift = 0, int depth = 8);
    // Stops both threads; windows not yet checked are not.
    ~CheckedCopy();
    CheckedCopy(const CheckedCopy&) = delete;
    CheckedCopy& operator=(const CheckedCopy&) = delete;

    struct Window {
        const unsigned char* data = nullptr;
        int result = 0; // what the source read returned
    };
    // The window that starts at at, which must follow the last one taken.
    // Its data stays valid until it has been handed back with written().
    Window take(qint64 at);
    // The window last taken is on the target (past every cache of the
    // program's own): it is queued for its check.
    void written();

    struct Outcome {
        int readBackError = 0; // positive errno of a failed settle or read-back
        qint64 differsAt = -1; // offset of the first byte that read back different
        bool equal() const { return readBackError == 0 && differsAt < 0; }
    };
    // Waits for the checks of every written window; the first failure, if any.
    Outcome finish();

private:
    void readSource();
    void checkWritten();
    void settle(qint64 from, qint64 to);
    void compare(qint64 k);
    qint64 windowStart(qint64 k) const { return k == 0 ? first : firstBoundary + (k - 1) * window; }
    int windowLength(qint64 k) const
    {
        return int(std::min<qint64>(k == 0 ? firstBoundary : windowStart(k + 1), end) - windowStart(k));
    }

    Read source;
    Target target;
    const qint64 first;
    const qint64 end;
    const int window;
    const qint64 firstBoundary;
    const int depth;
    std::unique_ptr<unsigned char[]> ring;
    std::unique_ptr<int[]> results;
    std::unique_ptr<int[]> settleResults;
    std::unique_ptr<unsigned char[]> backBuffer; // one window: they are compared one at a time

    std::mutex lock;
    std::condition_variable changed;
    qint64 readUpTo = 0;  // windows [0, readUpTo) are read
    qint64 taken = 0;     // windows [0, taken) were handed out
    qint64 writtenUpTo = 0;
    qint64 settledUpTo = 0;
    qint64 checkedUpTo = 0; // windows [0, checkedUpTo) are checked and their slots free
    bool sourceFailed = false;
    bool finishing = false;
    bool stopping = false;
    Outcome outcome;
    std::thread reader;
    std::thread checker;
};
