#include "actions/InstallerLog.h"
#include "actions/RunJournal.h"
#include "pod/PodDevices.h"
#include "state/CommandLine.h"
#include "state/PodSession.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "vfs/DiskService.h"
#include "wizard/Installer.h"
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

// exit() from anywhere (a fatal action error) must still write back what
// rests in the caches; a write-back that fails makes the exit status 1.
static void flushCachesAtExit()
{
    if (!closePodDevices("installer")) {
        InstallerLog::finish(1);
        fflush(nullptr);
        _exit(1);
    }
}

// Runs last of the exit handlers, so that what the cache write-back says is
// in the log; a run ending through exit() (a fatal error box) named its status.
static void finishLogAtExit()
{
    InstallerLog::finish(InstallerLog::exitStatus());
}

// The window's texts in the user's language (LC_ALL, LC_MESSAGES, LANG,
// LANGUAGE), with the toolkit's own (dialog buttons); a language without a
// catalogue keeps the English texts. The installed catalogues come first
// (share/harrowfen/translations beside bin/), so that what is installed is
// what is read; a program run from the build tree has its embedded copies.
static void installTranslations(QApplication& app)
{
    const QLocale locale = QLocale::system();
    static QTranslator toolkit;
    if (toolkit.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&toolkit);
    static QTranslator own;
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/harrowfen/translations");
    for (const QString& dir : {installed, QStringLiteral(":/i18n")}) {
        if (own.load(locale, QStringLiteral("harrowfen"), QStringLiteral("_"), dir)) {
            app.installTranslator(&own);
            break;
        }
    }
}

// A variable set to nothing names nothing, for the toolkit as for us.
static bool isSet(const char* name)
{
    const char* value = getenv(name);
    return value && *value;
}

static bool noDisplay()
{
    return !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY");
}

// Answers what needs no window before the toolkit starts: it would abort on a
// display it cannot open. -h is found by a scan of a copy of argv (the
// toolkit's own options are still in it, so what the scan sets is undone).
static void answerWithoutToolkit(int argc, char** argv)
{
    if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
        fputs("installer (Harrowfen Installer) " HF_VERSION "\n", stdout);
        exit(0);
    }
    if (argc >= 2 && strcmp(argv[1], "--help") == 0) {
        fputs(kUsageText, stdout);
        exit(0);
    }
    std::vector<char*> copy(argv, argv + argc + 1);
    PodSession scratch;
    const CommandLineResult early = parseCommandLine(argc, copy.data(), scratch);
    if (!early.proceed && early.exitStatus == 0)
        usage(0);
    resetInstallerSettings();
    resetGriselSettings();
}

// Without a display (none named, or one that cannot be opened) an unattended
// run goes on offscreen; the window is refused after the options are read, so
// that their errors still answer. A platform the user chose stays.
static const char* choosePlatform()
{
    if (isSet("QT_QPA_PLATFORM"))
        return nullptr;
    if (noDisplay())
        return "offscreen";
    const char* session = getenv("XDG_SESSION_TYPE");
    if (session && strcmp(session, "wayland") == 0)
        return "wayland;xcb;offscreen";
    return "xcb;offscreen";
}

static QStringList arguments(int argc, char** argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

int main(int argc, char** argv)
{
    resetInstallerSettings();
    answerWithoutToolkit(argc, argv);
    const QStringList commandLine = arguments(argc, argv);

    const char* platform = choosePlatform();
    if (platform)
        setenv("QT_QPA_PLATFORM", platform, 1);
    // The toolkit takes its own options (-style ...) out of argv first.
    QApplication app(argc, argv);
    // Programs the installer starts find the environment it was given.
    if (platform)
        unsetenv("QT_QPA_PLATFORM");
    const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");

    // The one session of this process: what the window's pages and actions work on.
    PodSession session;
    const CommandLineResult options = parseCommandLine(argc, argv, session);
    if (!options.proceed) {
        fputs(options.message.c_str(), stderr);
        usage(options.exitStatus);
    }
    if (platform && offscreen && !autoPilot) {
        if (noDisplay())
            fputs("installer: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset)\n", stderr);
        else
            fprintf(stderr, "installer: cannot open the display %s\n", isSet("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : getenv("DISPLAY"));
        return 1;
    }

    // Registered first, so it runs after the caches are written back.
    std::atexit(finishLogAtExit);
    std::atexit(flushCachesAtExit);
    InstallerLog::start(commandLine);
    // A run cut short is found again by the next one through its journal.
    RunJournal::setEnabled(true);
    RunJournal::setCommandLine(commandLine.mid(1));
    // Nobody is there to type a password for the disk service.
    if (autoPilot)
        DiskService::system().setInteractive(false);
    installTranslations(app);

    int status;
    {
        Installer installer(session);
        installer.show();
        status = app.exec();
    }
    const bool written = closePodDevices("installer");
    session.iPodDevice = nullptr; // destroyed with its cache
    status = status != 0 ? status : (written ? 0 : 1);
    InstallerLog::finish(status);
    return status;
}
