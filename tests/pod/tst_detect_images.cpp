// `podtool detect` on images made by `podtool make-image`, as they are and
// with their MBR or SysInfo edited into the cases detection must tell apart.
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QMap>
#include <QTest>

#include <functional>

using namespace TestSupport;

namespace {

constexpr int kFirmwareSectors = 81920; // make-image's default 40 MiB
// The music partition begins right behind the firmware one, which starts at sector 63: 63 + 81920
// = 81983.
constexpr int kMusicStart = 63 + kFirmwareSectors;

const char* const kModels[16] = {
    "generation 0x0", "first generation", "second generation", "third generation", "first generation mini",
    "black-and-white fourth generation (Click Wheel)", "photo", "second generation mini", "generation 0x8",
    "generation 0x9", "generation 0xA", "fifth generation (video)", "nano", "generation 0xD", "generation 0xE",
    "generation 0xF",
};

struct Detection {
    RunResult run;
    QMap<QString, QString> fields;
    QStringList lines;
    QStringList errLines; // diagnostics: never among the results on stdout
};

// Runs the tool on an image and splits each stdout line at its first colon and blank. A line
// without them still lands in lines, where everyGeneration catches it, but not in fields. A key
// that comes twice keeps its last value. A missing key reads as an empty string through the
// brackets, so a comparison fails instead of crashing.
Detection detect(const QString& image)
{
    Detection d;
    d.run = podtool({"-i", image, "detect"});
    for (const QString& line : QString::fromLatin1(d.run.out).split('\n', Qt::SkipEmptyParts)) {
        d.lines << line;
        int colon = line.indexOf(": ");
        if (colon > 0)
            d.fields[line.left(colon)] = line.mid(colon + 2);
    }
    d.errLines = QString::fromLatin1(d.run.err).split('\n', Qt::SkipEmptyParts);
    return d;
}

// Returns an empty path when make-image fails, after logging the tool's stderr, so a caller must
// check the result before it uses the image.
QString makeImage(const QString& dir, const QString& name, int generation, int diskMb, const QStringList& extra = {})
{
    const QString image = dir + "/" + name;
    RunResult r = TestSupport::makeImage(image, generation, diskMb, 0, extra);
    if (r.exitCode != 0) {
        qWarning("make-image: %s", r.err.constData());
        return QString();
    }
    return image;
}

// Stores the low byte first whatever the host's byte order: 81983 is 0x1403F and becomes 3F 40 01
// 00. The four bytes must already lie inside b.
void putLe32(QByteArray& b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

// Entries count from 1 here. Entry 3 begins at 446 + 32 = 478, so its type goes to byte 482, its
// start to 486 and its length to 490. The active flag and the cylinder/head/sector bytes keep what
// they held, which is why an added entry still prints as active 0.
void setEntry(QByteArray& mbr, int entry, quint8 type, quint32 start, quint32 length)
{
    const int e = 446 + 16 * (entry - 1);
    mbr[e + 4] = char(type);
    putLe32(mbr, e + 8, start);
    putLe32(mbr, e + 12, length);
}

// Overwrites bytes in place and leaves the rest of the image alone: ReadWrite does not truncate,
// as WriteOnly would. The file closes on return, so the tool started afterwards sees the change. A
// short write counts as failure.
bool patchFile(const QString& path, qint64 at, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.seek(at) && f.write(bytes) == bytes.size();
}

QByteArray readAt(const QString& path, qint64 at, qint64 n)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(at))
        return {};
    return f.read(n);
}

} // namespace

class DetectImagesTest : public QObject {
    Q_OBJECT

private slots:
    void everyGeneration_data()
    {
        QTest::addColumn<int>("generation");
        for (int g = 0; g < 16; ++g)
            QTest::newRow(qPrintable(QString("generation %1").arg(g))) << g;
    }

    void everyGeneration()
    {
        QFETCH(int, generation);
        const QString image = makeImage(scratchDir("detect-gen"), "pod.img", generation, 1500);
        QVERIFY(!image.isEmpty());
        Detection d = detect(image);
        // Bits 1 to 7, 11 and 12 of the mask are set. Generation 11 shifts it to 3, whose low bit
        // is 1; generation 8 shifts it to 0x18, whose low bit is 0, so it counts as unsupported.
        const bool supported = (0x18FE >> generation) & 1;
        QCOMPARE(d.errLines.value(0), QString("Pretending override file is an iPod"));
        for (const QString& line : d.lines)
            QVERIFY2(line.contains(": "), qPrintable(line));
        QCOMPARE(d.fields["status"], QString(supported ? "Fresh" : "Unsupported"));
        QCOMPARE(d.fields["usable"], QString(supported ? "1" : "0"));
        QCOMPARE(d.run.exitCode, supported ? 0 : 2);
        QCOMPARE(d.fields["generation"], QString::number(generation));
        QCOMPARE(d.fields["model"], QString(kModels[generation]));
        QCOMPARE(d.fields["disk"], QString("0"));
        QCOMPARE(d.fields["size-gb"], QString("2")); // 3072000 sectors
        QCOMPARE(d.fields["partition 1"], QString("type 0x00 start 63 length %1 active 0").arg(kFirmwareSectors));
        QCOMPARE(d.fields["partition 2"],
                 QString("type 0x0B start %1 length %2 active 0").arg(kMusicStart).arg(1500 * 2048 - kMusicStart));
        QCOMPARE(d.fields["partition 3"], QString("type 0x00 start 0 length 0 active 0"));
        QCOMPARE(d.fields["partition 4"], QString("type 0x00 start 0 length 0 active 0"));
        QCOMPARE(d.fields["layout"], QString("1"));
        if (generation == 0) {
            // Revision 0x00000005 lies below the valid range.
            QCOMPARE(d.run.err,
                     QByteArray("Pretending override file is an iPod\nsysinfo has bad hw rev\nInvalid hw rev: 5 (5)\n"));
        } else {
            // A revision holds the generation above its low 16 bits: for 12 it is 0xC0005, printed
            // as c0005. Unsupported generations such as 8 get this line too, because a revision is
            // judged valid apart from whether its generation is supported.
            QCOMPARE(d.run.err, "Pretending override file is an iPod\n"
                                    + QString("sysinfo OK, rev %1\n").arg((generation << 16) | 5, 5, 16, QChar('0')).toLatin1());
        }
    }

    // stderrText is what must follow the opening line about the override. Where it is empty,
    // detection has to stop at the partition table and not reach SysInfo. A layout of -1 means
    // that no table was accepted, so editedImage expects layout 0 and no first partition line.
    void editedImage_data()
    {
        QTest::addColumn<int>("generation");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("usable");
        QTest::addColumn<int>("layout");
        QTest::addColumn<QByteArray>("stderrText");
        QTest::newRow("no Apple iPod text") << 6 << "no-text" << "Unsupported" << 0 << 0 << QByteArray();
        QTest::newRow("photo with Linux in the firmware area")
            << 6 << "linux-in-firmware" << "InstalledInFirmwareArea" << 1 << 3 << QByteArray("sysinfo OK, rev 60005\n");
        // The same edit as for the photo, with the same status and layout, yet not usable: the
        // verdict depends on the generation as well as on the partitions.
        QTest::newRow("nano with Linux in the firmware area")
            << 12 << "linux-in-firmware" << "InstalledInFirmwareArea" << 0 << 3 << QByteArray("sysinfo OK, rev c0005\n");
        QTest::newRow("video with Linux behind the music partition")
            << 11 << "linux-behind" << "Installed" << 1 << 4 << QByteArray("sysinfo OK, rev b0005\n");
        QTest::newRow("firmware entry of 409600 sectors") << 6 << "firmware-too-long" << "Unsupported" << 0 << 0 << QByteArray();
        QTest::newRow("firmware entry past sector 1023") << 6 << "firmware-late" << "Unsupported" << 0 << 0 << QByteArray();
        QTest::newRow("music entry not FAT32") << 6 << "music-type" << "Unsupported" << 0 << 0 << QByteArray();
        QTest::newRow("no MBR signature") << 6 << "no-signature" << "Unsupported" << 0 << -1 << QByteArray();
        QTest::newRow("music partition not FAT") << 6 << "no-fat" << "Unsupported" << 0 << 1
                                                 << QByteArray("FAT-fs: Not a valid FAT filesystem\nFAT32 init failed: error 22 (Invalid argument)\n");
        QTest::newRow("SysInfo missing") << 6 << "no-sysinfo" << "Unsupported" << 0 << 1
                                         << QByteArray("sysinfo open failed: error 2 (No such file or directory)\n");
    }

    void editedImage()
    {
        QFETCH(int, generation);
        QFETCH(QString, edit);
        QFETCH(QString, status);
        QFETCH(int, usable);
        QFETCH(int, layout);
        QFETCH(QByteArray, stderrText);
        const QString image = makeImage(scratchDir("detect-edit"), "pod.img", generation, 512);
        QVERIFY(!image.isEmpty());
        QByteArray mbr = readAt(image, 0, 512);
        QCOMPARE(mbr.size(), 512);
        const quint32 diskSectors = 512 * 2048;
        if (edit == "no-text")
            mbr.replace(430, 10, QByteArray("Apple iPad"));
        if (edit == "linux-in-firmware") {
            // The firmware entry gives up its end to Linux, below sector 0x20000.
            setEntry(mbr, 1, 0x00, 63, 40000);
            // Linux takes over exactly what entry 1 gave up: 40063 + 41920 = 81983, the first
            // music sector, so the partitions do not overlap.
            setEntry(mbr, 3, 0x83, 40063, kFirmwareSectors - 40000);
        }
        if (edit == "linux-behind") {
            setEntry(mbr, 2, 0x0B, kMusicStart, diskSectors - kMusicStart - 200000);
            setEntry(mbr, 3, 0x83, diskSectors - 200000, 200000);
        }
        if (edit == "firmware-too-long")
            setEntry(mbr, 1, 0x00, 63, 409600);
        if (edit == "firmware-late")
            setEntry(mbr, 1, 0x00, 1024, kFirmwareSectors);
        // Byte 466 is the type of entry 2. 0x0C is FAT32 with LBA addressing, yet the row expects
        // it to be refused like a foreign type.
        if (edit == "music-type")
            mbr[446 + 16 + 4] = char(0x0C);
        // Byte 510 keeps its 0x55; losing the second half of the signature is enough.
        if (edit == "no-signature")
            mbr[511] = 0;
        QVERIFY(patchFile(image, 0, mbr));
        if (edit == "no-fat")
            QVERIFY(patchFile(image, qint64(kMusicStart) * 512 + 510, QByteArray(2, 0)));
        if (edit == "no-sysinfo") {
            // Rename the short entry of SysInfo within the music volume's first directories.
            const qint64 base = qint64(kMusicStart) * 512;
            const QByteArray area = readAt(image, base, 8 << 20);
            // A short directory entry holds the name padded to 11 characters and then the
            // attribute byte, 0x20 for a file with just the archive bit. Searching for all twelve
            // bytes makes a chance match on the bare word unlikely.
            const int at = area.indexOf(QByteArray("SYSINFO    \x20", 12));
            QVERIFY(at > 0);
            // Seven letters change and nothing else, so the entry keeps its cluster and size and
            // just the lookup by name fails.
            QVERIFY(patchFile(image, base + at, "SYSINFX"));
        }

        Detection d = detect(image);
        QCOMPARE(d.fields["status"], status);
        QCOMPARE(d.fields["usable"], QString::number(usable));
        // The exit code follows usable and not status: the nano row is InstalledInFirmwareArea and
        // still ends with 2.
        QCOMPARE(d.run.exitCode, usable ? 0 : 2);
        if (layout >= 0) {
            QCOMPARE(d.fields["layout"], QString::number(layout));
            QVERIFY(d.fields.contains("partition 1"));
        } else {
            QCOMPARE(d.fields["layout"], QString("0"));
            // contains is needed here, as the brackets would insert an empty entry for the key.
            QVERIFY(!d.fields.contains("partition 1"));
        }
        QCOMPARE(d.run.err, "Pretending override file is an iPod\n" + stderrText);
        if (edit == "linux-in-firmware")
            QCOMPARE(d.fields["partition 3"], QString("type 0x83 start 40063 length %1 active 0").arg(kFirmwareSectors - 40000));
    }

    // sysInfo builds a generation 6 image around each text, so a result such as 11 has to come
    // from the SysInfo content. hwRevLine is the extra stderr line for a revision out of range and
    // is empty when none is expected.
    void sysInfo_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("generation");
        QTest::addColumn<QByteArray>("stderrText");
        QTest::addColumn<QString>("hwRevLine");
        QTest::newRow("video") << QByteArray("boardHwSwInterfaceRev: 0x000B0005\n") << "Fresh" << 11
                               << QByteArray("sysinfo OK, rev b0005\n") << "";
        QTest::newRow("indented photo") << QByteArray("BoardHwName: iPod\n  boardHwSwInterfaceRev:   0x60006\n")
                                        << "Fresh" << 6 << QByteArray("sysinfo OK, rev 60006\n") << "";
        // A leading zero means octal: 2 * 32768 + 5 = 65541, which is 0x10005 and so generation 1.
        QTest::newRow("octal revision") << QByteArray("boardHwSwInterfaceRev: 0200005\n") << "Fresh" << 1
                                        << QByteArray("sysinfo OK, rev 10005\n") << "";
        // This row and the next sit just outside the five-digit hex revisions, below 0x10000 and
        // above 0xFFFFF.
        QTest::newRow("revision 0x0FFFF") << QByteArray("boardHwSwInterfaceRev: 0x0FFFF\n") << "Unsupported" << 0
                                          << QByteArray("sysinfo has bad hw rev\n") << "Invalid hw rev: ffff (65535)";
        QTest::newRow("revision 0x100000") << QByteArray("boardHwSwInterfaceRev: 0x100000\n") << "Unsupported" << 0
                                           << QByteArray("sysinfo has bad hw rev\n")
                                           << "Invalid hw rev: 100000 (1048576)";
        QTest::newRow("no revision line") << QByteArray("boardHwRev: 0x60000\n") << "Unsupported" << 0
                                          << QByteArray("sysinfo has bad hw rev\n") << "Invalid hw rev: 0 (0)";
        QTest::newRow("negative revision") << QByteArray("boardHwSwInterfaceRev: -1\n") << "Unsupported" << 0
                                           << QByteArray("sysinfo has bad hw rev\n")
                                           << "Invalid hw rev: ffffffff (-1)";
        QTest::newRow("generation 8 is not supported") << QByteArray("boardHwSwInterfaceRev: 0x80001\n") << "Unsupported"
                                                       << 8 << QByteArray("sysinfo OK, rev 80001\n") << "";
        // The line has 31 characters, so 4064 fill characters bring the file to 4095 bytes. The
        // row after it adds one more and must be refused as a whole, though its revision line is
        // the same.
        QByteArray fits = "boardHwSwInterfaceRev: 0x70001\n";
        fits += QByteArray(4095 - fits.size(), '#');
        QTest::newRow("4095 bytes are read") << fits << "Fresh" << 7 << QByteArray("sysinfo OK, rev 70001\n") << "";
        QTest::newRow("4096 bytes are too big") << fits + "#" << "Unsupported" << 0 << QByteArray("sysinfo too big\n") << "";
        QTest::newRow("empty file") << QByteArray() << "Unsupported" << 0 << QByteArray("sysinfo read error 0\n") << "";
    }

    void sysInfo()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, status);
        QFETCH(int, generation);
        QFETCH(QByteArray, stderrText);
        QFETCH(QString, hwRevLine);
        const QString dir = scratchDir("detect-sysinfo");
        QVERIFY(writeFile(dir + "/SysInfo", content));
        const QString image = makeImage(dir, "pod.img", 6, 256, {"--sysinfo", dir + "/SysInfo"});
        QVERIFY(!image.isEmpty());
        Detection d = detect(image);
        QCOMPARE(d.fields["status"], status);
        QCOMPARE(d.fields["generation"], QString::number(generation));
        QByteArray expectedErr = "Pretending override file is an iPod\n" + stderrText;
        if (!hwRevLine.isEmpty())
            expectedErr += hwRevLine.toLatin1() + '\n';
        QCOMPARE(d.run.err, expectedErr);
        QVERIFY(!QString::fromLatin1(d.run.out).contains("Invalid hw rev"));
    }
};

QTEST_GUILESS_MAIN(DetectImagesTest)
#include "tst_detect_images.moc"
