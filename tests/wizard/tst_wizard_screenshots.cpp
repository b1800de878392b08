// The first two pages on a real X server (Xvfb): they must draw, with the
// pictures and the texts, at the window's size. The screenshots stay in the
// build tree for people to look at.
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QImage>
#include <QSet>
#include <QTest>

using namespace TestSupport;

class WizardScreenshots : public QObject {
    Q_OBJECT

private slots:
    void firstPages()
    {
        REQUIRE_TOOL("xvfb-run");
        const QString outdir = QStringLiteral(SCREENSHOT_DIR);
        QVERIFY(QDir().mkpath(outdir));
        QFile::remove(outdir + "/introduction.png");
        QFile::remove(outdir + "/location.png");
        const QString image = scratchDir("wizard-screenshots") + "/photo.img";
        QCOMPARE(podtool({"make-image", image, "--generation", "6", "--disk-mb", "1024"}).exitCode, 0);

        const RunResult r = run(toolPath("xvfb-run"),
                                {"-a", "-s", "-screen 0 800x600x24", "env", "QT_QPA_PLATFORM=xcb",
                                 QStringLiteral(SCREENSHOT_CHILD), outdir, "-i", image},
                                {}, 120000);
        QVERIFY2(r.exitCode == 0, r.err.constData());

        for (const QString& name : {QString("introduction.png"), QString("location.png")}) {
            QImage shot(outdir + "/" + name);
            QVERIFY2(!shot.isNull(), qPrintable(name));
            // Window sizes: 530 x 410 at first, 530 x 440 once the location page is up.
            QCOMPARE(shot.width(), 530);
            QCOMPARE(shot.height(), name == "introduction.png" ? 410 : 440);
            // Something was drawn: many colours (text, picture), not one flat fill.
            QSet<QRgb> colours;
            for (int y = 0; y < shot.height(); y += 3)
                for (int x = 0; x < shot.width(); x += 3)
                    colours.insert(shot.pixel(x, y));
            QVERIFY2(colours.size() > 20, qPrintable(name));
        }
        // The introduction picture's dusk band sits at the left of the first page.
        QImage intro(outdir + "/introduction.png");
        const QColor band = intro.pixelColor(20, 30);
        QVERIFY2(band.blue() > band.red() + 40, qPrintable(band.name()));
        qInfo("screenshots: %s/introduction.png %s/location.png", qPrintable(outdir), qPrintable(outdir));
    }
};

QTEST_MAIN(WizardScreenshots)
#include "tst_wizard_screenshots.moc"
