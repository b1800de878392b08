/*
 * Holds the raw-device settings with their defaults and fills them from the option letters.
 * handleGriselOption stores the cache size as given; cacheSizeProblem judges it afterwards, once
 * the last -s has won.
 */
#include "state/RawSettings.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

bool cacheDisabled = false;
int cacheSize = 16384;
int commitInterval = 5;
const char* cowFile = nullptr;
const char* iPodOverride = nullptr;

namespace {

// The paths live as long as the process; the list keeps them reachable.
const char* keepCopy(const char* text)
{
    // The vector itself is never destroyed, so the paths stay valid during static destruction too;
    // a repeated option adds a copy and leaves the earlier one alone.
    static std::vector<char*>* kept = new std::vector<char*>;
    kept->push_back(strdup(text));
    return kept->back();
}

} // namespace

bool handleGriselOption(int letter, const char* argument)
{
    switch (letter) {
    case 'C':
        cacheDisabled = true;
        return true;
    case 'c':
        cacheDisabled = false;
        return true;
    case 'i':
        if (!argument)
            return false;
        iPodOverride = keepCopy(argument);
        return true;
    case 'I':
        if (!argument)
            return false;
        commitInterval = atoi(argument);
        return true;
    case 's':
        if (!argument)
            return false;
        // atoi gives 0 for text that does not start with a number, which cacheSizeProblem then
        // refuses.
        cacheSize = atoi(argument);
        return true;
    case 'w':
        if (!argument)
            return false;
        cowFile = keepCopy(argument);
        return true;
    default:
        return false;
    }
}

const char* cacheSizeProblem()
{
    if (cacheSize >= 1 && cacheSize <= kMaxCacheSize)
        return nullptr;
    // Static because the returned pointer refers to this string's buffer.
    static const std::string text =
        "the cache size (-s) must be from 1 to " + std::to_string(kMaxCacheSize) + " sectors";
    return text.c_str();
}

void resetGriselSettings()
{
    cacheDisabled = false;
    cacheSize = 16384;
    commitInterval = 5;
    cowFile = nullptr;
    iPodOverride = nullptr;
}
