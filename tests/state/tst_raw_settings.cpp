// The raw-device options as the command line sets them.
#include "state/RawSettings.h"

#include <QtTest>

// Calls handleGriselOption() directly, one letter and its argument at a time, without a scan of
// argv, and reads the global settings afterwards.
class RawSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { resetGriselSettings(); }

    void griselOptions_data();
    void griselOptions();
    void cacheSizeLimits_data();
    void cacheSizeLimits();
};

void RawSettingsTest::griselOptions_data()
{
    // An option is written as its letter followed directly by the argument: s100 means letter s
    // with 100, and C has an empty argument.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("cow");
    QTest::addColumn<QString>("ipod");
    QTest::newRow("defaults") << QStringList() << true << false << 16384 << 5 << "" << "";
    QTest::newRow("-C") << QStringList{"C"} << true << true << 16384 << 5 << "" << "";
    QTest::newRow("-C -c") << QStringList{"C", "c"} << true << false << 16384 << 5 << "" << "";
    QTest::newRow("-s 100 -s 200") << QStringList{"s100", "s200"} << true << false << 200 << 5 << "" << "";
    QTest::newRow("-s with trailing text") << QStringList{"s12x"} << true << false << 12 << 5 << "" << "";
    QTest::newRow("-I without digits") << QStringList{"Iabc"} << true << false << 16384 << 0 << "" << "";
    QTest::newRow("-I 4096") << QStringList{"I4096"} << true << false << 16384 << 4096 << "" << "";
    QTest::newRow("-w and -i") << QStringList{"wcow.bin", "iimage.img"} << true << false << 16384 << 5
                               << "cow.bin" << "image.img";
    // A letter that is not one of the raw-device options returns false and must leave the settings
    // at their defaults.
    QTest::newRow("unknown letter") << QStringList{"q"} << false << false << 16384 << 5 << "" << "";
    QTest::newRow("installer letter") << QStringList{"a"} << false << false << 16384 << 5 << "" << "";
}

void RawSettingsTest::griselOptions()
{
    QFETCH(QStringList, options);
    QFETCH(bool, handled);
    QFETCH(bool, disabled);
    QFETCH(int, size);
    QFETCH(int, interval);
    QFETCH(QString, cow);
    QFETCH(QString, ipod);
    // cleanup() runs only after a row, so the first one needs its own reset.
    resetGriselSettings();
    bool all = true;
    for (const QString& o : options) {
        // These bytes die at the end of each pass, while cowFile and iPodOverride are read after
        // the loop; the handler must therefore have kept copies.
        QByteArray arg = o.mid(1).toLatin1();
        // The call stands left of && so that later options still run after one is refused.
        all = handleGriselOption(o[0].toLatin1(), arg.constData()) && all;
    }
    QCOMPARE(all, handled);
    QCOMPARE(cacheDisabled, disabled);
    QCOMPARE(cacheSize, size);
    QCOMPARE(commitInterval, interval);
    QCOMPARE(QString::fromLatin1(cowFile ? cowFile : ""), cow);
    QCOMPARE(QString::fromLatin1(iPodOverride ? iPodOverride : ""), ipod);
}

void RawSettingsTest::cacheSizeLimits_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("zero") << "0" << false;
    QTest::newRow("no digits") << "x" << false;
    QTest::newRow("negative") << "-5" << false;
    QTest::newRow("one") << "1" << true;
    QTest::newRow("default") << "16384" << true;
    QTest::newRow("largest") << "262144" << true;
    QTest::newRow("one more") << "262145" << false;
    QTest::newRow("absurd") << "100000000" << false;
}

void RawSettingsTest::cacheSizeLimits()
{
    QFETCH(QString, size);
    QFETCH(bool, accepted);
    // A bad number is still a handled option; whether the size is usable is told only by
    // cacheSizeProblem(), which returns null for 1 to 262144.
    QVERIFY(handleGriselOption('s', size.toLatin1().constData()));
    const char* problem = cacheSizeProblem();
    QCOMPARE(problem == nullptr, accepted);
    if (problem)
        QCOMPARE(QString(problem), QString("the cache size (-s) must be from 1 to 262144 sectors"));
}

QTEST_GUILESS_MAIN(RawSettingsTest)
#include "tst_raw_settings.moc"
