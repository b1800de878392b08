// podtool [-q] [-n] [-i IMAGE] [-w COW] [-C|-c] [-I NUM] [-s NUM] [-u] COMMAND ...
#include "tools/podtool/Podtool.h"

#include "tools/podtool/ConsoleRunner.h"
#include "pod/PodDevices.h"
#include "tools/podtool/PodAccess.h"
#include "state/PodSession.h"
#include "state/RawSettings.h"
#include "vfs/Interrupt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

void usage(FILE* to)
{
    fprintf(to, "Usage: podtool [-q] [-n] [-i IPOD] [-w COWFILE] [-C | [-c] [-I COMINT] [-s CSIZE]] [-u] COMMAND ...\n"
                "       podtool -h | --help | --version\n"
                "\n"
                " -q: no progress lines on stderr (errors are still written).\n"
                " -n: dry run. A command that writes makes the checks it makes before writing, then\n"
                "     prints what it would do on stderr, one line each beginning \"plan: \" (the first\n"
                "     names the target; a step that erases or overwrites begins \"Destructive: \"), and\n"
                "     writes nothing: status 0 when it would run, else its usual refusal and status.\n"
                " The other options have the same meaning as the installer's Grisel options.\n"
                " Without -i the iPod is looked for among the host's disks; no other disk is touched.\n"
                " -u unmounts the iPod's mounted filesystems before a command writes to it.\n"
                "\n"
                " Commands:\n");
    std::vector<Podtool::Command> sorted = Podtool::commands();
    std::sort(sorted.begin(), sorted.end(),
              [](const Podtool::Command& a, const Podtool::Command& b) { return strcmp(a.name, b.name) < 0; });
    for (const Podtool::Command& c : sorted) {
        const char* line = c.usage;
        while (*line) {
            const char* end = strchr(line, '\n');
            size_t len = end ? size_t(end - line) : strlen(line);
            fprintf(to, "   %.*s\n", int(len), line);
            line += len + (end ? 1 : 0);
        }
    }
}

// At a safe point after SIGINT, SIGTERM or SIGHUP: what rests in the caches
// reaches the disk, then the process ends with 128 + the signal.
[[noreturn]] void endInterrupted(int signal)
{
    fflush(stdout);
    fprintf(stderr, "podtool: %s\n", Interrupt::interruptedLine(signal).c_str());
    closePodDevices("podtool");
    fflush(nullptr);
    _exit(128 + signal);
}

} // namespace

int main(int argc, char** argv)
{
    // First argument only, like the installer: later it may be an option's value.
    if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
        printf("podtool (Harrowfen Installer) %s\n", HF_VERSION);
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "--help") == 0) {
        usage(stdout);
        return 0;
    }
    int opt;
    // '+' stops at the command word, so the command's own options are left alone.
    while ((opt = getopt(argc, argv, "+hnqCci:I:s:uw:")) != -1) {
        if (opt == 'q') {
            ConsoleRunner::setQuiet(true);
            continue;
        }
        if (opt == 'n') {
            Podtool::setDryRun(true);
            continue;
        }
        if (opt == 'h') {
            usage(stdout);
            return 0;
        }
        if (opt == 'u') {
            PodAccess::setUnmountFirst(true);
            continue;
        }
        if (opt == '?' || !handleGriselOption(opt, optarg)) {
            usage(stderr);
            return 1;
        }
    }
    if (const char* problem = cacheSizeProblem()) {
        fprintf(stderr, "podtool: %s\n", problem);
        usage(stderr);
        return 1;
    }
    if (optind >= argc) {
        usage(stderr);
        return 1;
    }
    // A dry run makes no overlay file: the disk under it is only read anyway.
    if (Podtool::dryRun() && cowFile && access(cowFile, F_OK) != 0) {
        PodAccess::setOverlayAsked(true);
        cowFile = nullptr;
    }
    Interrupt::install(endInterrupted);
    std::string name = argv[optind];
    Podtool::Args args(argv + optind + 1, argv + argc);
    for (const Podtool::Command& c : Podtool::commands()) {
        if (name == c.name) {
            PodSession session;
            int status = c.run(args, session);
            // A signal that came after the last safe point still ends as one.
            Interrupt::safePoint();
            // Whatever rests in a cache reaches the disk before the process
            // ends, and a write-back that fails is a failed run.
            if (!closePodDevices("podtool") && status == 0)
                status = 1;
            fflush(stdout);
            return status;
        }
    }
    fprintf(stderr, "podtool: unknown command '%s'\n", name.c_str());
    usage(stderr);
    return 1;
}
