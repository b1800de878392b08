// The write calls of a preloaded kill library, and a coarse clock that
// never stands still. Included once by such a library (C), which defines the
// two functions declared below.
#pragma once
// The includer defines _GNU_SOURCE before its first include.
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

// Counts a write to fd; 1 when the caller is to write half and die.
static int arrive(int fd);
// Sees the bytes of every write(2) before it is counted.
static void observeWrite(int fd, const void* buf, size_t n);

// The path descriptor fd names, into path; its length, or 0.
static size_t descriptorPath(int fd, char* path, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, size - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    return (size_t)n;
}

// The first half of the bytes of iov (at most 64 pieces), into half.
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

static void die(void)
{
    raise(SIGKILL);
    _exit(137); // not reached
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buf, size_t n)
{
    static __typeof__(&write) real;
    if (!real)
        real = NEXT(write);
    observeWrite(fd, buf, n);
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
// so every run of the same install makes the same writes, and a kill at write
// N lands where the counting run had that write.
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
