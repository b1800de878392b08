// Backup files on images, through podtool and the installer: an existing
// backup of another state is never replaced unattended, one of this state is
// kept as it is, a killed backup leaves only FILE.part, the verifying reads
// bypass the page cache, and a backup whose table detection would refuse is
// never restored.
#include "tests/actions/device/PodImage.h"
#include "tests/common/DemoRepository.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <linux/magic.h>
#include <sys/vfs.h>

#include <sys/stat.h>

using namespace TestSupport;
using namespace PodImage;

namespace {

ino_t inodeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The installer with extra environment; crashed or killed runs give -1.
RunResult installerWith(const QStringList& args, const QStringList& env = {})
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env)
        e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    p.start(installerPath(), args);
    RunResult r;
    r.started = p.waitForStarted(30000);
    if (!r.started)
        return r;
    p.closeWriteChannel();
    if (!p.waitForFinished(120000))
        p.kill(), p.waitForFinished();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

} // namespace

class BackupFiles : public QObject {
    Q_OBJECT

    QString root;
    DemoRepository repository;
    QString listUrl;
    QString original; // a fresh generation-5 iPod
    QString other;    // another iPod (a larger firmware partition): its backup is another state

    QString freshImage(const QString& name) const
    {
        const QString image = root + "/" + name;
        QFile::remove(image);
        return copySparse(original, image) ? image : QString();
    }

    QStringList installArgs(const QString& image, const QString& backup) const
    {
        return {"-a", "-i", image, "-d", root, "-l", listUrl, "-b", backup};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!podtoolPath().isEmpty());
        QVERIFY(!installerPath().isEmpty());
        REQUIRE_TOOL("python3");
        root = scratchDir("backup-files");

        QVERIFY(repository.start(root));
        listUrl = repository.url();

        original = root + "/original.img";
        QCOMPARE(makeImage(original, 5, 200).exitCode, 0);
        other = root + "/other.img";
        QCOMPARE(makeImage(other, 5, 200, 48).exitCode, 0);
    }

    void cleanupTestCase() { repository.stop(); }

    // The backup of another iPod at the path: refused before anything is
    // written, the file and the image byte for byte as they were.
    void differentBackupIsNeverReplaced_data()
    {
        QTest::addColumn<bool>("unattendedInstall");
        QTest::newRow("installer -a -b") << true;
        QTest::newRow("podtool backup") << false;
    }
    void differentBackupIsNeverReplaced()
    {
        QFETCH(bool, unattendedInstall);
        const QString image = freshImage("refused.img");
        const QString backup = root + "/refused.fw";
        QFile::remove(backup);
        QCOMPARE(onImage(other, {"backup", backup}).exitCode, 0);
        const QByteArray backupHash = fileSha256(backup);
        const QByteArray imageHash = fileSha256(image);

        const RunResult r = unattendedInstall ? installerWith(installArgs(image, backup)) : onImage(image, {"backup", backup});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("The backup file %1 already exists and holds another state of an "
                                               "iPod; it has not been replaced.")
                                    .arg(backup)
                                    .toLocal8Bit()),
                 r.err.constData());
        QCOMPARE(fileSha256(backup), backupHash);
        QCOMPARE(fileSha256(image), imageHash);
        QVERIFY(!QFile::exists(backup + ".part"));
    }

    // A backup of this very state is kept: not written again, the same file.
    void currentBackupIsKept()
    {
        const QString image = freshImage("kept.img");
        const QString backup = root + "/kept.fw";
        QFile::remove(backup);
        QCOMPARE(onImage(image, {"backup", backup}).exitCode, 0);
        const ino_t inode = inodeOf(backup);
        const QByteArray hash = fileSha256(backup);
        QVERIFY(inode != 0);

        const RunResult r = onImage(image, {"backup", backup});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY2(r.err.contains("already holds this state of the iPod; it is kept as it is."), r.err.constData());
        QCOMPARE(inodeOf(backup), inode);
        QCOMPARE(fileSha256(backup), hash);
        QVERIFY(!QFile::exists(backup + ".part"));

        // Once the iPod changed, the same file is another state.
        QCOMPARE(onImage(image, {"partition", "16"}).exitCode, 0);
        QCOMPARE(onImage(image, {"backup", backup}).exitCode, 1);
        QCOMPARE(fileSha256(backup), hash);
    }

    // Killed while writing the backup: the file itself never appears, the
    // part stays beside it, and the image was not written.
    void killedBackupLeavesOnlyThePart_data()
    {
        QTest::addColumn<int>("write");
        QTest::newRow("first write") << 1;
        QTest::newRow("third write") << 3;
    }
    void killedBackupLeavesOnlyThePart()
    {
#ifndef KILL_LIBRARY
        QSKIP("the write counter is not built with the sanitizers");
#else
        QFETCH(int, write);
        const QString image = freshImage("killed.img");
        const QString backup = QFileInfo(root).canonicalFilePath() + "/killed.fw";
        QFile::remove(backup);
        QFile::remove(backup + ".part");
        const QByteArray imageHash = fileSha256(image);
        const RunResult r = installerWith(installArgs(image, backup),
                                          {"LD_PRELOAD=" KILL_LIBRARY, "HF_KILL_IMAGE=" + backup + ".part",
                                           "HF_KILL_AFTER=" + QString::number(write)});
        QVERIFY2(r.exitCode == -1, r.err.constData());
        QVERIFY(!QFile::exists(backup));
        QVERIFY(QFile::exists(backup + ".part"));
        QCOMPARE(fileSha256(image), imageHash);

        // The next run makes the backup whole.
        const RunResult again = onImage(image, {"backup", backup});
        QVERIFY2(again.exitCode == 0, again.err.constData());
        QVERIFY(!QFile::exists(backup + ".part"));
        const Entry firmware = entries(image)[0];
        QCOMPARE(readFile(backup), readBytes(image, 0, 512) + partitionBytes(image, firmware));
#endif
    }

    // The verifying read goes past the page cache (O_DIRECT, or the pages
    // dropped first) on the side just written: the backup file after a
    // backup, the image after a restore. With an overlay the medium is the
    // overlay over the image: both are dropped and read back through it.
    // An image in memory is read back window by window beside the writes;
    // one on a disk filesystem in a pass after them.
    void verifyReadsTheMedium_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::addColumn<bool>("overlay");
        QTest::addColumn<bool>("inMemory");
        QTest::newRow("backup") << false << false << false;
        QTest::newRow("restore") << true << false << false;
        QTest::newRow("restore into an overlay") << true << true << false;
        QTest::newRow("restore onto an image in memory") << true << false << true;
    }
    void verifyReadsTheMedium()
    {
        REQUIRE_TOOL("strace");
        QFETCH(bool, restore);
        QFETCH(bool, overlay);
        QFETCH(bool, inMemory);
        QTemporaryDir memory(QStringLiteral("/dev/shm/hf-restore-XXXXXX"));
        struct statfs fs;
        if (inMemory && (!memory.isValid() || ::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC))
            QSKIP("no tmpfs at /dev/shm");
        const QString image = inMemory ? memory.path() + "/strace.img" : freshImage("strace.img");
        if (inMemory)
            QVERIFY(copySparse(original, image));
        const QString backup = root + "/strace.fw";
        QFile::remove(backup);
        if (restore) {
            QCOMPARE(onImage(image, {"backup", backup}).exitCode, 0);
            QCOMPARE(onImage(image, {"partition", "16"}).exitCode, 0);
        }
        const QString log = root + "/strace.log";
        const QString cow = root + "/strace.cow";
        QFile::remove(cow);
        const QByteArray imageHash = fileSha256(image);
        QStringList args{"-f", "-o", log, "-e", "trace=openat,fadvise64", podtoolPath(), "-i", image};
        if (overlay)
            args << "-w" << cow;
        args << (restore ? "restore" : "backup") << backup;
        const RunResult r = run(toolPath("strace"), args);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(r.err.contains(restore ? "step: Restore complete." : "step: Backup complete."));
        const QStringList calls = QString::fromLocal8Bit(readFile(log)).split('\n');
        const QString file = restore ? backup : backup + ".part";
        auto bypassed = [&](const QRegularExpression& opened) {
            for (const QString& c : calls) {
                const QRegularExpressionMatch m = opened.match(c);
                if (!m.hasMatch())
                    continue;
                if (c.contains("O_DIRECT"))
                    return true;
                const QString fd = c.section("= ", -1).trimmed();
                for (const QString& d : calls)
                    if (d.contains(QStringLiteral("fadvise64(%1, 0, 0, POSIX_FADV_DONTNEED)").arg(fd)))
                        return true;
            }
            return false;
        };
        if (!restore)
            QVERIFY2(bypassed(QRegularExpression("openat\\(.*\"" + QRegularExpression::escape(file) + "\", O_RDONLY")),
                     qPrintable(calls.filter(file).join('\n')));
        // The image is reopened through its descriptor (or by its name).
        const QRegularExpression imageOpen("openat\\(.*\"(/proc/self/fd/\\d+|" + QRegularExpression::escape(image) +
                                           ")\", O_RDONLY");
        if (restore)
            QVERIFY2(bypassed(imageOpen), qPrintable(calls.filter("openat").join('\n')));
        if (inMemory) {
            // Each window was dropped and read again on its own.
            const QRegularExpression window("fadvise64\\(\\d+, [1-9]\\d*, [1-9]\\d*, POSIX_FADV_WILLNEED\\)");
            QVERIFY2(calls.filter(window).size() > 1, qPrintable(calls.filter("fadvise64").join('\n')));
            QCOMPARE(partitionBytes(image, entries(image)[0]), readFile(backup).mid(512));
        }
        if (overlay) {
            QVERIFY2(bypassed(QRegularExpression("openat\\(.*\"" + QRegularExpression::escape(cow) + "\", O_RDONLY")),
                     qPrintable(calls.filter("openat").join('\n')));
            QCOMPARE(fileSha256(image), imageHash);
        }
    }

    // A backup whose table detection would refuse is not written onto the
    // disk, by podtool or by the installer's restore run.
    void unusableTableIsNotRestored_data()
    {
        QTest::addColumn<bool>("installer");
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<QString>("reason");
        for (bool installer : {false, true}) {
            const char* who = installer ? "installer -r" : "podtool restore";
            QTest::addRow("%s, firmware entry at sector 0", who)
                << installer << "sector0" << R"(partition 1 \(sectors 0 to \d+\) covers the partition table itself)";
            QTest::addRow("%s, music entry over the firmware", who)
                << installer << "overlap" << R"(partition 2 \(sectors \d+ to \d+\) overlaps partition 1)";
        }
    }
    void unusableTableIsNotRestored()
    {
        QFETCH(bool, installer);
        QFETCH(QString, tamper);
        QFETCH(QString, reason);
        const QString image = freshImage("unusable.img");
        const QString backup = root + "/unusable.fw";
        QFile::remove(backup);
        QCOMPARE(onImage(image, {"backup", backup}).exitCode, 0);
        QByteArray data = readFile(backup);
        const QList<Entry> e = entries(image);
        if (tamper == "sector0") {
            putLe32(data, 446 + 8, 0);
        } else {
            putLe32(data, 446 + 16 + 8, e[0].start + e[0].length - 8);
            putLe32(data, 446 + 16 + 12, e[1].length + 8);
        }
        QVERIFY(writeFile(backup, data));
        QCOMPARE(onImage(image, {"partition", "16"}).exitCode, 0);
        const QByteArray before = fileSha256(image);

        const RunResult r = installer ? installerWith({"-r", backup, "-i", image, "-d", root})
                                      : onImage(image, {"restore", backup});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(QString::fromLocal8Bit(r.err).contains(
                     QRegularExpression("holds a partition table that cannot be used: " + reason + "\\.")),
                 r.err.constData());
        QVERIFY(r.err.contains("Nothing has been written to your iPod."));
        QVERIFY(!r.err.contains("Restore complete."));
        QCOMPARE(fileSha256(image), before);
    }

    // A video install shrinks and formats the music partition: its label and
    // SysInfo come through, so detection afterwards still knows the model.
    void videoInstallKeepsTheModel()
    {
        for (const char* tool : {"mlabel", "mtype", "fsck.fat"})
            REQUIRE_TOOL(tool);
        const QString image = root + "/video.img";
        QFile::remove(image);
        QCOMPARE(makeImage(image, 11, 300).exitCode, 0);
        const Entry musicBefore = entries(image)[1];
        qputenv("MTOOLS_SKIP_CHECK", "1");
        const QString before = image + "@@" + QString::number(qint64(musicBefore.start) * 512);
        QCOMPARE(run(toolPath("mlabel"), {"-i", before, "::MY IPOD"}).exitCode, 0);
        const RunResult sysInfo = run(toolPath("mtype"), {"-i", before, "::/iPod_Control/Device/SysInfo"});
        QCOMPARE(sysInfo.exitCode, 0);
        QVERIFY(sysInfo.out.contains("boardHwSwInterfaceRev"));

        const RunResult r = installerWith({"-a", "-i", image, "-d", root, "-l", listUrl});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QList<Entry> now = entries(image);
        QVERIFY(now[1].length < musicBefore.length);
        QCOMPARE(now[2].type, quint8(0x83));

        const RunResult detect = onImage(image, {"detect"});
        QVERIFY2(detect.exitCode == 0, detect.err.constData());
        const QStringList out = lines(detect.out);
        QVERIFY2(out.contains("status: Installed"), detect.out.constData());
        QVERIFY2(out.contains("generation: 11"), detect.out.constData());

        const QString music = extractPartition(image, 2, root + "/video-music.part");
        QVERIFY(run(toolPath("fsck.fat"), {"-n", music}).exitCode == 0);
        QCOMPARE(run(toolPath("mtype"), {"-i", music, "::/iPod_Control/Device/SysInfo"}).out, sysInfo.out);
        QCOMPARE(QString::fromLocal8Bit(run(toolPath("mlabel"), {"-s", "-i", music}).out).trimmed(),
                 QStringLiteral("Volume label is MY IPOD"));
    }
};

QTEST_GUILESS_MAIN(BackupFiles)
#include "tst_backup_files.moc"
