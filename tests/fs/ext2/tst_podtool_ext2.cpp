// podtool ext2: the driver from the shell, on a bare image or a partition of a disk image.
#include "tests/fs/ext2/Ext2Fixture.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

using namespace Ext2Test;
using TestSupport::podtool;

// Each test runs podtool as a separate process and judges its exit status, its output and the
// image it leaves. Commands that only read work on pristine directly, while those that may write
// get a copy from freshCopy, so the tests do not depend on each other's changes.
class TestPodtoolExt2 : public QObject {
    Q_OBJECT

    QString dir;
    // initTestCase builds this image once. It must stay unchanged, since it is the source of every
    // copy and the read tests compare against its known contents.
    QString pristine;

    QString freshCopy(const QString& name)
    {
        QString img = dir + "/" + name;
        // A copy left by an earlier row under the same name is removed first, so each row starts
        // from the original state. If copying fails, the result is an empty string and not a path.
        QFile::remove(img);
        if (!TestSupport::copySparse(pristine, img))
            return {};
        QFile::setPermissions(img, QFile::ReadOwner | QFile::WriteOwner);
        return img;
    }

    static QString clean(const QString& img)
    {
        FsckResult r = fsck(img);
        return r.exitCode == 0 ? QString() : r.output;
    }

    // Number debugfs gives as the inode of a path.
    static uint inodeNumber(const QString& img, const QString& path)
    {
        // If debugfs does not find the path there is no match, the captured text is empty, and the
        // result is 0, which is not a valid ext2 inode number.
        QRegularExpressionMatch m = QRegularExpression("Inode: (\\d+)").match(debugfs(img, "stat " + path));
        return m.captured(1).toUInt();
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("mke2fs");
        REQUIRE_TOOL("debugfs");
        REQUIRE_TOOL("e2fsck");
        QVERIFY2(!TestSupport::podtoolPath().isEmpty(), "PODTOOL is not set");
        dir = TestSupport::scratchDir("podtool-ext2");
        QString src = dir + "/src";
        QDir().mkpath(src + "/etc");
        QDir().mkpath(src + "/bin");
        QDir().mkpath(src + "/usr/share");
        QVERIFY(TestSupport::writeFile(src + "/etc/loadertype", "2\n"));
        QVERIFY(TestSupport::writeFile(src + "/bin/busybox", TestSupport::pseudoRandomBytes(30000, 8)));
        // Both link targets are stored as the relative text given here. "busybox" has 7
        // characters, which is the size the ls and stat tests expect for /bin/sh, and "." makes
        // /etc/self lead back to /etc.
        QVERIFY(QFile::link("busybox", src + "/bin/sh"));
        QVERIFY(QFile::link(".", src + "/etc/self"));
        pristine = dir + "/pristine.img";
        QString err = makeImage(pristine, 1024, 4096, src);
        QVERIFY2(err.isEmpty(), qPrintable(err));
    }

    void lsListsInodeTypeSizeName_data()
    {
        QTest::addColumn<QString>("dirPath");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("size");
        QTest::newRow("dot") << "/" << "." << "d" << "1024";
        QTest::newRow("directory") << "/" << "etc" << "d" << "1024";
        QTest::newRow("regular") << "/bin" << "busybox" << "f" << "30000";
        QTest::newRow("symlink") << "/bin" << "sh" << "l" << "7";
        QTest::newRow("small file") << "/etc" << "loadertype" << "f" << "2";
        // An empty name stands for listing a file itself. The path as typed is then expected in
        // the name column.
        QTest::newRow("file named itself") << "/etc/loadertype" << "" << "f" << "2";
        QTest::newRow("through a link to a directory") << "/etc/self" << "loadertype" << "f" << "2";
    }
    void lsListsInodeTypeSizeName()
    {
        QFETCH(QString, dirPath);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, size);
        TestSupport::RunResult r = podtool({"ext2", "--fs-image", pristine, "ls", dirPath});
        QCOMPARE(r.exitCode, 0);
        // The path for debugfs is joined without a double slash: "/" and "etc" give "/etc", and
        // "/bin" and "sh" give "/bin/sh". The "." row gives "/" itself.
        QString full = name.isEmpty() ? dirPath : (dirPath == "/" ? "/" : dirPath + "/") + (name == "." ? "" : name);
        QString line = QString("%1 %2 %3 %4")
                           .arg(inodeNumber(pristine, full))
                           .arg(type, size, name.isEmpty() ? dirPath : name);
        // Splitting into lines means a whole line must match. A plain search in the output would
        // also accept a longer name or a number with extra leading digits.
        QVERIFY2(QString::fromUtf8(r.out).split('\n').contains(line), qPrintable(line + "\n" + r.out));
    }

    void statPrintsTheInode()
    {
        TestSupport::RunResult r = podtool({"ext2", "--fs-image", pristine, "stat", "/bin/sh"});
        QCOMPARE(r.exitCode, 0);
        // The owner is the user running the test because mke2fs copies it from the source
        // directory. The count of blocks is 0 because the 7-byte target is held in the inode.
        QString expected = QString("ino: %1\nmode: 120777\nlinks: 1\nuid: %2\ngid: %3\nsize: 7\nblocks: 0\n")
                               .arg(inodeNumber(pristine, "/bin/sh"))
                               .arg(getuid())
                               .arg(getgid());
        QCOMPARE(QString::fromUtf8(r.out), expected);
        r = podtool({"ext2", "--fs-image", pristine, "stat", "/bin/busybox"});
        // 30000 bytes take 30 blocks of 1 KiB plus one indirect block, and 31 * 2 = 62 units of
        // 512 bytes. Only the start of the mode is compared, as the permissions come from the host
        // file.
        QVERIFY(r.out.contains("mode: 100") && r.out.contains("size: 30000\n") && r.out.contains("blocks: 62\n"));
    }

    void readingCommands()
    {
        // cat follows the link and gives the contents of busybox, while readlink below prints the
        // link's own text. That second call also puts --fs-image last, so the option must be
        // accepted after the subcommand.
        TestSupport::RunResult r = podtool({"ext2", "--fs-image", pristine, "cat", "/bin/sh"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out == TestSupport::pseudoRandomBytes(30000, 8));
        r = podtool({"ext2", "readlink", "/bin/sh", "--fs-image", pristine});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray("busybox\n"));
    }

    void changingCommands()
    {
        QString img = freshCopy("change.img");
        // A command counts as successful only if it also prints nothing to standard error.
        auto ok = [&](const QStringList& args) {
            TestSupport::RunResult r = podtool(QStringList{"ext2", "--fs-image", img} + args);
            return r.exitCode == 0 && r.err.isEmpty();
        };
        QString host = dir + "/host.bin";
        QVERIFY(TestSupport::writeFile(host, TestSupport::pseudoRandomBytes(100000, 9)));
        QVERIFY(ok({"mkdir", "/usr/lib"}));
        QVERIFY(ok({"put", host, "/usr/lib/blob"}));
        QCOMPARE(debugfsCat(img, "/usr/lib/blob"), TestSupport::pseudoRandomBytes(100000, 9));
        // put replaces a longer file's contents entirely.
        QVERIFY(TestSupport::writeFile(host, "short"));
        QVERIFY(ok({"put", host, "/usr/lib/blob"}));
        QCOMPARE(debugfsCat(img, "/usr/lib/blob"), QByteArray("short"));
        // After ln and mv, /usr/share/blob3 and /usr/lib/blob are two names of one inode. That is
        // why the later stat of blob expects two links and blob3 has the same contents.
        QVERIFY(ok({"ln", "/usr/lib/blob", "/usr/blob2"}));
        QVERIFY(ok({"mv", "/usr/blob2", "/usr/share/blob3"}));
        QVERIFY(ok({"symlink", "/usr/share/blob3", "/usr/link"}));
        QVERIFY(ok({"chmod", "640", "/usr/lib/blob"}));
        QVERIFY(ok({"chown", "1000", "50", "/usr/lib/blob"}));
        QVERIFY(ok({"mkdir", "/tmpdir"}));
        QVERIFY(ok({"rmdir", "/tmpdir"}));
        QVERIFY(ok({"rm", "/etc/loadertype"}));
        QString why = clean(img);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(debugfsCat(img, "/usr/share/blob3"), QByteArray("short"));
        QString st = debugfs(img, "stat /usr/lib/blob");
        QVERIFY2(st.contains("Mode:  0640") && QRegularExpression("User:\\s+1000\\s+Group:\\s+50\\b").match(st).hasMatch()
                     && st.contains("Links: 2"), qPrintable(st));
        QVERIFY(debugfs(img, "stat /usr/link").contains("Fast link dest: \"/usr/share/blob3\""));
        QVERIFY(debugfs(img, "ls /").contains("tmpdir") == false);
        QVERIFY(debugfs(img, "ls /etc").contains("loadertype") == false);
    }

    // Owners past 16 bits, from the shell: podtool stat and debugfs (which
    // prints ids as signed 32-bit numbers) agree, and e2fsck is content.
    void chownTakes32BitIds_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("gid");
        // ext2 keeps each id as two 16-bit halves. 70000 is 1 * 65536 + 4464, so it needs both,
        // and 65536 has a low half of 0 and would read as 0 if the high half were lost. 4294967294
        // is the largest id below the value that equals -1 in 32 bits.
        QTest::newRow("70000:70001") << "70000" << "70001";
        QTest::newRow("3000000000:4294967294") << "3000000000" << "4294967294";
        QTest::newRow("0:65536") << "0" << "65536";
    }
    void chownTakes32BitIds()
    {
        QFETCH(QString, uid);
        QFETCH(QString, gid);
        QString img = freshCopy("chown.img");
        TestSupport::RunResult r = podtool({"ext2", "--fs-image", img, "chown", uid, gid, "/bin/busybox"});
        QCOMPARE(r.exitCode, 0);
        r = podtool({"ext2", "--fs-image", img, "stat", "/bin/busybox"});
        QVERIFY2(r.out.contains(QString("\nuid: %1\ngid: %2\n").arg(uid, gid).toLatin1()), r.out.constData());
        QRegularExpressionMatch m =
            QRegularExpression("User:\\s+(-?\\d+)\\s+Group:\\s+(-?\\d+)").match(debugfs(img, "stat /bin/busybox"));
        QVERIFY(m.hasMatch());
        // debugfs shows 3000000000 as -1294967296. Reading it as a 64-bit number and cutting it to
        // 32 bits gives the unsigned id back.
        QCOMPARE(quint32(m.captured(1).toLongLong()), uid.toUInt());
        QCOMPARE(quint32(m.captured(2).toLongLong()), gid.toUInt());
        QString why = clean(img);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << QStringList{"rm", "/none"} << "podtool: /none: No such file or directory";
        QTest::newRow("rm of a directory") << QStringList{"rm", "/etc"} << "podtool: /etc: Is a directory";
        QTest::newRow("rmdir not empty") << QStringList{"rmdir", "/etc"} << "podtool: /etc: Directory not empty";
        QTest::newRow("mkdir existing") << QStringList{"mkdir", "/bin"} << "podtool: /bin: File exists";
        QTest::newRow("ln onto existing") << QStringList{"ln", "/bin/sh", "/bin/busybox"}
                                          << "podtool: /bin/busybox: File exists";
        QTest::newRow("cat missing") << QStringList{"cat", "/x/y"} << "podtool: /x/y: No such file or directory";
        // "@host", "@big" and "@huge" stand for paths that are known only once the scratch
        // directory exists. The test replaces them before running podtool.
        QTest::newRow("put into a directory") << QStringList{"put", "@host", "/usr"}
                                              << "podtool: /usr: Is a directory";
        QTest::newRow("put of a missing host file") << QStringList{"put", "/nonexistent/file", "/x"}
                                                    << "podtool: /nonexistent/file: No such file or directory";
        // Refused before the volume is touched: no file of this volume could
        // hold the size (16 GiB and a little on its 1 KiB blocks); 3 TiB is
        // past every ext2 volume's largest file.
        QTest::newRow("put of a 17 GiB host file") << QStringList{"put", "@big", "/big"} << "podtool: @big: File too large";
        QTest::newRow("put of a 3 TiB host file") << QStringList{"put", "@huge", "/big"}
                                                  << "podtool: @huge: File too large";
        QTest::newRow("readlink of a file") << QStringList{"readlink", "/bin/busybox"}
                                            << "podtool: /bin/busybox: Invalid argument";
        QTest::newRow("bad mode") << QStringList{"chmod", "9x", "/bin"} << "podtool: chmod takes an octal mode";
        QTest::newRow("unknown word") << QStringList{"frob", "/"} << "podtool: unknown ext2 subcommand 'frob'";
        QTest::newRow("argument count") << QStringList{"ls"} << "podtool: ext2 ls takes 1 argument(s)";
    }
    void errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QString img = freshCopy("errors.img");
        QString host = dir + "/errors-host.txt";
        QVERIFY(TestSupport::writeFile(host, "host data"));
        args.replaceInStrings("@host", host);
        // With 1 KiB blocks a file can have 12 + 256 + 65536 + 16777216 blocks, about 16.06 GiB,
        // so 17 GiB is just too much. Both sparse files are made only when a row needs them and
        // are kept for later runs of this test.
        const QString big = dir + "/big-host.bin", huge = dir + "/huge-host.bin";
        // Sparse: the size is all that matters.
        if (args.contains("@big") && !QFile::exists(big))
            QVERIFY(TestSupport::makeSparseFile(big, qint64(17) << 30));
        if (args.contains("@huge") && !QFile::exists(huge))
            QVERIFY(TestSupport::makeSparseFile(huge, qint64(3) << 40));
        // The replacement must come after the contains() checks, which look for the bare word. The
        // message needs it too, because podtool names the host file in its error.
        args.replaceInStrings("@big", big);
        message.replace("@big", big);
        args.replaceInStrings("@huge", huge);
        message.replace("@huge", huge);
        QByteArray before = TestSupport::fileSha256(img);
        TestSupport::RunResult r = podtool(QStringList{"ext2", "--fs-image", img} + args);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(QString::fromUtf8(r.err).trimmed(), message);
        // Equal hashes show that a refused command wrote nothing at all to the image, not even a
        // timestamp.
        QCOMPARE(TestSupport::fileSha256(img), before);
    }

    // A put that fills the volume half way through one of its large reads:
    // the reason is the full disk, the status 1, and the volume stays sound
    // with the files it had.
    void putLargerThanTheVolume()
    {
        QString img = freshCopy("full.img");
        const QString host = dir + "/too-big.bin";
        // 6 MiB cannot fit on the 4 MiB volume, so the write must fail after part of the file has
        // been stored.
        QVERIFY(TestSupport::writeFile(host, TestSupport::pseudoRandomBytes(6 << 20, 12)));
        TestSupport::RunResult r = podtool({"ext2", "--fs-image", img, "put", host, "/big"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(QString::fromUtf8(r.err), QString("podtool: /big: No space left on device\n"));
        QCOMPARE(clean(img), QString());
        QVERIFY(debugfsCat(img, "/bin/busybox") == TestSupport::pseudoRandomBytes(30000, 8));
    }

    void notAnExt2Image()
    {
        QString img = dir + "/zeros.img";
        QVERIFY(TestSupport::writeFile(img, QByteArray(1 << 20, '\0')));
        TestSupport::RunResult r = podtool({"ext2", "--fs-image", img, "ls", "/"});
        QCOMPARE(r.exitCode, 1);
        // A zeroed image has no ext2 magic number in its superblock. Standard error must carry
        // both the reason for the refusal and podtool's own message about the mount.
        QVERIFY(r.err.contains("bad magic in superblock"));
        QVERIFY(r.err.contains("podtool: cannot mount ext2: Invalid argument"));
    }

    void partitionOfADiskImage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        // Without --part the third partition is used. The other rows put the option before, after
        // and between the words of the command, where it must work the same.
        QTest::newRow("default partition 3") << QStringList{"ext2", "cat", "/which"} << "three";
        QTest::newRow("--part 2 first") << QStringList{"ext2", "--part", "2", "cat", "/which"} << "two";
        QTest::newRow("--part 2 last") << QStringList{"ext2", "cat", "/which", "--part", "2"} << "two";
        QTest::newRow("--part 3 between") << QStringList{"ext2", "cat", "--part", "3", "/which"} << "three";
    }
    void partitionOfADiskImage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        REQUIRE_TOOL("sfdisk");
        QString disk = dir + "/disk.img";
        // The first row builds the disk and later rows reuse it, since no row changes it. Each
        // partition has 8192 sectors of 512 bytes, exactly the 4096 KiB of the images copied in.
        if (!QFile::exists(disk)) {
            QVERIFY(TestSupport::makeSparseFile(disk, 24 << 20));
            TestSupport::RunResult s = TestSupport::run(
                TestSupport::toolPath("sfdisk"), {"-q", disk},
                "start=2048,size=8192,type=0\nstart=10240,size=8192,type=83\nstart=18432,size=8192,type=83\n");
            QCOMPARE(s.exitCode, 0);
            // ReadWrite keeps the existing contents, so the partition table just written by sfdisk
            // survives. The file closes at the end of this block, which puts all data on disk
            // before podtool starts.
            QFile f(disk);
            QVERIFY(f.open(QIODevice::ReadWrite));
            for (int part : {2, 3}) {
                QString src = TestSupport::scratchDir(QString("podtool-ext2-src%1").arg(part));
                QVERIFY(TestSupport::writeFile(src + "/which", part == 2 ? "two" : "three"));
                QString img = dir + QString("/part%1.img").arg(part);
                QString err = makeImage(img, 1024, 4096, src);
                QVERIFY2(err.isEmpty(), qPrintable(err));
                // The start sectors must match those given to sfdisk: 10240 * 512 is byte 5242880
                // for partition 2, and 18432 * 512 is byte 9437184 for partition 3.
                QVERIFY(f.seek(qint64(part == 2 ? 10240 : 18432) * 512));
                QCOMPARE(f.write(TestSupport::readFile(img)), qint64(4096 * 1024));
            }
        }
        TestSupport::RunResult r = podtool(QStringList{"-i", disk} + args);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(QString::fromUtf8(r.out), expected);
    }
};

// This defines a main function of its own, so these tests build into a program separate from the
// driver tests.
QTEST_GUILESS_MAIN(TestPodtoolExt2)
#include "tst_podtool_ext2.moc"
