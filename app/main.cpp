#include "pod/PodDevices.h"
#include "state/CommandLine.h"
#include "wizard/Installer.h"
#include "state/PodGlobals.h"
#include "state/Settings.h"
#include "vfs/DiskService.h"
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// exit() from anywhere (a fatal action error) must still write back what
// rests in the caches; a write-back that fails makes the exit status 1.
static void flushCachesAtExit()
{
    if (!closePodDevices("installer")) {
        fflush(nullptr);
        _exit(1);
    }
}

// The window's texts in the user's language (LC_ALL, LC_MESSAGES, LANG,
// LANGUAGE), with the toolkit's own (dialog buttons); a language without a
// catalogue keeps the English texts.
static void installTranslations(QApplication& app)
{
    const QLocale locale = QLocale::system();
    static QTranslator toolkit;
    if (toolkit.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&toolkit);
    static QTranslator own;
    if (own.load(locale, QStringLiteral("harrowfen"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        app.installTranslator(&own);
}

// Without any display the toolkit would abort before -h could be answered:
// parse on the offscreen platform then, and refuse only to open the window.
// A variable set to nothing names nothing, for the toolkit as for us.
static bool isSet(const char* name)
{
    const char* value = getenv(name);
    return value && *value;
}

static bool noDisplay()
{
    return !isSet("QT_QPA_PLATFORM") && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY");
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

    // Only as the first argument: anywhere else it could be the value of an
    // option (-b --version names a backup file), and the scan stays as it is.
    if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
        fputs("installer (Harrowfen Installer) " HF_VERSION "\n", stdout);
        return 0;
    }
    const CommandLineResult options = parseCommandLine(argc, argv);
    if (!options.proceed) {
        fputs(options.message.c_str(), stderr);
        usage(options.exitStatus);
    }
    // Nobody is there to type a password for the disk service.
    if (autoPilot)
        DiskService::system().setInteractive(false);
    installTranslations(app);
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
    const bool written = closePodDevices("installer");
    iPodDevice = nullptr; // destroyed with its cache
    return status != 0 ? status : (written ? 0 : 1);
}
