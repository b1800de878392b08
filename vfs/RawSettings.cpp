/*
 * Holds process-wide settings as globals and changes them one option letter at a time. A false
 * return means an unknown letter or a missing argument, and nothing has changed then.
 */
#include "RawSettings.h"

#include <cstdlib>
#include <cstring>

bool cacheDisabled = false;
int cacheSize = 16384;
int commitInterval = 5;
const char* cowFile = nullptr;
const char* iPodOverride = nullptr;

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
        iPodOverride = strdup(argument); // lives as long as the process
        return true;
    case 'I':
        if (!argument)
            return false;
        // atoi yields 0 for text that does not start with a number.
        commitInterval = atoi(argument);
        return true;
    case 's':
        if (!argument)
            return false;
        cacheSize = atoi(argument);
        return true;
    case 'w':
        if (!argument)
            return false;
        cowFile = strdup(argument);
        return true;
    default:
        return false;
    }
}

// These values repeat the initializers above, so a changed default has to be changed in both
// places.
void resetGriselSettings()
{
    cacheDisabled = false;
    cacheSize = 16384;
    commitInterval = 5;
    cowFile = nullptr;
    iPodOverride = nullptr;
}
