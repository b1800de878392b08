// The inhibitor lock around a run of the queue, against a mock logind on a
// private system bus (python3-dbusmock's logind template).
#include "actions/Action.h"
#include "actions/ActionQueue.h"
#include "actions/ActionRunner.h"
#include "state/PodSession.h"
#include "actions/SleepInhibitor.h"
#include "tests/actions/engine/RecordingOutlet.h"
#include "tests/common/DBusMock.h"
#include "tests/common/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

// The bodies here use semaphores to hold the runner at a known point while the main thread asks
// logind for its locks.
class ScriptedAction : public Action {
public:
    explicit ScriptedAction(std::function<void(ScriptedAction*)> body) : body(std::move(body)) {}

protected:
    void run() override { body(this); }

private:
    std::function<void(ScriptedAction*)> body;
};

// One entry of logind's list, without the uid and pid, which are no part of what the tests
// compare.
struct Inhibitor {
    QString what, who, why, mode;
    bool operator==(const Inhibitor& o) const
    {
        return what == o.what && who == o.who && why == o.why && mode == o.mode;
    }
};

// QCOMPARE finds this overload by argument type and prints entries as "sleep:idle|podtool|Writing
// to the iPod|block" when a check fails. It also frees the returned buffer.
char* toString(const Inhibitor& i)
{
    return QTest::toString(QStringLiteral("%1|%2|%3|%4").arg(i.what, i.who, i.why, i.mode));
}

// Lets a blocked action go on however the test function leaves, so that a
// failed check does not leave the runner waiting for it.
struct ReleaseOnExit {
    // Declare the guard after the semaphore it refers to. A second release after the test's own
    // only leaves a spare permit.
    QSemaphore& semaphore;
    ~ReleaseOnExit() { semaphore.release(); }
};

} // namespace

class SleepInhibitorTest : public QObject {
    Q_OBJECT

    TestSupport::PrivateSystemBus bus;
    QList<Action*> blockedForGood; // failed actions: their threads never end

    // Asks logind itself instead of the inhibitor, so the tests see the lock as the system does.
    // The call blocks until the reply is there.
    QList<Inhibitor> inhibitors()
    {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                           "org.freedesktop.login1.Manager", "ListInhibitors");
        // The shared connection is opened on first use, so the private bus has to be up before the
        // first call.
        const QDBusMessage reply = QDBusConnection::systemBus().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qWarning("ListInhibitors: %s", qPrintable(reply.errorMessage()));
            // A failed call gives one odd entry instead of an empty list, which would pass for "no
            // locks held".
            return {{"error", "", "", ""}};
        }
        QList<Inhibitor> out;
        const auto arg = reply.arguments().first().value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            Inhibitor i;
            uint uid = 0, pid = 0;
            arg.beginStructure();
            // The fields come in the order of the D-Bus structure; uid and pid must be read
            // although they are dropped, because the type has to match.
            arg >> i.what >> i.who >> i.why >> i.mode >> uid >> pid;
            arg.endStructure();
            out << i;
        }
        arg.endArray();
        return out;
    }

private slots:
    // A skip here skips every test of the class, so a machine without the needed tools reports no
    // failures.
    void initTestCase()
    {
        const QString missing = TestSupport::PrivateSystemBus::missing();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY(bus.start(TestSupport::scratchDir("sleep-inhibitor-bus")));
        QVERIFY(bus.startMock("logind", "org.freedesktop.login1"));
        // Also proves that the mock answers, since an error entry would not equal the empty list.
        QCOMPARE(inhibitors(), QList<Inhibitor>{});
    }

    void cleanupTestCase() { bus.stop(); }

    void takenAndReleased()
    {
        SleepInhibitor inhibitor("podtool");
        QVERIFY(!inhibitor.held());
        QVERIFY(inhibitor.acquire("Writing to the iPod"));
        QVERIFY(inhibitor.held());
        QVERIFY(inhibitor.acquire("again")); // keeps the one lock
        // One entry with the first reason: the second acquire returned true but neither added a
        // lock nor changed the text.
        QCOMPARE(inhibitors(), (QList<Inhibitor>{{"sleep:idle", "podtool", "Writing to the iPod", "block"}}));
        inhibitor.release();
        QVERIFY(!inhibitor.held());
        // logind drops the lock when the descriptor closes.
        QTRY_COMPARE(inhibitors(), QList<Inhibitor>{});

        {
            // No release call here: leaving the scope must be enough to give the lock back.
            SleepInhibitor scoped("podtool");
            QVERIFY(scoped.acquire("scoped"));
            QCOMPARE(inhibitors().size(), 1);
        }
        QTRY_COMPARE(inhibitors(), QList<Inhibitor>{});
    }

    void heldWhileTheQueueRuns()
    {
        // entered tells the test that the action is running; proceed keeps it running while the
        // lock is examined.
        QSemaphore entered, proceed;
        ActionQueue::append(new ScriptedAction([&](ScriptedAction*) {
            entered.release();
            proceed.acquire();
        }));
        ActionQueue::append(new ScriptedAction([](ScriptedAction*) {}));

        RecordingOutlet outlet;
        PodSession session;
        ActionRunner runner(session, &outlet);
        ReleaseOnExit letGo{proceed}; // before the runner waits for the action
        SleepInhibitor inhibitor("Harrowfen Installer");
        // Tied to the runner before it starts. The test itself never calls acquire or release, so
        // both must follow from the run.
        inhibitor.holdDuring(&runner, "Writing to the iPod");
        QSignalSpy finished(&runner, &ActionRunner::finished);
        QVERIFY(runner.start(nullptr));
        // This wait does not turn the event loop, so it relies on start having already set the
        // first action going.
        QVERIFY(entered.tryAcquire(1, 10000));
        QVERIFY(inhibitor.held());
        QCOMPARE(inhibitors(),
                 (QList<Inhibitor>{{"sleep:idle", "Harrowfen Installer", "Writing to the iPod", "block"}}));
        proceed.release();
        QVERIFY(finished.wait(10000));
        // The inhibitor's own state is settled at once, while logind notices the closed descriptor
        // a little later and has to be polled.
        QVERIFY(!inhibitor.held());
        QTRY_COMPARE(inhibitors(), QList<Inhibitor>{});
    }

    void releasedWhenAnActionFails()
    {
        QSemaphore entered, proceed;
        ReleaseOnExit letGo{proceed};
        auto* failing = new ScriptedAction([&](ScriptedAction* a) {
            entered.release();
            proceed.acquire();
            // Blocks this thread for good, and the run ends with failedWith instead of finished.
            // The lock must go then too, or the machine could not sleep while the program stays
            // open.
            a->abortWithError("The partition table could not be written.");
        });
        blockedForGood << failing;
        ActionQueue::append(failing);

        RecordingOutlet outlet;
        // The runner and its session hold the blocked action: never deleted.
        auto* runner = new ActionRunner(*new PodSession, &outlet);
        SleepInhibitor inhibitor("podtool");
        inhibitor.holdDuring(runner, "Writing to the iPod");
        QSignalSpy failed(runner, &ActionRunner::failedWith);
        QVERIFY(runner->start(nullptr));
        QVERIFY(entered.tryAcquire(1, 10000));
        QCOMPARE(inhibitors().size(), 1);
        proceed.release();
        QVERIFY(failed.wait(10000));
        QVERIFY(!inhibitor.held());
        QTRY_COMPARE(inhibitors(), QList<Inhibitor>{});
    }

    // Stands last because it stops the mock and does not start it again; test functions run in the
    // order they are declared.
    void noBusMeansNoLockAndNoMessage()
    {
        // Turns every warning into a failure, so the missing lock has to go unmentioned as well as
        // be tolerated.
        QTest::failOnWarning(QRegularExpression(".*"));
        const QString none = QStringLiteral("unix:path=%1/no-such-bus").arg(QDir::tempPath());
        // The case only holds if nothing exists at that path.
        QVERIFY(!QFile::exists(QDir::tempPath() + "/no-such-bus"));
        SleepInhibitor inhibitor("podtool", none);
        QVERIFY(!inhibitor.acquire("Writing to the iPod"));
        QVERIFY(!inhibitor.held());

        // A bus without logind on it: the same.
        QVERIFY(bus.stopMock("org.freedesktop.login1"));
        // Built without an address, so it goes to the system bus, which is still running but no
        // longer has logind on it.
        SleepInhibitor gone("podtool");
        QVERIFY(!gone.acquire("Writing to the iPod"));
        QVERIFY(!gone.held());
    }
};

QTEST_GUILESS_MAIN(SleepInhibitorTest)
#include "tst_sleep_inhibitor.moc"
