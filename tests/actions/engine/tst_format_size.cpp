/*
 * Pins down the text formatSize gives for byte counts around each change of unit, and the
 * "done/total" form of formatSizePair.
 */
#include "actions/FormatSize.h"
#include <QtTest>

class FormatSizeTest : public QObject {
    Q_OBJECT
private slots:
    void formatSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0";
        QTest::newRow("largest plain") << qint64(1023) << "1023";
        QTest::newRow("1024 keeps bytes") << qint64(1024) << "1024B";
        QTest::newRow("just above 1024") << qint64(1025) << "1.00k";
        QTest::newRow("2048") << qint64(2048) << "2.00k";
        QTest::newRow("5000") << qint64(5000) << "4.88k";
        QTest::newRow("50000") << qint64(50000) << "48.8k";
        QTest::newRow("two-digit boundary") << qint64(10 * 1024 + 512) << "10.5k";
        QTest::newRow("three digits, no decimals") << qint64(100 * 1024) << "100k";
        QTest::newRow("1024k stays k") << qint64(1024 * 1024) << "1024k";
        // Digits are cut, not rounded, and only the last division's remainder counts: 1500000
        // bytes are 1464k, which is 1M and 440k over, and 440/1024 = 0.429 gives 1.42M, although
        // the exact value is nearer 1.43.
        QTest::newRow("last remainder only") << qint64(1500000) << "1.42M";
        QTest::newRow("120M") << qint64(125829120) << "120M";
        QTest::newRow("largest int") << qint64(2147483647) << "1.99G";
        // Disks and backups pass 2 GiB: no wrap-around into negative counts.
        QTest::newRow("just past int") << qint64(3000000000) << "2.79G";
        QTest::newRow("5 GiB") << qint64(5) * 1024 * 1024 * 1024 << "5.00G";
        QTest::newRow("negative") << qint64(-5) << "-5";
    }
    void formatSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // The leading :: is needed because the slot has the same name and would hide the free
        // function.
        QCOMPARE(::formatSize(bytes), text);
    }

    void formatSizePair()
    {
        QCOMPARE(::formatSizePair(5000, 125829120), QStringLiteral("4.88k/120M"));
        QCOMPARE(::formatSizePair(0, 1023), QStringLiteral("0/1023"));
        // Both counts exceed 32 bits: 4096 MiB is 4 GiB, and 5 shifted by 30 is 5 GiB.
        QCOMPARE(::formatSizePair(qint64(4096) << 20, qint64(5) << 30), QStringLiteral("4.00G/5.00G"));
    }
};

QTEST_GUILESS_MAIN(FormatSizeTest)
#include "tst_format_size.moc"
