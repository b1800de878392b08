// Preloaded into the installer by tst_resume: knows the step the run is in
// from the "start N" lines of its journal (written before step N begins, by
// the thread that runs the steps, so no write of a step is missed), counts the writes of each
// step to the files named in HF_KILL_FILES (colon-separated paths: the image,
// the backup being written) and sends SIGKILL to the process at write
// HF_KILL_WRITE of step HF_KILL_STEP, after writing the first half of its
// bytes, as a cable pulled mid-transfer would; with HF_KILL_SIGNAL=TERM it
// sends SIGTERM instead and lets the write happen, as a user who quits does.
// Without HF_KILL_STEP it only counts, and writes "STEP WRITES" lines to
// HF_KILL_COUNT_FILE at a normal exit. It also keeps the coarse clock from
// standing still (below).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

enum { kMaxSteps = 256 };

static const char* files;
static long killStep = -1;
static long killWrite = -1;
static int politely; // SIGTERM, the write goes on
static long step;
static long counts[kMaxSteps];

__attribute__((constructor)) static void setUp(void)
{
    files = getenv("HF_KILL_FILES");
    const char* s = getenv("HF_KILL_STEP");
    const char* w = getenv("HF_KILL_WRITE");
    if (s && *s)
        killStep = strtol(s, NULL, 10);
    if (w && *w)
        killWrite = strtol(w, NULL, 10);
    const char* how = getenv("HF_KILL_SIGNAL");
    politely = how && strcmp(how, "TERM") == 0;
}

__attribute__((destructor)) static void report(void)
{
    const char* to = getenv("HF_KILL_COUNT_FILE");
    if (!to || !*to)
        return;
    FILE* f = fopen(to, "w");
    if (!f)
        return;
    for (int i = 1; i < kMaxSteps; ++i)
        if (counts[i])
            fprintf(f, "%d %ld\n", i, counts[i]);
    fclose(f);
}

static const char kJournalName[] = "/harrowfen-journal";

static int isJournal(int fd)
{
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    const size_t l = sizeof kJournalName - 1;
    return (size_t)n >= l && strcmp(path + n - l, kJournalName) == 0;
}

// The step a journal line "start N ..." begins.
static void watchJournal(const char* buf, size_t n)
{
    if (n < 7 || memcmp(buf, "start ", 6) != 0)
        return;
    long number = 0;
    for (size_t j = 6; j < n && buf[j] >= '0' && buf[j] <= '9'; ++j)
        number = number * 10 + (buf[j] - '0');
    if (number > 0 && number < kMaxSteps)
        __atomic_store_n(&step, number, __ATOMIC_SEQ_CST);
}

static int isWatched(int fd)
{
    if (!files || !*files)
        return 0;
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    const size_t len = (size_t)n;
    for (const char* p = files; *p;) {
        const char* end = strchr(p, ':');
        const size_t l = end ? (size_t)(end - p) : strlen(p);
        if (l == len && memcmp(p, path, l) == 0)
            return 1;
        if (!end)
            break;
        p = end + 1;
    }
    return 0;
}

// Counts a write to fd; 1 when the caller is to write half and die.
static int arrive(int fd)
{
    if (!isWatched(fd))
        return 0;
    const long s = __atomic_load_n(&step, __ATOMIC_SEQ_CST);
    const long n = __atomic_add_fetch(&counts[s], 1, __ATOMIC_SEQ_CST);
    if (s != killStep || n != killWrite)
        return 0;
    if (politely) {
        raise(SIGTERM);
        return 0;
    }
    return 1;
}

static void die(void)
{
    raise(SIGKILL);
    _exit(137); // not reached
}

static int halve(const struct iovec* iov, int count, struct iovec* half)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += iov[i].iov_len;
    size_t left = total / 2;
    int n = 0;
    for (int i = 0; i < count && i < 64 && left > 0; ++i, ++n) {
        half[n] = iov[i];
        if (half[n].iov_len > left)
            half[n].iov_len = left;
        left -= half[n].iov_len;
    }
    return n;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buf, size_t n)
{
    static __typeof__(&write) real;
    if (!real)
        real = NEXT(write);
    if (n >= 7 && memcmp(buf, "start ", 6) == 0 && isJournal(fd))
        watchJournal(buf, n);
    if (arrive(fd)) {
        real(fd, buf, n / 2);
        die();
    }
    return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset)
{
    static __typeof__(&pwrite) real;
    if (!real)
        real = NEXT(pwrite);
    if (arrive(fd)) {
        real(fd, buf, n / 2, offset);
        die();
    }
    return real(fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset)
{
    static __typeof__(&pwrite64) real;
    if (!real)
        real = NEXT(pwrite64);
    if (arrive(fd)) {
        real(fd, buf, n / 2, offset);
        die();
    }
    return real(fd, buf, n, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int count)
{
    static __typeof__(&writev) real;
    if (!real)
        real = NEXT(writev);
    if (arrive(fd)) {
        struct iovec half[64];
        real(fd, half, halve(iov, count, half));
        die();
    }
    return real(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset)
{
    static __typeof__(&pwritev) real;
    if (!real)
        real = NEXT(pwritev);
    if (arrive(fd)) {
        struct iovec half[64];
        real(fd, half, halve(iov, count, half), offset);
        die();
    }
    return real(fd, iov, count, offset);
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t offset)
{
    static __typeof__(&pwritev64) real;
    if (!real)
        real = NEXT(pwritev64);
    if (arrive(fd)) {
        struct iovec half[64];
        real(fd, half, halve(iov, count, half), offset);
        die();
    }
    return real(fd, iov, count, offset);
}

ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t offset, int flags)
{
    static __typeof__(&pwritev2) real;
    if (!real)
        real = NEXT(pwritev2);
    if (arrive(fd)) {
        struct iovec half[64];
        real(fd, half, halve(iov, count, half), offset, flags);
        die();
    }
    return real(fd, iov, count, offset, flags);
}

// The installer's cache orders its uses by the coarse clock, and uses within
// one of its ticks by entry number: how many uses share a tick follows the
// run's pace, and with it which entries hold which sectors and so how many
// writes a write-back takes. Each reading here is later than the one before,
// so a run killed at write N of a step dies where the counting run had that write.
int clock_gettime(clockid_t id, struct timespec* ts)
{
    static __typeof__(&clock_gettime) real;
    static long long last; // microseconds
    if (!real)
        real = NEXT(clock_gettime);
    const int r = real(id, ts);
    if (r != 0 || id != CLOCK_REALTIME_COARSE)
        return r;
    long long now = (long long)ts->tv_sec * 1000000 + ts->tv_nsec / 1000;
    long long seen = __atomic_load_n(&last, __ATOMIC_SEQ_CST);
    do {
        if (now <= seen)
            now = seen + 1;
    } while (!__atomic_compare_exchange_n(&last, &seen, now, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    ts->tv_sec = now / 1000000;
    ts->tv_nsec = (now % 1000000) * 1000;
    return 0;
}
