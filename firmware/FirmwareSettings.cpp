// The library's process-wide settings, its diagnostics and its recovery point.
#include "firmware/FirmwareInternal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace FirmwareLib {

Settings& settings()
{
    static Settings s;
    return s;
}

namespace {
std::string lastErrorText;
} // namespace

// Prints the message with its newline but stores and throws it without. Text beyond 1023 bytes is
// cut off by vsnprintf. It never returns normally.
void vfatal(int code, const char* fmt, va_list ap)
{
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, ap);
    std::string text = buf;
    fputs(text.c_str(), stderr);
    fflush(stderr);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    lastErrorText = text;
    throw FirmwareError(code, text);
}

void fatal(int code, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfatal(code, fmt, ap);
}

void warn(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void progress(int level, const char* fmt, ...)
{
    if (settings().verbosity < level)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// Zero or a negative number is reported as EIO, so a failure that left errno unset does not read
// as success.
const char* errnoText(int e) { return strerror(e > 0 ? e : EIO); }

} // namespace FirmwareLib

using namespace FirmwareLib;

// Turns a FirmwareError into its code; other exception types pass through. Success does not clear
// the stored error text, so fw_last_error may still return an earlier failure's message.
int fw_try(const std::function<void()>& body)
{
    try {
        body();
        return 0;
    } catch (const FirmwareError& e) {
        return e.code();
    }
}

const std::string& fw_last_error() { return lastErrorText; }

void fw_fatal(int code, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfatal(code, fmt, ap);
}

// loadAll is overwritten by each call, but verbosity moves by one step from its present value:
// passing kFwMoreVerbose twice raises it by two, and both verbosity flags together cancel out.
void fw_set_options(int flags)
{
    settings().loadAll = (flags & kFwLoadAll) != 0;
    if (flags & kFwMoreVerbose)
        ++settings().verbosity;
    if (flags & kFwLessVerbose)
        --settings().verbosity;
}

void fw_set_generation(int generation)
{
    settings().generation = generation;
    // Derived here so that the layout follows the generation; writing takes its data start and
    // offsets from this version.
    settings().layoutVersion = FirmwareLayout::layoutVersionFor(generation);
}

int fw_layout_version() { return settings().layoutVersion; }
int fw_dump_layout_version() { return settings().lastDumpVersion; }
int fw_verbosity() { return settings().verbosity; }

void fw_ignore_image(const char* name) { settings().ignore.emplace_back(name ? name : ""); }

void fw_clear_ignore() { settings().ignore.clear(); }
