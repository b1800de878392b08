// The console lines of an unattended run, fed with a clock the test moves.
#include "wizard/ProgressLines.h"

#include <QTest>

namespace {

// One event of a run: "start N T bytes|steps", "task TEXT", "step TEXT",
// "total N", "done N", "wait MS", "end".
struct Script {
    // The log and the clock are declared before progress because its two callbacks use them:
    // members are built in this order and destroyed in reverse. The callbacks hold this object's
    // address, so a Script must not be copied or moved.
    QStringList lines;
    qint64 now = 0;
    ProgressLines progress{[this](const QString& line) { lines << line; }, [this] { return now; }};

    void play(const QStringList& events)
    {
        for (const QString& event : events) {
            // The first word picks the call and the rest keeps its blanks: "start 1 3 bytes"
            // becomes actionStarting(1, 3, true), and a third word other than "bytes" passes
            // false. Only "wait" moves the clock, so the times in the expected lines are exact.
            const QString word = event.section(' ', 0, 0);
            const QString rest = event.section(' ', 1);
            if (word == "start")
                progress.actionStarting(rest.section(' ', 0, 0).toInt(), rest.section(' ', 1, 1).toInt(),
                                        rest.section(' ', 2, 2) == "bytes");
            else if (word == "task")
                progress.task(rest);
            else if (word == "step")
                progress.step(rest);
            else if (word == "total")
                progress.totalProgress(rest.toLongLong());
            else if (word == "done")
                progress.currentProgress(rest.toLongLong());
            else if (word == "wait")
                now += rest.toLongLong();
            else if (word == "end")
                progress.actionEnded();
            else
                QFAIL(qPrintable("unknown event " + event));
        }
    }
};

} // namespace

class ProgressLinesTest : public QObject {
    Q_OBJECT

private slots:
    void lines_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("expected");

        // Two waits of 500 ms make 1.00 s, so 2097152 bytes read as 2.00M at 2.00M/s. The second
        // counting step comes only 500 ms after the first and prints nothing.
        QTest::newRow("download: bytes, percentage and speed")
            << QStringList{"start 1 3 bytes", "task Downloading linux...", "step Sending request...",
                           "total 2097152", "step Transferring data... 1.00M/2.00M", "done 1048576", "wait 500",
                           "step Transferring data... 2.00M/2.00M", "done 2097152", "wait 500", "end"}
            << QStringList{"action 1/3: Downloading linux...", "step: Sending request...",
                           "step: Transferring data... 1.00M/2.00M", "done 1/3: 100%, 2.00M at 2.00M/s, 1.00 s"};

        // Counting on within a second prints nothing new; after a second it does.
        QTest::newRow("a counting step repeats once a second")
            << QStringList{"start 2 4 bytes", "task Backing up.", "total 4096",
                           "step Backing up: 0/4.00k", "wait 400", "step Backing up: 1.00k/4.00k", "wait 700",
                           "step Backing up: 2.00k/4.00k", "wait 100", "step Backing up: 3.00k/4.00k",
                           "step Backup complete.", "done 4096", "end"}
            << QStringList{"action 2/4: Backing up.", "step: Backing up: 0/4.00k", "step: Backing up: 2.00k/4.00k",
                           "step: Backup complete.", "done 2/4: 100%, 4.00k at 3.33k/s, 1.20 s"};

        // 2 of 3 is 66.7 percent, cut to 66 rather than rounded up. The 20 ms show as 0.02 s.
        QTest::newRow("steps are counted, not shown as bytes")
            << QStringList{"start 3 4 steps", "task Partitioning the iPod.", "total 3", "done 2", "wait 20", "end"}
            << QStringList{"action 3/4: Partitioning the iPod.", "done 3/4: 66%, 2 of 3, 0.02 s"};

        // With a total of 0 there is no percentage to give, and the count of 7 is left out as
        // well.
        QTest::newRow("a busy action has only its time")
            << QStringList{"start 1 2 steps", "task Formatting.", "total 0", "done 7", "wait 2100", "end"}
            << QStringList{"action 1/2: Formatting.", "done 1/2: 2.10 s"};

        // Without a task text no "action" line is printed, and so the end prints no "done" line
        // either.
        QTest::newRow("an action that says nothing stays silent")
            << QStringList{"start 4 4 steps", "wait 5", "end"} << QStringList{};

        // The next start ends the one before; a count past the total reads 100%.
        QTest::newRow("the next action ends the one before")
            << QStringList{"start 1 2 bytes", "task One.", "total 10", "done 12", "start 2 2 bytes", "task Two.",
                           "end"}
            << QStringList{"action 1/2: One.", "done 1/2: 100%, 12, 0.00 s", "action 2/2: Two.",
                           "done 2/2: 0, 0.00 s"};

        // Half a megabyte every half second: from the third second on, a line a
        // second with the speed and the time left; counted steps get none.
        QStringList backup{"start 1 1 bytes", "task Backing up.", "total 10485760"};
        // Ten steps of 524288 bytes, 500 ms apart, reach 5242880 of 10485760 in 5 s: 50% at 1 MiB
        // a second. After 3 s, 3 MiB are done and 7 are left, hence "0:07 left"; the next lines
        // follow at 4 and 5 s.
        for (int i = 1; i <= 10; ++i)
            backup << "wait 500" << QStringLiteral("done %1").arg(i * 524288);
        backup << "end";
        QTest::newRow("bytes get their speed and time left once it is stable")
            << backup
            << QStringList{"action 1/1: Backing up.", "progress 1/1: 3.00M/10.0M, 1.0 MB/s, 0:07 left",
                           "progress 1/1: 4.00M/10.0M, 1.0 MB/s, 0:06 left",
                           "progress 1/1: 5.00M/10.0M, 1.0 MB/s, 0:05 left",
                           "done 1/1: 50%, 5.00M at 1024k/s, 5.00 s"};
        // Copied after "end" was added, so both rows play the same events and differ in their
        // first one only: "steps" instead of "bytes" removes the progress lines and the speed.
        QStringList counted = backup;
        counted.first() = "start 1 1 steps";
        QTest::newRow("counted steps get no speed")
            << counted << QStringList{"action 1/1: Backing up.", "done 1/1: 50%, 5242880 of 10485760, 5.00 s"};

        // No "start" came first, so the texts are dropped, and "end" without a running action must
        // do no harm.
        QTest::newRow("nothing outside an action")
            << QStringList{"task Stray.", "step Stray.", "end"} << QStringList{};
    }

    void lines()
    {
        QFETCH(QStringList, events);
        QFETCH(QStringList, expected);
        // A new Script for each row starts with an empty log and the clock at 0.
        Script script;
        script.play(events);
        QCOMPARE(script.lines, expected);
    }

    void stem_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        // The counts at the end are not part of the stem, whatever their unit; the next row has a
        // single number without a total.
        QTest::newRow("counts") << "Transferring data... 1.00k/2.00M" << "Transferring data... 1.50M/2.00M" << true;
        QTest::newRow("plain bytes") << "Transferring data... 1023" << "Transferring data... 17" << true;
        // A file name does belong to the stem, so each extracted file is a step of its own and not
        // the same step counting on.
        QTest::newRow("other words") << "Extracting bin/a..." << "Extracting bin/b..." << false;
        QTest::newRow("other step") << "Backing up: 1.00k/2.00k" << "Verifying: 1.00k/2.00k" << false;
    }

    void stem()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        // Only equality is compared, so the text that stepStem() returns may change as long as it
        // groups the steps in the same way.
        QCOMPARE(ProgressLines::stepStem(a) == ProgressLines::stepStem(b), same);
    }
};

// No application object is created: time comes from the Script's clock, so these tests need no
// event loop.
QTEST_APPLESS_MAIN(ProgressLinesTest)
#include "tst_progress_lines.moc"
