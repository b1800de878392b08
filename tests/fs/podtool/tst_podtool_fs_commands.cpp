// The filesystem commands of podtool from the shell: a failing standard output
// is a failure (stdout on /dev/full: a message and a non-zero status, while the
// same command with stdout on a file succeeds and prints), and a malformed
// option or argument is refused before any image or device is opened.
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

// Runs the podtool binary as a child process and judges it by exit status, standard error and the
// files it leaves. initTestCase builds an ext2 image, a disk image and an archive once in a
// scratch directory. The standard output test then goes through runTo, which gives each run new
// copies of both images, so a command that writes cannot affect the next. The refusal test calls
// podtool directly, with image paths that do not exist, and expects one exact message per row.
class TestPodtoolFsCommands : public QObject {
    Q_OBJECT

    QString dir;
    QString ext2Image; // bare ext2 image with /etc/motd and /link
    QString podImage;  // make-image disk with a FAT32 music partition
    QString archive;   // tar.gz with two entries

    // The defaults stand for a run that gave no usable result: exit code -1 and an empty err. A
    // caller that only checks for a non-zero code would take that for an ordinary failure, so it
    // must look at err too.
    struct Outcome {
        int exitCode = -1;
        QByteArray err;
    };

    // Runs podtool with stdout going to `out`; every command gets fresh copies of the images.
    Outcome runTo(const QString& out, QStringList args)
    {
        const QString ext2 = dir + "/work-ext2.img", pod = dir + "/work-pod.img";
        // The return value is ignored because the first run has no copies to remove.
        QFile::remove(ext2);
        QFile::remove(pod);
        TestSupport::copySparse(ext2Image, ext2);
        TestSupport::copySparse(podImage, pod);
        // The copies need owner write permission whatever mode they arrived with, since
        // tar-extract writes into the ext2 one.
        QFile::setPermissions(ext2, QFile::ReadOwner | QFile::WriteOwner);
        QFile::setPermissions(pod, QFile::ReadOwner | QFile::WriteOwner);
        // Placeholders let the static data rows name paths known only at run time: "@DIR/made.img"
        // becomes the scratch directory plus "/made.img". args is a by-value copy, so the caller's
        // list keeps its placeholders and can be run again.
        for (QString& a : args)
            a.replace("@EXT2", ext2).replace("@POD", pod).replace("@TAR", archive).replace("@DIR", dir);
        QProcess p;
        p.setStandardOutputFile(out);
        p.start(TestSupport::podtoolPath(), args);
        // A process that cannot start, runs past two minutes or crashes ends up here and yields
        // the default Outcome. If it is still running, the QProcess destructor kills it.
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
            return {};
        return {p.exitCode(), p.readAllStandardError()};
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("mke2fs");
        REQUIRE_TOOL("tar");
        QVERIFY2(!TestSupport::podtoolPath().isEmpty(), "PODTOOL is not set");
        // On Linux each write to /dev/full fails with ENOSPC, which gives a full disk without
        // having to fill one.
        QVERIFY2(QFile::exists("/dev/full"), "no /dev/full on this host");
        dir = TestSupport::scratchDir("podtool-output");
        const QString src = dir + "/src";
        QVERIFY(QDir().mkpath(src + "/etc"));
        // At 1024 bytes a block, 200000 bytes take 196 blocks. An ext2 inode points directly at
        // 12, so reading this file back also goes through an indirect block.
        QVERIFY(TestSupport::writeFile(src + "/etc/motd", TestSupport::pseudoRandomBytes(200000, 3)));
        // The target is stored as given, relative to the link, so it stays valid inside the image,
        // where src does not exist.
        QVERIFY(QFile::link("etc/motd", src + "/link"));
        ext2Image = dir + "/ext2.img";
        // -F lets mke2fs work on a regular file instead of a block device, and -d fills the volume
        // from src, so nothing has to be mounted.
        TestSupport::RunResult r = TestSupport::run(TestSupport::toolPath("mke2fs"),
                                                    {"-q", "-F", "-t", "ext2", "-b", "1024", "-d", src, ext2Image, "4096k"});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        podImage = dir + "/pod.img";
        r = TestSupport::podtool({"make-image", podImage, "--generation", "5", "--disk-mb", "120"});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        archive = dir + "/pkg.tar.gz";
        // -C makes the entry names relative to src: the archive holds etc/ and etc/motd, without
        // the link.
        r = TestSupport::run(TestSupport::toolPath("tar"), {"-czf", archive, "-C", src, "etc"});
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }

    void failingStdoutIsAnError_data()
    {
        QTest::addColumn<QStringList>("args");
        // The rows range from 200000 bytes of output down to a few for readlink. Short output may
        // stay in a buffer until the program flushes it, so a check made only while writing could
        // miss the error.
        QTest::newRow("ext2 cat") << QStringList{"ext2", "--fs-image", "@EXT2", "cat", "/etc/motd"};
        QTest::newRow("ext2 ls") << QStringList{"ext2", "--fs-image", "@EXT2", "ls", "/"};
        QTest::newRow("ext2 stat") << QStringList{"ext2", "--fs-image", "@EXT2", "stat", "/etc/motd"};
        QTest::newRow("ext2 readlink") << QStringList{"ext2", "--fs-image", "@EXT2", "readlink", "/link"};
        QTest::newRow("fat cat") << QStringList{"-i", "@POD", "fat", "cat", "/IPOD_C~1/DEVICE/SYSINFO"};
        QTest::newRow("fat info") << QStringList{"-i", "@POD", "fat", "info"};
        QTest::newRow("tar-extract") << QStringList{"tar-extract", "@TAR", "/pkg", "--fs-image", "@EXT2"};
        QTest::newRow("make-image") << QStringList{"make-image", "@DIR/made.img", "--generation", "4", "--disk-mb",
                                                   "120"};
    }
    void failingStdoutIsAnError()
    {
        QFETCH(QStringList, args);
        const QString captured = dir + "/stdout.txt";
        // A file left by the previous row would otherwise satisfy the size check below.
        QFile::remove(captured);
        // This run shows that the arguments are valid and that the command prints something, so
        // the failure that follows can be put down to standard output.
        Outcome ok = runTo(captured, args);
        QVERIFY2(ok.exitCode == 0, ok.err.constData());
        QVERIFY(QFileInfo(captured).size() > 0);

        Outcome full = runTo("/dev/full", args);
        QVERIFY2(full.exitCode != 0, full.err.constData());
        // The text matters as well as the status: a crash or timeout also has a non-zero code, but
        // its err is empty and fails here.
        QVERIFY2(full.err.contains("writing to standard output failed: No space left on device"),
                 full.err.constData());
    }

    // The image paths do not exist: a command that opened them first would
    // complain about them instead of its arguments.
    void malformedInputRefusedBeforeOpening_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QString fs = "/nonexistent/fs.img";
        QTest::newRow("ext2 chmod mode") << QStringList{"ext2", "--fs-image", fs, "chmod", "9x", "/a"}
                                         << "chmod takes an octal mode";
        QTest::newRow("ext2 chown uid") << QStringList{"ext2", "--fs-image", fs, "chown", "a", "1", "/a"}
                                        << "chown takes a numeric uid and gid (0 to 4294967294)";
        // 4294967295 is 2^32 - 1, one above the accepted maximum, and the 32-bit pattern of -1.
        QTest::newRow("ext2 chown gid range") << QStringList{"ext2", "--fs-image", fs, "chown", "1", "4294967295", "/a"}
                                              << "chown takes a numeric uid and gid (0 to 4294967294)";
        // Despite its leading dash, -1 has to be reported as a bad uid and not as an unknown
        // option.
        QTest::newRow("ext2 chown negative uid") << QStringList{"ext2", "--fs-image", fs, "chown", "-1", "0", "/a"}
                                                 << "chown takes a numeric uid and gid (0 to 4294967294)";
        QTest::newRow("ext2 missing argument") << QStringList{"ext2", "--fs-image", fs, "ls"}
                                               << "ext2 ls takes 1 argument(s)";
        QTest::newRow("ext2 unknown word") << QStringList{"ext2", "--fs-image", fs, "frob", "/"}
                                           << "unknown ext2 subcommand 'frob'";
        QTest::newRow("ext2 --fs-image without value") << QStringList{"ext2", "ls", "/", "--fs-image"}
                                                       << "option --fs-image needs a value";
        QTest::newRow("ext2 mistyped option") << QStringList{"ext2", "--fs-imag", fs, "rm", "/x"}
                                              << "unknown option --fs-imag";
        QTest::newRow("fat mistyped option") << QStringList{"fat", "cat", "/a", "--prat", "2"}
                                             << "unknown option --prat";
        QTest::newRow("tar-extract mistyped option") << QStringList{"tar-extract", "@TAR", "/x", "--fsimage", fs}
                                                     << "unknown option --fsimage";
        QTest::newRow("mkfs mistyped option") << QStringList{"mkfs", "ext2", "3", "--force"}
                                              << "unknown option --force";
        QTest::newRow("ext2 --part out of range") << QStringList{"ext2", "--part", "7", "ls", "/"}
                                                  << "--part takes a partition number from 1 to 4";
        // Both the host file and the image are missing, so the message tells which was looked at
        // first.
        QTest::newRow("ext2 put of a missing host file")
            << QStringList{"ext2", "--fs-image", fs, "put", "/nonexistent/host", "/x"}
            << "/nonexistent/host: No such file or directory";
        // Larger than any ext2 volume's largest file (2 TiB at most).
        QTest::newRow("ext2 put of a 3 TiB host file") << QStringList{"ext2", "--fs-image", fs, "put", "@BIG", "/x"}
                                                       << "@BIG: File too large";
        QTest::newRow("fat without path") << QStringList{"fat", "--fs-image", fs, "cat"}
                                          << "usage: fat cat PATH | fat info  [--part N | --fs-image FILE]";
        QTest::newRow("fat --part without value") << QStringList{"fat", "info", "--part"}
                                                  << "option --part needs a value";
        // 0 tests the lower bound, as 7 does the upper one above, and the option comes before the
        // subcommand word.
        QTest::newRow("fat --part before the word") << QStringList{"fat", "--part", "0", "info"}
                                                    << "--part takes a partition number from 1 to 4";
        QTest::newRow("tar-extract relative DEST") << QStringList{"tar-extract", "@TAR", "rel", "--fs-image", fs}
                                                   << "DEST must be an absolute path on the filesystem";
        // --fs-image must not be taken for DEST, which would give the absolute path message
        // instead of the usage line.
        QTest::newRow("tar-extract missing DEST") << QStringList{"tar-extract", "@TAR", "--fs-image", fs}
                                                  << "usage: tar-extract ARCHIVE DEST [--part N | --fs-image FILE]";
        QTest::newRow("tar-extract --part without value") << QStringList{"tar-extract", "@TAR", "/x", "--part"}
                                                          << "option --part needs a value";
        QTest::newRow("mkfs unknown kind") << QStringList{"mkfs", "ext3", "--fs-image", fs}
                                           << "usage: mkfs ext2|fat32 PART | --part N | --fs-image FILE";
        QTest::newRow("mkfs partition range") << QStringList{"mkfs", "ext2", "9"}
                                              << "the partition number must be 1 to 4";
        QTest::newRow("mkfs without target") << QStringList{"mkfs", "fat32"}
                                             << "mkfs needs a partition number or --fs-image FILE";
        QTest::newRow("mkfs --fs-image without value") << QStringList{"mkfs", "fat32", "--fs-image"}
                                                       << "option --fs-image needs a value";
        QTest::newRow("make-image generation") << QStringList{"make-image", "@DIR/never.img", "--generation", "99",
                                                              "--disk-mb", "200"}
                                               << "--generation takes a generation number from 0 to 15";
        QTest::newRow("make-image --disk-mb without value")
            << QStringList{"make-image", "@DIR/never.img", "--generation", "5", "--disk-mb"}
            << "option --disk-mb needs a value";
        QTest::newRow("make-image unreadable sysinfo")
            << QStringList{"make-image", "@DIR/never.img", "--generation", "5", "--disk-mb", "200", "--sysinfo",
                           "/nonexistent/s"}
            << "/nonexistent/s: cannot be read (or is larger than 1 MiB)";
    }
    void malformedInputRefusedBeforeOpening()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const QString big = dir + "/big.src";
        // The file is sparse, so its 3 TiB take up little space, but the scratch filesystem must
        // allow a file that long. The first row creates it and later rows reuse it.
        if (!QFile::exists(big))
            QVERIFY(TestSupport::makeSparseFile(big, qint64(3) << 40));
        // Clearing it first means that a never.img found at the end was made by this row.
        QFile::remove(dir + "/never.img");
        for (QString& a : args)
            a.replace("@BIG", big).replace("@TAR", archive).replace("@DIR", dir);
        // The expected text names the host file too, so it needs the same substitution as the
        // arguments.
        message.replace("@BIG", big);
        // Rows without --fs-image would otherwise fall back on whatever device podtool picks; -i
        // points them at a missing one.
        TestSupport::RunResult r = TestSupport::podtool(QStringList{"-i", "/nonexistent/pod.img"} + args);
        QCOMPARE(r.exitCode, 1);
        // The whole of standard error is compared, so a second message after the right one also
        // fails the row.
        QCOMPARE(QString::fromUtf8(r.err).trimmed(), "podtool: " + message);
        QVERIFY(!QFile::exists(dir + "/never.img"));
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPodtoolFsCommands)
#include "tst_podtool_fs_commands.moc"
