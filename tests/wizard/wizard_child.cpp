// Runs a piece of the installer whose end is the end of the process, for the
// tests that start this program and check how it exits.
//   wizard_child fatal MARKER_DIR   the action page on three scripted actions,
//                                   the second of which fails fatally
//   wizard_child update IMAGE       the update path on an installed iPod image
#include "actions/ActionQueue.h"
#include "state/PodSession.h"
#include "wizard/DoActionsPage.h"
#include "wizard/DonePage.h"
#include "wizard/Installer.h"
#include "wizard/PodLocationPage.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "tests/wizard/WizardTestKit.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

static int runFatal(Installer& wizard, const QString& dir)
{
    const char* names[] = {"first", "second", "third"};
    for (const char* name : names) {
        auto* action = new TestAction(name);
        action->markerFile = dir + "/" + name + ".ran";
        action->task = QString("Doing the %1 thing.").arg(name);
        if (QString(name) == "second")
            action->fatalText = "The second step failed badly.";
        ActionQueue::append(action);
    }
    auto* page = new DoActionsPage(&wizard, new DonePage(&wizard));
    wizard.advanceTo(page, wizard.titleLabel->text(), wizard.subtitleLabel->text());
    return qApp->exec();
}

// Clicked as a user would: Next to the location page, the update choice,
// Next again; the box that opens then is accepted.
static int runUpdate(Installer& wizard)
{
    wizard.nextButton->click();
    auto* page = qobject_cast<PodLocationPage*>(wizard.currentPage());
    if (!page || page->variant() != PodLocationPage::InstalledVariant)
        return 3;
    page->updateRadio->click();
    auto* accept = new QTimer(&wizard);
    QObject::connect(accept, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->defaultButton()->click();
    });
    accept->start(50);
    wizard.nextButton->click();
    return qApp->exec();
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    resetInstallerSettings();
    PodSession session;
    const QString mode = argv[1];
    autoPilot = mode != "update"; // every box accepts itself

    if (mode == "update")
        iPodOverride = argv[2];
    Installer wizard(session);
    wizard.show();
    if (mode == "fatal")
        return runFatal(wizard, QString::fromLocal8Bit(argv[2]));
    if (mode == "update")
        return runUpdate(wizard);
    return 2;
}
