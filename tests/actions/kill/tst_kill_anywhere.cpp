// The real installer killed by SIGKILL at write N to the image, for N spread
// over a whole unattended install and over a whole restore, as a pulled cable
// would stop it. What it leaves is judged by podtool's detection, e2fsck,
// debugfs, cmp and a restore from the backup made at the start: the backup
// always gives back the MBR and the firmware partition bit for bit, and no
// file of a package whose install was reported done is lost.
#include "tests/actions/device/PodImage.h"
#include "tests/common/DemoRepository.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include <unistd.h>

using namespace TestSupport;
using namespace PodImage;

namespace {

const int kRunMs = 120000;
// The kill runs mostly wait (start-up, the server): a few at once keep the
// whole test inside its budget on two cores.
const int kWorkers = 4;
const int kInstallPoints = 50;

// Where in the write numbered N the process dies.
enum class Mode { Before, Torn };

const char* modeName(Mode mode) { return mode == Mode::Torn ? "torn" : "before"; }

struct KillPoint {
    long n = 0;
    Mode mode = Mode::Before;
    QString label() const { return QStringLiteral("write %1 (%2)").arg(n).arg(modeName(mode)); }
};

// count points spread evenly over 1..total, both ends included, alternating
// between dying before a write and halfway through it.
QList<KillPoint> spread(long total, int count)
{
    QList<KillPoint> points;
    for (int i = 0; i < count; ++i) {
        const long n = count == 1 ? 1 : 1 + (total - 1) * i / (count - 1);
        points.append({n, i % 2 ? Mode::Torn : Mode::Before});
    }
    return points;
}

// Every write of a run: before and halfway through each one.
QList<KillPoint> everyWrite(long total)
{
    QList<KillPoint> points;
    for (long n = 1; n <= total; ++n)
        for (Mode mode : {Mode::Before, Mode::Torn})
            points.append({n, mode});
    return points;
}

struct Run {
    int exitCode = -1;
    bool killed = false; // ended by a signal
    QByteArray out;
    QByteArray err;
};

// The installer with the write counter preloaded: killed at point, or (no
// point) counting its writes into countFile.
Run installer(const QStringList& args, const QString& image, const KillPoint* point = nullptr,
              const QString& countFile = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", QStringLiteral(KILL_LIBRARY));
    env.insert("HF_KILL_IMAGE", QFileInfo(image).canonicalFilePath());
    if (point) {
        env.insert("HF_KILL_AFTER", QString::number(point->n));
        env.insert("HF_KILL_MODE", modeName(point->mode));
    }
    if (!countFile.isEmpty())
        env.insert("HF_KILL_COUNT_FILE", countFile);
    p.setProcessEnvironment(env);
    // The cache writes back only when asked: a write-back by the clock would
    // move the writes of a slow (loaded) run away from the counted ones.
    p.start(installerPath(), QStringList{"-I", "3600"} + args);
    Run r;
    if (!p.waitForStarted(30000))
        return r;
    p.closeWriteChannel();
    if (!p.waitForFinished(kRunMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "(timed out)\n";
    }
    r.out = p.readAllStandardOutput();
    r.err += p.readAllStandardError();
    r.killed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = r.killed ? -1 : p.exitCode();
    return r;
}

QString lastLine(const QByteArray& text)
{
    const QStringList all = lines(text);
    return all.isEmpty() ? QString() : all.last();
}

bool copyImage(const QString& from, const QString& to)
{
    return run(toolPath("cp"), {"--sparse=always", from, to}).exitCode == 0;
}

// cmp over length bytes at offset of both files.
bool sameRange(const QString& a, const QString& b, qint64 offset, qint64 length)
{
    return run(toolPath("cmp"), {QStringLiteral("--ignore-initial=%1").arg(offset),
                                 QStringLiteral("--bytes=%1").arg(length), a, b})
               .exitCode == 0;
}

bool hasExt2Superblock(const QString& partition)
{
    const QByteArray magic = readBytes(partition, 1024 + 56, 2);
    return magic.size() == 2 && quint8(magic[0]) == 0x53 && quint8(magic[1]) == 0xEF;
}

// The task texts of the actions whose "done K/M" line was printed: what
// the run reported complete.
QStringList doneTasks(const QByteArray& err)
{
    static const QRegularExpression started(QStringLiteral("^action (\\d+)/\\d+: (.*)$"));
    static const QRegularExpression ended(QStringLiteral("^done (\\d+)/\\d+: "));
    std::map<int, QString> tasks;
    QStringList done;
    for (const QString& line : lines(err)) {
        QRegularExpressionMatch m = started.match(line);
        if (m.hasMatch())
            tasks[m.captured(1).toInt()] = m.captured(2);
        else if ((m = ended.match(line)).hasMatch() && tasks.count(m.captured(1).toInt()))
            done << tasks[m.captured(1).toInt()];
    }
    return done;
}

// The packages (of known) whose "Installing NAME-VERSION" action was done.
QStringList reportedInstalled(const QByteArray& err, const QStringList& known)
{
    QStringList names;
    for (const QString& task : doneTasks(err))
        for (const QString& name : known)
            if (task.startsWith("Installing " + name + "-"))
                names << name;
    return names;
}

QString linkTarget(const QString& path)
{
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(target, int(n)));
}

// What a package is expected to leave on the Linux partition: its packing
// list as a clean run writes it, and each listed path as the repository's
// file or archive has it.
struct Expected {
    QByteArray packingList;
    QString tree; // the package's files, unpacked by GNU tar or copied
};

// Problems with package name in dump (a debugfs rdump of the repaired
// partition); empty when every file of its packing list is there as expected.
QStringList lostFiles(const QString& name, const Expected& expected, const QString& dump)
{
    QStringList problems;
    const QString listPath = dump + "/etc/packages/" + name;
    if (!QFile::exists(listPath))
        problems << name + ": its packing list is gone";
    else if (readFile(listPath) != expected.packingList)
        problems << name + ": its packing list differs from a clean install's";
    // The installed paths: every line after the version and provides lines.
    const QStringList entries =
        QString::fromLatin1(expected.packingList).split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^/"));
    for (const QString& entry : entries) {
        QString relative = entry;
        while (relative.startsWith('/'))
            relative.remove(0, 1);
        if (relative.endsWith('/'))
            relative.chop(1);
        const QFileInfo want(expected.tree + "/" + relative);
        const QFileInfo have(dump + "/" + relative);
        bool ok;
        if (want.isSymLink())
            ok = have.isSymLink() && linkTarget(have.filePath()) == linkTarget(want.filePath());
        else if (want.isDir())
            ok = have.isDir() && !have.isSymLink();
        else
            ok = have.isFile() && !have.isSymLink() && readFile(have.filePath()) == readFile(want.filePath());
        if (!ok)
            problems << QStringLiteral("%1: %2 %3").arg(name, entry, have.exists() ? "differs" : "is missing");
    }
    return problems;
}

// Runs job over points on kWorkers threads; the problems found per point,
// in the order of points.
QList<QStringList> judgeAll(const QList<KillPoint>& points, const std::function<QStringList(const KillPoint&)>& job)
{
    QList<QStringList> results(points.size());
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            for (int i; (i = next++) < points.size();)
                results[i] = job(points[i]);
        });
    for (std::thread& t : workers)
        t.join();
    return results;
}

// The points that failed, one line each with what was lost; logged with the
// scenario's counts. Empty when every point passed.
QString failures(const QString& scenario, const QList<KillPoint>& points, const QList<QStringList>& results,
                 long total)
{
    QStringList failed;
    for (int i = 0; i < points.size(); ++i)
        if (!results[i].isEmpty())
            failed << QStringLiteral("  %1: %2").arg(points[i].label(), results[i].join("; "));
    qInfo("%s: %lld kill points over %ld writes, %lld failed%s%s", qPrintable(scenario), qlonglong(points.size()),
          total, qlonglong(failed.size()), failed.isEmpty() ? "" : "\n", qPrintable(failed.join('\n')));
    if (failed.isEmpty())
        return {};
    return QStringLiteral("%1: %2 of %3 kill points failed (each listed above), the first at %4")
        .arg(scenario)
        .arg(failed.size())
        .arg(points.size())
        .arg(failed.first().trimmed());
}

} // namespace

class KillAnywhere : public QObject {
    Q_OBJECT

    QString root;
    DemoRepository repository;
    QString listUrl;
    QString original;      // the fresh iPod
    QString installed;     // the same after a clean install
    QString backup;        // the clean install's backup
    Entry firmware;        // the original firmware partition
    long installWrites = 0;
    std::map<QString, Expected> packages;

    QStringList knownPackages() const
    {
        QStringList names;
        for (const auto& p : packages)
            names << p.first;
        return names;
    }

    // The MBR and the firmware partition of image are the original's, and
    // detection accepts it.
    QStringList restoredProblems(const QString& image) const
    {
        QStringList problems;
        if (!sameRange(image, original, 0, 512))
            problems << "the MBR differs from the original";
        if (!sameRange(image, original, qint64(firmware.start) * 512, qint64(firmware.length) * 512))
            problems << "the firmware partition differs from the original";
        const RunResult detect = onImage(image, {"detect"});
        if (detect.exitCode != 0)
            problems << QStringLiteral("detection after the restore: status %1: %2")
                            .arg(detect.exitCode)
                            .arg(lastLine(detect.err));
        return problems;
    }

    QStringList detectionProblems(const QString& image) const
    {
        const RunResult detect = onImage(image, {"detect"});
        if (detect.exitCode == 0 || detect.exitCode == 2)
            return {};
        return {QStringLiteral("detection after the kill: status %1 (crash: -1): %2")
                    .arg(detect.exitCode)
                    .arg(lastLine(detect.err))};
    }

    // The Linux partition repaired by e2fsck -fy; every package reported
    // installed has its files. The partition is judged in its own file, so
    // the image stays as the kill left it.
    QStringList linuxProblems(const QString& dir, const QString& image, const QStringList& done) const
    {
        const QList<Entry> parts = entries(image);
        const bool present = parts.size() >= 3 && parts[2].type == 0x83 && parts[2].length > 0;
        const QString linux = dir + "/linux.part";
        if (present)
            extractPartition(image, 3, linux);
        if (!present || !hasExt2Superblock(linux)) {
            if (done.isEmpty())
                return {};
            return {QStringLiteral("no ext2 file system on the Linux partition, so all of %1 is lost")
                        .arg(done.join(", "))};
        }
        QStringList problems;
        const RunResult repair = run(toolPath("e2fsck"), {"-fy", linux});
        if (repair.exitCode < 0 || repair.exitCode >= 4)
            return {QStringLiteral("e2fsck -fy could not repair the Linux partition (status %1): %2")
                        .arg(repair.exitCode)
                        .arg(lastLine(repair.out))};
        const RunResult check = run(toolPath("e2fsck"), {"-fn", linux});
        if (check.exitCode != 0)
            problems << QStringLiteral("e2fsck -fn after the repair: status %1").arg(check.exitCode);
        if (done.isEmpty())
            return problems;
        const QString dump = dir + "/dump";
        QDir().mkpath(dump);
        run(toolPath("debugfs"), {"-R", "rdump / " + dump, linux});
        for (const QString& name : done)
            problems << lostFiles(name, packages.at(name), dump);
        return problems;
    }

    QStringList judgeInstall(const KillPoint& point) const
    {
        const QString dir = root + QStringLiteral("/install-%1-%2").arg(point.n).arg(modeName(point.mode));
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString image = dir + "/ipod.img";
        const QString backupFile = dir + "/backup.fw";
        if (!copyImage(original, image))
            return {"could not copy the image"};
        const Run r = installer({"-a", "-i", image, "-d", dir, "-l", listUrl, "-b", backupFile}, image, &point);
        QStringList problems;
        if (!r.killed)
            problems << QStringLiteral("the run was not killed (status %1): %2").arg(r.exitCode).arg(lastLine(r.err));
        problems << detectionProblems(image);
        problems << linuxProblems(dir, image, reportedInstalled(r.err, knownPackages()));

        // Every image write comes after the backup: it is complete and restores.
        if (doneTasks(r.err).filter(QRegularExpression("^Backing up ")).isEmpty()) {
            problems << "the backup was not reported complete before the first write";
        } else {
            const RunResult restore = run(installerPath(), {"-r", backupFile, "-i", image, "-d", dir}, {}, kRunMs);
            if (restore.exitCode != 0)
                problems << QStringLiteral("the restore failed (status %1): %2")
                                .arg(restore.exitCode)
                                .arg(lastLine(restore.err));
            problems << restoredProblems(image);
        }
        if (problems.isEmpty())
            QDir(dir).removeRecursively();
        return problems;
    }

    QStringList judgeRestore(const KillPoint& point) const
    {
        const QString dir = root + QStringLiteral("/restore-%1-%2").arg(point.n).arg(modeName(point.mode));
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString image = dir + "/ipod.img";
        if (!copyImage(installed, image))
            return {"could not copy the image"};
        const Run r = installer({"-r", backup, "-i", image, "-d", dir}, image, &point);
        QStringList problems;
        if (!r.killed)
            problems << QStringLiteral("the run was not killed (status %1): %2").arg(r.exitCode).arg(lastLine(r.err));
        problems << detectionProblems(image);
        const RunResult again = run(installerPath(), {"-r", backup, "-i", image, "-d", dir}, {}, kRunMs);
        if (again.exitCode != 0)
            problems << QStringLiteral("the second restore failed (status %1): %2")
                            .arg(again.exitCode)
                            .arg(lastLine(again.err));
        problems << restoredProblems(image);
        if (problems.isEmpty())
            QDir(dir).removeRecursively();
        return problems;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!podtoolPath().isEmpty());
        QVERIFY(!installerPath().isEmpty());
        for (const char* tool : {"python3", "e2fsck", "debugfs", "cmp", "cp", "tar"})
            REQUIRE_TOOL(tool);
        root = scratchDir("kill-anywhere");

        QVERIFY(repository.start(root));
        listUrl = repository.url();

        original = root + "/original.img";
        QCOMPARE(makeImage(original, 5, 256).exitCode, 0);
        firmware = entries(original).value(0);
        QVERIFY(firmware.length > 0);

        // A clean install, counting its writes to the image.
        installed = root + "/installed.img";
        backup = root + "/backup.fw";
        QVERIFY(copyImage(original, installed));
        const QString countFile = root + "/install.count";
        const Run clean = installer({"-a", "-i", installed, "-d", root, "-l", listUrl, "-b", backup}, installed,
                                    nullptr, countFile);
        QVERIFY2(clean.exitCode == 0, clean.err.constData());
        installWrites = readFile(countFile).trimmed().toLong();
        QVERIFY2(installWrites >= kInstallPoints, qPrintable(QString::number(installWrites)));

        // What each package of the list leaves, from the clean install's
        // packing lists and the repository's own files.
        const QString linux = extractPartition(installed, 3, root + "/installed.linux");
        QCOMPARE(run(toolPath("e2fsck"), {"-fn", linux}).exitCode, 0);
        const QString dump = root + "/installed.dump";
        QVERIFY(QDir().mkpath(dump));
        run(toolPath("debugfs"), {"-R", "rdump / " + dump, linux});
        const std::map<QString, QString> sources{{"linux", "linux-2.6.bin"},
                                                 {"loader2", "loader2.bin"},
                                                 {"userland", "userland-1.0.tar.gz"},
                                                 {"tinysh", "tinysh-1.0.tar.gz"}};
        for (const auto& [name, file] : sources) {
            Expected e;
            e.packingList = readFile(dump + "/etc/packages/" + name);
            QVERIFY2(e.packingList.startsWith("Version "), qPrintable(name));
            e.tree = root + "/expected/" + name;
            QVERIFY(QDir().mkpath(e.tree));
            if (file.endsWith(".tar.gz")) {
                QCOMPARE(run(toolPath("tar"), {"-xzf", repository.folder + "/" + file, "-C", e.tree}).exitCode, 0);
            } else {
                // A single file: the one path its packing list names.
                const QStringList listed = QString::fromLatin1(e.packingList).split('\n', Qt::SkipEmptyParts);
                QCOMPARE(listed.size(), 2);
                QVERIFY(QFile::copy(repository.folder + "/" + file, e.tree + "/" + listed[1].mid(1)));
            }
            QVERIFY2(lostFiles(name, e, dump).isEmpty(), qPrintable(lostFiles(name, e, dump).join('\n')));
            packages[name] = e;
        }
    }

    void cleanupTestCase() { repository.stop(); }

    // The checks themselves find what they are for: a file removed from the
    // clean install's tree and a packing list changed are reported.
    void lossIsSeen()
    {
        const QString dump = root + "/installed.dump";
        const Expected& userland = packages.at("userland");
        QVERIFY(lostFiles("userland", userland, dump).isEmpty());
        const QString copy = root + "/lossy.dump";
        QVERIFY(run(toolPath("cp"), {"-a", dump, copy}).exitCode == 0);
        QVERIFY(QFile::remove(copy + "/bin/hello"));
        QCOMPARE(lostFiles("userland", userland, copy), QStringList{"userland: //bin/hello is missing"});
        QVERIFY(writeFile(copy + "/usr/share/doc/numbers.txt", "1\n"));
        QCOMPARE(lostFiles("userland", userland, copy).size(), 2);
        QVERIFY(writeFile(copy + "/etc/packages/tinysh", "Version 0\n"));
        QCOMPARE(lostFiles("tinysh", packages.at("tinysh"), copy).size(), 1);
        QCOMPARE(reportedInstalled("action 11/14: Installing userland-1.0\naction 12/14: Installing tinysh-1.0\n"
                                   "done 11/14: 100%\n",
                                   knownPackages()),
                 QStringList{"userland"});
    }

    // Killed anywhere in an unattended install: detection runs, the backup
    // restores the MBR and firmware partition bit for bit, and e2fsck leaves
    // every package reported installed whole.
    void killedInstall()
    {
        const QList<KillPoint> points = spread(installWrites, kInstallPoints);
        const QList<QStringList> results =
            judgeAll(points, [this](const KillPoint& p) { return judgeInstall(p); });
        const QString failed = failures("install", points, results, installWrites);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    // Killed anywhere in a restore: the restore run again gives back the
    // original MBR and firmware partition, and detection works throughout.
    void killedRestore()
    {
        const QString image = root + "/count-restore.img";
        QVERIFY(copyImage(installed, image));
        const QString countFile = root + "/restore.count";
        const QByteArray backupHash = fileSha256(backup);
        const Run clean = installer({"-r", backup, "-i", image, "-d", root}, image, nullptr, countFile);
        QVERIFY2(clean.exitCode == 0, clean.err.constData());
        QVERIFY(restoredProblems(image).isEmpty());
        const long writes = readFile(countFile).trimmed().toLong();
        QVERIFY(writes > 0);

        // Few writes, each large: every one of them, before it and halfway.
        const QList<KillPoint> points = writes <= kInstallPoints ? everyWrite(writes) : spread(writes, kInstallPoints);
        const QList<QStringList> results =
            judgeAll(points, [this](const KillPoint& p) { return judgeRestore(p); });
        const QString failed = failures("restore", points, results, writes);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(fileSha256(backup), backupHash);
    }
};

QTEST_GUILESS_MAIN(KillAnywhere)
#include "tst_kill_anywhere.moc"
