#pragma once
// Settings of the raw-device layer (disk, cache, overlay), set from the command line.
#include <cstdint>

extern bool cacheDisabled;     // -C / -c
extern int cacheSize;          // -s, entries of 512 bytes per cache
extern int commitInterval;     // -I, seconds a dirty sector may rest in a cache
extern const char* cowFile;    // -w, copy-on-write overlay path, or null
extern const char* iPodOverride; // -i, image file or block device used as the iPod, or null

// Largest cache accepted (-s): 262144 sectors hold 128 MiB of data (about
// 140 MB with the cache's bookkeeping).
constexpr int kMaxCacheSize = 262144;
// Null when cacheSize can be used, else why not (one sentence, no newline).
const char* cacheSizeProblem();

// Handles the raw-device option letters; true when the letter was one of them.
bool handleGriselOption(int letter, const char* argument);

// Restores the defaults above (tests run several configurations in one process).
void resetGriselSettings();
