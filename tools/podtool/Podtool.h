#pragma once
// podtool: the shell's way into every library of the installer.
// Each command group lives in its own file and registers itself with
// PODTOOL_COMMAND; main.cpp handles the raw-device options and dispatches.
#include <string>
#include <vector>

class LocalRawDevice;
class PartitionDevice;

namespace Podtool {

using Args = std::vector<std::string>;
// Returns the process exit status (0 success, 1 failure unless the command says otherwise).
using CommandFn = int (*)(Args& args);

struct Command {
    const char* name;
    const char* usage; // one or more lines shown by podtool -h, each without a trailing newline
    CommandFn run;
};

bool registerCommand(const Command& command);
const std::vector<Command>& commands();

// Prints "podtool: TEXT" on stderr and returns 1.
int fail(const std::string& text);

// The iPod's whole disk: the -i override, or the disk findIPod finds; never another
// host disk. Returns null (after printing why) when there is none or it cannot be opened.
// The device stays registered with the caches; the exit flush writes and closes it.
LocalRawDevice* openPodDisk(bool writable);

// Where a filesystem command works: partition N of the iPod / image (default given
// by the command), or a bare filesystem image (--fs-image FILE, the whole file).
struct Target {
    int part = 0;
    std::string fsImage;
};
// Removes "--part N" and "--fs-image FILE" wherever they stand in args.
// False (after printing why) on a malformed option.
bool takeTargetOptions(Args& args, Target& target, int defaultPart);
// Opens the target as a partition device (owned by the caller; the disk under it
// is left to the exit flush). Null after printing why.
PartitionDevice* openTarget(const Target& target, bool writable);

// Removes "--NAME VALUE" wherever it stands; true when found.
bool takeOption(Args& args, const std::string& name, std::string& value);
bool takeFlag(Args& args, const std::string& name);

} // namespace Podtool

#define PODTOOL_CONCAT2(a, b) a##b
#define PODTOOL_CONCAT(a, b) PODTOOL_CONCAT2(a, b)
#define PODTOOL_COMMAND(name, usage, fn)                                                  \
    static const bool PODTOOL_CONCAT(podtoolRegistered_, __LINE__) =                      \
        ::Podtool::registerCommand(::Podtool::Command{name, usage, fn})
