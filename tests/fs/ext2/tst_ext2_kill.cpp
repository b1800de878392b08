// podtool killed in the middle of writing an ext2 image: e2fsck -fy repairs
// what the kill left, and every file whose command completed before is intact.
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <random>

#include <signal.h>

using TestSupport::podtool;
using TestSupport::run;
using TestSupport::toolPath;

namespace {

// A tar of count files of the given size under dir/, built by GNU tar.
QString makeArchive(const QString& work, const QString& name, int count, int size, quint32 seed)
{
    const QString src = work + "/" + name + "-src";
    QDir().mkpath(src + "/" + name);
    for (int i = 0; i < count; ++i)
        TestSupport::writeFile(QStringLiteral("%1/%2/f%3").arg(src, name).arg(i),
                               TestSupport::pseudoRandomBytes(size, seed + quint32(i)));
    const QString tar = work + "/" + name + ".tar";
    if (run(toolPath("tar"), {"-cf", tar, "-C", src, name}).exitCode != 0)
        return {};
    return tar;
}

} // namespace

class TestExt2Kill : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("mke2fs");
        REQUIRE_TOOL("e2fsck");
        REQUIRE_TOOL("tar");
        QVERIFY2(!TestSupport::podtoolPath().isEmpty(), "PODTOOL is not set");
    }
    void killedWriterIsRepaired_data();
    void killedWriterIsRepaired();
};

void TestExt2Kill::killedWriterIsRepaired_data()
{
    QTest::addColumn<QString>("command"); // what is killed: put or tar-extract
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<uint>("seed");
    QTest::newRow("put, 1 KiB blocks") << "put" << 1024 << 1u;
    QTest::newRow("put, 4 KiB blocks") << "put" << 4096 << 2u;
    QTest::newRow("tar-extract, 1 KiB blocks") << "tar" << 1024 << 3u;
    QTest::newRow("tar-extract, 4 KiB blocks") << "tar" << 4096 << 4u;
}

void TestExt2Kill::killedWriterIsRepaired()
{
    QFETCH(QString, command);
    QFETCH(int, blockSize);
    QFETCH(uint, seed);
    const QString work = TestSupport::scratchDir(QStringLiteral("ext2-kill-%1").arg(seed));
    const QString img = work + "/fs.img";
    QVERIFY(TestSupport::makeSparseFile(img, 48 << 20));
    QCOMPARE(run(toolPath("mke2fs"), {"-q", "-F", "-t", "ext2", "-b", QString::number(blockSize), img}).exitCode, 0);

    // The victim: a file large enough for double-indirect blocks, or an
    // archive of many small files.
    const QString big = work + "/big";
    QVERIFY(TestSupport::writeFile(big, TestSupport::pseudoRandomBytes(12 << 20, seed)));
    const QString tar = makeArchive(work, "many", 400, 9000, seed * 1000);
    QVERIFY(!tar.isEmpty());

    std::mt19937 rng(seed);
    QMap<QString, QByteArray> completed; // path on the image -> contents
    for (int round = 0; round < 6; ++round) {
        // A file written by a command that completes...
        const QString name = QStringLiteral("/done%1").arg(round);
        const QByteArray data = TestSupport::pseudoRandomBytes(int(20000 + rng() % 400000), seed * 100 + uint(round));
        const QString host = work + "/done";
        QVERIFY(TestSupport::writeFile(host, data));
        const TestSupport::RunResult put = podtool({"ext2", "--fs-image", img, "put", host, name});
        QVERIFY2(put.exitCode == 0, put.err.constData());
        completed[name] = data;

        // ...then a writer killed at a random point.
        const QString dest = QStringLiteral("/victim%1").arg(round);
        const QStringList victim = command == "put" ? QStringList{"ext2", "--fs-image", img, "put", big, dest}
                                                    : QStringList{"tar-extract", tar, dest, "--fs-image", img};
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(TestSupport::podtoolPath(), victim);
        QVERIFY(p.waitForStarted());
        QTest::qWait(int(rng() % 60));
        // A writer that already finished has no pid left (0 would be our own group).
        if (const qint64 pid = p.processId(); pid > 0 && p.state() == QProcess::Running)
            ::kill(pid_t(pid), SIGKILL);
        if (p.state() != QProcess::NotRunning)
            QVERIFY(p.waitForFinished(30000));
        // One the kill came too late for was reported written: it must stay too.
        const bool finished = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (finished && command == "put")
            completed[dest] = TestSupport::readFile(big);

        const TestSupport::RunResult fix = run(toolPath("e2fsck"), {"-fy", img});
        QVERIFY2(fix.exitCode >= 0 && fix.exitCode < 4, fix.out.constData()); // 0, 1 or 2: repaired
        const TestSupport::RunResult check = run(toolPath("e2fsck"), {"-fn", img});
        QVERIFY2(check.exitCode == 0, check.out.constData());

        for (auto it = completed.constBegin(); it != completed.constEnd(); ++it) {
            const TestSupport::RunResult cat = podtool({"ext2", "--fs-image", img, "cat", it.key()});
            QVERIFY2(cat.exitCode == 0, qPrintable(it.key() + ": " + cat.err));
            QVERIFY2(cat.out == it.value(), qPrintable(it.key() + " changed after the kill in round " +
                                                       QString::number(round)));
        }
        // A big file the kill left goes, so that the image never fills up.
        if (command == "put" && !finished)
            podtool({"ext2", "--fs-image", img, "rm", dest}); // absent when killed before its creation
    }
}

QTEST_GUILESS_MAIN(TestExt2Kill)
#include "tst_ext2_kill.moc"
