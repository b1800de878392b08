#include "BlockCache.h"
#include "CommandLine.h"
#include "Installer.h"
#include "PodGlobals.h"
#include "Settings.h"
#include <QApplication>
#include <cstdio>
#include <cstdlib>

// exit() from anywhere (a fatal action error, usage) must still write back
// what rests in the caches.
static void flushCachesAtExit()
{
    BlockCache::flushAndDestroyAll();
}

int main(int argc, char** argv)
{
    std::atexit(flushCachesAtExit);
    resetInstallerSettings();

    // The toolkit takes its own options (-style ...) out of argv first.
    QApplication app(argc, argv);

    const CommandLineResult options = parseCommandLine(argc, argv);
    if (!options.proceed) {
        fputs(options.message.c_str(), stderr);
        usage(options.exitStatus);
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
