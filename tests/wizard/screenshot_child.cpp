// Shows the installer on a real X display (Xvfb) and saves what the screen
// shows of the introduction page and of the iPod location page; with "dark",
// in a dark palette, as a dark desktop theme gives it, into NAME-dark.png.
// Prints each file saved and "header X Y W H", the band's place in the window.
//   wizard_screenshot OUTDIR -i IMAGE [dark]
#include "wizard/Installer.h"
#include "state/PodSession.h"
#include "wizard/PodLocationPage.h"
#include "state/RawSettings.h"
#include "state/Settings.h"

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QFrame>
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
    if ((argc != 4 && argc != 5) || QString(argv[2]) != "-i")
        return 2;
    const bool dark = argc == 5 && QString(argv[4]) == "dark";
    if (dark) {
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
        palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        palette.setColor(QPalette::Base, QColor(0x24, 0x24, 0x24));
        palette.setColor(QPalette::AlternateBase, QColor(0x30, 0x30, 0x30));
        palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        palette.setColor(QPalette::Button, QColor(0x40, 0x40, 0x40));
        palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        QApplication::setPalette(palette);
    }
    const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral(".png");
    const QString outdir = QString::fromLocal8Bit(argv[1]);
    resetInstallerSettings();
    PodSession session;
    iPodOverride = argv[3];

    Installer wizard(session);
    wizard.move(0, 0);
    wizard.show();
    if (!QTest::qWaitForWindowExposed(&wizard))
        return 3;
    if (!grabWindow(wizard, outdir + "/introduction" + suffix))
        return 4;
    wizard.nextButton->click();
    if (!qobject_cast<PodLocationPage*>(wizard.currentPage()))
        return 5;
    if (!grabWindow(wizard, outdir + "/location" + suffix))
        return 4;
    const QRect band(wizard.header()->mapTo(&wizard, QPoint(0, 0)), wizard.header()->size());
    printf("header %d %d %d %d\n", band.x(), band.y(), band.width(), band.height());
    return 0;
}
