// Paths of the window that run to the end without the packages page, on
// installed iPod images built with podtool: change loader, uninstall by
// restore (clicked, and the unattended -r run) and by the heuristic. The
// results are judged with sfdisk, cmp, e2fsck, fsck.fat and debugfs.
#include "actions/ActionQueue.h"
#include "state/PodSession.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "tests/actions/device/PodImage.h"
#include "tests/common/TestSupport.h"
#include "wizard/ChangeLoaderPage.h"
#include "wizard/DonePage.h"
#include "wizard/ReviewPage.h"
#include "wizard/Installer.h"
#include "wizard/PodLocationPage.h"
#include "wizard/UninstallPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace TestSupport;
using namespace PodImage;

namespace {

const QByteArray kKernelSignature("\xFE\x1F\x00\xEA", 4);

struct InstalledPod {
    QString image;    // installed with loader type 1
    QString original; // the same iPod before the installation
    QString backup;   // made before the installation
};

bool step(const QString& image, const QStringList& args)
{
    const RunResult r = podtool(QStringList{"-i", image} + args);
    if (r.exitCode != 0)
        qWarning("podtool %s: %s", qPrintable(args.join(' ')), r.err.constData());
    return r.exitCode == 0;
}

// A generation 5 iPod: backed up, then Linux carved from the firmware
// partition, the loader and kernel put on it, the firmware rebuilt for type 1.
InstalledPod installedPod(const QString& name)
{
    const QString dir = scratchDir("wizard-paths-" + name);
    InstalledPod pod{dir + "/ipod.img", dir + "/original.img", dir + "/backup.fw"};
    const QString loader = dir + "/loader.bin";
    const QString kernel = dir + "/linux.bin";
    if (makeImage(pod.image, 5, 200).exitCode != 0 || !TestSupport::copySparse(pod.image, pod.original) ||
        !writeFile(loader, pseudoRandomBytes(3000, 21)) ||
        !writeFile(kernel, kKernelSignature + pseudoRandomBytes(20000, 22)) ||
        !step(pod.image, {"backup", pod.backup}) || !step(pod.image, {"partition", "16", "--from", "1"}) ||
        !step(pod.image, {"ext2", "put", loader, "/loader.bin"}) ||
        !step(pod.image, {"ext2", "put", kernel, "/linux.bin"}) ||
        !step(pod.image, {"fw", "recreate", "--loader-type", "1"}))
        return {};
    return pod;
}

bool sameFiles(const QString& a, const QString& b)
{
    return run(toolPath("cmp"), {a, b}).exitCode == 0;
}

// The wizard on the iPod image, advanced to the location page's installed
// variant. A message box (a fatal error) is answered at once: the run then
// ends the test process with status 1 instead of waiting for a person.
PodLocationPage* openInstalled(Installer& wizard)
{
    auto* answer = new QTimer(&wizard);
    QObject::connect(answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->defaultButton()->click();
    });
    answer->start(100);
    wizard.show();
    wizard.nextButtonClicked();
    auto* page = qobject_cast<PodLocationPage*>(wizard.currentPage());
    return page && page->variant() == PodLocationPage::InstalledVariant ? page : nullptr;
}

} // namespace

class WizardPaths : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

private slots:
    void initTestCase()
    {
        QVERIFY(!podtoolPath().isEmpty());
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        resetInstallerSettings();
        session = PodSession();
        resetGriselSettings();
        ActionQueue::clear();
    }

    // 1 to 2 by clicks: the loader change and the rebuild run on the iPod and
    // give what podtool's change gives; a -b file of another run (the backup
    // from before the installation, which holds no kernel) is not read.
    void changeLoaderOneToTwo()
    {
        REQUIRE_TOOL("debugfs");
        REQUIRE_TOOL("e2fsck");
        REQUIRE_TOOL("fsck.fat");
        REQUIRE_TOOL("sfdisk");
        const InstalledPod pod = installedPod("loader");
        QVERIFY(!pod.image.isEmpty());
        const QString reference = pod.image + ".reference";
        QVERIFY(TestSupport::copySparse(pod.image, reference));
        QVERIFY(step(reference, {"fw", "change-loader", "1", "2"}));
        const QStringList tableBefore = sfdiskEntries(pod.image);

        iPodOverride = qstrdup(QFile::encodeName(pod.image).constData());
        session.makeBackup = true;
        session.backupPath = pod.backup;
        {
            Installer wizard(session);
            PodLocationPage* location = openInstalled(wizard);
            QVERIFY(location);
            location->changeLoaderRadio->click();
            QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
            auto* page = qobject_cast<ChangeLoaderPage*>(wizard.currentPage());
            QVERIFY(page);
            QVERIFY(page->appleRadio->isChecked()); // read from /etc/loadertype
            page->linuxRadio->click();
            QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
            QVERIFY(qobject_cast<ReviewPage*>(wizard.currentPage()));
            QCOMPARE(wizard.nextButton->text(), QString("Change loader"));
            QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<DonePage*>(wizard.currentPage()), 60000);
            QCOMPARE(int(session.loaderType), 2);
        }

        QCOMPARE(sfdiskEntries(pod.image), tableBefore);
        const QList<Entry> parts = entries(pod.image);
        QCOMPARE(partitionBytes(pod.image, parts[0]), partitionBytes(reference, entries(reference)[0]));
        const QString linux = extractPartition(pod.image, 3, pod.image + ".p3");
        RunResult r = run(toolPath("e2fsck"), {"-fn", linux});
        QVERIFY2(r.exitCode == 0, r.out.constData());
        r = run(toolPath("debugfs"), {"-R", "cat /etc/loadertype", linux});
        QCOMPARE(r.out, QByteArray("Linux1\n"));
        const QString music = extractPartition(pod.image, 2, pod.image + ".p2");
        r = run(toolPath("fsck.fat"), {"-n", music});
        QVERIFY2(r.exitCode == 0, r.out.constData());
    }

    // Uninstall with the backup, clicked through: the iPod is the one from
    // before the installation again, byte for byte.
    void uninstallByRestore()
    {
        REQUIRE_TOOL("cmp");
        const InstalledPod pod = installedPod("restore");
        QVERIFY(!pod.image.isEmpty());
        QVERIFY(!sameFiles(pod.image, pod.original));
        iPodOverride = qstrdup(QFile::encodeName(pod.image).constData());
        {
            Installer wizard(session);
            PodLocationPage* location = openInstalled(wizard);
            QVERIFY(location);
            location->uninstallRadio->click();
            QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
            auto* page = qobject_cast<UninstallPage*>(wizard.currentPage());
            QVERIFY(page);
            QVERIFY(!wizard.nextButton->isEnabled());
            page->pathEdit->setText(pod.backup);
            QVERIFY(wizard.nextButton->isEnabled());
            QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
            QVERIFY(qobject_cast<ReviewPage*>(wizard.currentPage()));
            QCOMPARE(wizard.nextButton->text(), QString("Restore backup"));
            QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<DonePage*>(wizard.currentPage()), 60000);
        }
        QVERIFY(sameFiles(pod.image, pod.original));
    }

    // -r FILE, the real program unattended: restores and ends with status 0.
    void restoreRun()
    {
        REQUIRE_TOOL("cmp");
        const InstalledPod pod = installedPod("dash-r");
        QVERIFY(!pod.image.isEmpty());
        const RunResult r = run(installerPath(), {"-r", pod.backup, "-i", pod.image}, {}, 120000);
        QVERIFY(r.started);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(sameFiles(pod.image, pod.original));
    }

    // Without a backup: the heuristic uninstall's message, status 1, and the
    // iPod as it was.
    void uninstallByHeuristic()
    {
        const InstalledPod pod = installedPod("heuristic");
        QVERIFY(!pod.image.isEmpty());
        const QByteArray before = fileSha256(pod.image);
        const RunResult r = run(QStringLiteral(PAGES_CHILD), {"heuristic", pod.image}, {}, 60000);
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("Heuristic uninstall is not yet implemented. Use iTunes."), r.err.constData());
        QCOMPARE(fileSha256(pod.image), before);
    }

    // -a on an installed iPod: nobody chooses the path, so the run stops.
    void autoPilotOnInstalledPodStops()
    {
        const InstalledPod pod = installedPod("dash-a");
        QVERIFY(!pod.image.isEmpty());
        const QByteArray before = fileSha256(pod.image);
        const RunResult r = run(installerPath(), {"-a", "-i", pod.image}, {}, 60000);
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("already has Harrowfen installed"), r.err.constData());
        QCOMPARE(fileSha256(pod.image), before);
    }
};

QTEST_MAIN(WizardPaths)
#include "tst_wizard_paths.moc"
