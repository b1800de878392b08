/*
 * Turns argv into process-wide settings and the session's choices in one getopt scan. Options
 * apply left to right, so a later one overrides an earlier one that sets the same field.
 * Raw-device letters are passed to handleGriselOption, and the cache size is judged once, after
 * the scan. A stop is returned as a CommandLineResult and leaves in place what earlier options
 * set; printing the usage text and ending the process is the separate job of usage.
 */
#include "state/CommandLine.h"
#include "state/RawSettings.h"
#include "state/PodSession.h"
#include "state/Settings.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// '+': the first non-option ends the scan (glibc permutes otherwise);
// ':': the scan reports a missing argument apart from an unknown letter and
// prints nothing, so the messages below are the same on every C library.
static const char kOptionString[] = "+:haAL2b:r:d:l:p:Ccw:i:I:s:";

const char kUsageText[] =
    "Usage: installer [-h|-a|-r BACKUP] [-A|-L|-2] [-b BACKUP] [-d DIR] [-l PKGLIST]\n"
    "                 [-i IPOD] [-w COWFILE] [-C | [-c] [-I COMINT] [-s CSIZE]]\n"
    "\n"
    " Mode:\n"
    "       -h  This help screen.\n"
    "       -a  Auto-pilot install; don't ask any questions. Defaults are the same as\n"
    "           those for a normal install, except that no backup will be made unless -b\n"
    "           is specified.\n"
    "       -A  Install loader1 with the Apple firmware as default. [default]\n"
    "       -L  Install loader1 with Linux as default.\n"
    "       -2  Install loader2.\n"
    "  -b FILE  Back up the iPod firmware to FILE during the install.\n"
    "  -r FILE  Open, restore a backup from FILE, and quit.\n"
    "\n"
    " Options:\n"
    "   -d DIR   Store temporary files in DIR instead of the current directory.\n"
    "   -l FILE  Use FILE as the package list file.\n"
    "   -p PROXY Use PROXY as proxy for fetching package list file. Example: user:pass@ip:8080\n"
    "\n"
    " Grisel options:\n"
    "       -C  Do not use a block cache. Expect MASSIVE SLOWNESS, but no problems\n"
    "           in case of a hastily unplugged iPod.\n"
    "       -c  Use a block cache. [default]\n"
    "  -i IPOD  Look for the iPod at IPOD instead of probing for it.\n"
    "   -I NUM  Allow writes to rest in cache no longer than NUM seconds before\n"
    "           being flushed to disk (the `commit interval'). [default 5]\n"
    "   -w COW  Perform all writes to the file COW instead of to the iPod. Useful\n"
    "           for testing. COW must exist, but it can be empty.\n"
    "   -s NUM  Set the cache size to NUM sectors. This will use NUM*515 bytes of\n"
    "           memory. [default 16384]\n"
    "\n";

// The message stays empty where the usage text alone is the answer, as for -h.
static CommandLineResult stopWith(int status, std::string message = {})
{
    CommandLineResult result;
    result.proceed = false;
    result.exitStatus = status;
    result.message = std::move(message);
    return result;
}

CommandLineResult parseCommandLine(int argc, char** argv, PodSession& session)
{
    // Without this, a second call in the same process would resume where the last scan stopped.
    optind = 0; // glibc: 0 re-initialises the scanner completely
    opterr = 0;
    int letter;
    // Operands are not examined: with "-a disk -L" the scan ends at "disk" and -L has no effect.
    while ((letter = getopt(argc, argv, kOptionString)) != -1) {
        switch (letter) {
        case 'h':
            return stopWith(0);
        // Sets the loader and the backup flag too, so order matters: "-a -L" ends with Linux1, "-L
        // -a" with Loader2. In the same way -b must follow -a for makeBackup to stay true.
        case 'a':
            autoPilot = true;
            session.installMode = Install;
            session.loaderType = LoaderType::Loader2;
            session.makeBackup = false;
            break;
        case 'A':
            session.loaderType = LoaderType::Apple1;
            break;
        case 'L':
            session.loaderType = LoaderType::Linux1;
            break;
        case '2':
            session.loaderType = LoaderType::Loader2;
            break;
        case 'b':
            session.makeBackup = true;
            session.backupPath = QFile::decodeName(optarg);
            break;
        // The file to restore from goes into the same backupPath that -b fills, so the later of
        // the two names it.
        case 'r':
            autoPilot = true;
            session.installMode = Uninstall;
            session.makeBackup = true;
            session.backupPath = QFile::decodeName(optarg);
            break;
        case 'd':
            session.tempDir = QFile::decodeName(optarg);
            break;
        case 'l':
            packageListSource = QFile::decodeName(optarg);
            break;
        case 'p':
            proxy = QString::fromLatin1(optarg);
            break;
        case '?':
            // optopt holds the letter getopt rejected: -x gives "illegal option -- x".
            return stopWith(1, std::string("getopt.c: illegal option -- ") + char(optopt) + "\n");
        case ':':
            return stopWith(1, std::string("getopt.c: option requires an argument -- ") + char(optopt) + "\n");
        default:
            if (!handleGriselOption(letter, optarg))
                return stopWith(1);
            break;
        }
    }
    // A cache needs at least one entry, and one too big for memory would end
    // the process at its first allocation: refuse both here.
    if (const char* problem = cacheSizeProblem())
        return stopWith(1, std::string("installer: ") + problem + "\n");
    return {};
}

// exit runs the static destructors and atexit handlers, but not the destructors of locals in the
// calling functions.
void usage(int status)
{
    fputs(kUsageText, stderr);
    exit(status);
}
