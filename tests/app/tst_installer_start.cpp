// The installer program's start-up, run as a child process.
#include "state/CommandLine.h"
#include "tests/common/TestSupport.h"
#include <QFileInfo>
#include <QProcess>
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
                                      << QByteArray("installer: the cache size (-s) must be from 1 to 262144 sectors\n");
        // Refused before any memory is taken for it.
        QTest::newRow("absurd cache size") << QStringList{"-s", "100000000"} << 1
                                           << QByteArray("installer: the cache size (-s) must be from 1 to 262144 sectors\n");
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

    // A terminal without any display: -h and usage errors still answer; the
    // window itself is refused with a message instead of the toolkit aborting.
    void withoutDisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("setButEmpty"); // the variables set to "" instead of removed
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("err");
        const QByteArray noWindow("installer: no display to show the window on "
                                  "(DISPLAY and WAYLAND_DISPLAY are unset)\n");
        QTest::newRow("-h") << QStringList{"-h"} << false << 0 << QByteArray(kUsageText);
        QTest::newRow("unknown letter") << QStringList{"-q"} << false << 1
                                        << QByteArray("getopt.c: illegal option -- q\n") + kUsageText;
        QTest::newRow("window") << QStringList{} << false << 1 << noWindow;
        QTest::newRow("-h, variables empty") << QStringList{"-h"} << true << 0 << QByteArray(kUsageText);
        QTest::newRow("--version, variables empty") << QStringList{"--version"} << true << 0 << QByteArray();
        QTest::newRow("window, variables empty") << QStringList{} << true << 1 << noWindow;
    }
    void withoutDisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, setButEmpty);
        QFETCH(int, status);
        QFETCH(QByteArray, err);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            if (setButEmpty)
                env.insert(name, QString());
            else
                env.remove(name);
        }
        p.setProcessEnvironment(env);
        p.start(TestSupport::installerPath(), args);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        QCOMPARE(p.readAllStandardError(), err);
    }
};

QTEST_GUILESS_MAIN(InstallerStartTest)
#include "tst_installer_start.moc"
