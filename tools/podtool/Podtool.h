#pragma once
// podtool: the shell's way into every library of the installer.
// Each command group lives in its own file and registers itself with
// PODTOOL_COMMAND; main.cpp handles the raw-device options and dispatches.
#include <string>
#include <vector>

struct PodSession;

namespace Podtool {

using Args = std::vector<std::string>;
// Returns the process exit status (0 success, 1 failure unless the command
// says otherwise). session: the one main made; what the command opens, plans
// and runs is that session's.
using CommandFn = int (*)(Args& args, PodSession& session);

struct Command {
    const char* name;
    const char* usage; // one or more lines shown by podtool -h, each without a trailing newline
    CommandFn run;
};

bool registerCommand(const Command& command);
const std::vector<Command>& commands();

// Prints "podtool: TEXT" on stderr and returns 1.
int fail(const std::string& text);

// podtool -n: a command that writes makes every check it makes before its
// first write, then says what it would write instead of writing it.
void setDryRun(bool dry);
bool dryRun();
// Under -n: prints each line on stderr as "plan: LINE" and returns true (the
// command then ends with status 0); otherwise does nothing and returns false.
bool planInstead(const std::vector<std::string>& lines);

// Where a filesystem command works: partition N of the iPod / image (default given
// by the command), or a bare filesystem image (--fs-image FILE, the whole file).
struct Target {
    int part = 0;
    std::string fsImage;
};
// Removes "--part N" and "--fs-image FILE" wherever they stand in args.
// False (after printing why) on a malformed option.
bool takeTargetOptions(Args& args, Target& target, int defaultPart);
enum class Option { Absent, Given, Malformed };
// Removes "--NAME VALUE" wherever it stands. Malformed, after printing why,
// when the value is missing or is itself an option: the caller must then stop
// before it opens anything.
Option takeOption(Args& args, const std::string& name, std::string& value);
// After a command took its own options: false (after printing why) when an
// argument left over looks like an option ("--NAME"), which the command does
// not know; a file of that name is still reachable as ./--NAME.
bool noUnknownOptions(const Args& args);

} // namespace Podtool

#define PODTOOL_CONCAT2(a, b) a##b
#define PODTOOL_CONCAT(a, b) PODTOOL_CONCAT2(a, b)
#define PODTOOL_COMMAND(name, usage, fn)                                                  \
    static const bool PODTOOL_CONCAT(podtoolRegistered_, __LINE__) =                      \
        ::Podtool::registerCommand(::Podtool::Command{name, usage, fn})
