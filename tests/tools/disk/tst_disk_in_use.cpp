// A disk whose Linux partition the host has mounted (through a loop device
// with an offset, as a desktop mounts the partition of an image or disk) is
// never written: each writing command ends with status 1, names the mount
// point and leaves the image byte-identical; reading still works; after the
// unmount (or with podtool -u) the same commands write.
#include "tests/actions/device/PodImage.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <algorithm>
#include <QtTest>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Loop devices and a mount made for one test; gone again however it ends.
struct HostUse {
    QStringList loops;
    QString mountPoint;
    ~HostUse() { release(); }
    void release()
    {
        if (!mountPoint.isEmpty())
            run(toolPath("umount"), {mountPoint});
        mountPoint.clear();
        for (const QString& loop : loops)
            run(toolPath("losetup"), {"-d", loop});
        loops.clear();
    }
    // A loop device over image (from offset for length bytes when length > 0);
    // empty when none can be attached here.
    QString attach(const QString& image, qint64 offset = 0, qint64 length = 0)
    {
        QStringList args{"-f", "--show"};
        if (offset > 0 || length > 0)
            args << "-o" << QString::number(offset) << "--sizelimit" << QString::number(length);
        const RunResult r = run(toolPath("losetup"), args << image);
        const QString loop = QString::fromLocal8Bit(r.out).trimmed();
        if (r.exitCode != 0 || loop.isEmpty())
            return QString();
        loops << loop;
        return loop;
    }
    bool mount(const QString& device, const QString& at)
    {
        QDir().mkpath(at);
        // noinit_itable: the host's driver would otherwise go on zeroing
        // inode tables and marking them in the group descriptors for a while.
        if (run(toolPath("mount"), {"-o", "noinit_itable", device, at}).exitCode != 0)
            return false;
        mountPoint = at;
        // The host's driver writes its superblock at mount time: let that
        // reach the image before it is hashed.
        return run(toolPath("sync"), {"-f", at}).exitCode == 0;
    }
};

bool isMounted(const QString& point)
{
    return readFile("/proc/self/mountinfo").contains(" " + QDir(point).canonicalPath().toLocal8Bit() + " ");
}

} // namespace

class DiskInUseTest : public QObject {
    Q_OBJECT

    QString dir;
    QString pristine; // an installed iPod, copied for every case
    QString backup;   // its backup, for the restores
    QString lineFile; // a package line for the installs
    PodImage::Entry linux;

    QString freshImage(const QString& name)
    {
        const QString image = dir + "/" + name + ".img";
        QFile::remove(image);
        return copySparse(pristine, image) ? image : QString();
    }

    // The command of a row on the disk at target; installer rows run the installer.
    RunResult runCommand(const QString& command, const QString& target, const QStringList& options = {})
    {
        if (command == "installer -r")
            return run(installerPath(), {"-r", backup, "-i", target}, {}, 120000);
        QStringList args = options + QStringList{"-i", target};
        if (command == "ext2 put")
            args << "ext2" << "put" << dir + "/host.txt" << "/host.txt";
        else if (command == "package install")
            args << "package" << "install" << lineFile;
        else if (command == "restore")
            args << "restore" << backup;
        return podtool(args);
    }

private slots:
    void initTestCase();
    void writesRefusedWhileMounted_data();
    void writesRefusedWhileMounted();
    void readingStaysAllowed();
    void unmountFirst();
    void kernelToldOfNewTable();
    void exclusiveHolderRefuses_data();
    void exclusiveHolderRefuses();
    void eject_data();
    void eject();
};

void DiskInUseTest::initTestCase()
{
    for (const char* tool : {"losetup", "mount", "umount", "debugfs", "e2fsck", "tar"})
        REQUIRE_TOOL(tool);
    if (geteuid() != 0)
        QSKIP("mounting through a loop device needs root");
    dir = scratchDir("disk_in_use");
    pristine = dir + "/pristine.img";
    const RunResult made = makeImage(pristine, 5, 160, 80);
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const RunResult parted = podtool({"-i", pristine, "partition", "32", "--from", "1"});
    QVERIFY2(parted.exitCode == 0, parted.err.constData());
    const QList<PodImage::Entry> entries = PodImage::entries(pristine);
    QVERIFY(entries.size() >= 3 && entries[2].length > 0);
    linux = entries[2];
    backup = dir + "/backup.bin";
    const RunResult saved = podtool({"-i", pristine, "backup", backup});
    QVERIFY2(saved.exitCode == 0, saved.err.constData());
    QVERIFY(writeFile(dir + "/host.txt", "from the host\n"));
    QDir().mkpath(dir + "/pkg/usr/share/pkg");
    QVERIFY(writeFile(dir + "/pkg/usr/share/pkg/data", "package data\n"));
    QCOMPARE(run(toolPath("tar"), {"-czf", dir + "/pkg.tar.gz", "-C", dir + "/pkg", "usr"}).exitCode, 0);
    lineFile = dir + "/pkg.list";
    QVERIFY(writeFile(lineFile, ("[archive] pkg 1 : \"P\" at " + dir + "/pkg.tar.gz to /\n").toLatin1()));
}

void DiskInUseTest::writesRefusedWhileMounted_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("throughLoop"); // -i names a loop device over the whole image
    for (const char* command : {"ext2 put", "package install", "restore", "installer -r"}) {
        QTest::newRow(qPrintable(QString("%1, image file").arg(command))) << QString(command) << false;
        QTest::newRow(qPrintable(QString("%1, loop device").arg(command))) << QString(command) << true;
    }
}

void DiskInUseTest::writesRefusedWhileMounted()
{
    QFETCH(QString, command);
    QFETCH(bool, throughLoop);
    const QString image = freshImage("refused");
    QVERIFY(!image.isEmpty());
    HostUse use;
    QString target = image;
    if (throughLoop) {
        target = use.attach(image);
        if (target.isEmpty())
            QSKIP("losetup cannot attach a loop device here");
    }
    const QString part = use.attach(image, qint64(linux.start) * 512, qint64(linux.length) * 512);
    if (part.isEmpty())
        QSKIP("losetup cannot attach a loop device here");
    const QString mountPoint = dir + "/mnt";
    QVERIFY(use.mount(part, mountPoint));
    const QByteArray before = fileSha256(image);

    const RunResult refused = runCommand(command, target);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(mountPoint.toLocal8Bit()), refused.err.constData());
    QVERIFY2(refused.err.contains("umount " + mountPoint.toLocal8Bit()), refused.err.constData());
    QVERIFY2(refused.err.contains("partition 3"), refused.err.constData());
    QCOMPARE(fileSha256(image), before);

    QCOMPARE(run(toolPath("umount"), {mountPoint}).exitCode, 0);
    use.mountPoint.clear();
    const RunResult done = runCommand(command, target);
    QVERIFY2(done.exitCode == 0, done.err.constData());
    use.release();
    const QString fs = PodImage::extractPartition(image, 3, image + ".part3");
    const RunResult fsck = run(toolPath("e2fsck"), {"-fn", fs});
    QVERIFY2(fsck.exitCode == 0, fsck.out.constData());
}

// A backup only reads: the mount does not stop it.
void DiskInUseTest::readingStaysAllowed()
{
    const QString image = freshImage("read");
    QVERIFY(!image.isEmpty());
    HostUse use;
    const QString part = use.attach(image, qint64(linux.start) * 512, qint64(linux.length) * 512);
    if (part.isEmpty())
        QSKIP("losetup cannot attach a loop device here");
    QVERIFY(use.mount(part, dir + "/mnt-read"));
    const QByteArray before = fileSha256(image);
    const RunResult saved = podtool({"-i", image, "backup", dir + "/read.bin"});
    QVERIFY2(saved.exitCode == 0, saved.err.constData());
    const RunResult listed = podtool({"-i", image, "ext2", "ls", "/"});
    QVERIFY2(listed.exitCode == 0, listed.err.constData());
    QCOMPARE(fileSha256(image), before);
}

void DiskInUseTest::unmountFirst()
{
    const QString image = freshImage("unmount");
    QVERIFY(!image.isEmpty());
    HostUse use;
    const QString part = use.attach(image, qint64(linux.start) * 512, qint64(linux.length) * 512);
    if (part.isEmpty())
        QSKIP("losetup cannot attach a loop device here");
    const QString mountPoint = dir + "/mnt-u";
    QVERIFY(use.mount(part, mountPoint));
    const RunResult put = runCommand("ext2 put", image, {"-u"});
    QVERIFY2(put.exitCode == 0, put.err.constData());
    QVERIFY(!isMounted(mountPoint));
    use.mountPoint.clear();
    use.release();
    const QString fs = PodImage::extractPartition(image, 3, image + ".part3");
    QCOMPARE(run(toolPath("debugfs"), {"-R", "cat /host.txt", fs}).out, QByteArray("from the host\n"));
    const RunResult fsck = run(toolPath("e2fsck"), {"-fn", fs});
    QVERIFY2(fsck.exitCode == 0, fsck.out.constData());
}

// After partitioning a block device the kernel is asked to reread the table
// (or to replace the partitions that changed); where it cannot, a warning
// says so and the run still succeeds.
void DiskInUseTest::kernelToldOfNewTable()
{
    REQUIRE_TOOL("strace");
    const QString image = dir + "/fresh.img";
    QFile::remove(image);
    const RunResult made = makeImage(image, 5, 160, 80);
    QVERIFY2(made.exitCode == 0, made.err.constData());
    HostUse use;
    const QString loop = use.attach(image);
    if (loop.isEmpty())
        QSKIP("losetup cannot attach a loop device here");
    const RunResult traced =
        run(toolPath("strace"), {"-f", "-e", "trace=ioctl", podtoolPath(), "-i", loop, "partition", "32", "--from", "1"});
    QVERIFY2(traced.exitCode == 0, traced.err.constData());
    const QList<QByteArray> calls = traced.err.split('\n');
    const auto told = std::find_if(calls.begin(), calls.end(), [](const QByteArray& line) {
        return line.contains("ioctl(") && (line.contains("BLKRRPART") || line.contains("BLKPG"));
    });
    QVERIFY2(told != calls.end(), traced.err.constData());
    // A refusal of the kernel is a warning line, not a silent one.
    if (told->contains("= -1"))
        QVERIFY2(traced.err.contains("Warning: "), traced.err.constData());
    use.release();
    const PodImage::Entry made3 = PodImage::entries(image).value(2);
    QCOMPARE(made3.type, quint8(0x83));
    QVERIFY(made3.length > 0);
}

void DiskInUseTest::exclusiveHolderRefuses_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("said");
    QTest::newRow("ext2 put") << "ext2 put" << "another program holds it open exclusively";
    QTest::newRow("package install") << "package install" << "another program holds it open exclusively";
    QTest::newRow("installer -r") << "installer -r" << "is held open exclusively by another program";
}

// A block device another program holds open exclusively (as a filesystem
// driver or a partitioning tool does) is only read.
void DiskInUseTest::exclusiveHolderRefuses()
{
    QFETCH(QString, command);
    QFETCH(QString, said);
    REQUIRE_TOOL("python3");
    const QString image = freshImage("held");
    QVERIFY(!image.isEmpty());
    HostUse use;
    const QString loop = use.attach(image);
    if (loop.isEmpty())
        QSKIP("losetup cannot attach a loop device here");
    QProcess holder;
    holder.start(toolPath("python3"), {"-c", "import os, sys\n"
                                             "fd = os.open(sys.argv[1], os.O_RDONLY | os.O_EXCL)\n"
                                             "print('held', flush=True)\n"
                                             "sys.stdin.read()\n",
                                       loop});
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("held"));
    const QByteArray before = fileSha256(image);
    const RunResult put = runCommand(command, loop);
    holder.closeWriteChannel();
    holder.waitForFinished(10000);
    QCOMPARE(put.exitCode, 1);
    QVERIFY2(put.err.contains(said.toLocal8Bit()), put.err.constData());
    QCOMPARE(fileSha256(image), before);
}

void DiskInUseTest::eject_data()
{
    QTest::addColumn<bool>("throughLoop");  // -i names a loop device over the image
    QTest::addColumn<bool>("mounted");      // partition 3 mounted through an offset loop device
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    QTest::newRow("image file") << false << false << QStringList() << 0 << "Nothing to eject: IMAGE is an image file.";
    QTest::newRow("image file, mounted") << false << true << QStringList() << 0
                                         << "Nothing to eject: IMAGE is an image file.";
    QTest::newRow("loop device") << true << false << QStringList() << 0 << "It is now safe to unplug the iPod.";
    QTest::newRow("loop device, mounted")
        << true << true << QStringList() << 1 << "cannot eject DISK: partition 3 (PART) is mounted on MOUNT";
    QTest::newRow("loop device, mounted, -u") << true << true << QStringList{"-u"} << 0
                                              << "It is now safe to unplug the iPod.";
}

// As root without the udisks2 service: everything written out and the
// kernel's buffers of the disk dropped; never an eject under a mount.
void DiskInUseTest::eject()
{
    QFETCH(bool, throughLoop);
    QFETCH(bool, mounted);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, said);
    REQUIRE_TOOL("strace");
    const QString image = freshImage("eject");
    QVERIFY(!image.isEmpty());
    HostUse use;
    QString target = image;
    if (throughLoop) {
        target = use.attach(image);
        if (target.isEmpty())
            QSKIP("losetup cannot attach a loop device here");
    }
    QString part;
    const QString mountPoint = dir + "/mnt-eject";
    if (mounted) {
        part = use.attach(image, qint64(linux.start) * 512, qint64(linux.length) * 512);
        if (part.isEmpty())
            QSKIP("losetup cannot attach a loop device here");
        QVERIFY(use.mount(part, mountPoint));
    }
    // No system bus: the service cannot answer, whatever runs on this host.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir) + "/no-bus");
    const RunResult r = run(toolPath("strace"), QStringList{"-e", "trace=ioctl", "-o", dir + "/eject.trace", podtoolPath()} +
                                                    options + QStringList{"-i", target, "eject"});
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    QVERIFY2(r.exitCode == status, r.err.constData());
    said.replace("IMAGE", image).replace("DISK", target).replace("PART", part).replace("MOUNT", mountPoint);
    QVERIFY2((status == 0 ? r.out : r.err).contains(said.toLocal8Bit()), (r.out + r.err).constData());
    const bool flushed = readFile(dir + "/eject.trace").contains("BLKFLSBUF");
    QCOMPARE(flushed, throughLoop && status == 0);
    if (mounted && options.contains("-u")) {
        QVERIFY(!isMounted(mountPoint));
        use.mountPoint.clear();
    }
}

QTEST_GUILESS_MAIN(DiskInUseTest)
#include "tst_disk_in_use.moc"
