// Runs the installer window on an iPod image as a user would click through
// it, for the paths whose end is the end of the process.
//   pages_child heuristic IMAGE      uninstall without a backup on an installed iPod
//                                    (every message box is accepted as it opens)
//   pages_child screenshots DIR LIST IMAGE  on a real display: saves every page
//                                    of an install from the local package list
//                                    LIST onto IMAGE (which it really installs),
//                                    then the update, change-loader and
//                                    uninstall pages, as DIR/NAME.png
#include "state/RawSettings.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "wizard/ChangeLoaderPage.h"
#include "wizard/DoActionsPage.h"
#include "wizard/DonePage.h"
#include "wizard/IntroductionPage.h"
#include "wizard/PackagesPage.h"
#include "wizard/ReviewPage.h"
#include "wizard/InstallPage.h"
#include "wizard/Installer.h"
#include "wizard/PartitioningPage.h"
#include "wizard/PodLocationPage.h"
#include "wizard/UninstallPage.h"

#include <QApplication>
#include <QFileInfo>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

// While the action page is photographed the iPod image moves at a USB
// disk's pace, so that the page has a speed and a time left to show. The
// device layer's positioned transfers land here before the C library's.
static std::atomic<ino_t> slowImage{0};
constexpr double kSlowBytesPerSecond = 8e6;

static void throttle(int fd, size_t bytes)
{
    const ino_t ino = slowImage.load();
    struct stat st;
    if (ino && fstat(fd, &st) == 0 && st.st_ino == ino)
        usleep(useconds_t(double(bytes) / kSlowBytesPerSecond * 1e6));
}

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t offset)
{
    using Fn = ssize_t (*)(int, void*, size_t, off_t);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pread"));
    throttle(fd, n);
    return real(fd, buf, n, offset);
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset)
{
    using Fn = ssize_t (*)(int, const void*, size_t, off_t);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pwrite"));
    throttle(fd, n);
    return real(fd, buf, n, offset);
}

static bool grab(QWidget& window, const QString& path)
{
    QTest::qWait(300); // let the X server draw
    const QRect frame = window.frameGeometry();
    const QPixmap shot = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    return !shot.isNull() && shot.save(path, "PNG");
}

template <typename Page>
static bool waitFor(Installer& wizard, int ms)
{
    return QTest::qWaitFor([&] { return qobject_cast<Page*>(wizard.currentPage()) != nullptr; }, ms);
}

// A whole install with the window's own pages, then the pages of the other paths.
static int screenshots(Installer& wizard, const QString& dir)
{
    wizard.move(0, 0);
    if (!QTest::qWaitForWindowExposed(&wizard))
        return 3;
    if (!qobject_cast<IntroductionPage*>(wizard.currentPage()) || !grab(wizard, dir + "/introduction.png"))
        return 10;
    wizard.nextButton->click(); // the location page, fresh variant with the advanced box
    if (!grab(wizard, dir + "/location.png"))
        return 11;
    wizard.nextButton->click();
    if (!qobject_cast<PartitioningPage*>(wizard.currentPage()) || !grab(wizard, dir + "/partitioning.png"))
        return 4;
    wizard.nextButton->click();
    if (!qobject_cast<InstallPage*>(wizard.currentPage()) || !grab(wizard, dir + "/install.png"))
        return 5;
    wizard.nextButton->click();
    auto* packages = qobject_cast<PackagesPage*>(wizard.currentPage());
    if (!packages || !QTest::qWaitFor([&] { return packages->isComplete(); }, 20000)
        || !grab(wizard, dir + "/packages.png"))
        return 12;
    struct stat image;
    if (!iPodOverride || stat(iPodOverride, &image) != 0)
        return 16;
    wizard.nextButton->click();
    if (!qobject_cast<ReviewPage*>(wizard.currentPage()) || !grab(wizard, dir + "/review.png"))
        return 17;
    slowImage = image.st_ino;
    wizard.nextButton->click();
    // The first long action (the backup) once its speed has settled.
    auto* actions = qobject_cast<DoActionsPage*>(wizard.currentPage());
    // Bytes, speed and time left, in whatever language.
    const bool settled =
        actions && QTest::qWaitFor([&] { return actions->rateLabel->text().count(", ") >= 2; }, 60000);
    if (!settled || !grab(wizard, dir + "/actions.png"))
        return 13;
    slowImage = 0;
    if (!waitFor<DonePage>(wizard, 120000) || !grab(wizard, dir + "/done.png"))
        return 14;

    // The same iPod, now installed: the packages page of an update.
    wizard.session().installMode = Update;
    auto* update = new PackagesPage(&wizard, false);
    wizard.advanceTo(update, wizard.titleLabel->text(), wizard.subtitleLabel->text());
    if (!QTest::qWaitFor([&] { return update->isComplete(); }, 20000) || !grab(wizard, dir + "/packages-update.png"))
        return 15;
    // Reached from the location page in real use: the window has its size.
    wizard.setMinimumSize(500, 410);
    wizard.setMaximumSize(640, 500);
    wizard.resize(530, 440);
    wizard.session().loaderType = LoaderType::Apple1;
    wizard.advanceTo(new ChangeLoaderPage(&wizard), wizard.titleLabel->text(), wizard.subtitleLabel->text());
    if (!grab(wizard, dir + "/changeloader.png"))
        return 6;
    wizard.advanceTo(new UninstallPage(&wizard), wizard.titleLabel->text(), wizard.subtitleLabel->text());
    if (!grab(wizard, dir + "/uninstall.png"))
        return 7;
    return 0;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // SHOTS_CATALOGUE=build/app/harrowfen_de.qm: the pages in that language,
    // to see that its longer texts still fit the window.
    QTranslator catalogue;
    if (!qEnvironmentVariableIsEmpty("SHOTS_CATALOGUE") && catalogue.load(qEnvironmentVariable("SHOTS_CATALOGUE")))
        app.installTranslator(&catalogue);
    const QString mode = argc > 1 ? argv[1] : "";
    if (!(mode == "heuristic" && argc == 3) && !(mode == "screenshots" && argc == 5))
        return 2;
    resetInstallerSettings();
    PodSession session;
    iPodOverride = argv[argc - 1];
    if (mode == "screenshots") {
        packageListSource = QString::fromLocal8Bit(argv[3]);
        session.tempDir = QFileInfo(QString::fromLocal8Bit(argv[argc - 1])).absolutePath();
        session.backupPath = session.tempDir + "/backup.fw";
    }
    Installer wizard(session);
    wizard.show();
    if (mode == "screenshots")
        return screenshots(wizard, QString::fromLocal8Bit(argv[2]));

    QTimer accept;
    QObject::connect(&accept, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->defaultButton()->click();
    });
    accept.start(50);

    wizard.nextButton->click();
    auto* location = qobject_cast<PodLocationPage*>(wizard.currentPage());
    if (!location || location->variant() != PodLocationPage::InstalledVariant)
        return 3;
    location->uninstallRadio->click();
    wizard.nextButton->click();
    auto* uninstall = qobject_cast<UninstallPage*>(wizard.currentPage());
    if (!uninstall)
        return 4;
    uninstall->backupBox->click();
    wizard.nextButton->click();
    if (!qobject_cast<ReviewPage*>(wizard.currentPage()))
        return 5;
    wizard.nextButton->click();
    return app.exec();
}
