// A run that fails half-way, for the test that reads what the fatal box says.
//   summary_child IMAGE BACKUP [nobackup]
// backs IMAGE up to BACKUP (unless nobackup), changes it, then fails.
#include "actions/ActionQueue.h"
#include "actions/BackupAction.h"
#include "pod/PodDevices.h"
#include "state/PodSession.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "tests/wizard/WizardTestKit.h"
#include "wizard/DoActionsPage.h"
#include "wizard/DonePage.h"
#include "wizard/Installer.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    resetInstallerSettings();
    PodSession session;
    autoPilot = true; // the fatal box accepts itself
    const QByteArray image = argv[1];
    iPodOverride = image.constData();
    session.iPodDisk = 0;
    session.iPodDevice = podDevices().openDisk(0, true);
    if (!session.iPodDevice)
        return 2;
    Installer wizard(session);
    wizard.show();
    if (argc < 4)
        ActionQueue::append(new BackupAction(session.iPodDevice, QString::fromLocal8Bit(argv[2])));
    queueTestAction("A")->task = "Changing the iPod.";
    TestAction* broken = queueTestAction("B");
    broken->task = "Changing it more.";
    broken->fatalText = "The second change failed.";
    queueTestAction("C");
    auto* page = new DoActionsPage(&wizard, new DonePage(&wizard));
    wizard.advanceTo(page, "t", "s");
    return app.exec();
}
