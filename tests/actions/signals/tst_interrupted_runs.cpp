// A run that gets SIGINT, SIGTERM or SIGHUP stops at its next safe point,
// writes its caches back, says how far it got and ends with 128 + the
// signal, leaving a filesystem e2fsck finds clean. The same run killed with
// SIGKILL (no safe point, no write-back) leaves one that needs repair, which
// shows the slowed run really is caught half way. An image cut short in the
// middle of the same run is a fatal error, and it is not grown back.
#include "tests/actions/device/PodImage.h"
#include "tests/common/DemoRepository.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/types.h>

using namespace TestSupport;

namespace {

constexpr int kMembers = 300;
constexpr int kRunMs = 180000;

// The program strace runs: the first child of the tracer.
qint64 tracedChild(qint64 tracer)
{
    for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(tracer)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray children = readFile(QStringLiteral("/proc/%1/task/%2/children").arg(tracer).arg(task));
        const QList<QByteArray> pids = children.simplified().split(' ');
        if (!pids.isEmpty() && pids.first().toLongLong() > 0)
            return pids.first().toLongLong();
    }
    return -1;
}

struct Ended {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

// Starts program (under strace, which runs it) with args, waits until what
// it wrote so far satisfies `when`, does `act` to its process id and waits
// for the end.
using Moment = std::function<bool(const QByteArray& out, const QByteArray& err)>;
Ended disturbedRun(const QStringList& args, const Moment& when, const std::function<void(qint64 pid)>& act)
{
    const QString program = toolPath("strace");
    const bool traced = true;
    QProcess p;
    p.start(program, args);
    Ended e;
    if (!p.waitForStarted(30000))
        return e;
    QByteArray seen;
    QByteArray seenErr;
    const bool reached = QTest::qWaitFor(
        [&] {
            seen += p.readAllStandardOutput();
            seenErr += p.readAllStandardError();
            return when(seen, seenErr) || p.state() == QProcess::NotRunning;
        },
        kRunMs);
    if (reached && p.state() == QProcess::Running) {
        const qint64 target = traced ? tracedChild(p.processId()) : p.processId();
        if (target > 0)
            act(target);
    }
    if (!p.waitForFinished(kRunMs))
        p.kill();
    e.out = seen + p.readAllStandardOutput();
    e.err = seenErr + p.readAllStandardError();
    e.crashed = p.exitStatus() == QProcess::CrashExit;
    e.exitCode = p.exitCode();
    return e;
}

Ended signalledRun(const QStringList& args, const Moment& when, int sig)
{
    return disturbedRun(args, when, [sig](qint64 pid) { ::kill(pid_t(pid), sig); });
}

// Every write slowed: with a small cache (-s 64) sectors are written back all
// through the run, so a signal lands with the volume half written.
QStringList slowed(const QStringList& command)
{
    return QStringList{"-f", "-o", "/dev/null", "-e", "trace=pwrite64", "-e", "inject=pwrite64:delay_exit=2000"} +
           command;
}

} // namespace

class InterruptedRunsTest : public QObject {
    Q_OBJECT

    QString dir;
    QString pristine;
    QString archive;

private slots:
    void initTestCase();
    void tarExtract_data();
    void tarExtract();
    void unattendedInstall();
    void imageCutShort();
};

void InterruptedRunsTest::initTestCase()
{
    for (const char* tool : {"strace", "stdbuf", "e2fsck", "debugfs", "tar", "cp"})
        REQUIRE_TOOL(tool);
    // stdbuf preloads its library; a sanitized podtool must be told to accept that.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    dir = scratchDir("interrupted_runs");
    pristine = dir + "/pristine.img";
    QCOMPARE(makeImage(pristine, 5, 160, 80).exitCode, 0);
    const RunResult parted = podtool({"-i", pristine, "partition", "32", "--from", "1"});
    QVERIFY2(parted.exitCode == 0, parted.err.constData());
    QVERIFY(QDir().mkpath(dir + "/src/many"));
    for (int i = 0; i < kMembers; ++i)
        QVERIFY(writeFile(dir + QStringLiteral("/src/many/f%1").arg(i), pseudoRandomBytes(3000, quint32(i))));
    archive = dir + "/many.tar";
    QCOMPARE(run(toolPath("tar"), {"-cf", archive, "-C", dir + "/src", "many"}).exitCode, 0);
}

void InterruptedRunsTest::tarExtract_data()
{
    QTest::addColumn<int>("sig");
    QTest::addColumn<bool>("caught");
    QTest::newRow("SIGTERM") << int(SIGTERM) << true;
    QTest::newRow("SIGINT") << int(SIGINT) << true;
    QTest::newRow("SIGHUP") << int(SIGHUP) << true;
    QTest::newRow("SIGKILL") << int(SIGKILL) << false;
}

void InterruptedRunsTest::tarExtract()
{
    QFETCH(int, sig);
    QFETCH(bool, caught);
    const QString image = dir + "/tar.img";
    QFile::remove(image);
    QCOMPARE(run(toolPath("cp"), {"--sparse=always", pristine, image}).exitCode, 0);
    const Ended e = signalledRun(slowed({toolPath("stdbuf"), "-oL", podtoolPath(), "-s", "64", "-i", image,
                                         "tar-extract", archive, "/"}),
                                 [](const QByteArray& out, const QByteArray&) { return out.count('\n') >= 20; }, sig);
    const int members = e.out.count('\n');
    QVERIFY2(members < kMembers, "the run ended before the signal came");
    const QString fs = PodImage::extractPartition(image, 3, image + ".part3");
    const RunResult fsck = run(toolPath("e2fsck"), {"-fn", fs});
    if (!caught) {
        // strace ends as its tracee did: by the same signal.
        QVERIFY(e.crashed || e.exitCode == 128 + sig);
        QVERIFY2(fsck.exitCode != 0, "a killed run left a clean volume: the test does not catch the run half way");
        return;
    }
    QVERIFY(!e.crashed);
    QCOMPARE(e.exitCode, 128 + sig);
    QVERIFY2(fsck.exitCode == 0, fsck.out.constData());
    const QRegularExpression line(
        QStringLiteral("interrupted by %1: the iPod holds everything up to (/many/f\\d+)").arg(QTest::currentDataTag()));
    const QRegularExpressionMatch m = line.match(QString::fromLocal8Bit(e.err));
    QVERIFY2(m.hasMatch(), e.err.constData());
    // The member it names is there, whole.
    const QString last = m.captured(1);
    QCOMPARE(run(toolPath("debugfs"), {"-R", "cat " + last, fs}).out, readFile(dir + "/src" + last));
}

// SIGINT to an unattended install in the middle: status 130 and a volume
// e2fsck finds clean.
void InterruptedRunsTest::unattendedInstall()
{
    REQUIRE_TOOL("python3");
    DemoRepository repository;
    QVERIFY(repository.start(dir));
    const QString listUrl = repository.url();
    const QString image = dir + "/install.img";
    QFile::remove(image);
    QCOMPARE(makeImage(image, 5, 256).exitCode, 0);
    // A log folder of this run's own.
    const QString state = dir + "/state-install";
    QDir(state).removeRecursively();
    const QByteArray stateBefore = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state));
    // Interrupted while the user-land archive is being extracted.
    const Ended e = signalledRun(slowed({installerPath(), "-s", "64", "-a", "-i", image, "-d", dir, "-l", listUrl}),
                                 [](const QByteArray&, const QByteArray& err) {
                                     return QRegularExpression("action \\d+/\\d+: Installing userland")
                                         .match(QString::fromLatin1(err))
                                         .hasMatch();
                                 },
                                 SIGINT);
    qputenv("XDG_STATE_HOME", stateBefore);
    repository.stop();
    // The last action (the cache flush) never started.
    QVERIFY2(!QRegularExpression("action (\\d+)/\\1: ").match(QString::fromLatin1(e.err)).hasMatch(),
             "the install ended before the signal came");
    QVERIFY(!e.crashed);
    QVERIFY2(e.exitCode == 130, e.err.constData());
    QVERIFY2(e.err.contains("installer: interrupted by SIGINT: the iPod holds everything up to "), e.err.constData());
    // Standard error passes through the log's copier thread: the ending hands
    // the last lines on and closes the log before the process goes.
    const QStringList logs = QDir(state + "/harrowfen").entryList({"*.log"}, QDir::Files);
    QCOMPARE(logs.size(), 1);
    const QByteArray log = readFile(state + "/harrowfen/" + logs.first());
    QVERIFY2(log.contains("installer: interrupted by SIGINT"), log.right(2000).constData());
    QVERIFY2(log.trimmed().endsWith("end status: 130"), log.right(2000).constData());
    const QString fs = PodImage::extractPartition(image, 3, image + ".part3");
    const RunResult fsck = run(toolPath("e2fsck"), {"-fn", fs});
    QVERIFY2(fsck.exitCode == 0, fsck.out.constData());
}

void InterruptedRunsTest::imageCutShort()
{
    const QString image = dir + "/short.img";
    QFile::remove(image);
    QCOMPARE(run(toolPath("cp"), {"--sparse=always", pristine, image}).exitCode, 0);
    // Past the first few hundred sectors of the Linux partition: where the members go.
    const qint64 keep = (qint64(PodImage::entries(image).value(2).start) + 400) * 512;
    const Ended e = disturbedRun(slowed({toolPath("stdbuf"), "-oL", podtoolPath(), "-s", "64", "-i", image,
                                         "tar-extract", archive, "/"}),
                                 [](const QByteArray& out, const QByteArray&) { return out.count('\n') >= 20; },
                                 [&](qint64) { QFile::resize(image, keep); });
    QVERIFY2(e.out.count('\n') < kMembers, "the run ended before the image was cut");
    QVERIFY(!e.crashed);
    QCOMPARE(e.exitCode, 1);
    QVERIFY2(e.err.contains("Input/output error"), e.err.constData());
    // Nothing is written once the cut is seen; a write already on its way
    // when the file was cut may land past the new end (one transfer, at most
    // a MiB), and nothing more grows it back.
    const qint64 size = QFileInfo(image).size();
    QVERIFY2(size >= keep && size <= keep + (qint64(1) << 20),
             qPrintable(QStringLiteral("%1 bytes after a cut to %2").arg(size).arg(keep)));
}

QTEST_GUILESS_MAIN(InterruptedRunsTest)
#include "tst_interrupted_runs.moc"
