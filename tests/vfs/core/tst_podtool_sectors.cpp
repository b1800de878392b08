// podtool read-sectors / write-sectors over images, with and without an overlay.
#include "tests/common/TestSupport.h"

#include <QtTest>

using TestSupport::podtool;

// Runs podtool's sector commands on a 256-sector image and compares exit code, stdout, stderr and
// the bytes left on disk with values worked out here. QtTest calls init() before each test and
// each data row, so every run starts from a newly written image whose contents are kept in
// original. The _data slots supply rows to the test of the same name. The tests cover writes kept
// in an overlay file, writes that go straight to the image, long inputs from file or pipe, and
// refused commands, which must leave the image as it was.
class PodtoolSectorsTest : public QObject {
    Q_OBJECT

private:
    QString dir, image, cow;
    QByteArray original;

private slots:
    void init()
    {
        // A failed check in init() makes QtTest skip the test body, so a missing tool is reported
        // by this message alone.
        QVERIFY2(!TestSupport::podtoolPath().isEmpty(), "PODTOOL is not set");
        dir = TestSupport::scratchDir(QString("vfs-podtool-") + QTest::currentTestFunction());
        image = dir + "/disk.img";
        cow = dir + "/disk.cow";
        // 256 sectors of 512 bytes, so 255 is the last valid sector number; the limits in the
        // tests below rest on this size.
        original = TestSupport::pseudoRandomBytes(256 * 512, 21);
        QVERIFY(TestSupport::writeFile(image, original));
    }

    void overlayNeverChangesTheImage_data();
    void overlayNeverChangesTheImage();
    void writeWithoutOverlay();
    void writesManyRuns_data();
    void writesManyRuns();
    void refusals_data();
    void refusals();
    void refusedOverlayWritesNothing();
};

void PodtoolSectorsTest::overlayNeverChangesTheImage_data()
{
    QTest::addColumn<QStringList>("cacheOptions");
    QTest::addColumn<bool>("emptyOverlayFirst");
    QTest::newRow("cached, new overlay") << QStringList() << false;
    // A zero-length overlay file has to be accepted like a new one, unlike the 32 stray bytes in
    // refusedOverlayWritesNothing().
    QTest::newRow("cached, existing empty overlay") << QStringList() << true;
    QTest::newRow("no cache") << QStringList{"-C"} << false;
    QTest::newRow("one-entry cache, interval 0") << QStringList{"-s", "1", "-I", "0"} << false;
}

void PodtoolSectorsTest::overlayNeverChangesTheImage()
{
    QFETCH(QStringList, cacheOptions);
    QFETCH(bool, emptyOverlayFirst);
    if (emptyOverlayFirst)
        QVERIFY(TestSupport::writeFile(cow, QByteArray()));
    // Hashed before podtool first runs, then compared after the overlay write and again after the
    // overlay read.
    const QByteArray sha = TestSupport::fileSha256(image);
    const QByteArray data = TestSupport::pseudoRandomBytes(3 * 512, 22);
    QVERIFY(TestSupport::writeFile(dir + "/new.bin", data));
    // Both the write and the read use this list, so the read finds the same overlay under the same
    // cache options.
    const QStringList overlay = QStringList{"-i", image, "-w", cow} + cacheOptions;

    auto w = podtool(overlay + QStringList{"write-sectors", "100", dir + "/new.bin"});
    QVERIFY2(w.exitCode == 0, w.err.constData());
    // Empty stderr matters as well as exit code 0, since a disabled overlay would show up here as
    // a warning.
    QCOMPARE(w.err, QByteArray());
    QCOMPARE(TestSupport::fileSha256(image), sha);

    auto r = podtool(overlay + QStringList{"read-sectors", "99", "5"});
    QCOMPARE(r.exitCode, 0);
    // Sectors 99 to 103: one untouched, the three written at 100 to 102, and one untouched. This
    // catches data that is shifted or spills into a neighbour.
    QCOMPARE(r.out, original.mid(99 * 512, 512) + data + original.mid(103 * 512, 512));
    QCOMPARE(TestSupport::fileSha256(image), sha);

    // Without -w the overlay is not consulted, so the same three sectors show their old contents.
    auto plain = podtool({"-i", image, "read-sectors", "100", "3"});
    QCOMPARE(plain.exitCode, 0);
    QCOMPARE(plain.out, original.mid(100 * 512, 3 * 512));
}

void PodtoolSectorsTest::writeWithoutOverlay()
{
    const QByteArray data = TestSupport::pseudoRandomBytes(2 * 512, 23);
    QVERIFY(TestSupport::writeFile(dir + "/new.bin", data));
    // Two sectors at 254 fill 254 and 255 and end exactly at the end of the image, the last
    // position that must still be accepted.
    auto w = podtool({"-i", image, "write-sectors", "254", dir + "/new.bin"});
    QVERIFY2(w.exitCode == 0, w.err.constData());
    QByteArray expected = original;
    expected.replace(254 * 512, 1024, data);
    QCOMPARE(TestSupport::readFile(image), expected);
    auto r = podtool({"-i", image, "read-sectors", "0", "256"});
    QCOMPARE(r.out, expected);
    // Start 256 is one past the last sector, but with a count of 0 the range still ends at 256, so
    // it succeeds with no output.
    auto none = podtool({"-i", image, "read-sectors", "256", "0"});
    QCOMPARE(none.exitCode, 0);
    QCOMPARE(none.out, QByteArray());
}

void PodtoolSectorsTest::writesManyRuns_data()
{
    QTest::addColumn<bool>("fromPipe");
    QTest::addColumn<int>("sectors");
    // 2 * 2048 + 77 is 4173 sectors. Written from sector 11 they end before sector 4184, inside
    // the 6000-sector image.
    QTest::newRow("file, several runs and a part") << false << 2 * 2048 + 77;
    QTest::newRow("pipe, several runs and a part") << true << 2 * 2048 + 77;
    // A negative count is a marker: the test then sends 1000 bytes, which is one sector and 488
    // bytes over.
    QTest::newRow("pipe, not whole sectors") << true << -1;
}

void PodtoolSectorsTest::writesManyRuns()
{
    QFETCH(bool, fromPipe);
    QFETCH(int, sectors);
    // Replaces the image from init(), whose 256 sectors could not hold the long writes.
    const QByteArray disk = TestSupport::pseudoRandomBytes(6000 * 512, 31);
    QVERIFY(TestSupport::writeFile(image, disk));
    const QByteArray data = sectors < 0 ? QByteArray(1000, 'p') : TestSupport::pseudoRandomBytes(sectors * 512, 33);
    QVERIFY(TestSupport::writeFile(dir + "/new.bin", data));
    // The second argument of podtool() is fed to its standard input, which the tool then opens by
    // name as its data file.
    auto w = fromPipe ? podtool({"-i", image, "write-sectors", "11", "/dev/stdin"}, data)
                      : podtool({"-i", image, "write-sectors", "11", dir + "/new.bin"});
    if (sectors < 0) {
        QCOMPARE(w.exitCode, 1);
        QVERIFY2(w.err.contains("not a whole number of 512-byte sectors"), w.err.constData());
        // The odd length must be found before the first whole sector is written, so even sector 11
        // keeps its old bytes.
        QCOMPARE(TestSupport::readFile(image), disk);
        return;
    }
    QVERIFY2(w.exitCode == 0, w.err.constData());
    QByteArray expected = disk;
    expected.replace(11 * 512, data.size(), data);
    QVERIFY(TestSupport::readFile(image) == expected);
}

void PodtoolSectorsTest::refusals_data()
{
    QTest::addColumn<QStringList>("args"); // IMG, FILE and DIR stand for the paths
    QTest::addColumn<QString>("message");
    QTest::newRow("file not whole sectors") << QStringList{"-i", "IMG", "write-sectors", "0", "ODD"}
                                            << "not a whole number of 512-byte sectors";
    // TWO holds two sectors, so the write would cover 255 and 256, and 256 does not exist.
    QTest::newRow("write beyond the end") << QStringList{"-i", "IMG", "write-sectors", "255", "TWO"}
                                          << "beyond the end";
    QTest::newRow("read beyond the end") << QStringList{"-i", "IMG", "read-sectors", "250", "7"} << "beyond the end";
    // The count is 2^64 - 1. Added to start 1 it wraps to 0 in 64 bits, so a plain sum compared
    // with the image size would let it through.
    QTest::newRow("huge count") << QStringList{"-i", "IMG", "read-sectors", "1", "18446744073709551615"}
                                << "beyond the end";
    // A negative number must be rejected as text, not wrapped to a huge unsigned sector.
    QTest::newRow("bad number") << QStringList{"-i", "IMG", "read-sectors", "-1", "2"} << "usage";
    QTest::newRow("trailing text") << QStringList{"-i", "IMG", "read-sectors", "1x", "2"} << "usage";
    QTest::newRow("missing count") << QStringList{"-i", "IMG", "read-sectors", "1"} << "usage";
    QTest::newRow("missing data file") << QStringList{"-i", "IMG", "write-sectors", "0", "DIR/none.bin"}
                                       << "No such file or directory";
    // Not a regular file, so read whole first: the failed read is told before any write.
    QTest::newRow("data file unreadable") << QStringList{"-i", "IMG", "write-sectors", "0", "DIR"} << "Is a directory";
    QTest::newRow("missing image") << QStringList{"-i", "DIR/none.img", "read-sectors", "0", "1"}
                                   << "No such file or directory";
}

void PodtoolSectorsTest::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QVERIFY(TestSupport::writeFile(dir + "/odd.bin", QByteArray(700, 'o')));
    QVERIFY(TestSupport::writeFile(dir + "/two.bin", QByteArray(1024, 't')));
    // The markers are replaced anywhere in an argument and with case respected, so DIR/none.bin
    // becomes a path inside the scratch directory.
    for (QString& a : args) {
        a.replace("IMG", image).replace("ODD", dir + "/odd.bin").replace("TWO", dir + "/two.bin");
        a.replace("DIR", dir);
    }
    auto r = podtool(args);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray());
    // Each refusal, usage errors included, is a single line on stderr that begins with the tool's
    // name.
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.startsWith("podtool: "), r.err.constData());
    QVERIFY2(QString::fromLocal8Bit(r.err).contains(message), r.err.constData());
    QCOMPARE(TestSupport::readFile(image), original);
}

void PodtoolSectorsTest::refusedOverlayWritesNothing()
{
    // These 32 bytes are not a valid overlay, and they must survive, since the file may be
    // something the user named by mistake.
    QVERIFY(TestSupport::writeFile(cow, QByteArray(32, 'x')));
    QVERIFY(TestSupport::writeFile(dir + "/new.bin", QByteArray(512, 'n')));
    auto w = podtool({"-i", image, "-w", cow, "write-sectors", "3", dir + "/new.bin"});
    QCOMPARE(w.exitCode, 1);
    const QString err = QString::fromLocal8Bit(w.err);
    QVERIFY2(err.startsWith("Warning: " + cow + " is not a COW file; COW disabled\n"), w.err.constData());
    // With the overlay disabled the write must fail rather than fall through to the image.
    QVERIFY2(err.contains("Read-only file system"), w.err.constData());
    QCOMPARE(TestSupport::readFile(image), original);
    QCOMPARE(TestSupport::readFile(cow), QByteArray(32, 'x'));
    // Reading still works, from the image.
    auto r = podtool({"-i", image, "-w", cow, "read-sectors", "3", "1"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, original.mid(3 * 512, 512));
}

QTEST_GUILESS_MAIN(PodtoolSectorsTest)
#include "tst_podtool_sectors.moc"
