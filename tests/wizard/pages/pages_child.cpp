// Runs the installer window on an iPod image as a user would click through
// it, for the paths whose end is the end of the process.
//   pages_child heuristic IMAGE      uninstall without a backup on an installed iPod
//                                    (every message box is accepted as it opens)
//   pages_child screenshots DIR IMAGE  on a real display: saves the partitioning,
//                                    install, change-loader and uninstall pages
//                                    of a fresh iPod as DIR/NAME.png
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "wizard/ChangeLoaderPage.h"
#include "wizard/InstallPage.h"
#include "wizard/Installer.h"
#include "wizard/PartitioningPage.h"
#include "wizard/PodLocationPage.h"
#include "wizard/UninstallPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

static bool grab(QWidget& window, const QString& path)
{
    QTest::qWait(300); // let the X server draw
    const QRect frame = window.frameGeometry();
    const QPixmap shot = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    return !shot.isNull() && shot.save(path, "PNG");
}

// Nothing is queued to run: the pages are shown, never left with Next.
static int screenshots(Installer& wizard, const QString& dir)
{
    wizard.move(0, 0);
    if (!QTest::qWaitForWindowExposed(&wizard))
        return 3;
    wizard.nextButton->click(); // the location page, fresh variant with the advanced box
    wizard.nextButton->click();
    if (!qobject_cast<PartitioningPage*>(wizard.currentPage()) || !grab(wizard, dir + "/partitioning.png"))
        return 4;
    wizard.nextButton->click();
    if (!qobject_cast<InstallPage*>(wizard.currentPage()) || !grab(wizard, dir + "/install.png"))
        return 5;
    loaderType = LoaderType::Apple1;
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
    const QString mode = argc > 1 ? argv[1] : "";
    if (!(mode == "heuristic" && argc == 3) && !(mode == "screenshots" && argc == 4))
        return 2;
    resetInstallerSettings();
    iPodOverride = argv[argc - 1];
    Installer wizard;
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
    return app.exec();
}
