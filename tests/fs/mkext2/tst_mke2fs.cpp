// The ext2 formatter, checked with e2fsck, dumpe2fs and debugfs, and mounted by
// the system's own ext2 driver.
#include "tests/fs/mkext2/MemDevice.h"
#include "tests/common/Capture.h"
#include "tests/common/TestSupport.h"
#include "fs/ext2/Ext2FS.h"
#include "fs/mkext2/Mke2fs.h"
#include "vfs/HostDevice.h"
#include "vfs/LocalFile.h"
#include "vfs/Partition.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

using namespace TestSupport;

namespace {

// The 64-bit type keeps size products exact: 2048 * MiB is 2^31, one more than a 32-bit int can
// hold. It also makes the test rows match their qint64 columns.
constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

// dumpe2fs -h as field -> value.
QMap<QString, QString> superblockFields(const QString& image)
{
    // Each line is split at its first colon only, so a value that contains colons itself, such as
    // a time, stays whole. Lines without a colon are skipped. If the tool prints nothing the map
    // is empty, and a missing field then reads as 0 or an empty string.
    QMap<QString, QString> fields;
    RunResult r = run(toolPath("dumpe2fs"), {"-h", image});
    for (const QByteArray& line : r.out.split('\n')) {
        int colon = line.indexOf(':');
        if (colon > 0)
            fields.insert(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 1)).trimmed());
    }
    return fields;
}

QStringList backupSuperblocks(const QString& image)
{
    // Without -h dumpe2fs also lists every block group, which is where the backup locations
    // appear. The numbers stay strings, in the order of the groups, so that they can be compared
    // directly with the formatter's printed list.
    QStringList out;
    RunResult r = run(toolPath("dumpe2fs"), {image});
    QRegularExpression re("Backup superblock at (\\d+)");
    for (auto it = re.globalMatch(QString::fromUtf8(r.out)); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

// -f forces a full check even on a filesystem marked clean, and -n opens it read-only and answers
// no to every repair. Exit code 0 therefore means nothing needed fixing, and later checks still
// see the bytes as they were written.
RunResult fsck(const QString& image) { return run(toolPath("e2fsck"), {"-fn", image}); }

// Runs one request and returns only its standard output. The exit code is dropped, so a failed
// request shows up as expected text missing from the result.
QString debugfs(const QString& image, const QString& request)
{
    return QString::fromUtf8(run(toolPath("debugfs"), {"-R", request, image}).out);
}

// Runs the formatter inside this process. The device passes into its ownership, while the caller's
// shared record survives to show the bytes written and how often the device was destroyed.
int formatMemory(const std::shared_ptr<MemRecord>& rec) { return mke2fs(new MemDevice(rec)); }

// Copies the device's bytes to a file for the external checkers. The length is narrowed to int, so
// this suits images below 2 GiB; the ones here are about 3 MiB at most.
bool saveImage(const std::shared_ptr<MemRecord>& rec, const QString& path)
{
    return writeFile(path, QByteArray(reinterpret_cast<const char*>(rec->bytes.data()), int(rec->bytes.size())));
}

} // namespace

// The tests reach the formatter by two routes. Some run podtool on image files, which also covers
// its messages and exit codes; others call mke2fs on a MemDevice, whose record can make seeks or
// writes fail. Either way the results are mostly judged by outside tools. A function ending in
// _data supplies the rows for the test of the same name.
class TestMke2fs : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other tests. Tools that a single test needs, such as
    // sfdisk, are asked for in that test.
    void initTestCase()
    {
        REQUIRE_TOOL("e2fsck");
        REQUIRE_TOOL("dumpe2fs");
        REQUIRE_TOOL("debugfs");
    }

    void formatImage_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<int>("inodesRequested");
        QTest::addColumn<int>("inodes"); // as the library rounds the request
        QTest::addColumn<int>("reserved");
        QTest::addColumn<int>("lostFoundBlocks");
        QTest::addColumn<int>("unused"); // blocks the library cut from the last group

        // The block count is rounded down to a multiple of 4 KiB, so 1001 KiB gives 1000 blocks.
        // Five percent is reserved, with the fraction dropped: 50 of 1000 here, and 153 of 3072 in
        // the next row.
        QTest::newRow("1001 KiB") << 1001 * KiB << 1024 << 1000 << 125 << 128 << 50 << 12 << 0;
        QTest::newRow("3 MiB") << 3 * MiB << 1024 << 3072 << 384 << 384 << 153 << 12 << 0;
        // Inodes are rounded up so that each group's table fills whole blocks. 102400 blocks make
        // 13 groups; 25600 / 13 is about 1969.2, and the next multiple of 8 inodes (8 * 128 bytes
        // = one block) is 1976, so the total is 13 * 1976 = 25688.
        QTest::newRow("100 MiB") << 100 * MiB << 1024 << 102400 << 25600 << 25688 << 5120 << 12 << 0;
        QTest::newRow("512 MiB") << 512 * MiB << 1024 << 524288 << 131072 << 131072 << 26214 << 12 << 0;
        // Just past 512 MiB the block size changes to 4096. The 131328 blocks would leave 256 in a
        // fifth group, which is cut, giving 131072. The inode request still comes from the uncut
        // count (131328 / 2 = 65664), but the reserve comes from the cut one (5% of 131072 =
        // 6553).
        QTest::newRow("513 MiB") << 513 * MiB << 4096 << 131072 << 65664 << 65664 << 6553 << 4 << 256;
        QTest::newRow("2 GiB") << 2048 * MiB << 4096 << 524288 << 262144 << 262144 << 26214 << 4 << 0;
    }

    void formatImage()
    {
        QFETCH(qint64, size);
        QFETCH(int, blockSize);
        QFETCH(int, blocks);
        QFETCH(int, inodesRequested);
        QFETCH(int, inodes);
        QFETCH(int, reserved);
        QFETCH(int, lostFoundBlocks);
        QFETCH(int, unused);

        QString image = scratchDir("mke2fs-format") + "/fs.img";
        QVERIFY(makeSparseFile(image, size));
        RunResult r = podtool({"mkfs", "ext2", "--fs-image", image});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(r.err.startsWith("mke2fs 1.35-grisel (02-Mar-2006)\n"));
        // One comparison serves both cases: the 513 MiB row must show the warning with 256, and
        // rows with 0 must not show a warning about 0 blocks.
        QCOMPARE(r.err.contains(QString("warning: %1 blocks unused.\n\n").arg(unused).toUtf8()), unused != 0);

        RunResult check = fsck(image);
        QVERIFY2(check.exitCode == 0, check.out.constData());

        QMap<QString, QString> sb = superblockFields(image);
        QCOMPARE(sb["Block size"].toInt(), blockSize);
        QCOMPARE(sb["Block count"].toInt(), blocks);
        QCOMPARE(sb["Inode count"].toInt(), inodes);
        // This checks the table row itself, not the image: rounding may add inodes but must not
        // take any away.
        QVERIFY(inodes >= inodesRequested);
        QCOMPARE(sb["Reserved block count"].toInt(), reserved);
        QCOMPARE(sb["Filesystem features"], QString("filetype sparse_super"));
        QCOMPARE(sb["Errors behavior"], QString("Continue"));
        QCOMPARE(sb["Filesystem revision #"], QString("1 (dynamic)"));
        QCOMPARE(sb["Inode size"].toInt(), 128);
        QCOMPARE(sb["First inode"].toInt(), 11);
        QCOMPARE(sb["Default directory hash"], QString("tea"));
        // 15552000 seconds is 180 * 86400, the same 180 days that the summary text names further
        // down.
        QVERIFY(sb["Check interval"].startsWith("15552000 "));
        // The mount limit is not one fixed number, so only its range of 20 to 39 is checked. The
        // value read here is used again below, where the printed message must name the same limit.
        int maxMounts = sb["Maximum mount count"].toInt();
        QVERIFY2(maxMounts >= 20 && maxMounts < 40, qPrintable(sb["Maximum mount count"]));
        QCOMPARE(sb["Filesystem OS type"], QString("Linux"));

        QString lpf = debugfs(image, "stat /lost+found");
        QVERIFY2(lpf.contains(QString("Size: %1\n").arg(lostFoundBlocks * blockSize)), qPrintable(lpf));
        QVERIFY(lpf.contains("Mode:  0700"));
        QVERIFY(debugfs(image, "stat /").contains("Mode:  0755"));

        // The summary agrees with what is on disk; it is a diagnostic, and
        // standard output stays empty.
        QCOMPARE(r.out, QByteArray());
        QString out = QString::fromUtf8(r.err);
        // The log value is the shift applied to 1024: 1024 << 0 is 1024, and 1024 << 2 is 4096.
        QVERIFY(out.contains(QString("Block size=%1 (log=%2)\n").arg(blockSize).arg(blockSize == 1024 ? 0 : 2)));
        QVERIFY(out.contains(QString("%1 inodes, %2 blocks\n").arg(inodes).arg(blocks)));
        // The percentage is worked out from the rounded-down reserve, so it can fall just below
        // five: 100.0 * 153 / 3072 prints as 4.98.
        QVERIFY(out.contains(QString("%1 blocks (%2%) reserved for the super user\n")
                                 .arg(reserved)
                                 .arg(100.0 * reserved / blocks, 0, 'f', 2)));
        // The superblock lies at byte 1024. With 1 KiB blocks that is block 1, after the boot
        // block; with 4 KiB blocks it lies inside block 0.
        QVERIFY(out.contains(QString("First data block=%1\n").arg(blockSize == 1024 ? 1 : 0)));
        QStringList backups = backupSuperblocks(image);
        // Images that fit in one group, such as the 1000 and 3072 block rows, have no backups, and
        // the summary must then leave out the whole backup list.
        if (backups.isEmpty()) {
            QVERIFY(out.contains("1 block group\n"));
            QVERIFY(!out.contains("Superblock backups"));
        } else {
            int start = out.indexOf("Superblock backups stored on blocks: ");
            QVERIFY(start >= 0);
            // The list ends at the first blank line. section drops the heading, and the width
            // check runs while the line breaks are still there. Removing the newlines and tabs
            // then joins the wrapped lines back into one comma-separated list.
            int end = out.indexOf("\n\n", start);
            QString list = out.mid(start, end - start).section(": ", 1);
            for (const QString& line : list.split('\n'))
                QVERIFY2(line.size() <= 81, qPrintable(line));
            list.remove('\n').remove('\t');
            QCOMPARE(list.split(", "), backups);
        }
        // Not a terminal: the progress line comes whole, without a counter.
        QVERIFY(out.contains("\nWriting inode tables: done\n"));
        QVERIFY(out.contains("Writing superblocks and filesystem accounting information: done\n"));
        QVERIFY(out.contains(QString("This filesystem will be automatically checked every %1 mounts or\n"
                                     "180 days, whichever comes first.  Use tune2fs -c or -i to override.\n")
                                 .arg(maxMounts)));
    }

    // A pre-filled device: the formatter must zero what it claims to, and no more.
    void clearsWhatItMust_data()
    {
        QTest::addColumn<bool>("bsdLabel");
        QTest::newRow("plain") << false;
        QTest::newRow("BSD disk label kept") << true;
    }

    void clearsWhatItMust()
    {
        QFETCH(bool, bsdLabel);
        auto rec = std::make_shared<MemRecord>();
        // The 0xFF fill makes every byte the formatter leaves alone visible. On a zero-filled
        // device the checks for cleared areas would pass even if nothing had been written.
        rec->bytes.assign(size_t(3 * MiB), 0xFF);
        if (bsdLabel) {
            // These four bytes at offset 64 mark the first sector as holding a disk label, which
            // the formatter must then leave in place instead of clearing the first 1024 bytes.
            const unsigned char magic[] = {0x57, 0x45, 0x56, 0x82};
            memcpy(rec->bytes.data() + 64, magic, 4);
        }
        QCOMPARE(formatMemory(rec), kMke2fsOk);
        QCOMPARE(rec->destroyed, 1);
        // The range includes from and excludes to, so neighbouring ranges can share a boundary
        // without overlapping.
        auto allBytes = [&](size_t from, size_t to, unsigned char v) {
            return std::all_of(rec->bytes.begin() + from, rec->bytes.begin() + to, [v](unsigned char b) { return b == v; });
        };
        if (bsdLabel)
            QCOMPARE(rec->bytes[64], (unsigned char)0x57);
        else
            QVERIFY(allBytes(0, 1024, 0));
        // The last 64 blocks are cleared; the free block in front of them is not touched.
        QVERIFY(allBytes(3008 * KiB, 3072 * KiB, 0));
        // The device has 3072 blocks of 1 KiB, so its last 64 start at block 3008, and block 3007
        // must still hold the fill.
        QVERIFY(allBytes(3007 * KiB, 3008 * KiB, 0xFF));

        QString image = scratchDir("mke2fs-clear") + "/fs.img";
        QVERIFY(saveImage(rec, image));
        // Stale inode tables would show up as garbage inodes.
        RunResult check = fsck(image);
        QVERIFY2(check.exitCode == 0, check.out.constData());
    }

    // The end seek fails; the size comes from probing with one-byte reads.
    void probesSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("blocks");
        QTest::newRow("3 MiB") << 3 * MiB << 3072;
        QTest::newRow("1004 KiB exactly") << 1004 * KiB << 1004;
        // Losing one byte leaves 1003 whole KiB, which rounds down to 1000. With the exact 1004
        // KiB row, this shows a probe that is off by a single byte.
        QTest::newRow("one byte short of 1004 KiB") << 1004 * KiB - 1 << 1000;
        QTest::newRow("odd size") << 1001 * KiB + 700 << 1000;
    }

    void probesSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(int, blocks);
        auto rec = std::make_shared<MemRecord>();
        rec->bytes.assign(size_t(bytes), 0);
        // Seeking to the end now returns an error, while seeks from the start still succeed, even
        // past the end. A read there returns 0, and that is what tells the probe where the device
        // stops.
        rec->endSeekFails = true;
        QCOMPARE(formatMemory(rec), kMke2fsOk);
        QCOMPARE(rec->destroyed, 1);
        QString image = scratchDir("mke2fs-probe") + "/fs.img";
        QVERIFY(saveImage(rec, image));
        QCOMPARE(superblockFields(image)["Block count"].toInt(), blocks);
        QCOMPARE(fsck(image).exitCode, 0);
    }

    void fatalProblems_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("writesFail");
        // The cast is needed because the column holds qint64 and Qt Test does not accept a row
        // value of another type, such as a plain int 0.
        QTest::newRow("zero size") << qint64(0) << false;
        // 3 MiB is a size that formats without trouble in the other tests, so a fatal result here
        // comes from the refused writes and not from the size.
        QTest::newRow("writes fail") << 3 * MiB << true;
        QTest::newRow("too small for a filesystem") << 4 * KiB << false;
    }

    void fatalProblems()
    {
        QFETCH(qint64, bytes);
        QFETCH(bool, writesFail);
        auto rec = std::make_shared<MemRecord>();
        rec->bytes.assign(size_t(bytes), 0);
        rec->writesFail = writesFail;
        QCOMPARE(formatMemory(rec), kMke2fsFatal);
        // Owned and released exactly once, whichever way it ended.
        QCOMPARE(rec->destroyed, 1);
    }

    void zeroSizeMessage()
    {
        QString image = scratchDir("mke2fs-zero") + "/empty.img";
        QVERIFY(writeFile(image, QByteArray()));
        RunResult r = podtool({"mkfs", "ext2", "--fs-image", image});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("mke2fs: Device size reported to be zero.  Invalid partition specified, or\n"
                                "\tpartition table wasn't reread after running fdisk, due to\n"
                                "\ta modified partition being busy and in use.  You may need to reboot\n"
                                "\tto re-read your partition table.\n"),
                 r.err.constData());
        // Two messages are expected: the formatter's own explanation above, and then podtool's
        // line reporting that the formatter gave up.
        QVERIFY(r.err.contains("podtool: mke2fs: fatal error"));
    }

    void inodeTableWriteFailureMessage()
    {
        // A device that refuses every write: warnings, then the fatal inode-table message.
        auto rec = std::make_shared<MemRecord>();
        rec->bytes.assign(size_t(3 * MiB), 0);
        rec->writesFail = true;
        // The formatter runs in this process, so its messages have to be captured at file
        // descriptor 2 instead of being read from a child's output.
        FdCapture capture(2);
        int r = formatMemory(rec);
        QByteArray err = capture.text();
        QCOMPARE(r, kMke2fsFatal);
        QVERIFY2(err.contains("Warning: could not erase sector 2: "), err.constData());
        // Failing to erase sector 2 or the end of the device (3072 - 64 = 3008) only gives a
        // warning, and formatting goes on to the inode table, where a failed write is fatal.
        QVERIFY(err.contains("while zeroing block 3008 at end of filesystem"));
        // The table takes 384 inodes * 128 bytes = 48 blocks and is written in runs of 8, so the
        // message names the first run that was refused.
        QVERIFY(err.contains("\nCould not write 8 blocks in inode table starting at "));
    }

    // podtool mkfs on a partition of a disk image stays inside that partition.
    void podtoolMkfsOnPartition_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("part");
        QTest::newRow("ext2 on partition 3") << "ext2" << 3;
        QTest::newRow("fat32 on partition 2") << "fat32" << 2;
    }

    void podtoolMkfsOnPartition()
    {
        QFETCH(QString, kind);
        QFETCH(int, part);
        REQUIRE_TOOL("sfdisk");
        if (kind == "fat32")
            REQUIRE_TOOL("fsck.fat");
        // Both arrays are in 512-byte sectors and must match the sfdisk script below. The
        // partitions touch: 63 + 40000 = 40063, and 40063 + 100000 = 140063. A write past either
        // edge of the partition under test therefore lands in a neighbour.
        const qint64 starts[] = {63, 40063, 140063};
        const qint64 sizes[] = {40000, 100000, 100000};
        QString dir = scratchDir("mke2fs-podtool-" + kind);
        QString disk = dir + "/disk.img";
        QVERIFY(makeSparseFile(disk, 250 * MiB));
        RunResult table = run(toolPath("sfdisk"), {disk},
                              "label: dos\nstart=63, size=40000, type=0\nstart=40063, size=100000, type=b\n"
                              "start=140063, size=100000, type=83\n");
        QVERIFY2(table.exitCode == 0, table.err.constData());
        QByteArray tableBefore = run(toolPath("sfdisk"), {"-d", disk}).out;
        qint64 begin = starts[part - 1] * 512;
        qint64 end = begin + sizes[part - 1] * 512;
        // The guard fills the 8 sectors on each side of the partition. Finding it unchanged after
        // formatting shows that those sectors were not overwritten.
        QByteArray guard(4096, char(0xA5));
        {
            // The inner scope closes the file, which flushes Qt's write buffer before anything
            // else opens the image.
            QFile f(disk);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(begin - guard.size());
            f.write(guard);
            f.seek(end);
            f.write(guard);
        }
        // podtool formats a partition only on a disk that detection accepts.
        QVERIFY(makeDetectable(disk, 40063, 100000));
        RunResult r = podtool({"-i", disk, "mkfs", kind, QString::number(part)});
        QVERIFY2(r.exitCode == 0, r.err.constData());

        QFile f(disk);
        QVERIFY(f.open(QIODevice::ReadOnly));
        f.seek(begin - guard.size());
        QCOMPARE(f.read(guard.size()), guard);
        f.seek(end);
        QCOMPARE(f.read(guard.size()), guard);
        f.seek(begin);
        // The checkers expect a filesystem at the start of a file, so the partition's bytes are
        // copied out to an image of their own.
        QByteArray fs = f.read(end - begin);
        f.close();
        QCOMPARE(run(toolPath("sfdisk"), {"-d", disk}).out, tableBefore);
        QString image = dir + "/part.img";
        QVERIFY(writeFile(image, fs));
        RunResult check = kind == "ext2" ? fsck(image) : run(toolPath("fsck.fat"), {"-n", image});
        QVERIFY2(check.exitCode == 0, check.out.constData());
    }

    void podtoolMkfsUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no partition named") << QStringList{"mkfs", "ext2"};
        QTest::newRow("unknown filesystem") << QStringList{"mkfs", "ext3", "3"};
        QTest::newRow("partition out of range") << QStringList{"mkfs", "ext2", "5"};
    }

    void podtoolMkfsUsage()
    {
        QFETCH(QStringList, args);
        QString disk = scratchDir("mke2fs-usage") + "/disk.img";
        QVERIFY(makeSparseFile(disk, 8 * MiB));
        RunResult r = podtool(QStringList{"-i", disk} + args);
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.startsWith("podtool: "));
        QVERIFY(r.out.isEmpty());
    }

    // The system's own driver mounts the new filesystem and writes into it.
    void ownDriverWritesInto_data()
    {
        QTest::addColumn<qint64>("size");
        // The two sizes lie on either side of the 512 MiB limit, so the driver meets both block
        // sizes.
        QTest::newRow("1024-byte blocks") << 100 * MiB;
        QTest::newRow("4096-byte blocks") << 513 * MiB;
    }

    void ownDriverWritesInto()
    {
        QFETCH(qint64, size);
        QString image = scratchDir("mke2fs-driver") + "/fs.img";
        QVERIFY(makeSparseFile(image, size));
        RunResult made = podtool({"mkfs", "ext2", "--fs-image", image});
        QVERIFY2(made.exitCode == 0, made.err.constData());

        // Big enough to need the double-indirect tree with 1 KiB blocks.
        QByteArray big = pseudoRandomBytes(300 * 1024 + 17, 7);
        {
            // The inner scope matters: fs, part and disk are destroyed in reverse order, each
            // before the one it uses, and all are gone before e2fsck reads the image.
            HostDevice disk(image.toStdString(), true);
            QCOMPARE(disk.openStatus(), 1);
            // The image has no partition table, so the partition starts at block 0 and spans the
            // whole device.
            PartitionDevice part(&disk, 0, disk.getBlockCount());
            Ext2FS fs(&part);
            QCOMPARE(fs.init(), 0);
            QCOMPARE(fs.mkdir("/a"), 0);
            QCOMPARE(fs.mkdir("/a/b"), 0);
            VFS::File* f = fs.open("/a/b/big", VFS::kOpenForWriting);
            QCOMPARE(f->error(), 0);
            // With 1 KiB blocks the 307217 bytes take 301 blocks; 12 direct and 256
            // single-indirect pointers cover 268, leaving 33 for the double-indirect tree. With 4
            // KiB blocks it takes 76 and needs only the single-indirect block.
            QCOMPARE(f->write(big.constData(), big.size()), big.size());
            QCOMPARE(f->close(), 0);
            delete f;
            QCOMPARE(fs.symlink("b/big", "/a/link"), 0);
            for (int i = 0; i < 40; ++i) {
                VFS::File* small = fs.open(qPrintable(QString("/a/f%1").arg(i)), VFS::kOpenForWriting);
                QCOMPARE(small->error(), 0);
                QByteArray text = QByteArray::number(i);
                QCOMPARE(small->write(text.constData(), text.size()), text.size());
                small->close();
                delete small;
            }
        }
        RunResult check = fsck(image);
        QVERIFY2(check.exitCode == 0, check.out.constData());
        QString out = scratchDir("mke2fs-driver-out") + "/big";
        run(toolPath("debugfs"), {"-R", "dump /a/b/big " + out, image});
        // debugfs reads the file back with its own code, so a layout mistake shared by the
        // driver's write and read paths could not hide here.
        QCOMPARE(readFile(out), big);
        // ext2 keeps a short link target inside the inode instead of in a data block; debugfs
        // reports such a link as fast.
        QVERIFY(debugfs(image, "stat /a/link").contains("Fast link dest: \"b/big\""));
        QVERIFY(debugfs(image, "ls /a").contains("f39"));
    }
};

// Supplies main() with a QCoreApplication and no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestMke2fs)
#include "tst_mke2fs.moc"
