// Every page on a real X server (Xvfb), through a real install from a local
// package list: each draws at the window's size. The screenshots stay in the
// build tree; tools/screenshots.sh copies them into docs/.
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
        const QStringList names{"introduction", "location", "partitioning", "install", "packages", "review", "actions",
                                "done", "packages-update", "changeloader", "uninstall"};
        for (const QString& name : names)
            QFile::remove(outdir + "/" + name + ".png");
        const QString scratch = scratchDir("wizard-page-shots");
        const QString image = scratch + "/photo.img";
        QCOMPARE(makeImage(image, 5, 1024).exitCode, 0);
        const RunResult repo = run("python3", {QStringLiteral(SOURCE_ROOT "/demo/make-repo.py"), scratch + "/repo"});
        QVERIFY2(repo.exitCode == 0, repo.err.constData());

        const RunResult r = run(toolPath("xvfb-run"),
                                {"-a", "-s", "-screen 0 800x600x24", "env", "QT_QPA_PLATFORM=xcb",
                                 QStringLiteral(PAGES_CHILD), "screenshots", outdir, scratch + "/repo/packages.list", image},
                                {}, 170000);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        for (const QString& name : names) {
            QImage shot(outdir + "/" + name + ".png");
            QVERIFY2(!shot.isNull(), qPrintable(name));
            // 530 wide, or 640 from the packages page on.
            QVERIFY2(shot.width() == 530 || shot.width() == 640, qPrintable(name));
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
