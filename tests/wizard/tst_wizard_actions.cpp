// The action-running page: the queue run one action at a time, its two bars,
// the final cache flush, a fatal error, and Cancel while an action runs.
#include "actions/ActionQueue.h"
#include "actions/CacheFlushAction.h"
#include "wizard/DoActionsPage.h"
#include "wizard/DonePage.h"
#include "wizard/Installer.h"
#include "pod/PodDevices.h"
#include "vfs/CacheDevice.h"
#include "vfs/Partition.h"
#include "state/PodSession.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "tests/common/TestSupport.h"
#include "tests/common/Capture.h"
#include "tests/wizard/WizardTestKit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace TestSupport;

namespace {

// Accepts the box that says where a cancelled run left the iPod; its text goes to *text.
void acceptClosingBox(QObject* owner, QString* text)
{
    // The timer belongs to the owner, so it goes when the window goes, even if no box ever came
    // up.
    auto* timer = new QTimer(owner);
    // A modal box blocks its caller in a nested event loop, where timers still fire, so polling
    // from here can reach it. The pointer is captured by value: the string behind it has to
    // outlive the timer or its stop.
    QObject::connect(timer, &QTimer::timeout, [timer, text] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *text = box->text();
            // The text is copied first because this click ends the box.
            box->defaultButton()->click();
            timer->stop();
        }
    });
    timer->start(50);
}

// The seed depends on the sector number, so sector 10 (seed 1010) and sector 20 (seed 1020) hold
// different bytes and a block written to the wrong place is noticed by imageHoldsSectors.
QByteArray sectorPattern(int sector)
{
    return pseudoRandomBytes(512, quint32(1000 + sector));
}

// A writable iPod device over a fresh 1 MiB image, with dirty sectors 10, 20, ...
CacheDevice* openDeviceWithDirtySectors(const QString& image, int dirty)
{
    // A leftover image would already hold the patterns from an earlier run and make the check
    // after the flush pass without a flush.
    QFile::remove(image);
    if (!makeSparseFile(image, 1 << 20))
        return nullptr;
    // encodeName returns a temporary byte array; the heap copy keeps the path valid after this
    // statement.
    iPodOverride = qstrdup(QFile::encodeName(image).constData());
    commitInterval = 3600; // nothing is written back before the flush
    auto* device = dynamic_cast<CacheDevice*>(podDevices().openDisk(0, true));
    if (device->openStatus() != 1)
        return nullptr;
    // With dirty = 5 this writes sectors 10, 20, 30, 40 and 50. The image has 2048 sectors of 512
    // bytes, so dirty may go up to 204 before a write lands past its end.
    for (int i = 1; i <= dirty; ++i) {
        if (device->writeblock(sectorPattern(i * 10).constData(), VFS::u64(i * 10)) < 0)
            return nullptr;
    }
    return device;
}

// Reads the image file itself, not the device, so sectors that are still only in the cache do not
// count. For i = 5 the slice starts at byte 50 * 512 = 25600; a file that is too short gives a
// shorter slice, which does not match.
bool imageHoldsSectors(const QString& image, int count)
{
    const QByteArray data = readFile(image);
    for (int i = 1; i <= count; ++i) {
        if (data.mid(i * 10 * 512, 512) != sectorPattern(i * 10))
            return false;
    }
    return true;
}

// Names what still waits in the queue, in order. An action of an unexpected type becomes "?"
// instead of being left out, so a comparison with the expected list fails on it.
QStringList queueNames()
{
    QStringList names;
    for (Action* a : ActionQueue::actions()) {
        if (auto* t = qobject_cast<TestAction*>(a))
            names << t->name;
        else if (qobject_cast<CacheFlushAction*>(a))
            names << "flush";
        else
            names << "?";
    }
    return names;
}

} // namespace

class WizardActions : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

private slots:
    // Several tests close their wizard. With Qt's default, closing the last window asks the
    // application to quit, which would disturb the event loops that the remaining waits depend on.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    // Settings, queue and run log are global, so what one test leaves behind would show up in the
    // next. A test that wants a flush sets session.iPodDevice itself; without it there is no
    // device.
    void init()
    {
        resetInstallerSettings();
        session = PodSession();
        resetGriselSettings();
        ActionQueue::clear();
        RunLog::clear();
        session.iPodDevice = nullptr;
    }

    // With nothing queued the page is complete as soon as it is shown, but it stays until Next is
    // pressed, unlike after a run that did something, where the page turns by itself.
    void emptyQueue()
    {
        Installer wizard(session);
        wizard.show();
        auto* done = new DonePage(&wizard);
        auto* page = new DoActionsPage(&wizard, done);
        QCOMPARE(wizard.titleLabel->text(), QString("<b>Installing</b>"));
        QCOMPARE(wizard.subtitleLabel->text(), QString("Please wait while the requested actions are performed."));
        wizard.advanceTo(page, "t", "s");
        QCOMPARE(page->taskLabel->text(), QString("Done."));
        QCOMPARE(page->stepLabel->text(), QString("(There was nothing to do.)"));
        // An empty run counts as 1 of 1, a full bar. A maximum of 0 would make QProgressBar show
        // its moving busy indicator instead.
        QCOMPARE(page->totalBar->maximum(), 1);
        QCOMPARE(page->totalBar->value(), 1);
        QCOMPARE(page->itemBar->maximum(), 1);
        QCOMPARE(page->itemBar->value(), 1);
        QVERIFY(page->isComplete());
        QVERIFY(wizard.nextButton->isEnabled());
        QVERIFY(wizard.backButton->isEnabled());
        QVERIFY(ActionQueue::isEmpty()); // no flush for a run that did nothing
        // Outside auto-pilot the user presses Next.
        QSignalSpy pressed(wizard.nextButton, &QAbstractButton::pressed);
        // The wait runs the event loop, so a press scheduled by a timer would be caught within the
        // 500 ms.
        QVERIFY(!pressed.wait(500));
        QCOMPARE(wizard.currentPage(), static_cast<WizardPage*>(page));
        wizard.nextButtonClicked();
        QCOMPARE(wizard.currentPage(), static_cast<WizardPage*>(done));
    }

    // Three actions give the total bar a maximum of 3 in each row. The bar starts at 0, so A's
    // start changes nothing; B gives 1, C gives 2, and the flush, which is not counted in the
    // maximum, gives 3. Without a flush the bar is hidden after 2.
    void runsTheQueue_data()
    {
        QTest::addColumn<QString>("device");     // "cache", "no cache" (-C) or "not a cache"
        QTest::addColumn<QStringList>("waiting"); // after the first action started
        QTest::addColumn<QList<int>>("totals");   // total bar values as the actions start
        QTest::newRow("with the cache") << "cache" << QStringList{"B", "C", "flush"} << QList<int>{1, 2, 3};
        QTest::newRow("-C") << "no cache" << QStringList{"B", "C"} << QList<int>{1, 2};
        QTest::newRow("device without a cache") << "not a cache" << QStringList{"B", "C"} << QList<int>{1, 2};
    }

    void runsTheQueue()
    {
        QFETCH(QString, device);
        QFETCH(QStringList, waiting);
        QFETCH(QList<int>, totals);
        const QString image = scratchDir("wizard-actions") + "/queue.img";
        // No sector is dirty here, yet the first row still expects a flush: it is queued because
        // of the device, not because of the amount of unwritten data.
        CacheDevice* disk = openDeviceWithDirtySectors(image, 0);
        QVERIFY(disk);
        session.iPodDevice = disk;
        cacheDisabled = device == "no cache";
        // Wraps the disk in a device that is not a CacheDevice. It lives on the stack and is
        // declared before the wizard, so it outlives the window, and the session pointer is
        // cleared at the end.
        PartitionDevice partition(disk, 0, 100);
        if (device == "not a cache")
            session.iPodDevice = &partition;

        Installer wizard(session);
        wizard.show();
        queueTestAction("A")->total = 0; // busy until its end
        TestAction* b = queueTestAction("B");
        b->task = "Doing B.";
        b->total = 4;
        b->progress = {1, 2, 3};
        queueTestAction("C");
        auto* done = new DonePage(&wizard);

        // The warning about a missing cache is printed while the page is constructed, so standard
        // error is captured around the constructor alone.
        FdCapture capture(2);
        auto* page = new DoActionsPage(&wizard, done);
        const QByteArray err = capture.text();
        // A is already gone from the queue here: the constructor has started it.
        QCOMPARE(queueNames(), waiting);
        QCOMPARE(err.contains("does not seem to be a BlockCache"), device == "not a cache");
        QCOMPARE(page->totalBar->minimum(), 0);
        QCOMPARE(page->totalBar->maximum(), 3);
        QCOMPARE(page->totalBar->value(), 0);
        QCOMPARE(page->taskLabel->text(), QString("Initializing..."));
        QList<int> seen;
        // Connected before the event loop runs again, so the steps that follow are recorded. The
        // initial 0 is not a change and does not appear in the list.
        connect(page->totalBar, &QProgressBar::valueChanged, this, [&](int v) { seen << v; });
        wizard.advanceTo(page, wizard.titleLabel->text(), wizard.subtitleLabel->text());
        QVERIFY(!wizard.backButton->isEnabled()); // no way back while the queue runs
        QVERIFY(!wizard.nextButton->isEnabled());

        // Nothing presses Next here; the page moves on by itself when the queue is empty.
        QTRY_COMPARE_WITH_TIMEOUT(wizard.currentPage(), static_cast<WizardPage*>(done), 5000);
        QCOMPARE(RunLog::entries(), (QStringList{"A", "B", "C"}));
        QCOMPARE(seen, totals);
        QVERIFY(ActionQueue::isEmpty());
        QVERIFY(page->isComplete());
        QCOMPARE(page->taskLabel->text(), QString("Done."));
        QCOMPARE(page->stepLabel->text(), QString("Press Next to continue."));
        QVERIFY(page->totalBar->isHidden() && page->itemBar->isHidden());
        QVERIFY(page->totalLabel->isHidden() && page->itemLabel->isHidden());
        QCOMPARE(wizard.titleLabel->text(), QString("<b>Finished</b>"));
        QCOMPARE(wizard.nextButton->text(), QString("&Finish"));
        // The work is done: no way back to a page whose Next would do it again.
        QVERIFY(!wizard.backButton->isEnabled());
        QVERIFY(!wizard.backButton->isVisible());
        session.iPodDevice = nullptr;
    }

    // Each release of the gate lets one action end, so the bars can be examined while A and then B
    // is held. A reports progress but has no total, which must keep the bar busy (maximum 0)
    // rather than show a meaningless fraction.
    void busyBarUntilATotalArrives()
    {
        Installer wizard(session);
        wizard.show();
        QSemaphore gate;
        TestAction* a = queueTestAction("A");
        a->total = 0;
        a->progress = {0, 1, 2};
        a->gate = &gate;
        TestAction* b = queueTestAction("B");
        b->task = "Doing B.";
        b->total = 4;
        b->progress = {3};
        b->gate = &gate;
        auto* page = new DoActionsPage(&wizard, new DonePage(&wizard));
        wizard.advanceTo(page, "t", "s");
        // An action is logged when it starts, so one entry means that A is running and held at the
        // gate.
        QTRY_COMPARE(RunLog::entries().size(), 1);
        QVERIFY(TestSupport::staysFalse([&] { return page->itemBar->maximum() != 0; }, 200)); // busy
        gate.release();
        QTRY_COMPARE(page->taskLabel->text(), QString("Doing B."));
        QTRY_COMPARE(page->itemBar->value(), 3);
        QCOMPARE(page->itemBar->maximum(), 4);
        QCOMPARE(page->totalBar->value(), 1);
        gate.release();
        QTRY_VERIFY(page->isComplete());
    }

    // A firmware partition or backup beyond 2 GiB: the bar stays in its int
    // range and shows the true fraction.
    void progressBeyondTwoGigabytes()
    {
        Installer wizard(session);
        wizard.show();
        QSemaphore gate;
        TestAction* a = queueTestAction("A");
        // The cast comes before the shift because 6 << 30 does not fit an int. The total is
        // 6442450944 and the progress 3221225472, both above the int limit of 2147483647.
        a->total = qint64(6) << 30;
        a->progress = {qint64(3) << 30};
        a->gate = &gate;
        auto* page = new DoActionsPage(&wizard, new DonePage(&wizard));
        wizard.advanceTo(page, "t", "s");
        QTRY_VERIFY(page->itemBar->value() > 0);
        QVERIFY(page->itemBar->maximum() > 0);
        // 3 GiB of 6 GiB is exactly half, so whatever scale the page picks, twice the value must
        // equal the maximum.
        QCOMPARE(page->itemBar->value() * 2, page->itemBar->maximum());
        gate.release();
        QTRY_VERIFY(page->isComplete());
    }

    void flushCountsDirtySectors()
    {
        const QString image = scratchDir("wizard-actions") + "/flush.img";
        CacheDevice* disk = openDeviceWithDirtySectors(image, 5);
        QVERIFY(disk);
        QCOMPARE(disk->dirtyCount(), 5);
        QVERIFY(!imageHoldsSectors(image, 5)); // still only in the cache
        session.iPodDevice = disk;

        Installer wizard(session);
        wizard.show();
        TestAction* a = queueTestAction("A");
        // A total of 10 keeps this action's samples apart from those of the flush, whose total is
        // 5, the number of dirty sectors.
        a->total = 10;
        a->progress = {7};
        auto* done = new DonePage(&wizard);
        auto* page = new DoActionsPage(&wizard, done);
        QList<QPair<int, int>> seen; // (value, maximum) of the item bar
        // The maximum is read at the moment of the signal, so a sample is only right if the page
        // sets the new maximum before the new value.
        connect(page->itemBar, &QProgressBar::valueChanged, this,
                [&](int v) { seen << qMakePair(v, page->itemBar->maximum()); });
        wizard.advanceTo(page, "t", "s");
        QTRY_COMPARE_WITH_TIMEOUT(wizard.currentPage(), static_cast<WizardPage*>(done), 5000);

        QList<int> flushValues;
        for (const auto& p : seen) {
            // Drops A's samples (maximum 10) and the reset (maximum 1); what is left must count
            // the five sectors one by one.
            if (p.second == 5)
                flushValues << p.first;
        }
        QCOMPARE(flushValues, (QList<int>{1, 2, 3, 4, 5}));
        QVERIFY(seen.contains(qMakePair(0, 1))); // reset to 0 as the flush started
        QCOMPARE(page->itemBar->value(), 5);
        QCOMPARE(page->itemBar->maximum(), 5);
        QCOMPARE(disk->dirtyCount(), 0);
        QVERIFY(imageHoldsSectors(image, 5));
        session.iPodDevice = nullptr;
    }

    // Cancel (or closing the window) while an action runs asks first; yes lets
    // the running action finish, drops the rest, flushes the cache, then quits.
    void cancelWhileRunning_data()
    {
        QTest::addColumn<bool>("viaButton");
        QTest::addColumn<bool>("yes");
        QTest::newRow("Cancel, yes") << true << true;
        QTest::newRow("Cancel, no") << true << false;
        QTest::newRow("window closed, yes") << false << true;
        QTest::newRow("window closed, no") << false << false;
    }

    void cancelWhileRunning()
    {
        QFETCH(bool, viaButton);
        QFETCH(bool, yes);
        const QString image = scratchDir("wizard-actions") + "/cancel.img";
        CacheDevice* disk = openDeviceWithDirtySectors(image, 2);
        QVERIFY(disk);
        session.iPodDevice = disk;

        Installer wizard(session);
        wizard.show();
        QSemaphore gate;
        // Only A is held. B runs freely once its turn comes, so its absence from the log after
        // "yes" means that it was dropped.
        queueTestAction("A")->gate = &gate;
        queueTestAction("B");
        auto* done = new DonePage(&wizard);
        auto* page = new DoActionsPage(&wizard, done);
        wizard.advanceTo(page, "t", "s");
        QTRY_COMPARE(RunLog::entries(), QStringList{"A"});

        bool asked = false;
        // Armed before the click or close, because either one blocks in the question box until it
        // is answered. When the call returns, asked is already set.
        answerNextBox(yes ? QMessageBox::Yes : QMessageBox::No, &asked);
        if (viaButton)
            QTest::mouseClick(wizard.cancelButton, Qt::LeftButton);
        else
            wizard.close();
        QVERIFY(asked);
        QVERIFY(wizard.isVisible()); // A is still running either way
        // The flush stays queued even after "yes": sectors already changed in the cache still have
        // to reach the image.
        QCOMPARE(queueNames(), (yes ? QStringList{"flush"} : QStringList{"B", "flush"}));
        QCOMPARE(page->cancelRequested(), yes);
        if (yes) // said while A still runs
            QVERIFY(wizard.subtitleLabel->text().startsWith("Finishing the current step"));

        QString closing;
        // Must be armed before the gate opens, since the closing box appears without further input
        // once the queue has run out.
        if (yes)
            acceptClosingBox(&wizard, &closing);
        gate.release();
        if (yes) {
            QTRY_VERIFY_WITH_TIMEOUT(!wizard.isVisible(), 5000);
            QCOMPARE(RunLog::entries(), QStringList{"A"});
            // A finished, B never started: the box says so before the window closes.
            QVERIFY2(closing.contains("Done: TestAction.") && closing.contains("Not done: TestAction."),
                     qPrintable(closing));
            QCOMPARE(wizard.currentPage(), static_cast<WizardPage*>(page));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(wizard.currentPage(), static_cast<WizardPage*>(done), 5000);
            QCOMPARE(RunLog::entries(), (QStringList{"A", "B"}));
            QVERIFY(wizard.isVisible());
        }
        // The flush ran in both cases.
        QCOMPARE(disk->dirtyCount(), 0);
        QVERIFY(imageHoldsSectors(image, 2));
        session.iPodDevice = nullptr;
    }

    // While "Quit anyway?" is open nothing new starts: the action running
    // then may end, but the next one waits for the answer.
    void cancelQuestionHoldsTheQueue_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("no: the run goes on") << false;
        QTest::newRow("yes: the run stops there") << true;
    }

    void cancelQuestionHoldsTheQueue()
    {
        QFETCH(bool, yes);
        const QString image = scratchDir("wizard-actions") + "/hold.img";
        CacheDevice* disk = openDeviceWithDirtySectors(image, 1);
        QVERIFY(disk);
        session.iPodDevice = disk;

        Installer wizard(session);
        wizard.show();
        QSemaphore gate;
        queueTestAction("A")->gate = &gate;
        queueTestAction("B"); // the last one: its end would turn the page to the done page
        auto* done = new DonePage(&wizard);
        auto* page = new DoActionsPage(&wizard, done);
        wizard.advanceTo(page, "t", "s");
        QTRY_COMPARE(RunLog::entries(), QStringList{"A"});

        QStringList ranWhileAsked;
        WizardPage* shownWhileAsked = nullptr;
        bool answered = false;
        // Fires inside the question box's own event loop, so A ends while the question is still
        // open.
        QTimer::singleShot(50, [&] { gate.release(); });
        // Leaves B about 650 ms after A's release in which it would start if the queue were not
        // held. Log and page are noted before the answer, because the answer lets things move
        // again.
        QTimer::singleShot(700, [&] {
            ranWhileAsked = RunLog::entries();
            shownWhileAsked = wizard.currentPage();
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                answered = true;
                box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
            }
        });
        // Does not return until the timer above has answered the box, so the notes can be checked
        // right after it.
        QTest::mouseClick(wizard.cancelButton, Qt::LeftButton);
        QVERIFY(answered);
        QCOMPARE(ranWhileAsked, QStringList{"A"});
        QCOMPARE(shownWhileAsked, static_cast<WizardPage*>(page));
        QString closing;
        if (yes)
            acceptClosingBox(&wizard, &closing);
        if (yes) {
            QTRY_VERIFY_WITH_TIMEOUT(!wizard.isVisible(), 5000);
            QVERIFY2(closing.contains("The run was cancelled."), qPrintable(closing));
            QVERIFY(TestSupport::staysFalse([] { return RunLog::entries().size() > 1; }, 300));
            QCOMPARE(wizard.currentPage(), static_cast<WizardPage*>(page));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(wizard.currentPage(), static_cast<WizardPage*>(done), 5000);
            QCOMPARE(RunLog::entries(), (QStringList{"A", "B"}));
        }
        // The cache flush ran either way.
        QCOMPARE(disk->dirtyCount(), 0);
        QVERIFY(imageHoldsSectors(image, 1));
        session.iPodDevice = nullptr;
    }

    // A fatal error ends the whole process, so it is provoked in a child process. The marker files
    // show how far the queue came: the failing second action did start, the third did not.
    void fatalErrorEndsTheInstaller()
    {
        const QString dir = scratchDir("wizard-fatal");
        const RunResult r = run(QStringLiteral(WIZARD_CHILD), {"fatal", dir}, {}, 60000);
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("Harrowfen Installer: The second step failed badly.\n"), r.err.constData());
        QVERIFY(QFile::exists(dir + "/first.ran"));
        QVERIFY(QFile::exists(dir + "/second.ran"));
        QVERIFY(!QFile::exists(dir + "/third.ran"));
    }
};

QTEST_MAIN(WizardActions)
#include "tst_wizard_actions.moc"
