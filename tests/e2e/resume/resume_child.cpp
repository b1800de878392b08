// The installer window on an iPod whose unattended install was killed, as a
// user clicks through it:
//   resume_child finish IMAGE DIR    "Finish the interrupted installation", to the done page
//   resume_child restore IMAGE DIR   "Restore the backup made before it", to the done page
//   resume_child refused IMAGE DIR   chooses the restore and expects it refused
//   resume_child cancel IMAGE DIR LIST  installs from LIST with a backup in DIR,
//                                    and quits with Cancel and "Quit anyway?" while
//                                    a package is being installed
// DIR is the temp directory the interrupted run had. Prints what the location page
// offered and said on stdout; exits 0 when the page behaved as asked.
#include "actions/RunJournal.h"
#include "state/PodSession.h"
#include "pod/PodDevices.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "wizard/DoActionsPage.h"
#include "wizard/DonePage.h"
#include "wizard/InstallPage.h"
#include "wizard/PackagesPage.h"
#include "wizard/Installer.h"
#include "wizard/PodLocationPage.h"
#include "wizard/ReviewPage.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

// The image's writes at a slow USB disk's pace, so that a package's
// installation lasts long enough to be cancelled while it runs.
static std::atomic<ino_t> slowImage{0};

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset)
{
    using Fn = ssize_t (*)(int, const void*, size_t, off_t);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pwrite"));
    struct stat st;
    const ino_t ino = slowImage.load();
    if (ino && fstat(fd, &st) == 0 && st.st_ino == ino)
        usleep(useconds_t(n / 2)); // about 2 MB/s
    return real(fd, buf, n, offset);
}

// Presses the review page's Install once the plan is shown; false when the
// page never came.
static bool passReview(Installer& wizard)
{
    if (!QTest::qWaitFor([&] { return qobject_cast<ReviewPage*>(wizard.currentPage()) != nullptr; }, 30000))
        return false;
    wizard.nextButton->click();
    return qobject_cast<ReviewPage*>(wizard.currentPage()) == nullptr;
}

// Cancels a window install while it installs a package; 0 once the window closed.
static int installAndCancel(QApplication& app, Installer& wizard)
{
    struct stat image;
    if (stat(iPodOverride, &image) != 0)
        return 20;
    wizard.nextButton->click(); // the location page, fresh variant
    wizard.nextButton->click(); // partitioning
    wizard.nextButton->click(); // install
    auto* install = qobject_cast<InstallPage*>(wizard.currentPage());
    if (!install)
        return 21;
    install->pathEdit->setText(wizard.session().tempDir + "/backup.fw");
    wizard.nextButton->click();
    auto* packages = qobject_cast<PackagesPage*>(wizard.currentPage());
    if (!packages || !QTest::qWaitFor([&] { return packages->isComplete(); }, 30000))
        return 22;
    slowImage = image.st_ino;
    wizard.nextButton->click();
    if (!passReview(wizard))
        return 25;
    auto* actions = qobject_cast<DoActionsPage*>(wizard.currentPage());
    if (!actions ||
        !QTest::qWaitFor([&] { return actions->taskLabel->text().startsWith(QLatin1String("Installing ")); }, 60000))
        return 23;
    printf("cancelled during: %s\n", qPrintable(actions->taskLabel->text()));
    fflush(stdout);
    // "Quit anyway?" is answered Yes; the summary box after it is printed
    // and dismissed with its only button.
    QTimer yes;
    QObject::connect(&yes, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (QAbstractButton* button = box->button(QMessageBox::Yes)) {
            button->click();
        } else if (QAbstractButton* button = box->defaultButton()) {
            printf("summary: %s\n", qPrintable(box->text().simplified()));
            fflush(stdout);
            button->click();
        }
    });
    yes.start(20);
    wizard.cancelButton->click();
    app.exec();
    return closePodDevices("resume_child") ? 0 : 24;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (argc != (mode == QLatin1String("cancel") ? 5 : 4))
        return 2;
    resetInstallerSettings();
    PodSession session;
    iPodOverride = argv[2];
    session.tempDir = QString::fromLocal8Bit(argv[3]);
    RunJournal::setEnabled(true);

    Installer wizard(session);
    wizard.show();
    if (mode == QLatin1String("cancel")) {
        packageListSource = QString::fromLocal8Bit(argv[4]);
        return installAndCancel(app, wizard);
    }
    wizard.nextButton->click();
    auto* location = qobject_cast<PodLocationPage*>(wizard.currentPage());
    if (!location || location->variant() != PodLocationPage::InterruptedVariant)
        return 3;
    printf("offers: %s | %s\n", qPrintable(location->finishRadio->text()),
           qPrintable(location->restoreJournalRadio->text()));
    printf("says: %s\n", qPrintable(location->infoLabel->text().simplified()));
    if (wizard.nextButton->isEnabled())
        return 4; // nothing chosen yet

    QRadioButton* choice = mode == QLatin1String("finish") ? location->finishRadio : location->restoreJournalRadio;
    if (!choice->isEnabled())
        return 5;
    choice->click();
    printf("blurb: %s\n", qPrintable(location->blurbLabel->text().simplified()));
    fflush(stdout);
    if (mode == QLatin1String("refused"))
        return wizard.nextButton->isEnabled() ? 6 : 0;
    if (!wizard.nextButton->isEnabled())
        return 7;
    wizard.nextButton->click();
    if (!passReview(wizard))
        return 10;
    if (!QTest::qWaitFor([&] { return qobject_cast<DonePage*>(wizard.currentPage()) != nullptr; }, 120000))
        return 8;
    wizard.close();
    return closePodDevices("resume_child") ? 0 : 9;
}
