// The installer program's start-up, run as a child process.
#include "CommandLine.h"
#include "TestSupport.h"
#include <QFileInfo>
#include <QtTest>

class InstallerStartTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!QFileInfo(TestSupport::installerPath()).isExecutable())
            QFAIL("the installer program has not been built");
        // Without it the toolkit adds its own line to stderr.
        const QString runtime = TestSupport::scratchDir("xdg-runtime");
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    }

    void endsWithUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("before"); // what precedes the usage text on stderr

        QTest::newRow("-h") << QStringList{"-h"} << 0 << QByteArray();
        QTest::newRow("unknown letter") << QStringList{"-q"} << 1 << QByteArray("getopt.c: illegal option -- q\n");
        QTest::newRow("missing argument") << QStringList{"-d"} << 1
                                          << QByteArray("getopt.c: option requires an argument -- d\n");
        QTest::newRow("cache size 0") << QStringList{"-s", "0"} << 1
                                      << QByteArray("installer: the cache size (-s) must be at least 1 sector\n");
        // The toolkit takes -style before the scan; otherwise it would read as -s tyle.
        QTest::newRow("toolkit option first") << QStringList{"-style", "fusion", "-h"} << 0 << QByteArray();
    }
    void endsWithUsage()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QByteArray, before);
        const TestSupport::RunResult r = TestSupport::run(TestSupport::installerPath(), args, {}, 60000);
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, status);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, before + QByteArray(kUsageText));
    }
};

QTEST_GUILESS_MAIN(InstallerStartTest)
#include "tst_InstallerStart.moc"
