// podtool fw list / extract / edit on images made by podtool make-image.
#include "tests/firmware/FwTestSupport.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using TestSupport::podtool;
using TestSupport::RunResult;

namespace {

QString describe(const RunResult& r)
{
    return QString("exit %1\nstdout: %2\nstderr: %3")
        .arg(r.exitCode)
        .arg(QString::fromLocal8Bit(r.out), QString::fromLocal8Bit(r.err));
}

// The firmware partition's bytes, cut from the disk image by its MBR entry 1.
QByteArray firmwarePartitionBytes(const QString& image)
{
    // An open failure or an image shorter than one sector gives an empty array. Callers that
    // compare two results check first that one of them isn't empty, since two failures would
    // match.
    QFile f(image);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray mbr = f.read(512);
    if (mbr.size() != 512)
        return {};
    // The partition table starts at byte 446 of the MBR. In its first entry, byte 8 holds the
    // first sector and byte 12 the sector count. Both go into qint64 so that multiplying by 512
    // can't overflow 32 bits: sector 0x800000 already lies at byte 4 GiB.
    qint64 start = le32At(mbr, 446 + 8);
    qint64 length = le32At(mbr, 446 + 12);
    f.seek(start * 512);
    return f.read(length * 512);
}

// One line of "fw list" output. An indented line sets sub, and fields maps each name to its 32-bit
// value.
struct ListedImage {
    QString name;
    bool sub = false;
    QMap<QString, quint32> fields;
};

// Takes each line apart in two passes: the first pattern checks the whole line and splits off
// indent, name and field list, and the second walks the fields. "  osos0 addr=0x10000000" becomes
// sub = true, name "osos0" and fields["addr"] = 0x10000000.
QList<ListedImage> parseList(const QByteArray& out)
{
    QList<ListedImage> images;
    // The anchors and the exactly eight lower-case hex digits make this a check of the output
    // format as well. A line with a shorter number or trailing text doesn't match at all.
    static const QRegularExpression line("^( *)(\\S+)((?: +\\w+=0x[0-9a-f]{8})+)$");
    static const QRegularExpression field("(\\w+)=0x([0-9a-f]{8})");
    for (const QString& text : QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts)) {
        QRegularExpressionMatch m = line.match(text);
        // A line that doesn't fit is kept as an entry with its text in the name. It then spoils
        // any comparison of names or counts and shows up in the failure message.
        if (!m.hasMatch()) {
            images.append({"<unparsed: " + text + ">", false, {}});
            continue;
        }
        ListedImage img{m.captured(2), !m.captured(1).isEmpty(), {}};
        auto it = field.globalMatch(m.captured(3));
        while (it.hasNext()) {
            auto f = it.next();
            // The captured group leaves out the 0x prefix, and eight hex digits always fit in 32
            // bits, so the conversion needs no error check.
            img.fields[f.captured(1)] = f.captured(2).toUInt(nullptr, 16);
        }
        images.append(img);
    }
    return images;
}

// Flattens a listing into one string that a test can compare at once, such as "osos@|  osos0|
// osos1|rsrc". A sub-image gets two spaces however deep its line was indented, so order and
// nesting both count.
QString names(const QList<ListedImage>& images)
{
    QStringList n;
    for (const ListedImage& i : images)
        n << (i.sub ? "  " : "") + i.name;
    return n.join('|');
}

} // namespace

class PodtoolFwTest : public QObject {
    Q_OBJECT

    QString dir;
    QString loader, kernel;

    // A fresh image of the generation, with the stand-in Apple images.
    QString makeImage(const QString& name, int generation)
    {
        QString path = dir + "/" + name;
        RunResult r = TestSupport::makeImage(path, generation, 80, 8);
        // Prints the tool's output and returns an empty path. QVERIFY in a helper would only leave
        // the helper, so the calling test checks the path itself.
        if (r.exitCode != 0) {
            qWarning("%s", qPrintable(describe(r)));
            return {};
        }
        return path;
    }

    // Runs "fw extract" and returns the bytes of the file it wrote. With a source, that path is
    // passed as a last argument and the image is read from there instead of the iPod's partition.
    QByteArray extract(const QString& image, const QString& name, const QString& source = QString())
    {
        QString file = dir + "/extract-" + name;
        // The file name depends only on the image name, so an earlier call may have left one here.
        // Removing it keeps old bytes from being taken for this call's result.
        QFile::remove(file);
        QStringList args{"-i", image, "fw", "extract", name, file};
        if (!source.isEmpty())
            args << source;
        RunResult r = podtool(args);
        // A failed extract gives an empty array, the same as an empty image would, so
        // emptyImageIsExtracted runs podtool directly.
        if (r.exitCode != 0) {
            qWarning("%s", qPrintable(describe(r)));
            return {};
        }
        return TestSupport::readFile(file);
    }

private slots:
    void initTestCase()
    {
        dir = TestSupport::scratchDir("podtool-fw");
        loader = dir + "/loader.bin";
        kernel = dir + "/linux.bin";
        // An odd length, so that a stub rounded up to a word or a sector would fail the size
        // comparison in loaderArrangements.
        QVERIFY(TestSupport::writeFile(loader, TestSupport::pseudoRandomBytes(7001, 1)));
        QVERIFY(TestSupport::writeFile(dir + "/zeros.bin", QByteArray(200000, '\0')));
        // The explicit length of 4 is needed because the third byte is zero and would otherwise
        // end the string. The whole file is 4 + 300001 = 300005 bytes.
        QVERIFY(TestSupport::writeFile(kernel, QByteArray("\xFE\x1F\x00\xEA", 4) +
                                                   TestSupport::pseudoRandomBytes(300001, 2)));
    }

    // osName is the name the original osos gets on loading, and kernelName the one given to the
    // kernel file. "linx" is listed at the top level rather than under osos@, so the last row has
    // a single sub-image.
    void loaderArrangements_data()
    {
        QTest::addColumn<int>("generation");
        QTest::addColumn<QString>("osName");
        QTest::addColumn<QString>("kernelName");
        QTest::addColumn<QString>("expectedNames");
        QTest::newRow("type 1, Apple firmware default") << 5 << "osos0" << "osos1" << "osos@|  osos0|  osos1|rsrc";
        QTest::newRow("type 1, layout version 2") << 3 << "osos0" << "osos1" << "osos@|  osos0|  osos1|rsrc";
        QTest::newRow("type 2, Linux default") << 5 << "osos1" << "osos0" << "osos@|  osos0|  osos1|rsrc";
        QTest::newRow("type 3, second-generation loader") << 5 << "osos0" << "linx" << "osos@|  osos0|rsrc|linx";
    }
    void loaderArrangements()
    {
        QFETCH(int, generation);
        QFETCH(QString, osName);
        QFETCH(QString, kernelName);
        QFETCH(QString, expectedNames);
        QString image = makeImage("arrange.img", generation);
        QVERIFY(!image.isEmpty());
        // Both images are taken before the edit, as the reference for what the rewritten partition
        // must still hold.
        const QByteArray apple = extract(image, "osos");
        const QByteArray rsrc = extract(image, "rsrc");
        // Rules out a failed extract, whose empty array could equal another empty one further
        // down.
        QVERIFY(apple.size() > 1000000);

        // The steps run on one set of images in memory, and --write comes last to put the set on
        // the partition. The two ignored names are missing from every expected listing.
        RunResult r = podtool({"-i", image, "fw", "edit", "--ignore", "aupd", "--ignore", "hibe", "--load-dump",
                               "<0,1>=" + osName, "--load-raw", loader + "=osos@", "--load-raw",
                               kernel + "=" + kernelName, "--write", "<0,1>"});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        r = podtool({"-i", image, "fw", "list"});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        const QList<ListedImage> listed = parseList(r.out);
        QCOMPARE(names(listed), expectedNames);

        // Each slot holds the image the arrangement names.
        // The stub is the loader, its sub-image directory written 256 bytes in.
        const QByteArray stub = extract(image, "osos@");
        const QByteArray loaderBytes = TestSupport::readFile(loader);
        // Number of 40-byte directory entries in the stub: one when the kernel is the separate
        // linx image, otherwise two.
        const int subs = kernelName == "linx" ? 1 : 2;
        QCOMPARE(stub.size(), loaderBytes.size());
        QCOMPARE(stub.left(256), loaderBytes.left(256));
        // Only the directory may differ from the loader file. With two sub-images that is bytes
        // 256 to 335, so the comparison resumes at 336; with one it resumes at 296.
        QCOMPARE(stub.mid(256 + 40 * subs), loaderBytes.mid(256 + 40 * subs));
        // Every entry starts with "ATA!" and "osos", each stored with its four bytes reversed. The
        // tag is the same for both sub-images, although the listing calls them osos0 and osos1.
        for (int n = 0; n < subs; ++n)
            QCOMPARE(stub.mid(256 + 40 * n, 8), QByteArray("!ATAsoso"));
        // The original image must come through the move into its new slot byte for byte, and so
        // must the untouched rsrc.
        QCOMPARE(extract(image, osName), apple);
        QCOMPARE(extract(image, kernelName), TestSupport::readFile(kernel));
        QCOMPARE(extract(image, "rsrc"), rsrc);
        // Load addresses and layout follow the generation.
        const quint32 addr = generation >= 4 ? 0x10000000 : 0x28000000;
        // Only the two images loaded from raw files are checked, since the others bring their
        // address from the dump. A missing addr field reads as 0 and fails too.
        for (const ListedImage& i : listed)
            if (i.name == kernelName || i.name == "osos@")
                QCOMPARE(i.fields.value("addr"), addr);
        const QByteArray part = firmwarePartitionBytes(image);
        // Generation 5 expects 0x3010C here and generation 3 expects 0x2010C.
        // checkDirectoryChecksums then reports success as an empty string.
        QCOMPARE(le32At(part, 264), quint32(generation >= 4 ? 0x3010C : 0x2010C));
        QCOMPARE(checkDirectoryChecksums(part), QString());
    }

    void roundTripIsIdentical_data()
    {
        QTest::addColumn<int>("generation");
        QTest::addColumn<QStringList>("arrange");
        QTest::newRow("stand-in images, layout 3") << 5 << QStringList();
        QTest::newRow("stand-in images, layout 2") << 2 << QStringList();
        // LOADER and KERNEL are placeholders that the test replaces with the paths set up in
        // initTestCase.
        QTest::newRow("master with two sub-images")
            << 4 << QStringList{"--load-dump", "<0,1>=osos0", "--load-raw", "LOADER=osos@", "--load-raw",
                                "KERNEL=osos1", "--write", "<0,1>"};
    }
    void roundTripIsIdentical()
    {
        QFETCH(int, generation);
        QFETCH(QStringList, arrange);
        QString image = makeImage("roundtrip.img", generation);
        QVERIFY(!image.isEmpty());
        if (!arrange.isEmpty()) {
            // QFETCH made a local copy, so the table row keeps its placeholders. "LOADER=osos@"
            // becomes the loader's path followed by "=osos@".
            arrange.replaceInStrings("LOADER", loader).replaceInStrings("KERNEL", kernel);
            RunResult r = podtool(QStringList{"-i", image, "fw", "edit"} + arrange);
            QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        }
        RunResult before = podtool({"-i", image, "fw", "list"});
        QVERIFY2(before.exitCode == 0, qPrintable(describe(before)));
        // Without this, two empty listings would compare equal below.
        QVERIFY(!before.out.isEmpty());

        // Back onto the partition it came from, and into a host file.
        const QString copy = dir + "/roundtrip-copy.bin";
        // One load feeds both writes, so the partition and the host file receive the same set of
        // images.
        RunResult w = podtool({"-i", image, "fw", "edit", "--load-dump", "<0,1>", "--write", "<0,1>", "--write", copy});
        QVERIFY2(w.exitCode == 0, qPrintable(describe(w)));
        RunResult after = podtool({"-i", image, "fw", "list"});
        // Comparing the raw text covers every printed field, offsets and checksums included, not
        // just names.
        QCOMPARE(after.out, before.out);
        // The copy starts at the partition's first byte, so even its device offsets must agree.
        // Compare backupFileIsReadWithBase512, where they shift by 512.
        RunResult fromCopy = podtool({"fw", "list", copy});
        QCOMPARE(fromCopy.out, before.out);

        // Every stored checksum against the bytes, summed here.
        int entries = 0;
        QCOMPARE(checkDirectoryChecksums(firmwarePartitionBytes(image), &entries), QString());
        // The checker has to visit as many entries as the listing has lines, sub-images included;
        // otherwise it could succeed by looking at too few.
        QCOMPARE(entries, parseList(before.out).size());
        QCOMPARE(checkDirectoryChecksums(TestSupport::readFile(copy)), QString());
    }

    void backupFileIsReadWithBase512()
    {
        QString image = makeImage("backup.img", 5);
        QVERIFY(!image.isEmpty());
        // A backup: the MBR sector followed by the firmware partition.
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray backup = f.read(512) + firmwarePartitionBytes(image);
        const QString backupPath = dir + "/ipod_os_backup.fw";
        QVERIFY(TestSupport::writeFile(backupPath, backup));

        QList<ListedImage> direct = parseList(podtool({"-i", image, "fw", "list"}).out);
        RunResult r = podtool({"fw", "list", backupPath});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QList<ListedImage> fromBackup = parseList(r.out);
        // Equal names mean equal length, which keeps fromBackup[i] in range in the loop below.
        QCOMPARE(names(fromBackup), names(direct));
        QVERIFY(!direct.isEmpty());
        for (int i = 0; i < direct.size(); ++i) {
            // Offsets count from the start of the file, and the MBR sector comes first there:
            // 0x4400 in the partition reads 0x4600 in the backup. Checksums cover contents and
            // stay the same.
            QCOMPARE(fromBackup[i].fields.value("devOffset"), direct[i].fields.value("devOffset") + 512);
            QCOMPARE(fromBackup[i].fields.value("chksum"), direct[i].fields.value("chksum"));
        }
        // Rebuilding from the backup gives what rebuilding from the iPod gives.
        r = podtool({"-i", image, "fw", "edit", "--ignore", "aupd", "--ignore", "hibe", "--load-dump",
                     backupPath + "=osos0", "--load-raw", loader + "=osos@", "--load-raw", kernel + "=osos1",
                     "--write", "<0,1>"});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QCOMPARE(names(parseList(podtool({"-i", image, "fw", "list"}).out)), QString("osos@|  osos0|  osos1|rsrc"));
        // The new sub-image must equal the osos still in the backup. The two calls use different
        // names and so different scratch files.
        QCOMPARE(extract(image, "osos0"), extract(backupPath, "osos", backupPath));
    }

    void emptyImageIsExtracted()
    {
        QString image = makeImage("empty.img", 5);
        QVERIFY(!image.isEmpty());
        QVERIFY(TestSupport::writeFile(dir + "/empty.bin", QByteArray()));
        RunResult r = podtool({"-i", image, "fw", "edit", "--load-dump", "<0,1>", "--load-raw", dir + "/empty.bin=linx",
                               "--write", "<0,1>"});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        const QString out = dir + "/extract-empty";
        // Existing contents show that extracting zero bytes still empties the target rather than
        // leaving it alone.
        QVERIFY(TestSupport::writeFile(out, "old contents"));
        r = podtool({"-i", image, "fw", "extract", "linx", out});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        // QFile::size is 0 for a missing file as well, so existence has to be checked separately.
        QVERIFY(QFile::exists(out));
        QCOMPARE(QFile(out).size(), 0);
    }

    // /dev/full accepts an open but fails each write with ENOSPC. The rows send a listing, one
    // image and a whole partition there.
    void outputThatCannotBeWrittenFails_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("toStdout");
        QTest::addColumn<QString>("message");
        QTest::newRow("list to a full standard output") << QStringList{"list"} << true
                                                        << "podtool: standard output: No space left on device";
        QTest::newRow("extract to a full device") << QStringList{"extract", "osos", "/dev/full"} << false
                                                  << "podtool: /dev/full: No space left on device";
        QTest::newRow("write the partition to a full device")
            << QStringList{"edit", "--load-dump", "<0,1>", "--write", "/dev/full"} << false
            << "No space left on device";
    }
    void outputThatCannotBeWrittenFails()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, toStdout);
        QFETCH(QString, message);
        if (!QFile::exists("/dev/full"))
            QSKIP("no /dev/full here");
        QString image = makeImage("full.img", 5);
        QVERIFY(!image.isEmpty());
        // Hashes the entire disk image, so a stray write outside the firmware partition would be
        // noticed too.
        const QByteArray before = TestSupport::fileSha256(image);
        QProcess p;
        // QProcess is used directly because standard output must go to a device here.
        if (toStdout)
            p.setStandardOutputFile("/dev/full");
        p.start(TestSupport::podtoolPath(), QStringList{"-i", image, "fw"} + args);
        QVERIFY(p.waitForFinished(120000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        // A crash also ends without success, so a normal exit is required along with a nonzero
        // code.
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() != 0, qPrintable(err));
        QVERIFY2(err.contains(message), qPrintable(err));
        QCOMPARE(TestSupport::fileSha256(image), before);
    }

    // The rows expect 10 for a file or device that can't be loaded, 11 for a bad or unknown image
    // name in an edit, and 1 for a wrong command or an extract that finds no such image. DIR
    // stands for the scratch directory.
    void failures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // The first step succeeds and the second fails, so this row shows that an edit stops
        // before its --write.
        QTest::newRow("missing loader file")
            << QStringList{"edit", "--load-dump", "<0,1>=osos0", "--load-raw", "DIR/none.bin=osos@", "--write",
                           "<0,1>"}
            << 10 << "none.bin: No such file or directory";
        QTest::newRow("bad image name") << QStringList{"edit", "--load-dump", "<0,1>", "--rename", "osos=os", "--write",
                                                       "<0,1>"}
                                        << 11 << "`os' is an invalid ID (must be 4 or 5 characters)";
        QTest::newRow("rename of a missing image")
            << QStringList{"edit", "--load-dump", "<0,1>", "--rename", "linx=osos1", "--write", "<0,1>"} << 11
            << "Error: image linx does not exist";
        QTest::newRow("not a firmware partition")
            << QStringList{"list", "DIR/zeros.bin"} << 10
            << "zeros.bin: invalid version (0x0000); are you sure that's a dump file?";
        QTest::newRow("malformed device path") << QStringList{"list", "<0;1>"} << 10 << "<0;1>: Invalid argument";
        QTest::newRow("unknown step") << QStringList{"edit", "--frobnicate", "x"} << 1
                                      << "podtool: fw edit: unknown step --frobnicate";
        QTest::newRow("unknown subcommand") << QStringList{"frob"} << 1 << "podtool: fw: unknown subcommand frob";
        QTest::newRow("image not in the partition") << QStringList{"extract", "linx", "DIR/out.bin"} << 1
                                                    << "podtool: no image linx in <0,1>";
    }
    void failures()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QString image = makeImage("fail.img", 5);
        QVERIFY(!image.isEmpty());
        // Checked for being non-empty first, because the comparison at the end would also hold for
        // two failed reads.
        const QByteArray before = firmwarePartitionBytes(image);
        QVERIFY(!before.isEmpty());
        args.replaceInStrings("DIR", dir);
        RunResult r = podtool(QStringList{"-i", image, "fw"} + args);
        QVERIFY2(r.exitCode == exitCode, qPrintable(describe(r)));
        QVERIFY2(QString::fromLocal8Bit(r.err).contains(message), qPrintable(describe(r)));
        // Nothing reached the firmware partition.
        QVERIFY(firmwarePartitionBytes(image) == before);
    }
};

QTEST_GUILESS_MAIN(PodtoolFwTest)
#include "tst_podtool_fw.moc"
