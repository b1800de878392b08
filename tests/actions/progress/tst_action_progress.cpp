// How often a transfer reports its progress, whatever its chunks are like.
#include "actions/Action.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A transfer of `total` bytes whose chunks move `moved` bytes (at most what
// is asked) and each take `chunkMicros`.
class TransferAction : public Action {
public:
    TransferAction(qint64 total, int moved, int chunkMicros) : total(total), moved(moved), chunkMicros(chunkMicros) {}
    bool result = false;
    qint64 elapsedMs = 0;

protected:
    void run() override
    {
        QElapsedTimer clock;
        clock.start();
        result = transferWithProgress(QStringLiteral("Copying: %1"), 0, total, [this](qint64, int want) {
            QElapsedTimer busy;
            busy.start();
            while (busy.nsecsElapsed() < qint64(chunkMicros) * 1000) {
            }
            return qMin(want, moved);
        });
        elapsedMs = clock.elapsed();
    }

private:
    qint64 total;
    int moved;
    int chunkMicros;
};

} // namespace

class ActionProgressTest : public QObject {
    Q_OBJECT
private slots:
    void atMostTwentyASecond_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("chunkMicros");
        QTest::newRow("whole chunks, fast") << qint64(400) * 1024 * 1024 << 4096 << 0;
        QTest::newRow("one sector a chunk") << qint64(20) * 1024 * 1024 << 512 << 10;
        QTest::newRow("one byte a chunk") << qint64(400) * 1024 << 1 << 2;
        QTest::newRow("slow chunks") << qint64(4096) * 40 << 4096 << 20000;
    }
    void atMostTwentyASecond()
    {
        QFETCH(qint64, total);
        QFETCH(int, moved);
        QFETCH(int, chunkMicros);
        TransferAction action(total, moved, chunkMicros);
        QSignalSpy steps(&action, &Action::setCurrentAction);
        QSignalSpy progress(&action, &Action::setCurrentProgress);
        action.QThread::start();
        QVERIFY(action.wait(60000));
        QVERIFY(action.result);

        // One update per started 50 ms, and one more for the end.
        const qint64 allowed = action.elapsedMs / Action::kProgressIntervalMs + 2;
        QVERIFY2(progress.count() <= allowed, qPrintable(QStringLiteral("%1 progress updates in %2 ms")
                                                             .arg(progress.count()).arg(action.elapsedMs)));
        QVERIFY2(steps.count() <= allowed, qPrintable(QStringLiteral("%1 step texts in %2 ms")
                                                          .arg(steps.count()).arg(action.elapsedMs)));
        // The first report is the start, the last one the end, text and count alike.
        QCOMPARE(progress.first().at(0).toLongLong(), 0);
        QCOMPARE(progress.last().at(0).toLongLong(), total);
        QCOMPARE(steps.last().at(0).toString(), QStringLiteral("Copying: %1").arg(formatSizePair(total, total)));
        // A long transfer keeps reporting on the way, not only at its ends.
        if (action.elapsedMs >= 500)
            QVERIFY2(progress.count() >= action.elapsedMs / 200,
                     qPrintable(QStringLiteral("%1 progress updates in %2 ms").arg(progress.count()).arg(action.elapsedMs)));
    }

    // A chunk that moves nothing ends the transfer as a failure.
    void stalledChunkFails()
    {
        TransferAction action(8192, 0, 0);
        action.QThread::start();
        QVERIFY(action.wait(10000));
        QVERIFY(!action.result);
    }
};

QTEST_GUILESS_MAIN(ActionProgressTest)
#include "tst_action_progress.moc"
