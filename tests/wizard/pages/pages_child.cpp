// Runs the installer window on an iPod image as a user would click through
// it, for the paths whose end is the end of the process.
//   pages_child heuristic IMAGE   uninstall without a backup on an installed iPod
// Every message box is accepted as it opens.
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "wizard/Installer.h"
#include "wizard/PodLocationPage.h"
#include "wizard/UninstallPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3 || QString(argv[1]) != "heuristic")
        return 2;
    resetInstallerSettings();
    iPodOverride = argv[2];
    Installer wizard;
    wizard.show();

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
    return app.exec();
}
