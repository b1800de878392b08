// The speed and time left of a transfer, on a clock the test moves.
#include "actions/TransferRate.h"

#include <QTest>

namespace {
constexpr qint64 kMiB = 1024 * 1024;
}

class TransferRateTest : public QObject {
    Q_OBJECT

private slots:
    void estimate_data()
    {
        QTest::addColumn<qint64>("total");
        // Samples as "milliseconds bytes", on a clock that starts at 0.
        QTest::addColumn<QStringList>("samples");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("secondsLeft");

        // At 2.9 s there is only the amount: no speed in the text, and -1 for the unknown time
        // left.
        QTest::newRow("not stable before three seconds")
            << 10 * kMiB << QStringList{"1000 1048576", "2000 2097152", "2900 3040870"}
            << "2.89M/10.0M" << qint64(-1);
        // 6 MiB remain at 1 MiB/s, which makes 6 seconds.
        QTest::newRow("a steady 1 MB/s")
            << 10 * kMiB << QStringList{"1000 1048576", "2000 2097152", "3000 3145728", "4000 4194304"}
            << "4.00M/10.0M, 1.0 MB/s, 0:06 left" << qint64(6);
        // Many small updates between samples must not count as samples of their own.
        QTest::newRow("updates closer than a sample are folded")
            << 10 * kMiB
            << QStringList{"100 104857", "200 209715", "300 314572", "400 419430", "3100 3250585"}
            << "3.09M/10.0M" << qint64(-1);
        // A total of 0 means unknown: the slash and the time left disappear, but the speed is
        // still given.
        QTest::newRow("without a total there is no time left")
            << qint64(0) << QStringList{"1000 524288", "2000 1048576", "3000 1572864"}
            << "1.50M, 512 kB/s" << qint64(-1);
        // From 1 MB/s to 2 MB/s: the estimate moves towards the new speed, not all
        // the way; 95M at 1.3 MB/s is 73.1 s, rounded up.
        QTest::newRow("a change of speed is smoothed")
            << 100 * kMiB
            << QStringList{"1000 1048576", "2000 2097152", "3000 3145728", "4000 5242880"}
            << "5.00M/100M, 1.3 MB/s, 1:14 left" << qint64(74);
        // The new speed counts for 0.3 of the estimate: 1 MB/s followed by a second without
        // progress gives 0.7 MB/s, shown as 717 kB/s (716.8 rounded), and the missing 7 MiB then
        // take 10 seconds.
        QTest::newRow("a stalled transfer slows the estimate")
            << 10 * kMiB << QStringList{"1000 1048576", "2000 2097152", "3000 3145728", "4000 3145728"}
            << "3.00M/10.0M, 717 kB/s, 0:10 left" << qint64(10);
        // A count that falls back is a new pass: the estimate starts again.
        QTest::newRow("a count that goes back starts over")
            << 10 * kMiB
            << QStringList{"1000 1048576", "2000 2097152", "3000 3145728", "4000 4194304", "5000 1048576"}
            << "1024k/10.0M" << qint64(-1);
        // The remainder is held at 0 when more arrives than was announced. That 0 is a real
        // answer, unlike the -1 for unknown.
        QTest::newRow("past the total nothing is left")
            << 2 * kMiB << QStringList{"1000 1048576", "2000 2097152", "3000 3145728"}
            << "3.00M/2.00M, 1.0 MB/s, 0:00 left" << qint64(0);
        // 8189 MiB remain at 1 MiB/s: 8189 s is 2 hours (7200), 16 minutes (960) and 29 seconds.
        QTest::newRow("hours") << 8192 * kMiB
            << QStringList{"1000 1048576", "2000 2097152", "3000 3145728"}
            << "3.00M/8.00G, 1.0 MB/s, 2:16:29 left" << qint64(8189);
    }

    void estimate()
    {
        QFETCH(qint64, total);
        QFETCH(QStringList, samples);
        QFETCH(QString, text);
        QFETCH(qint64, secondsLeft);
        qint64 now = 0;
        // The clock reads the test's variable by reference, so it has to be declared before the
        // rate and set before each update.
        TransferRate rate([&now] { return now; });
        rate.start(total);
        for (const QString& sample : samples) {
            now = sample.section(' ', 0, 0).toLongLong();
            rate.update(sample.section(' ', 1, 1).toLongLong());
        }
        QCOMPARE(rate.text(), text);
        QCOMPARE(rate.secondsLeft(), secondsLeft);
        // Stable means that a speed is shown. The "/s" test is needed for the row without a total,
        // which has a speed but no time left.
        QCOMPARE(rate.stable(), secondsLeft >= 0 || text.contains("/s"));
    }

    void reportsAreSpacedBySeconds()
    {
        qint64 now = 0;
        TransferRate rate([&now] { return now; });
        rate.start(100 * kMiB);
        QStringList reports;
        // 25 updates, four to the second, yield only four reports: the first once the estimate is
        // stable at 3 s, then one per second. In between, takeReport returns an empty string.
        for (now = 0; now <= 6000; now += 250) {
            // Multiplying first matters in whole numbers: 250 * 1048576 / 1000 is 262144, whereas
            // 250 / 1000 would already be 0.
            rate.update(now * kMiB / 1000);
            const QString report = rate.takeReport();
            if (!report.isEmpty())
                reports << QStringLiteral("%1 %2").arg(now).arg(report);
        }
        // At 3 s, 97 MiB remain at 1 MiB/s, hence 1:37, and each later report is one second lower.
        QCOMPARE(reports, (QStringList{"3000 3.00M/100M, 1.0 MB/s, 1:37 left", "4000 4.00M/100M, 1.0 MB/s, 1:36 left",
                                       "5000 5.00M/100M, 1.0 MB/s, 1:35 left", "6000 6.00M/100M, 1.0 MB/s, 1:34 left"}));
    }

    void formats_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << 812.0 << "812 B/s";
        // 50000 / 1024 is 48.83, shown with one decimal, where formatSize would aim at three
        // digits.
        QTest::newRow("kilobytes") << 50000.0 << "48.8 kB/s";
        QTest::newRow("megabytes") << 12.3 * kMiB << "12.3 MB/s";
        QTest::newRow("three digits need no decimal") << 120.0 * kMiB << "120 MB/s";
        QTest::newRow("gigabytes") << 1.5 * 1024 * kMiB << "1.5 GB/s";
        QTest::newRow("negative is nothing") << -5.0 << "0 B/s";
    }

    void formats()
    {
        QFETCH(double, rate);
        QFETCH(QString, text);
        QCOMPARE(TransferRate::formatRate(rate), text);
    }

    void durations_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("seconds") << qint64(42) << "0:42";
        QTest::newRow("minutes") << qint64(725) << "12:05";
        // 3729 is 3600 + 2 * 60 + 9. The hours appear only when there are some, and the minutes
        // are then padded to two digits.
        QTest::newRow("hours") << qint64(3729) << "1:02:09";
        QTest::newRow("negative") << qint64(-3) << "0:00";
    }

    void durations()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(TransferRate::formatDuration(seconds), text);
    }
};

// No application object is created: the clock is passed in, and nothing here needs an event loop.
QTEST_APPLESS_MAIN(TransferRateTest)
#include "tst_transfer_rate.moc"
