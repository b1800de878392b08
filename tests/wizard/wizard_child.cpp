// Runs a piece of the installer whose end is the end of the process, for the
// tests that start this program and check how it exits.
//   wizard_child fatal MARKER_DIR   the action page on three scripted actions,
//                                   the second of which fails fatally
//   wizard_child update IMAGE       the update path on an installed iPod image
#include "ActionQueue.h"
#include "DoActionsPage.h"
#include "DonePage.h"
#include "Installer.h"
#include "PodLocationPage.h"
#include "RawSettings.h"
#include "Settings.h"
#include "WizardTestKit.h"

#include <QApplication>
#include <QLabel>
#include <QRadioButton>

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

static int runUpdate(Installer& wizard)
{
    wizard.nextButtonClicked();
    auto* page = qobject_cast<PodLocationPage*>(wizard.currentPage());
    if (!page || page->variant() != PodLocationPage::InstalledVariant)
        return 3;
    page->updateRadio->click();
    wizard.nextButtonClicked(); // mounts the filesystems
    return 0;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    resetInstallerSettings();
    autoPilot = true; // every box accepts itself
    const QString mode = argv[1];

    Installer wizard;
    wizard.show();
    if (mode == "fatal")
        return runFatal(wizard, QString::fromLocal8Bit(argv[2]));
    if (mode == "update") {
        iPodOverride = argv[2];
        autoPilot = false; // the location page is driven here
        return runUpdate(wizard);
    }
    return 2;
}
