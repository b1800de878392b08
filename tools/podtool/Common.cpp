/*
 * Shared plumbing for podtool's commands: a registry they add themselves to, error and plan
 * printing, and option parsing. Option takers remove what they recognise from the argument list,
 * so a command takes its options first and then counts what remains as positional arguments. The
 * dry-run flag is process-wide and must be set before a command asks planInstead.
 */
#include "tools/podtool/Podtool.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Podtool {

static std::vector<Command>& registry()
{
    // Built on first call, so registration from another file's static initializer never meets an
    // unconstructed list.
    static std::vector<Command> list;
    return list;
}

bool registerCommand(const Command& command)
{
    registry().push_back(command);
    return true;
}

const std::vector<Command>& commands() { return registry(); }

int fail(const std::string& text)
{
    fprintf(stderr, "podtool: %s\n", text.c_str());
    return 1;
}

static bool dryRunAsked = false;

void setDryRun(bool dry)
{
    dryRunAsked = dry;
}

bool dryRun()
{
    return dryRunAsked;
}

// True means the plan was printed and the caller must return before changing anything.
bool planInstead(const std::vector<std::string>& lines)
{
    if (!dryRunAsked)
        return false;
    for (const std::string& line : lines)
        fprintf(stderr, "plan: %s\n", line.c_str());
    fflush(stderr);
    return true;
}

Option takeOption(Args& args, const std::string& name, std::string& value)
{
    value.clear();
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != name)
            continue;
        // A following option is not a value: "--part --fs-image x" is Malformed.
        if (i + 1 >= args.size() || args[i + 1].compare(0, 2, "--") == 0) {
            fail("option " + name + " needs a value");
            return Option::Malformed;
        }
        value = args[i + 1];
        // Only the first occurrence goes; a repeated option stays in args.
        args.erase(args.begin() + i, args.begin() + i + 2);
        return Option::Given;
    }
    return Option::Absent;
}

bool noUnknownOptions(const Args& args)
{
    for (const std::string& arg : args) {
        // A bare "--" passes as an ordinary argument.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            fail("unknown option " + arg);
            return false;
        }
    }
    return true;
}

bool takeTargetOptions(Args& args, Target& target, int defaultPart)
{
    target.part = defaultPart;
    std::string value;
    switch (takeOption(args, "--part", value)) {
    case Option::Malformed: return false;
    case Option::Absent: break;
    case Option::Given: {
        char* end = nullptr;
        long n = strtol(value.c_str(), &end, 10);
        // "3x" stops at x and is refused; an overflowing number clamps outside 1 to 4.
        if (value.empty() || *end || n < 1 || n > 4) {
            fail("--part takes a partition number from 1 to 4");
            return false;
        }
        target.part = int(n);
        break;
    }
    }
    switch (takeOption(args, "--fs-image", value)) {
    case Option::Malformed: return false;
    case Option::Given: target.fsImage = value; break;
    case Option::Absent: break;
    }
    return true;
}

} // namespace Podtool
