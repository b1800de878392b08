// `podtool make-image` judged by independent tools: sfdisk for the partition
// table, mtools and fsck.fat for the music partition, and a reading of the
// firmware partition's directory written here from its layout.
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Reads a little-endian 32-bit number at offset at; the caller makes sure four bytes are there.
// Bytes 5D 69 68 5B give 0x5B68695D. Each byte is widened as unsigned first, so one above 0x7F
// neither sign-extends nor overflows in the shift.
quint32 le32(const QByteArray& b, int at)
{
    const uchar* p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// Gives an empty array when the file can't be opened or positioned and a shorter one when it ends
// early, so callers must check the size or compare the contents.
QByteArray readAt(const QString& path, qint64 at, qint64 n)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(at))
        return {};
    return f.read(n);
}

// Copies bytes [offset, offset + length) of src into a new sparse file, moving
// only the data extents: a partition of a mostly empty image copies in no time.
bool copySparse(const QString& src, qint64 offset, qint64 length, const QString& dst)
{
    int in = ::open(QFile::encodeName(src).constData(), O_RDONLY | O_CLOEXEC);
    int out = ::open(QFile::encodeName(dst).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Sets the full length at once; ranges that are never written stay holes and read as zeros.
    bool ok = in >= 0 && out >= 0 && ftruncate(out, length) == 0;
    QByteArray buf(1 << 20, 0);
    off_t at = offset;
    while (ok && at < offset + length) {
        // The call fails when only a hole is left; that ends the loop with ok still true, as
        // nothing remains to be copied.
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 || data >= offset + length)
            break;
        // End of file counts as a hole, and an extent may run past the partition, so the end is
        // clamped to it.
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > offset + length)
            hole = offset + length;
        for (off_t p = data; ok && p < hole;) {
            ssize_t n = pread(in, buf.data(), size_t(qMin<qint64>(buf.size(), hole - p)), p);
            // A short read is fine, as the loop goes on from p + n; reading nothing or writing
            // less than was read is a failure. Subtracting offset moves the partition's first byte
            // to position 0.
            ok = n > 0 && pwrite(out, buf.constData(), size_t(n), p - offset) == n;
            p += n;
        }
        at = hole;
    }
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    return ok;
}

} // namespace

// Runs the image maker and inspects the finished files or its error output; no state passes
// between rows in members, since the class has none.
class MakeImageTest : public QObject {
    Q_OBJECT

private slots:
    void partitionTable_data()
    {
        QTest::addColumn<int>("generation");
        QTest::addColumn<int>("diskMb");
        QTest::addColumn<int>("firmwareMb"); // 0: the default
        QTest::newRow("photo, 1 GiB") << 6 << 1024 << 0;
        QTest::newRow("video, 30 GB") << 11 << 28615 << 0;
        QTest::newRow("first generation, small firmware") << 1 << 200 << 8;
        // 199 MiB is 407552 sectors, the largest whole number of MiB within the limit of 409599.
        QTest::newRow("largest firmware partition") << 12 << 400 << 199;
    }

    void partitionTable()
    {
        QFETCH(int, generation);
        QFETCH(int, diskMb);
        QFETCH(int, firmwareMb);
        REQUIRE_TOOL("sfdisk");
        const QString image = scratchDir("make-image-mbr") + "/pod.img";
        RunResult made = makeImage(image, generation, diskMb, firmwareMb);
        QVERIFY2(made.exitCode == 0, made.err.constData());
        QCOMPARE(QFileInfo(image).size(), qint64(diskMb) << 20);

        // One MiB is 2048 sectors of 512 bytes. With the default 40 MiB the firmware takes 81920
        // sectors after the first 63, so music starts at 81983 and on a 1024 MiB disk has 2015169
        // sectors.
        const quint32 firmware = quint32(firmwareMb ? firmwareMb : 40) * 2048;
        const quint32 musicStart = 63 + firmware;
        const quint32 musicLength = quint32(diskMb) * 2048 - musicStart;
        QVERIFY(firmware <= 409599);
        RunResult dump = run(toolPath("sfdisk"), {"-d", image});
        QCOMPARE(dump.exitCode, 0);
        QRegularExpression entry("pod\\.img(\\d) : start=\\s*(\\d+), size=\\s*(\\d+), type=(\\w+)");
        QStringList found;
        for (auto it = entry.globalMatch(QString::fromLatin1(dump.out)); it.hasNext();) {
            QRegularExpressionMatch m = it.next();
            found << QString("%1 %2 %3 %4").arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4));
        }
        // The lists must match in full, so a third partition would fail too. Type 0 marks the
        // firmware entry and b the FAT32 one.
        QCOMPARE(found, QStringList({QString("1 63 %1 0").arg(firmware),
                                     QString("2 %1 %2 b").arg(musicStart).arg(musicLength)}));

        // The partition table starts at byte 446 with four entries of 16 bytes: 446 + 32 covers
        // the two unused ones, and the signature 55 AA closes the sector.
        const QByteArray mbr = readAt(image, 0, 512);
        QCOMPARE(mbr.left(430), QByteArray(430, 0));
        QCOMPARE(mbr.mid(430, 10), QByteArray("Apple iPod"));
        QCOMPARE(mbr.mid(440, 6), QByteArray(6, 0));
        QCOMPARE(mbr.mid(446 + 32, 32), QByteArray(32, 0));
        QCOMPARE(mbr.mid(510, 2), QByteArray("\x55\xAA"));
        QCOMPARE(int(mbr[446]), 0); // neither entry is active
        QCOMPARE(int(mbr[446 + 16]), 0);
    }

    void musicPartition_data()
    {
        QTest::addColumn<int>("generation");
        QTest::addColumn<int>("diskMb");
        QTest::newRow("video, 1 sector per cluster") << 11 << 200;
        QTest::newRow("nano, 8 sectors per cluster") << 12 << 2048;
        QTest::newRow("photo, 32 sectors per cluster") << 6 << 20480;
    }

    void musicPartition()
    {
        QFETCH(int, generation);
        QFETCH(int, diskMb);
        for (const char* tool : {"mdir", "mtype", "mattrib", "fsck.fat"})
            REQUIRE_TOOL(tool);
        const QString dir = scratchDir("make-image-music");
        const QString image = dir + "/pod.img";
        RunResult made = makeImage(image, generation, diskMb);
        QVERIFY2(made.exitCode == 0, made.err.constData());
        // 81920 sectors are the default 40 MiB of firmware, since makeImage() gets no size here.
        // 64-bit arithmetic is needed: the 20480 MiB row has a byte length beyond 32 bits.
        const qint64 start = 63 + 81920;
        const qint64 length = qint64(diskMb) * 2048 - start;
        // mtools takes a byte offset after @@, here 81983 * 512 = 41975296.
        const QString at = image + "@@" + QString::number(start * 512);

        RunResult listing = run(toolPath("mdir"), {"-i", at, "::/iPod_Control/Device"});
        QVERIFY2(listing.exitCode == 0, listing.err.constData());
        QVERIFY2(QString::fromLatin1(listing.out).contains(QRegularExpression("SYSINFO\\s+\\d+ .*SysInfo")),
                 listing.out.constData());
        // -a lists hidden entries too; iPod_Control carries the hidden attribute, which the
        // mattrib call below checks.
        listing = run(toolPath("mdir"), {"-a", "-i", at, "::/"});
        QVERIFY2(QString::fromLatin1(listing.out).contains(QRegularExpression("IPOD_C~1\\s+<DIR>.*iPod_Control")),
                 listing.out.constData());
        listing = run(toolPath("mdir"), {"-i", at, "::/iPod_Control"});
        QVERIFY2(QString::fromLatin1(listing.out).contains(QRegularExpression("DEVICE\\s+<DIR>.*Device")),
                 listing.out.constData());
        RunResult attributes = run(toolPath("mattrib"), {"-i", at, "::/iPod_Control"});
        QVERIFY2(attributes.out.contains("H"), attributes.out.constData());

        RunResult sysInfo = run(toolPath("mtype"), {"-i", at, "::/iPod_Control/Device/SysInfo"});
        QCOMPARE(sysInfo.exitCode, 0);
        // Generation 11 gives (11 << 16) | 5, padded to eight digits: 000B0005. Only the digits
        // are upper-cased, so the prefix keeps its small x.
        const QString revision = QString("boardHwSwInterfaceRev: 0x%1\n")
                                     .arg(QString("%1").arg((generation << 16) | 5, 8, 16, QChar('0')).toUpper());
        QVERIFY2(QString::fromLatin1(sysInfo.out).contains(revision), sysInfo.out.constData());

        // Our own reader sees the same file under its short names.
        RunResult cat = podtool({"-i", image, "fat", "cat", "/IPOD_C~1/DEVICE/SYSINFO"});
        QCOMPARE(cat.exitCode, 0);
        QCOMPARE(cat.out, sysInfo.out);

        // fsck.fat is given a file that begins with the file system itself, so the partition is
        // copied out first; -n keeps the check read-only.
        const QString part = dir + "/music.img";
        QVERIFY(copySparse(image, start * 512, length * 512, part));
        RunResult fsck = run(toolPath("fsck.fat"), {"-n", part});
        QVERIFY2(fsck.exitCode == 0, (fsck.out + fsck.err).constData());
        // fsck.fat sums up as files and used/total clusters; the leading space keeps 15 files from
        // matching 5.
        QVERIFY2(fsck.out.contains(" 5 files, 6/"), fsck.out.constData());
        QFile::remove(part);
    }

    void firmwarePartition_data()
    {
        QTest::addColumn<int>("generation");
        QTest::addColumn<int>("layout");
        QTest::newRow("third generation: layout 2") << 3 << 2;
        QTest::newRow("mini: layout 3") << 4 << 3;
        QTest::newRow("nano: layout 3") << 12 << 3;
    }

    void firmwarePartition()
    {
        QFETCH(int, generation);
        QFETCH(int, layout);
        const QString image = scratchDir("make-image-fw") + "/pod.img";
        RunResult made = makeImage(image, generation, 128, 8);
        QVERIFY2(made.exitCode == 0, made.err.constData());
        const qint64 base = 63 * 512;
        const qint64 partitionBytes = 8ll << 20;
        const QByteArray fw = readAt(image, base, partitionBytes);
        QCOMPARE(fw.size(), int(partitionBytes));
        QCOMPARE(quint8(fw[255]), quint8(0));
        // The first 256 bytes hold a text of exactly 255 characters and its closing zero.
        QVERIFY(!fw.left(255).contains('\0'));
        QCOMPARE(le32(fw, 256), 0x5B68695Du);
        QCOMPARE(le32(fw, 260), 0x4000u);
        // The layout number sits in the upper half: layout 3 reads as 0x0003010C.
        QCOMPARE(le32(fw, 264), 0x10Cu | (quint32(layout) << 16));

        const QStringList expected = {"osos", "rsrc", "aupd", "hibe"};
        quint32 previousEnd = layout == 2 ? 0x4400 : 0x4600;
        // Goes one step past the last image on purpose: entry i lies at 0x4200 + 40 * i, and the
        // fifth must be all zeros.
        for (int i = 0; i <= expected.size(); ++i) {
            const QByteArray e = fw.mid(0x4200 + 40 * i, 40);
            if (i == expected.size()) {
                QCOMPARE(e, QByteArray(40, 0)); // the directory ends here
                break;
            }
            // Names are stored with their four bytes reversed: osos stands on disk as soso.
            QByteArray id = e.mid(4, 4);
            std::reverse(id.begin(), id.end());
            QCOMPARE(QString::fromLatin1(id), expected[i]);
            QCOMPARE(e.left(4), QByteArray("!ATA"));
            QCOMPARE(le32(e, 8), 0u);
            // In layout 3 the stored offset is 512 less than the place of the data: 0x4400 means
            // 0x4600.
            const quint32 offset = le32(e, 12) + (layout == 3 ? 512 : 0);
            const quint32 length = le32(e, 16);
            QCOMPARE(offset % 512, 0u);
            QVERIFY(offset >= previousEnd);
            // The sum is widened so it can't wrap, and this check keeps the index in the loop
            // below within fw.
            QVERIFY(length > 0 && qint64(offset) + length <= partitionBytes);
            QCOMPARE(le32(e, 20), layout == 2 ? 0x28000000u : 0x10000000u);
            QCOMPARE(le32(e, 24), 0u);
            quint32 sum = 0;
            // char may be signed, hence the cast. 8 MiB of 0xFF add up to 2139095040, so the sum
            // can't overflow 32 bits.
            for (quint32 k = 0; k < length; ++k)
                sum += quint8(fw[int(offset + k)]);
            QCOMPARE(le32(e, 28), sum);
            QCOMPARE(le32(e, 36), 0xFFFFFFFFu);
            if (i == 0) // a stand-in firmware, never taken for a kernel
                QVERIFY(fw.mid(int(offset), 4) != QByteArray("\xFE\x1F\x00\xEA", 4));
            previousEnd = offset + length;
        }
    }

    void deterministicAndSparse()
    {
        const QString dir = scratchDir("make-image-same");
        QVERIFY(makeImage(dir + "/a.img", 11, 300).exitCode == 0);
        QVERIFY(makeImage(dir + "/b.img", 11, 300).exitCode == 0);
        QCOMPARE(fileSha256(dir + "/a.img"), fileSha256(dir + "/b.img"));
        // An existing file is replaced, not merged into.
        QVERIFY(writeFile(dir + "/c.img", QByteArray(1 << 20, '\xAA')));
        // The file held 1 MiB of 0xAA; any such byte left over would change the hash compared
        // below.
        QVERIFY(makeImage(dir + "/c.img", 11, 300).exitCode == 0);
        QCOMPARE(fileSha256(dir + "/c.img"), fileSha256(dir + "/a.img"));
        QVERIFY(makeImage(dir + "/d.img", 12, 300).exitCode == 0);
        QVERIFY(fileSha256(dir + "/d.img") != fileSha256(dir + "/a.img"));
        // A 60 GB iPod takes little more room than its firmware images and FATs.
        QVERIFY(makeImage(dir + "/e.img", 11, 57231).exitCode == 0);
        struct stat st;
        QCOMPARE(stat(QFile::encodeName(dir + "/e.img").constData(), &st), 0);
        QCOMPARE(qint64(st.st_size), 57231ll << 20);
        // st_blocks counts allocated units of 512 bytes, while st_size is the full length with its
        // holes.
        QVERIFY2(qint64(st.st_blocks) * 512 < (16ll << 20), qPrintable(QString::number(qint64(st.st_blocks) * 512)));
        for (const char* name : {"a.img", "b.img", "c.img", "d.img", "e.img"})
            QFile::remove(dir + "/" + name);
    }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no generation") << QStringList{"x.img", "--disk-mb", "256"};
        QTest::newRow("generation 16") << QStringList{"x.img", "--generation", "16", "--disk-mb", "256"};
        QTest::newRow("generation not a number") << QStringList{"x.img", "--generation", "6a", "--disk-mb", "256"};
        QTest::newRow("no disk size") << QStringList{"x.img", "--generation", "6"};
        // After 63 + 81920 sectors, 100 MiB leave 122817 for music, about 60 MiB.
        QTest::newRow("disk too small for the music partition")
            << QStringList{"x.img", "--generation", "6", "--disk-mb", "100"};
        // 200 * 2048 = 409600, one sector over the limit.
        QTest::newRow("firmware entry beyond 409599 sectors")
            << QStringList{"x.img", "--generation", "6", "--disk-mb", "1024", "--firmware-mb", "200"};
        QTest::newRow("no firmware") << QStringList{"x.img", "--generation", "6", "--disk-mb", "1024", "--firmware-mb", "0"};
        QTest::newRow("firmware too small for its images")
            << QStringList{"x.img", "--generation", "6", "--disk-mb", "1024", "--firmware-mb", "1"};
        // 2097152 * 2048 is 2^32 sectors, one above the largest 32-bit number.
        QTest::newRow("disk beyond 32-bit sector numbers")
            << QStringList{"x.img", "--generation", "6", "--disk-mb", "2097152"};
        QTest::newRow("two files") << QStringList{"x.img", "y.img", "--generation", "6", "--disk-mb", "256"};
        QTest::newRow("no file") << QStringList{"--generation", "6", "--disk-mb", "256"};
        QTest::newRow("option without value") << QStringList{"x.img", "--disk-mb", "256", "--generation"};
        QTest::newRow("unreadable SysInfo")
            << QStringList{"x.img", "--generation", "6", "--disk-mb", "256", "--sysinfo", "/nonexistent/SysInfo"};
        QTest::newRow("directory not there") << QStringList{"/nonexistent/dir/x.img", "--generation", "6", "--disk-mb", "256"};
    }

    void badArguments()
    {
        QFETCH(QStringList, args);
        const QString dir = scratchDir("make-image-bad");
        QStringList full{"make-image"};
        // Relative image names move into the scratch directory; /nonexistent/dir/x.img must stay
        // as it is to hit the missing directory.
        for (const QString& a : args)
            full << (a.endsWith(".img") && !a.startsWith('/') ? dir + "/" + a : a);
        RunResult r = podtool(full);
        QCOMPARE(r.exitCode, 1);
        // The firmware library may say first what it refused; podtool's own line comes last.
        const QList<QByteArray> lines = r.err.trimmed().split('\n');
        QVERIFY2(lines.last().startsWith("podtool: "), r.err.constData());
        QVERIFY2(lines.size() <= 2, r.err.constData());
    }
};

QTEST_GUILESS_MAIN(MakeImageTest)
#include "tst_make_image.moc"
