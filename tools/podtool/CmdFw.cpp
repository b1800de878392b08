// podtool fw: the firmware image library on the command line.
#include "tools/podtool/ConsoleRunner.h"
#include "tools/podtool/PodAccess.h"
#include "tools/podtool/FwActionCommands.h"
#include "tools/podtool/Podtool.h"

#include "firmware/Firmware.h"
#include "state/PodSession.h"
#include "vfs/Partition.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Subcommand {
    const char* name;
    Podtool::CommandFn run;
};

// The first character alone decides, so a host file whose name starts with "<" is taken for a
// device path.
bool isDevicePath(const std::string& s) { return !s.empty() && s[0] == '<'; }
// A device path naming a file on a partition's filesystem ("<D,P>/path").
bool needsFilesystem(const std::string& s)
{
    // "<0,2>/backup.bin" has a slash right after the ">" and needs the filesystem; "<0,1>" ends
    // there and means the raw partition.
    size_t close = s.find('>');
    return isDevicePath(s) && close != std::string::npos && close + 1 < s.size() && s[close + 1] == '/';
}

// Opens the iPod record when a source or destination lives on the iPod.
struct PodNeeds {
    bool pod = false;
    bool filesystems = false;
    bool writable = false;
    bool detect = false;
};

bool openPod(PodSession& session, const PodNeeds& needs)
{
    if (!needs.pod)
        return true;
    if (!PodAccess::openPodRecord(session, needs.detect, needs.writable))
        return false;
    return PodAccess::setUpPod(session, needs.filesystems);
}

// Only ever switches needs on, so it can be called for each path in turn and the results add up.
void notePath(PodNeeds& needs, const std::string& path)
{
    if (isDevicePath(path)) {
        needs.pod = true;
        needs.filesystems = needs.filesystems || needsFilesystem(path);
    }
}

// Device paths onto session: its disk, its partition devices and
// filesystems; other partitions of its disk get their own device.
FirmwareDevices podDevices(PodSession& session)
{
    FirmwareDevices d;
    PodSession* s = &session;
    d.disk = [s](int disk) { return disk == s->iPodDisk ? s->iPodDevice : nullptr; };
    d.partition = [s](int disk, int partition) -> VFS::Device* {
        const PodSession& session = *s;
        if (disk != session.iPodDisk)
            return nullptr;
        switch (partition) {
        case 1: return session.firmwarePartition;
        case 2: return session.musicPartition;
        case 3: return session.linuxPartition;
        default: return nullptr;
        }
    };
    d.filesystem = [s](int disk, int partition) -> VFS::Filesystem* {
        const PodSession& session = *s;
        if (disk != session.iPodDisk)
            return nullptr;
        return partition == 2 ? session.musicFilesystem : session.linuxFilesystem;
    };
    return d;
}

// Standard output must have taken everything: a full disk or a closed pipe
// is a failure, not a listing.
int finishStandardOutput()
{
    if (fflush(stdout) != 0 || ferror(stdout))
        return Podtool::fail(std::string("standard output: ") + strerror(errno ? errno : EIO));
    return 0;
}

// The library, prepared as the firmware actions prepare it.
void prepareLibrary(PodSession& session, int generation, bool verbose)
{
    fw_use_vfs_file_ops(podDevices(session));
    if (verbose && fw_verbosity() < 1)
        fw_set_options(kFwLoadAll | kFwMoreVerbose);
    else if (!verbose && fw_verbosity() > 0)
        fw_set_options(kFwLoadAll | kFwLessVerbose);
    else
        fw_set_options(kFwLoadAll);
    fw_set_generation(generation);
    fw_clear_images();
    fw_clear_ignore();
}

void printImage(const FirmwareImage* img, const char* indent)
{
    const FirmwareHeader& h = img->header;
    // Names are padded to five characters, so "osos" and "osos@" line up.
    printf("%s%-5s devOffset=0x%08x len=0x%08x addr=0x%08x entryOffset=0x%08x chksum=0x%08x vers=0x%08x "
           "loadAddr=0x%08x\n",
           indent, img->name.c_str(), h.devOffset, h.len, h.addr, h.entryOffset, h.chksum, h.vers, h.loadAddr);
}

// The partition to read when none is named: partition 1 of the iPod or image.
bool resolveSource(PodSession& session, Podtool::Args& args, size_t index, std::string& source, PodNeeds& needs)
{
    // A source never starts with "--": such a word is a mistyped option.
    if (!Podtool::noUnknownOptions(args))
        return false;
    if (args.size() > index + 1) {
        Podtool::fail("unexpected argument " + args[index + 1]);
        return false;
    }
    if (args.size() == index + 1) {
        source = args[index];
        notePath(needs, source);
    } else {
        needs.pod = true;
        source.clear();
    }
    if (!openPod(session, needs))
        return false;
    if (source.empty())
        source = fw_device_path(session.iPodDisk, 1);
    return true;
}

int fwList(Podtool::Args& args, PodSession& session)
{
    std::string source;
    PodNeeds needs;
    if (!resolveSource(session, args, 0, source, needs))
        return 1;
    prepareLibrary(session, session.iPodGeneration, false);
    int code = fw_try([&] { fw_load_dump(source.c_str(), "osos"); });
    if (code)
        return code;
    for (const FirmwareImage* p = fw_images(); p; p = p->next) {
        printImage(p, "");
        if (p->parental)
            for (const FirmwareImage* sub : p->subImages)
                if (sub)
                    printImage(sub, "  ");
    }
    return finishStandardOutput();
}

int fwExtract(Podtool::Args& args, PodSession& session)
{
    if (args.size() < 2)
        return Podtool::fail("usage: fw extract NAME FILE [SOURCE]");
    const std::string name = args[0];
    const std::string file = args[1];
    std::string source;
    PodNeeds needs;
    if (!resolveSource(session, args, 2, source, needs))
        return 1;
    prepareLibrary(session, session.iPodGeneration, false);
    int code = fw_try([&] { fw_load_dump(source.c_str(), "osos"); });
    if (code)
        return code;
    const FirmwareImage* img = fw_find_image(name.c_str());
    if (!img || !img->data)
        return Podtool::fail("no image " + name + " in " + source);
    if (Podtool::planInstead({"Target: " + file, "Destructive: Writing image " + name + " (" +
                                                     std::to_string(img->data->size()) + " bytes) of " + source +
                                                     " to " + file + " (a file there is replaced)"}))
        return 0;
    FILE* out = fopen(file.c_str(), "wb");
    if (!out)
        return Podtool::fail(file + ": " + strerror(errno));
    const size_t n = img->data->size();
    // An empty image has no buffer to hand to fwrite.
    errno = 0;
    bool ok = n == 0 || fwrite(img->data->data(), 1, n, out) == n;
    ok = fflush(out) == 0 && ok;
    const int writeError = errno;
    const bool closed = fclose(out) == 0;
    if (!ok || !closed)
        return Podtool::fail(file + ": " + strerror(writeError ? writeError : errno ? errno : EIO));
    return 0;
}

// One option with its value still unsplit. parseEditSteps checks the value and runEditStep splits
// it again when the step runs.
struct EditStep {
    std::string option;
    std::string value;
};

// Splits at the last "=", so the file part may contain one: "a=b.bin=osos" gives "a=b.bin" and
// "osos". Without any "=" both outputs stay as they were.
bool splitAtLastEquals(const std::string& value, std::string& left, std::string& right)
{
    size_t eq = value.rfind('=');
    if (eq == std::string::npos)
        return false;
    left = value.substr(0, eq);
    right = value.substr(eq + 1);
    return true;
}

bool parseGeneration(const std::string& text, int& generation)
{
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    // *end refuses trailing text such as "3x". An overflowing number comes back from strtol as an
    // extreme value and fails the range check. generation is unchanged on failure.
    if (text.empty() || *end || v < 1 || v > 15)
        return false;
    generation = int(v);
    return true;
}

// Runs one step; the library's fatal errors pass through as FirmwareError.
void runEditStep(const EditStep& s, int& writeStatus)
{
    std::string left, right;
    if (s.option == "--generation") {
        int g = 0;
        parseGeneration(s.value, g);
        fw_set_generation(g);
    } else if (s.option == "--ignore") {
        fw_ignore_image(s.value.c_str());
    } else if (s.option == "--load-dump") {
        if (!splitAtLastEquals(s.value, left, right)) {
            left = s.value;
            right = "osos";
        }
        fw_load_dump(left.c_str(), right.c_str());
    } else if (s.option == "--load-raw") {
        splitAtLastEquals(s.value, left, right);
        fw_load_raw(left.c_str(), right.c_str());
    } else if (s.option == "--rename") {
        splitAtLastEquals(s.value, left, right);
        fw_rename_image(left.c_str(), right.c_str());
    } else if (s.option == "--write") {
        // Under -n the images are loaded and arranged as asked, then not written.
        if (Podtool::dryRun())
            return;
        if (fw_write_dump(s.value.c_str()) != 0 && writeStatus == 0)
            writeStatus = 1;
    }
}

// Checks every step and gathers what the sequence needs of the iPod without touching it.
// firstGeneration stays 0 when no --generation is given.
bool parseEditSteps(Podtool::Args& args, std::vector<EditStep>& steps, bool& verbose, PodNeeds& needs,
                    int& firstGeneration)
{
    bool needsGeneration = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        if (opt == "--verbose") {
            verbose = true;
            continue;
        }
        // Must match the branches of runEditStep; an option added only here would be accepted and
        // then do nothing.
        static const char* const known[] = {"--generation", "--ignore", "--load-dump", "--load-raw", "--rename",
                                            "--write"};
        bool isKnown = false;
        for (const char* k : known)
            isKnown = isKnown || opt == k;
        if (!isKnown) {
            Podtool::fail("fw edit: unknown step " + opt);
            return false;
        }
        if (i + 1 >= args.size()) {
            Podtool::fail("fw edit: " + opt + " needs a value");
            return false;
        }
        EditStep step{opt, args[++i]};
        std::string left, right;
        if (opt == "--generation") {
            int g = 0;
            if (!parseGeneration(step.value, g)) {
                Podtool::fail("--generation takes a generation number from 1 to 15");
                return false;
            }
            // The first one given prepares the library before any step runs. With 4 and later 5,
            // it starts at 4 and changes to 5 when that step is reached.
            if (firstGeneration == 0)
                firstGeneration = g;
        } else if (opt == "--load-raw" || opt == "--rename") {
            if (!splitAtLastEquals(step.value, left, right)) {
                Podtool::fail("fw edit: " + opt + " takes " + (opt == "--rename" ? "FROM=TO" : "FILE=NAME"));
                return false;
            }
            if (opt == "--load-raw") {
                notePath(needs, left);
                needsGeneration = true;
            }
        } else if (opt == "--load-dump") {
            notePath(needs, splitAtLastEquals(step.value, left, right) ? left : step.value);
        } else if (opt == "--write") {
            notePath(needs, step.value);
            // Writing to a host file does not ask for write access to the iPod.
            needs.writable = needs.writable || isDevicePath(step.value);
            needsGeneration = true;
        }
        steps.push_back(step);
    }
    if (steps.empty()) {
        Podtool::fail("usage: fw edit STEP...");
        return false;
    }
    // "--load-raw FILE=NAME" without --generation opens the iPod even when all paths are host
    // files. A sequence of just --load-dump and --rename on host files does not.
    if (needsGeneration && firstGeneration == 0) {
        // The generation decides load addresses and the layout: learn it from the iPod.
        needs.pod = true;
        needs.detect = true;
        needs.writable = true;
    }
    return true;
}

int fwEdit(Podtool::Args& args, PodSession& session)
{
    std::vector<EditStep> steps;
    bool verbose = false;
    PodNeeds needs;
    int generation = 0;
    if (!parseEditSteps(args, steps, verbose, needs, generation))
        return 1;
    if (!openPod(session, needs))
        return 1;
    if (generation == 0 && needs.detect) {
        generation = session.iPodGeneration;
        if (generation <= 0)
            return Podtool::fail("cannot learn the iPod's generation; give --generation G");
    }
    prepareLibrary(session, generation, verbose);
    int writeStatus = 0;
    int code = fw_try([&] {
        for (const EditStep& s : steps)
            runEditStep(s, writeStatus);
    });
    if (code)
        return code;
    std::vector<std::string> plan;
    for (const EditStep& s : steps)
        if (s.option == "--write")
            plan.insert(plan.end(), {"Target: " + s.value, "Destructive: Writing the firmware images to " + s.value});
    if (!plan.empty() && Podtool::planInstead(plan))
        return 0;
    if (writeStatus)
        return Podtool::fail("writing the firmware partition failed");
    return finishStandardOutput(); // the progress lines of --verbose
}

// Each function receives the arguments without its own name, which fwCommand has removed.
const Subcommand kSubcommands[] = {
    {"list", fwList},
    {"extract", fwExtract},
    {"edit", fwEdit},
    {"recreate", fwRecreateCommand},
    {"change-loader", fwChangeLoaderCommand},
};

int fwCommand(Podtool::Args& args, PodSession& session)
{
    if (args.empty())
        return Podtool::fail("usage: fw list|extract|edit|recreate|change-loader ...");
    const std::string word = args[0];
    args.erase(args.begin());
    for (const Subcommand& s : kSubcommands)
        if (word == s.name)
            return s.run(args, session);
    return Podtool::fail("fw: unknown subcommand " + word);
}

} // namespace

PODTOOL_COMMAND("fw",
                "fw list [SOURCE]  list the images of a firmware partition (default: partition 1)\n"
                "  SOURCE: a device path <D>, <D,P>, <D,P>/PATH (D = 0 with -i) or a host file such as a backup\n"
                "fw extract NAME FILE [SOURCE]  write the data of image NAME (osos, osos@, osos0, ...) to FILE\n"
                "fw edit [--verbose] STEP...  one library sequence, steps applied in order:\n"
                "  --generation G  --ignore NAME  --load-dump SOURCE[=OSNAME]  --load-raw FILE=NAME\n"
                "  --rename FROM=TO  --write DEST   (library failures exit with the library's code)\n"
                "fw recreate --loader-type N [--mode install|update] [--backup FILE] [--generation G]\n"
                "fw change-loader OLD NEW [--generation G]   (G: for an iPod whose model cannot be detected)",
                fwCommand);
