// Every podtool command refuses a malformed or unknown option, a missing or
// an extra argument before it touches the disk: exit status 1, a message on
// stderr, and the image byte-identical.
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QtTest>

using namespace TestSupport;

// Runs podtool once per data row with a command line it must refuse, and checks the refusal by its
// effects. The one-time setup builds a pristine image, a working copy of it, the pristine hash and
// the input files that rows name. Each row then swaps placeholders for real paths, runs podtool on
// the working copy and compares that copy's hash with the pristine one. The result of that
// comparison is kept in a member, because the per-row cleanup needs it to decide whether to copy
// the pristine image back. Rows therefore share one image but each starts from the same bytes.
class PodtoolOptions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void refusedBeforeTouchingTheDisk_data();
    void refusedBeforeTouchingTheDisk();
    void cleanup();

private:
    QString dir;
    QString image;
    // Only initTestCase runs podtool on this file; rows work on image, so this stays good as the
    // source cleanup copies from.
    QString pristine;
    QByteArray pristineHash;
    // Set by each row before its first check and read by cleanup after it.
    bool spoiled = false;
};

void PodtoolOptions::initTestCase()
{
    QVERIFY2(!podtoolPath().isEmpty(), "PODTOOL is not set");
    dir = scratchDir("podtool_options");
    pristine = dir + "/pristine.img";
    image = dir + "/pod.img";
    // An installed iPod: firmware, music and an ext2 Linux partition.
    // Small, since every row hashes it: 24 MiB of firmware leave room for 16 MiB of Linux.
    QCOMPARE(podtool({"make-image", pristine, "--generation", "5", "--disk-mb", "104", "--firmware-mb", "24"}).exitCode,
             0);
    QCOMPARE(podtool({"-i", pristine, "partition", "16"}).exitCode, 0);
    QVERIFY(TestSupport::copySparse(pristine, image));
    // Taken after the partition step, so the hash covers the finished layout. Rows compare image
    // with it, which relies on the copy having the same bytes.
    pristineHash = fileSha256(pristine);
    QVERIFY(writeFile(dir + "/host.txt", "a host file\n"));
    // The input for the write-sectors rows. It has to exist, or those rows could fail over a
    // missing file instead of the bad argument.
    QVERIFY(writeFile(dir + "/sector.bin", pseudoRandomBytes(512, 9)));
    // A real archive, so a command that did not refuse would extract it.
    const RunResult tar = run(toolPath("tar"), {"-C", dir, "-cf", dir + "/files.tar", "host.txt"});
    QCOMPARE(tar.exitCode, 0);
}

void PodtoolOptions::refusedBeforeTouchingTheDisk_data()
{
    QTest::addColumn<QStringList>("args"); // IMAGE, HOST, SECTOR, TAR and OUT are replaced
    const auto row = [](const char* name, const QStringList& args) {
        QTest::newRow(name) << args;
    };
    // The raw-device options in front of the command.
    row("-s without a value", {"-s"});
    row("-s 0", {"-s", "0", "detect"});
    row("unknown letter", {"-Q", "detect"});
    // With an empty list podtool still gets "-i" and the image, so what is lacking is the command
    // alone.
    row("no command", {});
    row("unknown command", {"bogus"});

    // Here and in the other rows named "without a value" the option comes last, so no later word
    // can be taken as its value.
    row("partition --from without a value", {"partition", "40", "--from"});
    row("partition --from 3", {"partition", "16", "--from", "3"});
    row("partition unknown option", {"partition", "16", "--bogus"});
    row("partition extra argument", {"partition", "16", "extra"});
    row("partition size not a number", {"partition", "abc"});
    row("partition without a size", {"partition"});

    row("backup without a file", {"backup"});
    row("backup extra argument", {"backup", "OUT", "extra"});
    row("backup unknown option", {"backup", "--bogus"});
    row("restore without a file", {"restore"});
    row("restore extra argument", {"restore", "HOST", "extra"});
    row("restore unknown option", {"restore", "--bogus"});

    row("detect extra argument", {"detect", "extra"});

    row("ext2 put --part without a value", {"ext2", "put", "HOST", "/x", "--part"});
    // 9 is a well-formed number, so this row tests the value itself, not the parsing of digits.
    row("ext2 --part 9", {"ext2", "ls", "/", "--part", "9"});
    row("ext2 --fs-image without a value", {"ext2", "ls", "/", "--fs-image"});
    row("ext2 unknown subcommand", {"ext2", "bogus"});
    row("ext2 mkdir extra argument", {"ext2", "mkdir", "/d", "extra"});
    row("ext2 put unknown option", {"ext2", "put", "HOST", "/x", "--bogus"});
    // 9 is not an octal digit, though 999 would pass as a decimal number.
    row("ext2 chmod mode not octal", {"ext2", "chmod", "999", "/"});
    row("ext2 chown ids not numbers", {"ext2", "chown", "a", "b", "/"});

    row("fat cat --part without a value", {"fat", "cat", "--part"});
    row("fat cat extra argument", {"fat", "cat", "a", "b"});
    row("fat info --fs-image without a value", {"fat", "info", "--fs-image"});
    row("fat unknown subcommand", {"fat", "bogus"});

    row("fw recreate --loader-type without a value", {"fw", "recreate", "--loader-type"});
    row("fw recreate --loader-type 9", {"fw", "recreate", "--loader-type", "9"});
    row("fw recreate --mode without a value", {"fw", "recreate", "--loader-type", "2", "--mode"});
    row("fw recreate extra argument", {"fw", "recreate", "--loader-type", "2", "extra"});
    row("fw change-loader one type", {"fw", "change-loader", "1"});
    row("fw change-loader extra argument", {"fw", "change-loader", "1", "2", "3"});
    row("fw edit --generation without a value", {"fw", "edit", "--generation"});
    row("fw edit unknown step", {"fw", "edit", "--bogus"});
    row("fw extract without a file", {"fw", "extract", "osos"});
    row("fw list extra argument", {"fw", "list", "a", "b"});
    row("fw unknown subcommand", {"fw", "bogus"});
    row("fw list unknown option", {"fw", "list", "--bogus"});
    row("fw extract unknown option", {"fw", "extract", "osos", "OUT", "--bogus"});

    row("make-image --generation without a value", {"make-image", "IMAGE", "--generation"});
    row("make-image --disk-mb without a value", {"make-image", "IMAGE", "--generation", "5", "--disk-mb"});
    // The disk size is the one initTestCase uses successfully, which leaves the generation as the
    // only thing to refuse.
    row("make-image generation 99", {"make-image", "IMAGE", "--generation", "99", "--disk-mb", "104"});
    row("make-image --firmware-mb without a value",
        {"make-image", "IMAGE", "--generation", "5", "--disk-mb", "104", "--firmware-mb"});
    row("make-image extra argument", {"make-image", "IMAGE", "--generation", "5", "--disk-mb", "104", "extra"});

    row("mkfs --fs-image without a value", {"mkfs", "ext2", "--fs-image"});
    row("mkfs --part without a value", {"mkfs", "ext2", "--part"});
    row("mkfs partition 9", {"mkfs", "ext2", "9"});
    row("mkfs extra argument", {"mkfs", "ext2", "3", "extra"});
    row("mkfs unknown filesystem", {"mkfs", "bogus", "3"});

    row("read-sectors without a count", {"read-sectors", "0"});
    row("read-sectors first not a number", {"read-sectors", "x", "1"});
    row("read-sectors extra argument", {"read-sectors", "0", "1", "extra"});
    row("write-sectors without a file", {"write-sectors", "0"});
    row("write-sectors extra argument", {"write-sectors", "0", "SECTOR", "extra"});
    row("write-sectors first not a number", {"write-sectors", "x", "SECTOR"});

    row("tar-extract --fs-image without a value", {"tar-extract", "TAR", "/", "--fs-image"});
    row("tar-extract --part without a value", {"tar-extract", "TAR", "/", "--part"});
    row("tar-extract --part 0", {"tar-extract", "TAR", "/", "--part", "0"});
    row("tar-extract extra argument", {"tar-extract", "TAR", "/", "extra"});
}

void PodtoolOptions::refusedBeforeTouchingTheDisk()
{
    QFETCH(QStringList, args);
    const QString out = dir + "/out.bin";
    // Removes what an earlier row may have left, so that the check for out.bin below speaks of
    // this row only.
    QFile::remove(out);
    for (QString& a : args) {
        // Only a whole argument is replaced: {"backup", "OUT", "extra"} becomes backup, the path
        // of out.bin, extra.
        if (a == "IMAGE")
            a = image;
        else if (a == "HOST")
            a = dir + "/host.txt";
        else if (a == "SECTOR")
            a = dir + "/sector.bin";
        else if (a == "TAR")
            a = dir + "/files.tar";
        else if (a == "OUT")
            a = out;
    }
    const RunResult r = podtool(QStringList{"-i", image} + args);
    // Stored before any check, since a failing QVERIFY2 returns from the function at once and
    // cleanup must still learn of the change.
    spoiled = fileSha256(image) != pristineHash;
    QVERIFY2(!spoiled, "the image changed");
    QVERIFY2(!r.err.trimmed().isEmpty(), "no message");
    QVERIFY(!QFile::exists(out));
    // Checked last, so a changed image or a missing message is reported ahead of a wrong status.
    QVERIFY2(r.exitCode == 1, qPrintable(QStringLiteral("exit %1: %2").arg(r.exitCode).arg(QString::fromLocal8Bit(r.err))));
}

// Qt Test calls this after every row, including one whose check failed.
void PodtoolOptions::cleanup()
{
    // A command that did not refuse must not spoil the rows after it.
    if (spoiled) {
        QFile::remove(image);
        QVERIFY(TestSupport::copySparse(pristine, image));
    }
}

QTEST_GUILESS_MAIN(PodtoolOptions)
#include "tst_podtool_options.moc"
