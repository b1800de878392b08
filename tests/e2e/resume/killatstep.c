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

#include "tests/common/WriteInterposer.h"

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
    char path[PATH_MAX];
    const size_t n = descriptorPath(fd, path, sizeof path);
    const size_t l = sizeof kJournalName - 1;
    return n >= l && strcmp(path + n - l, kJournalName) == 0;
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
    char path[PATH_MAX];
    const size_t len = descriptorPath(fd, path, sizeof path);
    if (!len)
        return 0;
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

static void observeWrite(int fd, const void* buf, size_t n)
{
    if (n >= 7 && memcmp(buf, "start ", 6) == 0 && isJournal(fd))
        watchJournal(buf, n);
}
