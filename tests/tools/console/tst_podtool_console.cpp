// What podtool writes where: results alone on stdout, for scripts to read;
// progress on stderr, short when it goes into a pipe and updated in place on
// a terminal.
#include "tests/common/TestSupport.h"

#include <QRegularExpression>
#include <QtTest>

using namespace TestSupport;

namespace {

QStringList linesOf(const QByteArray& text)
{
    return QString::fromLocal8Bit(text).split('\n', Qt::SkipEmptyParts);
}

// "842M/s", "12.3 MB/s": a line that says how fast bytes moved.
const QRegularExpression kSpeed(QStringLiteral("[0-9.]+ ?[kMGT]?B?/s\\b"));

} // namespace

class PodtoolConsoleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(!podtoolPath().isEmpty(), "PODTOOL is not set");
        dir = scratchDir("podtool-console");
        image = dir + "/ipod.img";
        QCOMPARE(makeImage(image, 5, 512, 80).exitCode, 0);
    }

    // Every line on stdout is a result line of its command; a diagnostic
    // there would end up in what a script parses.
    void stdoutHoldsOnlyResults_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("resultLine"); // what each stdout line must match; empty: no stdout at all
        QTest::newRow("detect") << QStringList{"detect"}
                                << "^(status|generation|model|disk|size-gb|partition [1-4]|layout|usable|reason): ";
        QTest::newRow("make-image") << QStringList{"make-image", "@DIR@/made.img", "--generation", "5", "--disk-mb", "256"}
                                    << "^(image|generation|partition [12]): ";
        QTest::newRow("backup") << QStringList{"backup", "@DIR@/console.fw"} << QString();
        QTest::newRow("fat info") << QStringList{"fat", "info"} << "^[a-z -]+: [0-9]+";
        QTest::newRow("ext2 mkfs") << QStringList{"mkfs", "ext2", "--fs-image", "@DIR@/fs.img"} << QString();
    }
    void stdoutHoldsOnlyResults()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, resultLine);
        for (QString& a : args)
            a.replace("@DIR@", dir);
        if (args.contains(dir + "/fs.img"))
            QVERIFY(makeSparseFile(dir + "/fs.img", 8 << 20));
        const RunResult r = podtool(QStringList{"-i", image} + args);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QRegularExpression result(resultLine);
        QStringList stray;
        for (const QString& line : linesOf(r.out))
            if (resultLine.isEmpty() || !result.match(line).hasMatch())
                stray << line;
        QVERIFY2(stray.isEmpty(), qPrintable(stray.join('\n')));
    }

    // An 80 MiB backup into a pipe: a few lines, not one per chunk, and the
    // amount and speed at the end.
    void pipedBackupIsShort()
    {
        const QString backup = dir + "/piped.fw";
        QFile::remove(backup);
        const RunResult r = podtool({"-i", image, "backup", backup});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QStringList lines = linesOf(r.err);
        QVERIFY2(lines.size() <= 40, qPrintable(QString::number(lines.size()) + " lines:\n" + lines.join('\n')));
        QVERIFY2(!r.err.contains('\r'), r.err.constData());
        QStringList speeds;
        for (const QString& line : lines)
            if (kSpeed.match(line).hasMatch())
                speeds << line;
        QVERIFY2(!speeds.isEmpty(), r.err.constData());
        // The backup's own summary: all its bytes, the speed and the time.
        QVERIFY2(QRegularExpression("^done 1/2: 100%, 80\\.0M at .+/s, [0-9.]+ s$").match(speeds.first()).hasMatch(),
                 qPrintable(speeds.first()));
    }

    // On a terminal each step is one line rewritten in place.
    void terminalUpdatesInPlace()
    {
        REQUIRE_TOOL("script");
        const QString backup = dir + "/terminal.fw";
        QFile::remove(backup);
        const QString command = QStringLiteral("'%1' -i '%2' backup '%3'").arg(podtoolPath(), image, backup);
        const RunResult r = run(toolPath("script"), {"-qec", command, "/dev/null"});
        QVERIFY2(r.exitCode == 0, r.out.constData());
        // The firmware partition's step: first at 0, then at its end, on one line.
        const QByteArray first = "step: Backing up the firmware partition: 0/80.0M";
        const QByteArray last = "\r\033[Kstep: Backing up the firmware partition: 80.0M/80.0M";
        const int at = r.out.indexOf(first);
        QVERIFY2(at >= 0, r.out.constData());
        const int end = r.out.indexOf(last, at);
        QVERIFY2(end > at, r.out.constData());
        QVERIFY2(!r.out.mid(at, end - at).contains('\n'), r.out.mid(at, end - at).constData());
    }

    // -q: the run says nothing unless it fails.
    void quietRun()
    {
        const QString backup = dir + "/quiet.fw";
        QFile::remove(backup);
        const RunResult r = podtool({"-q", "-i", image, "backup", backup});
        if (r.exitCode == 1 && r.err.contains("-- 'q'"))
            QSKIP("this podtool does not take -q yet");
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(fileSha256(backup).isEmpty(), false);

        const RunResult refused = podtool({"-q", "-i", image, "backup", dir + "/no-such-dir/quiet.fw"});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.startsWith("podtool: "), refused.err.constData());
    }

    // --help is -h for people who type the long form: the usage on stdout.
    void helpOnStdout()
    {
        const RunResult r = podtool({"--help"});
        if (r.exitCode == 1 && r.err.contains("-- '-'"))
            QSKIP("this podtool does not take --help yet");
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.startsWith("Usage: podtool "), r.out.constData());
        QCOMPARE(r.out, podtool({"-h"}).out);
        QCOMPARE(r.err, QByteArray());
    }

private:
    QString dir;
    QString image;
};

QTEST_GUILESS_MAIN(PodtoolConsoleTest)
#include "tst_podtool_console.moc"
