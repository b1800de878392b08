// The installer window on an iPod whose unattended install was killed, as a
// user clicks through it:
//   resume_child finish IMAGE DIR    "Finish the interrupted installation", to the done page
//   resume_child restore IMAGE DIR   "Restore the backup made before it", to the done page
//   resume_child refused IMAGE DIR   chooses the restore and expects it refused
// DIR is the temp directory the killed run had. Prints what the location page
// offered and said on stdout; exits 0 when the page behaved as asked.
#include "actions/RunJournal.h"
#include "pod/PodDevices.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "wizard/DonePage.h"
#include "wizard/Installer.h"
#include "wizard/PodLocationPage.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    resetInstallerSettings();
    iPodOverride = argv[2];
    tempDir = QString::fromLocal8Bit(argv[3]);
    RunJournal::setEnabled(true);

    Installer wizard;
    wizard.show();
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
    if (!QTest::qWaitFor([&] { return qobject_cast<DonePage*>(wizard.currentPage()) != nullptr; }, 120000))
        return 8;
    wizard.close();
    return closePodDevices("resume_child") ? 0 : 9;
}
