// Preloaded into the installer by tst_kill_anywhere: counts the write calls
// that reach one file (HF_KILL_IMAGE, matched by the path the descriptor
// names) and sends SIGKILL to the process when the count reaches
// HF_KILL_AFTER. HF_KILL_MODE says where in that call: "before" (the default:
// the call never happens) or "torn" (the first half of its bytes is written,
// as a cable pulled mid-transfer leaves it). Without HF_KILL_AFTER it only
// counts, and writes the total to HF_KILL_COUNT_FILE when the process exits
// normally. It also keeps the coarse clock from standing still (below).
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

#include "tests/common/WriteInterposer.h"

static const char* target;
static long killAt = -1;
static long count;
static int torn;

__attribute__((constructor)) static void setUp(void)
{
    target = getenv("HF_KILL_IMAGE");
    const char* after = getenv("HF_KILL_AFTER");
    if (after && *after)
        killAt = strtol(after, NULL, 10);
    const char* mode = getenv("HF_KILL_MODE");
    torn = mode && strcmp(mode, "torn") == 0;
}

__attribute__((destructor)) static void report(void)
{
    const char* to = getenv("HF_KILL_COUNT_FILE");
    if (!to || !*to)
        return;
    FILE* f = fopen(to, "w");
    if (!f)
        return;
    fprintf(f, "%ld\n", __atomic_load_n(&count, __ATOMIC_SEQ_CST));
    fclose(f);
}

static int isTarget(int fd)
{
    char path[PATH_MAX];
    return target && *target && descriptorPath(fd, path, sizeof path) && strcmp(path, target) == 0;
}

// Counts a write to fd. Returns 1 when the caller is to write half and die;
// never returns when the process is to die before the write.
static int arrive(int fd)
{
    if (!isTarget(fd))
        return 0;
    const long n = __atomic_add_fetch(&count, 1, __ATOMIC_SEQ_CST);
    if (n != killAt)
        return 0;
    if (!torn)
        raise(SIGKILL);
    return 1;
}

static void observeWrite(int fd, const void* buf, size_t n)
{
    (void)fd;
    (void)buf;
    (void)n;
}
