/*
 * The handler does almost nothing: it records the first signal in an atomic and writes one byte to
 * a pipe. The shutdown itself runs later in ordinary thread context, when some thread calls
 * safePoint() and finds the number. The pipe wakes an event loop that would otherwise sleep
 * through the signal. setStep() and step() share one string under a mutex, which interruptedLine()
 * reads for its message.
 */
#include "vfs/Interrupt.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace Interrupt {

namespace {

std::atomic<int> arrived{0};
int wakePipe[2] = {-1, -1};
std::function<void(int)> theEnding;
std::mutex stepLock;
std::string lastStep;
std::atomic<bool> ending{false};

void onSignal(int signal)
{
    int expected = 0;
    // The exchange succeeds only while the value is 0, so the first signal's number stays. A
    // second one of any handled kind exits here: SIGINT is 2, giving status 130.
    if (!arrived.compare_exchange_strong(expected, signal)) {
        // The second one: no more waiting for a safe point.
        _exit(128 + signal);
    }
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        (void)!::write(wakePipe[1], &byte, 1);
    }
}

} // namespace

void install(std::function<void(int signal)> end)
{
    theEnding = std::move(end);
    // A repeated call keeps the existing pipe. O_NONBLOCK keeps the handler's write from blocking
    // on a full pipe.
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wakePipe[0] = wakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &action, nullptr);
}

int pending()
{
    return arrived.load();
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

void setStep(const std::string& step)
{
    std::lock_guard<std::mutex> guard(stepLock);
    lastStep = step;
}

std::string step()
{
    std::lock_guard<std::mutex> guard(stepLock);
    return lastStep;
}

void safePoint()
{
    const int signal = arrived.load();
    if (signal == 0 || !theEnding)
        return;
    // One ending: a second thread that reaches a safe point meanwhile waits
    // for the process to go.
    if (ending.exchange(true)) {
        for (;;)
            ::pause();
    }
    theEnding(signal);
    // Reached only if the ending returns after all.
    _exit(128 + signal);
}

int wakeDescriptor()
{
    return wakePipe[0];
}

std::string interruptedLine(int signal)
{
    const std::string done = step();
    return std::string("interrupted by ") + signalName(signal) + ": the iPod holds everything up to " +
           (done.empty() ? std::string("the start of this run") : done);
}

} // namespace Interrupt
