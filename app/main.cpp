#include "vfs/BlockCache.h"
#include "state/CommandLine.h"
#include "wizard/Installer.h"
#include "state/PodGlobals.h"
#include "state/Settings.h"
#include <QApplication>
#include <cstdio>
#include <cstdlib>

// exit() from anywhere (a fatal action error, usage) must still write back
// what rests in the caches.
static void flushCachesAtExit()
{
    BlockCache::flushAndDestroyAll();
}

// Without any display the toolkit would abort before -h could be answered:
// parse on the offscreen platform then, and refuse only to open the window.
static bool noDisplay()
{
    return !getenv("QT_QPA_PLATFORM") && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY");
}

int main(int argc, char** argv)
{
    std::atexit(flushCachesAtExit);
    resetInstallerSettings();

    const bool headless = noDisplay();
    if (headless)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The toolkit takes its own options (-style ...) out of argv first.
    QApplication app(argc, argv);

    const CommandLineResult options = parseCommandLine(argc, argv);
    if (!options.proceed) {
        fputs(options.message.c_str(), stderr);
        usage(options.exitStatus);
    }
    if (headless) {
        fputs("installer: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset)\n", stderr);
        return 1;
    }

    int status;
    {
        Installer installer;
        installer.show();
        status = app.exec();
    }
    BlockCache::flushAndDestroyAll();
    iPodDevice = nullptr; // destroyed with its cache
    return status;
}
