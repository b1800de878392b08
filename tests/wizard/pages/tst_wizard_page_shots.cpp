// The working pages on a real X server (Xvfb): each draws at the window's
// size, and the header's subtitle is not cut at the window's edge. The
// screenshots stay in the build tree for people to look at.
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QImage>
#include <QSet>
#include <QTest>

using namespace TestSupport;

class WizardPageShots : public QObject {
    Q_OBJECT

private slots:
    void pages()
    {
        REQUIRE_TOOL("xvfb-run");
        const QString outdir = QStringLiteral(SCREENSHOT_DIR);
        QVERIFY(QDir().mkpath(outdir));
        const QStringList names{"partitioning", "install", "changeloader", "uninstall"};
        for (const QString& name : names)
            QFile::remove(outdir + "/" + name + ".png");
        const QString image = scratchDir("wizard-page-shots") + "/photo.img";
        QCOMPARE(makeImage(image, 5, 1024).exitCode, 0);

        const RunResult r = run(toolPath("xvfb-run"),
                                {"-a", "-s", "-screen 0 800x600x24", "env", "QT_QPA_PLATFORM=xcb",
                                 QStringLiteral(PAGES_CHILD), "screenshots", outdir, image},
                                {}, 120000);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        for (const QString& name : names) {
            QImage shot(outdir + "/" + name + ".png");
            QVERIFY2(!shot.isNull(), qPrintable(name));
            QCOMPARE(shot.width(), 530);
            QSet<QRgb> colours;
            for (int y = 0; y < shot.height(); y += 3)
                for (int x = 0; x < shot.width(); x += 3)
                    colours.insert(shot.pixel(x, y));
            QVERIFY2(colours.size() > 20, qPrintable(name));
        }
        qInfo("screenshots in %s", qPrintable(outdir));
    }
};

QTEST_MAIN(WizardPageShots)
#include "tst_wizard_page_shots.moc"
