// The installer program's start-up, run as a child process.
#include "state/CommandLine.h"
#include "tests/common/TestSupport.h"
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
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

    // A terminal without any display, or with one that cannot be opened: what
    // needs no window answers without the toolkit; an unattended run goes on
    // offscreen; only the window itself is refused, with a message instead of
    // the toolkit aborting.
    void withoutDisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("display"); // "unset", "empty" (all three set to "") or a DISPLAY value
        QTest::addColumn<int>("status");
        // All of stdout and stderr, or with "~" first: a part of it.
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        const QByteArray noWindow("installer: no display to show the window on "
                                  "(DISPLAY and WAYLAND_DISPLAY are unset)\n");
        const QByteArray version("installer (Harrowfen Installer) " HF_VERSION "\n");
        const QString missing = TestSupport::scratchDir("no-display") + "/missing.fw";
        const QByteArray restoreRefused = "~The backup file " + missing.toLocal8Bit() + " does not exist";
        for (const QString& display : {QStringLiteral("unset"), QStringLiteral("empty"), QStringLiteral(":999")}) {
            const QByteArray tag = display.toLatin1() + ": ";
            QTest::newRow(tag + "-h") << QStringList{"-h"} << display << 0 << QByteArray() << QByteArray(kUsageText);
            QTest::newRow(tag + "--help") << QStringList{"--help"} << display << 0 << QByteArray(kUsageText) << QByteArray();
            QTest::newRow(tag + "--version") << QStringList{"--version"} << display << 0 << version << QByteArray();
            // The toolkit starts before this answer (its options are in argv
            // still) and may say first that it cannot use the display.
            QTest::newRow(tag + "unknown letter") << QStringList{"-q"} << display << 1 << QByteArray()
                                                  << "~getopt.c: illegal option -- q\n" + QByteArray(kUsageText);
            // Unattended: the run starts and stops at its own first error.
            QTest::newRow(tag + "-r") << QStringList{"-r", missing, "-i", missing} << display << 1
                                      << QByteArray("~") << restoreRefused;
        }
        QTest::newRow("unset: window") << QStringList{} << "unset" << 1 << QByteArray() << noWindow;
        QTest::newRow("empty: window") << QStringList{} << "empty" << 1 << QByteArray() << noWindow;
        QTest::newRow(":999: window") << QStringList{} << ":999" << 1 << QByteArray()
                                      << QByteArray("~installer: cannot open the display :999\n");
    }
    void withoutDisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, display);
        QFETCH(int, status);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            if (display == "empty")
                env.insert(name, QString());
            else
                env.remove(name);
        }
        if (display.startsWith(':'))
            env.insert("DISPLAY", display);
        env.insert("XDG_STATE_HOME", TestSupport::scratchDir("no-display-state"));
        p.setProcessEnvironment(env);
        p.start(TestSupport::installerPath(), args);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        const QByteArray stdoutText = p.readAllStandardOutput();
        const QByteArray stderrText = p.readAllStandardError();
        if (out.startsWith('~'))
            QVERIFY2(stdoutText.contains(out.mid(1)), stdoutText.constData());
        else
            QCOMPARE(stdoutText, out);
        if (err.startsWith('~'))
            QVERIFY2(stderrText.contains(err.mid(1)), stderrText.constData());
        else
            QCOMPARE(stderrText, err);
        QVERIFY2(!stderrText.contains("no display") || err.contains("no display"), stderrText.constData());
    }

    // Every run leaves a log of what it said and how it ended, with no
    // password of a URL or proxy in it.
    void runLeavesLog_data()
    {
        QTest::addColumn<bool>("restorable"); // a real backup to restore, or a missing one
        QTest::addColumn<int>("status");
        QTest::newRow("restore that succeeds") << true << 0;
        QTest::newRow("restore of a missing file") << false << 1;
    }
    void runLeavesLog()
    {
        QFETCH(bool, restorable);
        QFETCH(int, status);
        const QString dir = TestSupport::scratchDir(QStringLiteral("log-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        const QString image = dir + "/ipod.img";
        const QString backup = dir + "/backup.fw";
        QCOMPARE(TestSupport::makeImage(image, 5, 128).exitCode, 0);
        if (restorable)
            QCOMPARE(TestSupport::podtool({"-i", image, "backup", backup}).exitCode, 0);
        const QString state = dir + "/state";
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", state);
        p.setProcessEnvironment(env);
        p.start(TestSupport::installerPath(),
                {"-r", backup, "-i", image, "-d", dir, "-p", "someone:s3cr3t@127.0.0.1:9", "-l",
                 "http://someone:s3cr3t@127.0.0.1:9/list"});
        QVERIFY(p.waitForFinished(120000));
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(p.exitCode(), status);

        const QStringList logs = QDir(state + "/harrowfen").entryList({"*.log"}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        QVERIFY2(QRegularExpression("^installer-\\d{8}-\\d{6}\\.log$").match(logs.first()).hasMatch(),
                 qPrintable(logs.first()));
        const QByteArray log = TestSupport::readFile(state + "/harrowfen/" + logs.first());
        const QList<QByteArray> lines = log.trimmed().split('\n');
        QVERIFY2(lines.first().contains("command line: ") && lines.first().contains("-r " + backup.toLocal8Bit()),
                 log.constData());
        QVERIFY2(lines.last().endsWith("end status: " + QByteArray::number(status)), log.constData());
        // A run that got as far as its actions names them first.
        QCOMPARE(log.contains(" plan: RestoreBackupAction"), restorable);
        QVERIFY2(!log.contains("s3cr3t"), log.constData());
        QVERIFY2(log.contains("***@127.0.0.1:9"), log.constData());
        // What went to stderr is in the log too, line for line.
        for (const QByteArray& line : err.trimmed().split('\n'))
            QVERIFY2(log.contains(line) || line.contains("s3cr3t"), line.constData());
    }
};

QTEST_GUILESS_MAIN(InstallerStartTest)
#include "tst_installer_start.moc"
