// The first two pages on a real X server (Xvfb): they must draw, with the
// pictures and the texts, at the window's size. The screenshots stay in the
// build tree for people to look at.
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QHash>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace TestSupport;

class WizardScreenshots : public QObject {
    Q_OBJECT

private slots:
    void firstPages_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        // A dark desktop theme: the header band must follow it, or its light
        // text stands on a light band.
        QTest::newRow("dark palette") << true;
    }
    void firstPages()
    {
        QFETCH(bool, dark);
        REQUIRE_TOOL("xvfb-run");
        const QString outdir = QStringLiteral(SCREENSHOT_DIR);
        QVERIFY(QDir().mkpath(outdir));
        const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral(".png");
        const QString introduction = outdir + "/introduction" + suffix;
        const QString location = outdir + "/location" + suffix;
        QFile::remove(introduction);
        QFile::remove(location);
        const QString image = scratchDir("wizard-screenshots") + "/photo.img";
        QFile::remove(image);
        QCOMPARE(podtool({"make-image", image, "--generation", "6", "--disk-mb", "1024"}).exitCode, 0);

        QStringList args{"-a", "-s", "-screen 0 800x600x24", "env", "QT_QPA_PLATFORM=xcb",
                         QStringLiteral(SCREENSHOT_CHILD), outdir, "-i", image};
        if (dark)
            args << "dark";
        const RunResult r = run(toolPath("xvfb-run"), args, {}, 120000);
        QVERIFY2(r.exitCode == 0, r.err.constData());

        for (const QString& path : {introduction, location}) {
            QImage shot(path);
            QVERIFY2(!shot.isNull(), qPrintable(path));
            // Window sizes: 530 x 410 at first, 530 x 440 once the location page is up.
            QCOMPARE(shot.width(), 530);
            QCOMPARE(shot.height(), path == introduction ? 410 : 440);
            // Something was drawn: many colours (text, picture), not one flat fill.
            QSet<QRgb> colours;
            for (int y = 0; y < shot.height(); y += 3)
                for (int x = 0; x < shot.width(); x += 3)
                    colours.insert(shot.pixel(x, y));
            QVERIFY2(colours.size() > 20, qPrintable(path));
        }
        // The introduction picture's dusk band sits at the left of the first page.
        QImage intro(introduction);
        const QColor band = intro.pixelColor(20, 30);
        QVERIFY2(band.blue() > band.red() + 40, qPrintable(band.name()));

        // The header band: its ground as dark or light as the theme, and its
        // title readable on it (some pixels far from the ground's lightness).
        const QRegularExpressionMatch header =
            QRegularExpression("header (\\d+) (\\d+) (\\d+) (\\d+)").match(QString::fromLatin1(r.out));
        QVERIFY2(header.hasMatch(), r.out.constData());
        const QRect rect(header.captured(1).toInt(), header.captured(2).toInt(), header.captured(3).toInt(),
                         header.captured(4).toInt());
        const QImage shot = QImage(location).copy(rect);
        QHash<QRgb, int> counts;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                ++counts[shot.pixel(x, y)];
        QRgb ground = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > counts.value(ground, -1))
                ground = it.key();
        const int groundLightness = QColor(ground).lightness();
        QVERIFY2(dark ? groundLightness < 100 : groundLightness > 155, qPrintable(QColor(ground).name()));
        int contrasting = 0;
        // The title and subtitle take the left part of the band; the icon sits at the right.
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width() * 2 / 3; ++x)
                if (qAbs(QColor(shot.pixel(x, y)).lightness() - groundLightness) > 120)
                    ++contrasting;
        QVERIFY2(contrasting > 100, qPrintable(QString::number(contrasting)));
        qInfo("screenshots: %s %s", qPrintable(introduction), qPrintable(location));
    }
};

QTEST_MAIN(WizardScreenshots)
#include "tst_wizard_screenshots.moc"
