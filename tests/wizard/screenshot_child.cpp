// Shows the installer on a real X display (Xvfb) and saves what the screen
// shows of the introduction page and of the iPod location page.
//   wizard_screenshot OUTDIR   (the iPod image comes with -i like the installer's)
#include "wizard/Installer.h"
#include "wizard/PodLocationPage.h"
#include "state/RawSettings.h"
#include "state/Settings.h"

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdio>

static bool grabWindow(QWidget& window, const QString& path)
{
    QTest::qWait(300); // let the X server draw
    QScreen* screen = window.screen();
    const QRect frame = window.frameGeometry();
    const QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (shot.isNull() || !shot.save(path, "PNG")) {
        fprintf(stderr, "could not save %s\n", qPrintable(path));
        return false;
    }
    printf("%s\n", qPrintable(path));
    return true;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 4 || QString(argv[2]) != "-i")
        return 2;
    const QString outdir = QString::fromLocal8Bit(argv[1]);
    resetInstallerSettings();
    iPodOverride = argv[3];

    Installer wizard;
    wizard.move(0, 0);
    wizard.show();
    if (!QTest::qWaitForWindowExposed(&wizard))
        return 3;
    if (!grabWindow(wizard, outdir + "/introduction.png"))
        return 4;
    wizard.nextButton->click();
    if (!qobject_cast<PodLocationPage*>(wizard.currentPage()))
        return 5;
    if (!grabWindow(wizard, outdir + "/location.png"))
        return 4;
    return 0;
}
