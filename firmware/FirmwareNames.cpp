// Image names: a four-character id, optionally a slot digit, "N" or "@".
#include "firmware/FirmwareInternal.h"

#include <algorithm>

namespace FirmwareLib {

namespace {
bool isIdChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
} // namespace

// Stops at the first bad character, so a shorter terminated string fails at its zero byte and is
// not read past it.
bool validId(const char* id)
{
    for (int i = 0; i < 4; ++i)
        if (!isIdChar(id[i]))
            return false;
    return true;
}

// Tests length and suffix only; validId covers the first four characters. Both failures throw
// through fatal, so returning means the name passed.
void checkName(const std::string& name)
{
    if (name.size() != 4 && name.size() != 5)
        fatal(kFwErrorName, "`%s' is an invalid ID (must be 4 or 5 characters)\n", name.c_str());
    if (name.size() == 5 && std::string("01234N@").find(name[4]) == std::string::npos)
        fatal(kFwErrorName, "`%s' is an invalid ID for a subimage (last char must be 0-4, N, or @)\n", name.c_str());
}

char fifthOf(const std::string& name) { return name.size() == 5 ? name[4] : 0; }

// "abcd2" gives 2, while "abcdN", "abcd@" and plain "abcd" give -1, which keeps slot 0 distinct
// from no slot.
int slotOf(const std::string& name)
{
    char c = fifthOf(name);
    return (c >= '0' && c <= '4') ? c - '0' : -1;
}

void setId(FirmwareHeader& h, const std::string& name)
{
    for (int i = 0; i < 4; ++i)
        h.id[i] = i < int(name.size()) ? name[i] : 0;
    // A fifth character is dropped here, so the suffix survives only in the image's name.
    h.id[4] = 0;
}

bool ignored(const std::string& name)
{
    return std::find(settings().ignore.begin(), settings().ignore.end(), name) != settings().ignore.end();
}

void renameTo(FirmwareImage* img, const std::string& to)
{
    setId(img->header, to);
    img->name = to;
    bool master = fifthOf(to) == '@';
    img->parental = master ? 1 : 0;
    img->header.setMaster(master);
}

} // namespace FirmwareLib
