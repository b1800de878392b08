/*
 * Drives the action queue, the runner and single action threads, and compares what reaches a
 * recording outlet with the exact order expected. Each test hands its action a body as a lambda,
 * which runs on the action's own thread, while the checks run on the main thread and see queued
 * signals only after its event loop has turned. The queue and the setup target are static state
 * shared by all tests, so they are reset after each one. An action that hit a fatal error keeps
 * its thread blocked, so such actions are put aside instead of deleted.
 */
#include "actions/Action.h"
#include "actions/ActionRunner.h"
#include "state/PodSession.h"
#include "actions/CacheFlushAction.h"
#include "tests/common/FaultDevice.h"
#include "tests/common/TestSupport.h"
#include "tests/actions/engine/RecordingOutlet.h"
#include <QPointer>
#include <QSemaphore>
#include <QtTest>
#include <functional>

namespace {

// An action whose body is given by the test.
class ScriptedAction : public Action {
public:
    explicit ScriptedAction(std::function<void(ScriptedAction*)> body) : body(std::move(body)) {}
    // Lets a body lambda start heartbeat work on its own action. The tests rely on f(a) having
    // ended by the time this returns, and on no return at all when f ends in a fatal error.
    template <typename F, typename A>
    void heartbeatRun(F f, A a) { runWithHeartbeat(f, a); }

protected:
    // QThread calls this on the new thread, so a body shares data with the test only through
    // signals, atomics, semaphores or a wait for the thread's end.
    void run() override { body(this); }

private:
    std::function<void(ScriptedAction*)> body;
};

// Steps labelled by number, so the outlet log shows which action ran.
ScriptedAction* labelledAction(int n)
{
    // n is captured by value because the body runs long after this function has returned. With n =
    // 2 the outlet logs "step ran 2".
    return new ScriptedAction([n](ScriptedAction* a) { emit a->setCurrentAction(QStringLiteral("ran %1").arg(n)); });
}

// Writes setup requests into the same log as the outlet's signals, so one list shows the order
// between the two.
class RecordingSetupTarget : public QObject, public DeviceSetupTarget {
public:
    explicit RecordingSetupTarget(RecordingOutlet* log) : log(log) {}
    void setupDevices(PartitionTable* table) override
    {
        log->note(QStringLiteral("devices"));
        // Only the pointer is kept; the test that made the table compares it and deletes it.
        received = table;
    }
    void setupFilesystems() override { log->note(QStringLiteral("filesystems")); }
    QObject* setupObject() override { return this; }

    RecordingOutlet* log;
    PartitionTable* received = nullptr;
};

// Actions blocked by a fatal error can never be destroyed; they stay here
// until the test process ends.
QList<Action*> blockedForGood;

struct Probe {
    VFS::Device* device = nullptr;
    std::atomic<int> calls{0};
};
// Global because a formatter is a plain function that gets nothing but the device, so it has no
// other way to report back to the test.
Probe formatterProbe;
int recordingFormatter(VFS::Device* device)
{
    formatterProbe.device = device;
    ++formatterProbe.calls;
    return 1;
}

struct Work {
    int input = 0;
    std::atomic<int> output{0};
    QSemaphore* gate = nullptr; // when set, the work lasts until the test releases it
};
void slowWork(Work* work)
{
    // Without a gate the work ends at once; with one it blocks here until the test releases a
    // permit.
    if (work->gate)
        work->gate->acquire();
    work->output = work->input * 2;
}

// Picks the progress numbers out of the log in arrival order. The prefix "current " is eight
// characters long, so "current 2" gives 2; entries of other kinds are skipped.
QList<int> progressValues(const QStringList& log)
{
    QList<int> values;
    for (const QString& entry : log)
        if (entry.startsWith(QLatin1String("current ")))
            values.append(entry.mid(8).toInt());
    return values;
}

} // namespace

class ActionEngineTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function, also after a failed one, so actions left in the
    // queue do not run in the next test.
    void cleanup()
    {
        ActionQueue::clear();
        // The targets are locals of the test functions; a pointer kept beyond the test would
        // dangle.
        Action::setSetupTarget(nullptr);
    }

    void queueKeepsOrderAndTakesBackByOwner()
    {
        // Only the addresses matter, as owner keys; the values are never read.
        int pageA, pageB;
        // A QPointer turns null when its object is deleted, which is how the checks below tell
        // deletion from mere removal.
        QPointer<Action> a1 = labelledAction(1), a2 = labelledAction(2), b1 = labelledAction(3),
                         free1 = labelledAction(4);
        ActionQueue::append(a1, &pageA);
        ActionQueue::append(b1, &pageB);
        ActionQueue::append(a2, &pageA);
        // Appended without an owner, so withdrawing a page's actions must leave it in place.
        ActionQueue::append(free1);
        QCOMPARE(ActionQueue::actions(), (QList<Action*>{a1, b1, a2, free1}));

        // Takes out and deletes a1 and a2, which were not neighbours, and returns their number.
        // The two that stay keep their order, and a second call for the same page finds nothing
        // and returns 0.
        QCOMPARE(ActionQueue::withdraw(&pageA), 2);
        QVERIFY(a1.isNull());
        QVERIFY(a2.isNull());
        QCOMPARE(ActionQueue::actions(), (QList<Action*>{b1, free1}));
        QCOMPARE(ActionQueue::withdraw(&pageA), 0);

        Action* first = ActionQueue::takeFirst();
        QCOMPARE(first, b1.data());
        // takeFirst hands the action over to the caller, who has to delete it.
        delete first;
        QCOMPARE(ActionQueue::count(), 1);
        QCOMPARE(ActionQueue::takeFirst(), free1.data());
        delete free1.data();
        QVERIFY(ActionQueue::isEmpty());
        QCOMPARE(ActionQueue::takeFirst(), nullptr);
    }

    // The flush stands between two ordinary actions, one with an owner and one without. Both are
    // deleted and counted, the flush stays, and only clear removes it too.
    void dropPendingKeepsTheCacheFlush()
    {
        QPointer<Action> before = labelledAction(1), after = labelledAction(2);
        QPointer<Action> flush = new CacheFlushAction(nullptr);
        ActionQueue::append(before, this);
        ActionQueue::append(flush);
        ActionQueue::append(after);
        QCOMPARE(ActionQueue::dropPending(), 2);
        QVERIFY(before.isNull() && after.isNull());
        QCOMPARE(ActionQueue::actions(), (QList<Action*>{flush}));
        ActionQueue::clear();
        QVERIFY(flush.isNull());
    }

    void signalsArriveQueuedInEmissionOrder()
    {
        RecordingOutlet outlet;
        RecordingSetupTarget target(&outlet);
        Action::setSetupTarget(&target);
        auto* table = new DOSPartitionTable;
        auto* action = new ScriptedAction([table](ScriptedAction* a) {
            emit a->setTaskDescription(QStringLiteral("Partitioning"));
            emit a->setTotalProgress(0);
            emit a->setCurrentAction(QStringLiteral("Reading"));
            emit a->setTotalProgress(3);
            for (int i = 0; i <= 3; ++i)
                emit a->setCurrentProgress(i);
            emit a->doDeviceSetup(table);
            emit a->doFilesystemSetup();
        });
        // With the outlet as context the lambda runs on the outlet's thread, queued behind the
        // signals the body emitted before. That makes "finished" a marker that all of them have
        // arrived.
        connect(action, &QThread::finished, &outlet, [&outlet] { outlet.note(QStringLiteral("finished")); });
        action->start(&outlet);
        QCOMPARE(action->outlet, &outlet);
        // Keeps the event loop turning while it waits; a plain wait on the thread would leave the
        // queued signals undelivered.
        QTRY_VERIFY(outlet.log.contains(QStringLiteral("finished")));

        const QStringList expected{"task Partitioning", "total 0", "step Reading", "total 3", "current 0",
                                   "current 1", "current 2", "current 3", "devices", "filesystems", "finished"};
        QCOMPARE(outlet.log, expected);
        QVERIFY(!outlet.offThread);
        QCOMPARE(target.received, table);
        QVERIFY(!action->failed());
        delete action;
        delete table;
    }

    void fatalErrorStopsTheQueueForGood()
    {
        RecordingOutlet outlet;
        ActionQueue::append(labelledAction(1));
        // abortWithError does not return: the thread stays blocked inside it, so the last step
        // must be missing from the log.
        auto* failing = new ScriptedAction([](ScriptedAction* a) {
            emit a->setCurrentAction(QStringLiteral("ran 2"));
            a->abortWithError(QStringLiteral("The partition table could not be written."));
            emit a->setCurrentAction(QStringLiteral("after the fatal error"));
        });
        blockedForGood.append(failing);
        ActionQueue::append(failing);
        QPointer<Action> third = labelledAction(3);
        ActionQueue::append(third);

        // The runner and its session hold the blocked action: never deleted.

        auto* runner = new ActionRunner(*new PodSession, &outlet);
        QSignalSpy failed(runner, &ActionRunner::failedWith);
        QSignalSpy finished(runner, &ActionRunner::finished);
        QSignalSpy starting(runner, &ActionRunner::actionStarting);
        QVERIFY(runner->start(nullptr));
        // The spy's wait runs the event loop, which the queued signals and the runner's own
        // progress need.
        QVERIFY(failed.wait(10000));

        QCOMPARE(failed.first().first().toString(), QStringLiteral("The partition table could not be written."));
        // The outlet has shown the text by the time the runner reports it.
        QCOMPARE(outlet.log, (QStringList{"step ran 1", "step ran 2", "fatal The partition table could not be written."}));
        QVERIFY(runner->failed());
        QVERIFY(failing->failed());
        QVERIFY(Action::anyFailed());
        QVERIFY(failing->isRunning());
        QCOMPARE(runner->current(), failing);
        // Two starts for three actions: the third is not even announced, and it stays in the queue
        // unstarted.
        QCOMPARE(starting.size(), 2);
        QCOMPARE(finished.size(), 0);
        QVERIFY(!third.isNull());
        QVERIFY(!third->isRunning() && !third->isFinished());
        QCOMPARE(ActionQueue::actions(), (QList<Action*>{third}));

        // Cleaning up must neither hang on nor destroy the blocked thread.
        QPointer<Action> stillThere = failing;
        Action::waitAndDelete(failing);
        QVERIFY(!stillThere.isNull());
        QVERIFY(failing->isRunning());
    }

    void runnerRunsEveryActionInOrderThenTheFlush()
    {
        RecordingOutlet outlet;
        for (int n = 1; n <= 3; ++n)
            ActionQueue::append(labelledAction(n));
        // A cache with one dirty sector: the flush has work and reports it.
        auto* cache = new TestSupport::FaultCache(64, 8);
        const QByteArray sector(512, 'x');
        // The write stops in the cache: sector 5 is dirty there and has not reached the store yet.
        QCOMPARE(cache->writeblock(sector.constData(), 5), 0);
        QCOMPARE(cache->dirtyCount(), 1);

        PodSession session;

        ActionRunner runner(session, &outlet);
        QStringList started;
        connect(&runner, &ActionRunner::actionStarting, this, [&](Action* a, int number) {
            const char* kind = qobject_cast<CacheFlushAction*>(a) ? "flush" : "scripted";
            // number counts from 1, and the total already includes the flush when the first action
            // is announced, hence "scripted 1/4" with three scripted actions.
            started << QStringLiteral("%1 %2/%3").arg(kind).arg(number).arg(runner.total());
        });
        QSignalSpy finished(&runner, &ActionRunner::finished);
        QVERIFY(runner.start(cache));
        QCOMPARE(runner.total(), 4);
        QVERIFY(finished.wait(10000));
        QCOMPARE(started, (QStringList{"scripted 1/4", "scripted 2/4", "scripted 3/4", "flush 4/4"}));
        // One dirty sector makes the flush report a total of 1 and the progress values 0 and 1.
        QCOMPARE(outlet.log, (QStringList{"step ran 1", "step ran 2", "step ran 3", "task Flushing cache.",
                                          "total 1", "current 0", "current 1"}));
        QCOMPARE(cache->dirtyCount(), 0);
        // The store saw exactly one write, to block 5, and none before or beside it.
        QCOMPARE(cache->store().blocksOf('w'), (std::vector<uint64_t>{5}));
        QVERIFY(!runner.failed());
        QCOMPARE(runner.current(), nullptr);
        QVERIFY(ActionQueue::isEmpty());
    }

    void runnerWithNothingToDoAddsNoFlush()
    {
        RecordingOutlet outlet;
        auto* cache = new TestSupport::FaultCache(64, 8);
        PodSession session;
        ActionRunner runner(session, &outlet);
        QSignalSpy finished(&runner, &ActionRunner::finished);
        QSignalSpy starting(&runner, &ActionRunner::actionStarting);
        // With an empty queue start returns false and emits nothing, so a caller must not wait for
        // finished. The cache alone is no reason to queue a flush.
        QVERIFY(!runner.start(cache));
        QVERIFY(ActionQueue::isEmpty());
        QCOMPARE(starting.size(), 0);
        QCOMPARE(finished.size(), 0);
    }

    // An action's setup requests reach the setup target before the next
    // action starts, even when the next one is quick to send its own signals.
    void setupRequestsComeBeforeTheNextAction()
    {
        RecordingOutlet outlet;
        RecordingSetupTarget target(&outlet);
        Action::setSetupTarget(&target);
        auto* table = new DOSPartitionTable;
        ActionQueue::append(new ScriptedAction([table](ScriptedAction* a) {
            emit a->setCurrentAction(QStringLiteral("partitioned"));
            emit a->doDeviceSetup(table);
        }));
        // This body ends right after its request, which leaves the least time for "filesystems" to
        // be handled before "start 3".
        ActionQueue::append(new ScriptedAction([](ScriptedAction* a) { emit a->doFilesystemSetup(); }));
        ActionQueue::append(labelledAction(3));
        PodSession session;
        ActionRunner runner(session, &outlet);
        QStringList order;
        // Starts are noted in the outlet's log too, so they can be ordered against steps and setup
        // requests.
        connect(&runner, &ActionRunner::actionStarting, this,
                [&](Action*, int number) { outlet.note(QStringLiteral("start %1").arg(number)); });
        QSignalSpy finished(&runner, &ActionRunner::finished);
        // No cache is given, so no flush is added and the numbers end at 3.
        QVERIFY(runner.start(nullptr));
        QVERIFY(finished.wait(10000));
        QCOMPARE(outlet.log, (QStringList{"start 1", "step partitioned", "devices", "start 2", "filesystems",
                                          "start 3", "step ran 3"}));
        QCOMPARE(target.received, table);
        delete table;
    }

    void runnerThreadCallsTheFunctionWithItsArgument()
    {
        int fakeDevice = 0;
        // A unique address is enough: the pointer is passed through and compared, never
        // dereferenced.
        auto* device = reinterpret_cast<VFS::Device*>(&fakeDevice);
        formatterProbe.calls = 0;
        RunnerThread<FormatterEntry, VFS::Device*> formatter(recordingFormatter, device);
        formatter.start();
        // The thread has ended once wait succeeds, so the plain device pointer it wrote can be
        // read here.
        QVERIFY(formatter.wait(5000));
        QCOMPARE(formatterProbe.calls.load(), 1);
        QCOMPARE(formatterProbe.device, device);

        Work work;
        work.input = 21;
        RunnerThread<void (*)(Work*), Work*> worker(slowWork, &work);
        worker.start();
        QVERIFY(worker.wait(5000));
        QCOMPARE(work.output.load(), 42);
    }

    void heartbeatCountsWhileTheRunnerWorks()
    {
        RecordingOutlet outlet;
        Work work;
        work.input = 5;
        QSemaphore gate;
        // The semaphore starts without permits, so the work cannot end before the release below,
        // however slow the machine is.
        work.gate = &gate;
        auto* action = new ScriptedAction([&work](ScriptedAction* a) {
            emit a->setTotalProgress(0);
            // Holds up the action's thread until slowWork is done; the result read next is
            // therefore 5 * 2 = 10.
            a->heartbeatRun(slowWork, &work);
            // The runner has ended before the heartbeat returns.
            emit a->setCurrentAction(QStringLiteral("result %1").arg(work.output.load()));
        });
        action->start(&outlet);
        // The work goes on until three beats have arrived.
        QTRY_VERIFY_WITH_TIMEOUT(progressValues(outlet.log).size() >= 3, 10000);
        gate.release();
        // This wait does not run the event loop, so the last signals may still be queued; the next
        // line delivers them.
        QVERIFY(action->wait(10000));
        QTRY_VERIFY(outlet.log.contains(QStringLiteral("step result 10")));

        const QList<int> beats = progressValues(outlet.log);
        QVERIFY2(beats.size() >= 3, qPrintable(outlet.log.join(", ")));
        // Beats count up from 0 without gaps or repeats: 0, 1, 2 and so on.
        for (int i = 0; i < beats.size(); ++i)
            QCOMPARE(beats[i], i);
        QCOMPARE(outlet.log.first(), QStringLiteral("total 0"));
        QCOMPARE(outlet.log.last(), QStringLiteral("step result 10"));
        delete action;
    }

    void fatalErrorInTheRunnerSilencesTheHeartbeat()
    {
        RecordingOutlet outlet;
        auto* action = new ScriptedAction([](ScriptedAction* a) {
            // The plus turns the lambda into a plain function pointer like slowWork. It cannot
            // capture, so the action comes in as the argument.
            a->heartbeatRun(+[](ScriptedAction* self) {
                // The delay places the error in the middle of the heartbeat rather than at its
                // start.
                QThread::msleep(400);
                // Called from the work's thread, not the action's. It blocks there, so
                // heartbeatRun keeps waiting and the step after it must not appear.
                self->abortWithError(QStringLiteral("Firmware image damaged."));
            }, a);
            emit a->setCurrentAction(QStringLiteral("heartbeat returned"));
        });
        blockedForGood.append(action);
        action->start(&outlet);
        QTRY_VERIFY(outlet.log.contains(QStringLiteral("fatal Firmware image damaged.")));
        // A beat already on its way may still arrive, and nothing tells when it has.
        QTest::qWait(400);
        // Taken only after the pause for stragglers; from here on a single further entry within a
        // second fails the test.
        const int entries = outlet.log.size();
        QVERIFY(TestSupport::staysFalse([&] { return outlet.log.size() != entries; }, 1000));
        QVERIFY(!outlet.log.contains(QStringLiteral("step heartbeat returned")));
        QVERIFY(action->isRunning());
        QVERIFY(action->failed());
    }

    void waitAndDeleteLetsARunningActionEnd()
    {
        std::atomic<bool> completed{false};
        auto* action = new ScriptedAction([&completed](ScriptedAction*) {
            QThread::msleep(300);
            completed = true;
        });
        action->start();
        QVERIFY(action->isRunning());
        // Must block for the rest of the 300 ms. Returning early would leave completed false, or
        // destroy a thread that is still running.
        Action::waitAndDelete(action);
        QVERIFY(completed.load());
    }
};

QTEST_GUILESS_MAIN(ActionEngineTest)
#include "tst_action_engine.moc"
