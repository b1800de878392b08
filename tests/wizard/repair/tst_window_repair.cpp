// An installation cut off before its firmware was patched (the Linux
// partition and its packages are there, the firmware partition is the
// Apple one) taken through the window's Update and loader-change paths: the
// page shows why the firmware is rebuilt, the queue ends with the rebuild,
// and afterwards podtool's firmware reader finds the loader and the kernel
// where the arrangement puts them, and "/etc/loadertype" records it.
#include "actions/ActionQueue.h"
#include "actions/FirmwareRecreateAction.h"
#include "pod/PodDevices.h"
#include "state/PodSession.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "tests/actions/device/PodImage.h"
#include "tests/common/TestSupport.h"
#include "wizard/ChangeLoaderPage.h"
#include "wizard/DonePage.h"
#include "wizard/Installer.h"
#include "wizard/PackagesPage.h"
#include "wizard/PodLocationPage.h"
#include "wizard/ReviewPage.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocumentFragment>
#include <QtTest>

using namespace TestSupport;
using namespace PodImage;

namespace {

// Both pages must give this same reason, word for word. It is compared with the label's plain
// text, so the red markup around it is checked separately.
const QString kReason = "The iPod's firmware partition has no boot loader, so the iPod cannot start Harrowfen: "
                        "the firmware is rebuilt to put the loader in.";

// Handles events until the wizard shows a Page or the time is up. The result of the wait is
// dropped because the cast below tells the same: it gives null when another page is still shown,
// so callers have to check the pointer.
template <class Page>
Page* waitFor(ComplexWizard& wizard, int ms = 60000)
{
    (void)QTest::qWaitFor([&] { return qobject_cast<Page*>(wizard.currentPage()) != nullptr; }, ms);
    return qobject_cast<Page*>(wizard.currentPage());
}

} // namespace

// The cut-off installation is put together rather than produced by stopping one. initTestCase
// makes an untouched image and an installed copy of it once; each row then copies the installed
// one and writes the untouched firmware partition back over it. That leaves the Linux partition
// complete and the loader gone, and the rows do not disturb each other's image.
class WindowRepairTest : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

    QString dir;
    QString repo;
    // The untouched generation 5 image: the source of the Apple firmware bytes put back in each
    // row, and of the "osos" image that the mended firmware must still contain.
    QString original;
    QString installed;

private slots:
    void initTestCase()
    {
        for (const char* tool : {"python3", "e2fsck"})
            REQUIRE_TOOL(tool);
        // The wizard of a row is closed before the next row opens its own. With Qt's default,
        // closing the last window would ask the application to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        dir = scratchDir("window-repair");
        repo = dir + "/repo";
        QCOMPARE(run("python3", {QStringLiteral(SOURCE_DIR "/demo/make-repo.py"), repo}).exitCode, 0);
        original = dir + "/original.img";
        installed = dir + "/installed.img";
        QCOMPARE(makeImage(original, 5, 256).exitCode, 0);
        // The installation runs on a copy of the same image, so its firmware partition begins
        // where the original's does and bytes can be carried from one to the other.
        QVERIFY(copySparse(original, installed));
        const RunResult r =
            onImage(installed, {"-q", "install", "--list", repo + "/packages.list", "--dest-cache", dir + "/dl"});
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }

    void init()
    {
        resetInstallerSettings();
        session = PodSession();
        resetGriselSettings();
        ActionQueue::clear();
    }

    // Runs after each row, also one that a failed check left early, and is called by the test
    // itself as well, so it has to bear running twice. The override must be reset here because it
    // points into a byte array local to the test function.
    void cleanup()
    {
        closePodDevices("tst_window_repair");
        session.forgetDisk();
        iPodOverride = nullptr;
    }

    void unpatchedInstallationMended_data()
    {
        QTest::addColumn<QString>("path");       // "update" or "change loader"
        QTest::addColumn<QByteArray>("record");  // /etc/loadertype before
        QTest::addColumn<QByteArray>("recordAfter");
        QTest::addColumn<QString>("kernelImage");
        QTest::addColumn<QString>("appleImage");
        QTest::addColumn<QString>("act");         // the Next button of the review page
        QTest::addColumn<QString>("arrangement"); // the rebuild's, as the review page names it
        // The record is already right for this arrangement, so it must read the same before and
        // after: the rebuild changes the firmware and leaves the loader type as it was. The kernel
        // belongs in "linx" and Apple's firmware in "osos0".
        QTest::newRow("update") << "update" << QByteArray("2Loader\n") << QByteArray("2Loader\n") << "linx"
                                << "osos0" << "Update" << "Ostrel2";
        // Nothing to rearrange: the rebuild writes the new arrangement at once.
        QTest::newRow("change loader, Apple1 to Linux1")
            << "change loader" << QByteArray("Apple1\n") << QByteArray("Linux1\n") << "osos0" << "osos1"
            << "Change loader" << "Standard loader with Harrowfen default";
    }

    void unpatchedInstallationMended()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, recordAfter);
        QFETCH(QString, kernelImage);
        QFETCH(QString, appleImage);
        QFETCH(QString, act);
        QFETCH(QString, arrangement);
        // The row's name becomes a file name: "change loader, Apple1 to Linux1" first gets dashes
        // for its spaces, then loses its comma, and ends as "change-loader-Apple1-to-Linux1.img".
        const QString image = dir + "/" + QString(QTest::currentDataTag()).replace(' ', '-').remove(',') + ".img";
        QFile::remove(image);
        QVERIFY(copySparse(installed, image));
        // Entry 0 of the table is the firmware partition. The installed copy's entry serves for
        // both images, so what is taken from the original has exactly the size of the partition it
        // overwrites. The start is in sectors of 512 bytes, and the cast makes the byte offset a
        // 64-bit product.
        const Entry firmware = entries(image).value(0);
        QVERIFY(writeBytes(image, qint64(firmware.start) * 512, partitionBytes(original, firmware)));
        // Proves the starting state: without this check a row could pass on a firmware that had
        // its loader from the beginning. The same name must be back at the end.
        QVERIFY(!imageNames(image).contains("osos@"));
        // The installation left "2Loader" as the record, which the update row uses as it is. The
        // other row needs "Apple1" there, since the loader page takes its first choice from the
        // record.
        if (record != "2Loader\n") {
            QVERIFY(writeFile(dir + "/record", record));
            QCOMPARE(onImage(image, {"ext2", "put", dir + "/record", "/etc/loadertype"}).exitCode, 0);
        }

        // iPodOverride is a bare pointer, so the encoded path needs a named variable that outlives
        // the wizard; a temporary would be gone at the end of the statement.
        const QByteArray overridePath = QFile::encodeName(image);
        iPodOverride = overridePath.constData();
        session.tempDir = dir;
        packageListSource = repo + "/packages.list";
        {
            // The wizard lives in a block of its own, so that it is destroyed before the devices
            // are closed and the image is read from outside.
            Installer wizard(session);
            wizard.show();
            wizard.nextButtonClicked();
            auto* location = qobject_cast<PodLocationPage*>(wizard.currentPage());
            QVERIFY(location && location->variant() == PodLocationPage::InstalledVariant);
            if (path == "update") {
                location->updateRadio->click();
                wizard.nextButtonClicked();
                auto* packages = qobject_cast<PackagesPage*>(wizard.currentPage());
                QVERIFY(packages);
                // The list is loaded while events run, and the page is complete only after that,
                // so the label and the queue are looked at after this wait.
                QTRY_VERIFY_WITH_TIMEOUT(packages->isComplete(), 30000);
                QVERIFY(packages->repairLabel->isVisible());
                QCOMPARE(QTextDocumentFragment::fromHtml(packages->repairLabel->text()).toPlainText(), kReason);
                // The colour is looked for in the raw text because the conversion to plain text
                // above drops it.
                QVERIFY(packages->repairLabel->text().contains("color=\"red\""));
                // Same list, nothing installed or removed: the rebuild is all there is to do.
                packages->queueActions();
                const QList<Action*> queued = ActionQueue::actions();
                QCOMPARE(queued.size(), 1);
                // One action in the queue is not enough: it must be the rebuild, for the loader
                // type the record names.
                auto* rebuild = qobject_cast<FirmwareRecreateAction*>(queued.first());
                QVERIFY(rebuild);
                QCOMPARE(rebuild->job.loaderType, LoaderType::Loader2);
                QCOMPARE(rebuild->job.mode, Install); // the Apple firmware moves into its slot
            } else {
                location->changeLoaderRadio->click();
                wizard.nextButtonClicked();
                auto* change = qobject_cast<ChangeLoaderPage*>(wizard.currentPage());
                QVERIFY(change);
                QVERIFY(change->appleRadio->isChecked());
                QVERIFY(change->repairLabel->isVisible());
                QCOMPARE(QTextDocumentFragment::fromHtml(change->repairLabel->text()).toPlainText(), kReason);
                change->linuxRadio->click();
            }
            wizard.nextButtonClicked();
            // The rebuild is the last step of the plan, a destructive one.
            auto* review = waitFor<ReviewPage>(wizard);
            QVERIFY(review);
            QCOMPARE(wizard.nextButton->text(), act);
            QVERIFY(!review->planLines().isEmpty());
            QCOMPARE(review->planLines().last(),
                     (PlanLine{"Rebuilding the firmware partition: " + arrangement, true}));
            wizard.nextButtonClicked();
            QVERIFY(waitFor<DonePage>(wizard));
        }
        // Closes the devices now and not after the test, because the checks below open the same
        // image through podtool and e2fsck.
        cleanup();

        const QStringList names = imageNames(image);
        QVERIFY2(names.contains("osos@") && names.contains(kernelImage), qPrintable(names.join(',')));
        // Kernel and Apple firmware must sit in the slots of the arrangement, unchanged. For
        // Linux1 the kernel is in "osos0" and Apple's in "osos1"; for the update row Apple's is in
        // "osos0".
        QCOMPARE(firmwareImage(image, kernelImage), readFile(repo + "/linux-2.6.bin"));
        QCOMPARE(firmwareImage(image, appleImage), firmwareImage(original, "osos"));
        QCOMPARE(onImage(image, {"ext2", "cat", "/etc/loadertype"}).out, recordAfter);
        // e2fsck wants a bare file system, so partition 3 is copied out first. With -f it checks
        // even a file system marked clean, with -n it changes nothing.
        const QString linux = extractPartition(image, 3, image + ".p3");
        const RunResult fsck = run(toolPath("e2fsck"), {"-fn", linux});
        QVERIFY2(fsck.exitCode == 0, fsck.out.constData());
    }
};

QTEST_MAIN(WindowRepairTest)
#include "tst_window_repair.moc"
