// podtool's way onto the disk: commands that write need an iPod that
// detection accepts, write-backs that fail make the run fail, a read-only
// image works with an overlay, and detection says why it refuses.
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace TestSupport;

namespace {

// Byte offset of the partition table in an MBR; four entries of 16 bytes follow it.
constexpr int kEntries = 446;

quint32 le32(const QByteArray& b, int at)
{
    // Each byte goes through quint8 because char may be signed: 0x83 would otherwise widen to
    // 0xFFFFFF83 and spoil the upper bytes.
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
           quint32(quint8(b[at + 3])) << 24;
}

// Stores the lowest byte first, the inverse of le32. The array must already reach to at + 3.
void putLe32(QByteArray& b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

// The small MBR editor: reads sector 0 through podtool, changes it, writes it back.
bool editMbr(const QString& image, const QString& change)
{
    RunResult r = podtool({"-i", image, "read-sectors", "0", "1"});
    if (r.exitCode != 0 || r.out.size() != 512)
        return false;
    QByteArray mbr = r.out;
    // Partitions count from 1, so entry(1) is byte 446 and entry(2) byte 462. Within an entry, the
    // type is at +4, the first sector at +8 and the sector count at +12.
    auto entry = [](int n) { return kEntries + (n - 1) * 16; };
    const qint64 diskSectors = QFileInfo(image).size() / 512;
    if (change == "overlap") {
        // Partition 1 grows by 100 sectors while partition 2 stays where it is, so the end of the
        // first now lies inside the second.
        putLe32(mbr, entry(1) + 12, le32(mbr, entry(1) + 12) + 100);
    } else if (change == "swapped types") {
        std::swap(mbr[entry(1) + 4], mbr[entry(2) + 4]);
    } else if (change == "start 0xFFFFFFFF") {
        putLe32(mbr, entry(2) + 8, 0xFFFFFFFFu);
    } else if (change == "past the end") {
        // The count that would reach exactly to the end of the disk, plus 1000. On a fresh image
        // that is 245760 - 81983 + 1000 = 164777 sectors.
        putLe32(mbr, entry(2) + 12, quint32(diskSectors - le32(mbr, entry(2) + 8) + 1000));
    } else {
        // An unknown name fails the caller's check; otherwise a misspelt row would run on an
        // undamaged image.
        return false;
    }
    const QString file = image + ".mbr";
    return writeFile(file, mbr) && podtool({"-i", image, "write-sectors", "0", file}).exitCode == 0;
}

// A tiny tmpfs for one test; the test is skipped where mounting is not allowed.
struct TinyTmpfs {
    QString dir;
    // Stays false when the mount fails, which tells the test to skip and the destructor to leave
    // the directory alone.
    bool mounted = false;
    TinyTmpfs(const QString& where, const QString& size) : dir(where)
    {
        QDir().mkpath(dir);
        mounted = run("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir}).exitCode == 0;
    }
    // A read-only mount stops root as well, which taking away the file's write permission would
    // not do.
    bool remountReadOnly() { return run("mount", {"-o", "remount,ro", dir}).exitCode == 0; }
    ~TinyTmpfs()
    {
        if (mounted)
            run("umount", {dir});
    }
};

bool copyImage(const QString& from, const QString& to)
{
    QFile::remove(to);
    // Runs of zeros become holes, so a copy takes little space although the image is 120 MB long.
    return run(toolPath("cp"), {"--sparse=always", from, to}).exitCode == 0;
}

// Turns the "key: value" lines of detect into a map. Only the first ": " splits a line, so a
// reason such as "unusable partition table: partition 2" stays whole. Lines without a key are
// dropped, and a repeated key keeps its last value.
QMap<QString, QString> fieldsOf(const QByteArray& out)
{
    QMap<QString, QString> fields;
    for (const QString& line : QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts)) {
        const int colon = line.indexOf(": ");
        if (colon > 0)
            fields[line.left(colon)] = line.mid(colon + 2);
    }
    return fields;
}

} // namespace

class PodAccessCli : public QObject {
    Q_OBJECT

    QString dir;
    QString fresh;     // an iPod as make-image leaves it
    QString installed; // the same with a Linux partition
    QString archive;

private slots:
    // Qt Test runs this once before everything else, and a failure here keeps the other tests from
    // running without their images.
    void initTestCase()
    {
        QVERIFY(!podtoolPath().isEmpty());
        dir = scratchDir("podaccess-cli");
        fresh = dir + "/fresh.img";
        RunResult r = podtool({"make-image", fresh, "--generation", "6", "--disk-mb", "120"});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        installed = dir + "/installed.img";
        QVERIFY(copyImage(fresh, installed));
        r = podtool({"-i", installed, "partition", "20", "--from", "1"});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(QDir().mkpath(dir + "/payload"));
        QVERIFY(writeFile(dir + "/payload/hello.txt", "hello\n"));
        archive = dir + "/payload.tar";
        REQUIRE_TOOL("tar");
        QCOMPARE(run(toolPath("tar"), {"-cf", archive, "-C", dir + "/payload", "hello.txt"}).exitCode, 0);
    }

    // Crosses the four kinds of damage with eight writing commands, 32 rows in all. ARCHIVE stands
    // for the tar file's path and is filled in by the test.
    void writingCommandsNeedAnAcceptedIPod_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("command");
        const QStringList changes{"overlap", "swapped types", "start 0xFFFFFFFF", "past the end"};
        for (const QString& change : changes) {
            auto row = [&](const char* name, const QString& base, const QStringList& command) {
                QTest::newRow(qPrintable(change + ": " + name)) << change << base << command;
            };
            // Partitioning starts from the fresh image; the other commands use the one that
            // already has its Linux partition.
            row("partition", "fresh", {"partition", "20", "--from", "1"});
            row("ext2 mkdir", "installed", {"ext2", "mkdir", "/new"});
            row("ext2 put", "installed", {"ext2", "put", "ARCHIVE", "/put.tar"});
            row("tar-extract", "installed", {"tar-extract", "ARCHIVE", "/"});
            row("mkfs ext2", "installed", {"mkfs", "ext2", "3"});
            row("mkfs fat32", "installed", {"mkfs", "fat32", "2"});
            row("fw recreate", "installed", {"fw", "recreate", "--loader-type", "3"});
            row("fw change-loader", "installed", {"fw", "change-loader", "1", "3"});
        }
    }
    void writingCommandsNeedAnAcceptedIPod()
    {
        QFETCH(QString, change);
        QFETCH(QString, base);
        QFETCH(QStringList, command);
        const QString image = dir + "/broken.img";
        QFile::remove(image);
        QVERIFY(copyImage(base == "fresh" ? fresh : installed, image));
        QVERIFY(editMbr(image, change));
        command.replaceInStrings("ARCHIVE", archive);
        // Taken after editMbr has damaged the copy, so a difference later can only come from the
        // refused command.
        const QByteArray before = fileSha256(image);
        RunResult r = podtool(QStringList{"-i", image} + command);
        QVERIFY2(r.exitCode != 0, r.out.constData());
        QVERIFY2(r.err.contains("refusing to change " + image.toLocal8Bit() + ": detection does not accept it"),
                 r.err.constData());
        QCOMPARE(fileSha256(image), before);
    }

    void detectSaysWhy_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("overlap") << "overlap" << "unusable partition table: partition 2 (sectors 81983 to ";
        QTest::newRow("swapped types") << "swapped types" << "the partition table does not have the iPod layout";
        QTest::newRow("start 0xFFFFFFFF")
            << "start 0xFFFFFFFF" << "unusable partition table: partition 2 (sectors 4294967295 to ";
        QTest::newRow("past the end") << "past the end" << "unusable partition table: partition 2 (sectors 81983 to ";
        QTest::newRow("image missing") << "missing" << "No such file or directory";
        // A drive without its medium opens as a disk of no sectors.
        QTest::newRow("empty image") << "empty" << "holds no sectors (0 bytes)";
        QTest::newRow("image cut short") << "cut short" << "runs past the end of the disk (100000 sectors)";
    }
    void detectSaysWhy()
    {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        const QString image = dir + "/why.img";
        QFile::remove(image);
        if (change == "empty") {
            QVERIFY(writeFile(image, QByteArray()));
        } else if (change == "cut short") {
            QVERIFY(copyImage(fresh, image));
            QVERIFY(QFile::resize(image, 100000 * 512));
        } else if (change != "missing") {
            QVERIFY(copyImage(fresh, image));
            QVERIFY(editMbr(image, change));
        }
        RunResult r = podtool({"-i", image, "detect"});
        QCOMPARE(r.exitCode, 2);
        const QMap<QString, QString> fields = fieldsOf(r.out);
        QCOMPARE(fields.value("status"), QString("Unsupported"));
        QCOMPARE(fields.value("usable"), QString("0"));
        QVERIFY2(fields.value("reason").contains(reason), r.out.constData());
        if (change == "past the end")
            QVERIFY(fields.value("reason").contains("runs past the end of the disk (245760 sectors)"));
    }

    void goodImageKeepsTheFormat()
    {
        RunResult r = podtool({"-i", installed, "detect"});
        QCOMPARE(r.exitCode, 0);
        const QStringList keys = {"status", "generation", "model", "disk", "size-gb", "partition 1", "partition 2",
                                  "partition 3", "partition 4", "layout", "usable"};
        QStringList seen;
        for (const QString& line : QString::fromLatin1(r.out).split('\n', Qt::SkipEmptyParts))
            if (line.contains(": "))
                seen << line.left(line.indexOf(": "));
        // Compares the order as well as the set of keys. There is no "reason" among them: an
        // accepted image that can be written prints none.
        QCOMPARE(seen, keys);
    }

    // A write-back the overlay's filesystem cannot take fails the run, with
    // the system's reason, and never reaches the image.
    void failedWriteBackFailsTheRun_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("command");
        QTest::newRow("partition") << "fresh" << QStringList{"partition", "20", "--from", "1"};
        QTest::newRow("ext2 put") << "installed" << QStringList{"ext2", "put", "BIG", "/big"};
        QTest::newRow("write-sectors") << "fresh" << QStringList{"write-sectors", "100", "BIG"};
    }
    void failedWriteBackFailsTheRun()
    {
        QFETCH(QString, base);
        QFETCH(QStringList, command);
        TinyTmpfs full(dir + "/full", "64k");
        if (!full.mounted)
            QSKIP("cannot mount a tmpfs here");
        const QString big = dir + "/big.bin";
        // 400 sectors are 204800 bytes, over three times what the 64 KB overlay filesystem can
        // hold.
        QVERIFY(writeFile(big, pseudoRandomBytes(512 * 400, 3)));
        // The replacement minds case, so only the BIG placeholder becomes a path and the target
        // name "/big" stays as it is.
        command.replaceInStrings("BIG", big);
        // Used without a copy, since the overlay should take every write. If one did reach the
        // image, the checksum at the end would show it.
        const QString image = base == "fresh" ? fresh : installed;
        const QByteArray before = fileSha256(image);
        RunResult r = podtool(QStringList{"-i", image, "-w", full.dir + "/o.cow"} + command);
        QVERIFY2(r.exitCode != 0, r.err.constData());
        QVERIFY2(r.err.contains(strerror(ENOSPC)), r.err.constData());
        // The message must carry the original cause, a full filesystem, and not a general I/O
        // error put in its place.
        QVERIFY2(!r.err.contains(strerror(EIO)), r.err.constData());
        QCOMPARE(fileSha256(image), before);
    }

    // An image that cannot be written is read, refused for changes with the
    // reason, and changed through an overlay.
    void readOnlyImage()
    {
        // Large enough for the 120 MB image, which has to be copied in before the remount closes
        // the filesystem to writing.
        TinyTmpfs ro(dir + "/ro", "300m");
        if (!ro.mounted)
            QSKIP("cannot mount a tmpfs here");
        const QString image = ro.dir + "/pod.img";
        QVERIFY(copyImage(installed, image));
        QVERIFY(ro.remountReadOnly());
        const QByteArray before = fileSha256(image);

        RunResult r = podtool({"-i", image, "detect"});
        QCOMPARE(r.exitCode, 0);
        QMap<QString, QString> fields = fieldsOf(r.out);
        QCOMPARE(fields.value("status"), QString("InstalledInFirmwareArea"));
        QCOMPARE(fields.value("usable"), QString("1"));
        // Being read-only does not make the iPod unusable: detect still exits with 0 and usable 1,
        // and the reason only names the limit and the way round it.
        QCOMPARE(fields.value("reason"), image + " can only be read (" + strerror(EROFS) + "); changes need -w COWFILE");

        r = podtool({"-i", image, "ext2", "mkdir", "/new"});
        QVERIFY(r.exitCode != 0);
        QVERIFY2(r.err.contains("cannot change " + image.toLocal8Bit() + ": " + strerror(EROFS)), r.err.constData());

        // The overlay lies outside the read-only mount, where it can be written. An old one is
        // removed so that the mkdir does not meet a directory from an earlier run.
        const QString cow = dir + "/ro.cow";
        QFile::remove(cow);
        r = podtool({"-i", image, "-w", cow, "ext2", "mkdir", "/new"});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        // This is a new process, so it can find the directory only if the run before it saved its
        // changes in the overlay file.
        r = podtool({"-i", image, "-w", cow, "ext2", "ls", "/"});
        QVERIFY2(QRegularExpression("\\d+ d \\d+ new\n").match(QString::fromLatin1(r.out)).hasMatch(), r.out.constData());
        QCOMPARE(fileSha256(image), before);
    }

    // One value just below the allowed range of 1 to 262144 and one far above it.
    void absurdCacheSizeIsRefused_data()
    {
        QTest::addColumn<QString>("size");
        QTest::newRow("zero") << "0";
        QTest::newRow("a hundred million") << "100000000";
    }
    void absurdCacheSizeIsRefused()
    {
        QFETCH(QString, size);
        RunResult r = podtool({"-i", fresh, "-s", size, "detect"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith("podtool: the cache size (-s) must be from 1 to 262144 sectors\nUsage: podtool"),
                 r.err.constData());
        // Nothing on stdout shows that the option was refused before detection printed its first
        // field.
        QVERIFY(r.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(PodAccessCli)
#include "tst_podaccess_cli.moc"
