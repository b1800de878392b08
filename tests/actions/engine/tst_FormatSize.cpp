/*
 * Compares formatSize() with a table of byte counts and formatSizePair() with two pairs joined by
 * a slash. Digits are cut, not rounded.
 */
#include "actions/FormatSize.h"
#include <QtTest>

class FormatSizeTest : public QObject {
    Q_OBJECT
private slots:
    void formatSize_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "0";
        QTest::newRow("largest plain") << 1023 << "1023";
        // The unit goes up only above 1024, so 1024 stays in bytes and 1024 * 1024 stays in k.
        QTest::newRow("1024 keeps bytes") << 1024 << "1024B";
        QTest::newRow("just above 1024") << 1025 << "1.00k";
        QTest::newRow("2048") << 2048 << "2.00k";
        QTest::newRow("5000") << 5000 << "4.88k";
        QTest::newRow("50000") << 50000 << "48.8k";
        QTest::newRow("two-digit boundary") << 10 * 1024 + 512 << "10.5k";
        QTest::newRow("three digits, no decimals") << 100 * 1024 << "100k";
        QTest::newRow("1024k stays k") << 1024 * 1024 << "1024k";
        // 1500000 / 1024 gives 1464 with the remainder dropped, and 1464 / 1024 = 1.4297 is cut to
        // 1.42; exact division would give 1.43.
        QTest::newRow("last remainder only") << 1500000 << "1.42M";
        QTest::newRow("120M") << 125829120 << "120M";
        QTest::newRow("largest int") << 2147483647 << "1.99G";
        QTest::newRow("negative") << -5 << "-5";
    }
    void formatSize()
    {
        QFETCH(int, bytes);
        QFETCH(QString, text);
        QCOMPARE(::formatSize(bytes), text);
    }

    void formatSizePair()
    {
        QCOMPARE(::formatSizePair(5000, 125829120), QStringLiteral("4.88k/120M"));
        QCOMPARE(::formatSizePair(0, 1023), QStringLiteral("0/1023"));
    }
};

QTEST_GUILESS_MAIN(FormatSizeTest)
#include "tst_FormatSize.moc"
