// The last page before the first write, reached by clicks on each path that
// writes: what it says, which lines are red and marked, what its button is
// called, and that Back takes back what was queued for it. Nothing is run:
// the image stays byte-identical.
#include "actions/ActionQueue.h"
#include "actions/InstallQueue.h"
#include "pod/PodDevices.h"
#include "state/PodSession.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "tests/common/TestSupport.h"
#include "wizard/ChangeLoaderPage.h"
#include "wizard/InstallPage.h"
#include "wizard/Installer.h"
#include "wizard/PackagesPage.h"
#include "wizard/PartitioningPage.h"
#include "wizard/PkgTreeWidgetItem.h"
#include "wizard/PodLocationPage.h"
#include "wizard/ReviewPage.h"
#include "wizard/UninstallPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>

using namespace TestSupport;

namespace {

// Handles events until the wizard shows a Page or the time is up, then returns it, or null if
// another page is shown. Some pages are reached only after a load, so a cast right after a click
// could come too early.
template <class Page>
Page* waitFor(Installer& wizard, int ms = 30000)
{
    (void)QTest::qWaitFor([&] { return qobject_cast<Page*>(wizard.currentPage()) != nullptr; }, ms);
    return qobject_cast<Page*>(wizard.currentPage());
}

// A click on a disabled button does nothing and would show up later as a missing page; the check
// reports it where it happens. QVERIFY returns from this helper alone, so the caller goes on and
// fails at its next page.
void next(Installer& wizard)
{
    QVERIFY(wizard.nextButton->isEnabled());
    QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
}

struct Shown {
    QString text;
    bool red = false;
};

// Reads the list as the user sees it, text and colour, without asking the page how it built the
// lines. A line counts as red only when its colour is exactly Qt::red.
QList<Shown> shownLines(ReviewPage* page)
{
    QList<Shown> lines;
    for (int i = 0; i < page->planList->count(); ++i) {
        QListWidgetItem* item = page->planList->item(i);
        lines.append({item->text(), item->foreground().color() == QColor(Qt::red)});
    }
    return lines;
}

} // namespace

// The images are installed once, and each row works on a fresh copy. walkTo clicks its way to the
// review page; review() then compares the page with the plan of the queue, goes back, and comes
// forward again. The button on the review page would start the writing, so no test may click Next
// once that page is shown.
class TestReviewPage : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

    QString dir;
    QString list;
    // Keyed by iPod generation, 5 or 11: the image before installation, the one after it, and the
    // backup which that installation made.
    QMap<int, QString> fresh, installed, backup;
    QString firstLoader; // generation 5, installed with the first-generation loader
    // Set by review() before walkTo is called, which takes from it the backup that belongs to the
    // row's iPod.
    int rowGeneration = 0;

    // Clicks from the first page to the one before the review; the path
    // decides the clicks.
    void walkTo(Installer& wizard, const QString& path)
    {
        next(wizard);
        auto* location = waitFor<PodLocationPage>(wizard);
        QVERIFY(location);
        if (path == "install" || path == "advanced") {
            QCOMPARE(location->variant(), PodLocationPage::FreshVariant);
            // A click toggles the box, so it is clicked only when its state differs from the
            // wanted one. If it starts checked on the path "install", true differs from false and
            // the click clears it; on "advanced" it is left alone.
            if (location->advancedBox->isChecked() != (path == "advanced"))
                location->advancedBox->click();
            next(wizard);
            if (path == "advanced") {
                auto* partitioning = waitFor<PartitioningPage>(wizard);
                QVERIFY(partitioning);
                // This choice takes the space from the music partition, which is why the advanced
                // row expects a red line about erasing it, even on generation 5.
                partitioning->dataRadio->click();
                next(wizard);
            }
            auto* install = waitFor<InstallPage>(wizard);
            QVERIFY(install);
            // With the box checked the page gets a file name for the backup. The file is not
            // written, since the queue is not run.
            if (install->backupBox->isChecked())
                install->pathEdit->setText(dir + "/new-backup.fw");
            next(wizard);
            auto* packages = waitFor<PackagesPage>(wizard);
            QVERIFY(packages);
            // Waits for the flag and not for the page, which may be gone by the time the list is
            // loaded. That is also why the page is compared before Next is clicked: a click too
            // many would press the review page's button and start the run.
            QVERIFY(QTest::qWaitFor([&] { return packages->complete; }, 30000));
            // The simple path leaves the packages page by itself.
            if (wizard.currentPage() == packages)
                next(wizard);
            return;
        }
        QCOMPARE(location->variant(), PodLocationPage::InstalledVariant);
        if (path == "update") {
            location->updateRadio->click();
            next(wizard);
            auto* packages = waitFor<PackagesPage>(wizard);
            QVERIFY(packages);
            QVERIFY(QTest::qWaitFor([&] { return packages->complete; }, 30000));
            // Ticking ash also takes tinysh off the iPod: the update rows expect both "Installing
            // ash 1.0" and "Removing tinysh 1.0" from this one change.
            packages->itemNamed("ash")->setCheckState(0, Qt::Checked);
            next(wizard);
        } else if (path.startsWith("change loader")) {
            location->changeLoaderRadio->click();
            next(wizard);
            auto* page = waitFor<ChangeLoaderPage>(wizard);
            QVERIFY(page);
            page->linuxRadio->click();
            next(wizard);
            // Across loader generations the packages page comes first, and leaves by itself.
            if (auto* packages = qobject_cast<PackagesPage*>(wizard.currentPage())) {
                QVERIFY(QTest::qWaitFor([&] { return packages->complete; }, 30000));
                // The same guard as on the install path: if the page has already left, Next would
                // be the button that starts the writing.
                if (wizard.currentPage() == packages)
                    next(wizard);
            }
        } else if (path == "uninstall") {
            location->uninstallRadio->click();
            next(wizard);
            auto* page = waitFor<UninstallPage>(wizard);
            QVERIFY(page);
            page->pathEdit->setText(backup.value(rowGeneration));
            next(wizard);
        }
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("python3");
        QApplication::setQuitOnLastWindowClosed(false);
        dir = scratchDir("review-page");
        const QString repo = dir + "/repo";
        const RunResult made = run("python3", {QStringLiteral(SOURCE_DIR "/demo/make-repo.py"), repo});
        QVERIFY2(made.exitCode == 0, made.err.constData());
        list = repo + "/packages.list";
        // Two generations, because what has to be erased differs: the rows expect the music
        // partition to be lost on generation 11 where generation 5 keeps it.
        for (int g : {5, 11}) {
            fresh[g] = dir + QString("/fresh-%1.img").arg(g);
            installed[g] = dir + QString("/installed-%1.img").arg(g);
            backup[g] = dir + QString("/backup-%1.fw").arg(g);
            QCOMPARE(makeImage(fresh[g], g, 256).exitCode, 0);
            QVERIFY(copySparse(fresh[g], installed[g]));
            const RunResult r = podtool({"-q", "-i", installed[g], "install", "--list", list, "-b", backup[g]});
            QVERIFY2(r.exitCode == 0, r.err.constData());
        }
        // Needed for a change of loader within the first generation. It is installed without a
        // backup, as no uninstall row uses this image.
        firstLoader = dir + "/installed-5-loader1.img";
        QVERIFY(copySparse(fresh[5], firstLoader));
        const RunResult r = podtool({"-q", "-i", firstLoader, "install", "--list", list, "--loader-type", "1"});
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }

    void init()
    {
        resetInstallerSettings();
        session = PodSession();
        resetGriselSettings();
        ActionQueue::clear();
    }

    // Also runs when a failed check ends a row early, with actions still queued and the image
    // still open. The next row removes and rewrites that same image file.
    void cleanup()
    {
        ActionQueue::clear();
        closePodDevices("tst_review_page");
        session.forgetDisk();
    }

    void review_data()
    {
        QTest::addColumn<int>("generation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("button");
        // A line the plan must hold (after the target), and whether it is destructive.
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("keyDestructive");
        // A line queued by the page just before the review, which Back takes back.
        QTest::addColumn<QString>("withdrawn");

        const QString userland = "Installing userland 1.0";
        QTest::newRow("install, generation 5") << 5 << "install" << "Install" << userland << false << userland;
        QTest::newRow("install, generation 11") << 11 << "install" << "Erase music and install"
                                                << "Erasing the music partition" << true << userland;
        QTest::newRow("advanced, music shrunk, generation 5")
            << 5 << "advanced" << "Erase music and install" << "Erasing the music partition" << true << userland;
        // The two update rows swap their texts: what is the key line on generation 5 is the
        // withdrawn one on generation 11. Together they check the colour of both lines and the
        // withdrawal of both.
        QTest::newRow("update, generation 5")
            << 5 << "update" << "Update" << "Removing tinysh 1.0" << true << "Installing ash 1.0";
        QTest::newRow("update, generation 11")
            << 11 << "update" << "Update" << "Installing ash 1.0" << false << "Removing tinysh 1.0";
        // From the second-generation loader to the first: the loader package changes too.
        QTest::newRow("change loader, across generations, generation 5")
            << 5 << "change loader" << "Change loader" << "Changing the loader in the firmware partition" << true
            << "Installing loader1 1.0";
        // Both loaders are of the first generation here, so no package is named. The plan has two
        // firmware steps: the rebuild is checked for its colour, the loader change for being taken
        // back.
        QTest::newRow("change loader, first generation, generation 5")
            << 5 << "change loader 1" << "Change loader" << "Rebuilding the firmware partition" << true
            << "Changing the loader in the firmware partition";
        QTest::newRow("uninstall, generation 5") << 5 << "uninstall" << "Restore backup" << "Restoring the backup"
                                                 << true << "Restoring the backup";
        // On this generation a restore costs the music as well, and the plan must say so before
        // the user agrees. The generation 5 row has the restore itself as its key line.
        QTest::newRow("uninstall, generation 11") << 11 << "uninstall" << "Restore backup"
                                                  << "Erasing the music partition" << true << "Restoring the backup";
    }

    void review()
    {
        QFETCH(int, generation);
        QFETCH(QString, path);
        QFETCH(QString, button);
        QFETCH(QString, key);
        QFETCH(bool, keyDestructive);
        QFETCH(QString, withdrawn);
        rowGeneration = generation;
        const bool onInstalled = path != "install" && path != "advanced";
        const QString image = dir + "/row.img";
        QFile::remove(image);
        // The path picks the source: "change loader 1" takes the first-generation install,
        // "update" on 11 takes installed[11], and "advanced" on 5 takes fresh[5].
        QVERIFY(copySparse(path == "change loader 1" ? firstLoader : onInstalled ? installed[generation] : fresh[generation],
                           image));
        const QByteArray hash = fileSha256(image);
        // The override is a bare pointer and encodeName returns a temporary, so the path is copied
        // to memory that stays valid after this line.
        iPodOverride = qstrdup(QFile::encodeName(image).constData());
        packageListSource = list;
        session.tempDir = dir;

        Installer wizard(session);
        wizard.show();
        walkTo(wizard, path);
        auto* review = waitFor<ReviewPage>(wizard);
        QVERIFY(review);
        QCOMPARE(wizard.nextButton->text(), button);
        QVERIFY(wizard.nextButton->isEnabled());

        const QList<Shown> lines = shownLines(review);
        // At least the target and one step: a plan with the target alone would mean that nothing
        // had been queued.
        QVERIFY(lines.size() >= 2);
        QVERIFY2(lines[0].text.startsWith("Target: " + image + ", "), qPrintable(lines[0].text));
        QVERIFY(!lines[0].red);
        bool keyFound = false;
        for (const Shown& line : lines) {
            // Red and marked in words go together: colour is never the only sign.
            QCOMPARE(line.red, line.text.startsWith("Destructive: "));
            // The key is a part of the line, since destructive lines have a prefix in front of it
            // and others may have more text after it. Each line that contains it must have the
            // expected colour, not just the first.
            if (line.text.contains(key)) {
                keyFound = true;
                QCOMPARE(line.red, keyDestructive);
            }
        }
        QVERIFY2(keyFound, qPrintable(key));
        // The window shows what the queue will do, word for word.
        QStringList plan;
        // The expected text is built from the same queue, so the comparison below catches a line
        // that is missing, added or out of order, which the search for the key would let through.
        for (const PlanLine& line : runPlan(session))
            plan << planLineText(line);
        QStringList shown;
        for (const Shown& line : lines)
            shown << line.text;
        QCOMPARE(shown, plan);

        // Back: the page before takes back what it queued; Next queues it once again.
        const int queued = ActionQueue::count();
        QVERIFY(wizard.backButton->isEnabled());
        QTest::mouseClick(wizard.backButton, Qt::LeftButton);
        QVERIFY(!qobject_cast<ReviewPage*>(wizard.currentPage()));
        const QStringList afterBack = describeQueue();
        for (const QString& line : afterBack)
            QVERIFY2(!line.contains(withdrawn), qPrintable(line));
        // The search above would also pass if the withdrawn text were misspelt in the table. The
        // smaller count shows that something really was taken out.
        QVERIFY(ActionQueue::count() < queued);
        next(wizard);
        review = waitFor<ReviewPage>(wizard);
        QVERIFY(review);
        // The same count as before shows that the page queued its actions once: had Back left some
        // behind, the second Next would have added them again.
        QCOMPARE(ActionQueue::count(), queued);
        QCOMPARE(wizard.nextButton->text(), button);
        QStringList again;
        for (const Shown& line : shownLines(review))
            again << line.text;
        QCOMPARE(again, shown);

        ActionQueue::clear();
        wizard.close();
        // Compared after the wizard is closed, so that a write made while going back, queueing
        // again or closing would be seen too.
        QCOMPARE(fileSha256(image), hash);
    }
};

QTEST_MAIN(TestReviewPage)
#include "tst_review_page.moc"
