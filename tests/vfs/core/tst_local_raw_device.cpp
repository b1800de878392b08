// Host disks and image files in sectors, and the copy-on-write overlay.
#include "vfs/BlockCache.h"
#include "tests/vfs/core/Capture.h"
#include "vfs/Endian.h"
#include "vfs/LocalRawDevice.h"
#include "state/RawSettings.h"
#include "tests/common/TestSupport.h"

#include <QtTest>

#include <memory>

namespace {

// The byte offset is narrowed to int, so this works for images below 2 GiB. Sector 2 is bytes 1024
// to 1535. A sector past the end gives an empty array, not an error.
QByteArray sectorOf(const QByteArray& image, qint64 s) { return image.mid(int(s * 512), 512); }

// The path travels through iPodOverride, not through the constructor, so it has to be set before
// the device is made. It stays set for later opens until a test changes it or cleanup() resets the
// settings.
std::unique_ptr<LocalRawDevice> openImage(const QByteArray& path, bool writable, int disk = 0)
{
    iPodOverride = path.constData();
    return std::make_unique<LocalRawDevice>(disk, writable);
}

// State of the overlay path before the device opens. overlayOpening() turns each value into a
// file, or into a path that cannot be created.
enum class Cow { Missing, Empty, Garbage, Short, OtherSize, Unwritable };

} // namespace
// Lets Cow travel through a QVariant, which addColumn and QFETCH need. The macro must stand at
// global scope, hence its place after the namespace.
Q_DECLARE_METATYPE(Cow)

class LocalRawDeviceTest : public QObject {
    Q_OBJECT

private:
    // These three are set anew by init(). The two file paths are kept as local 8-bit bytes because
    // the settings take C strings; the file helpers get them converted back to QString.
    QString dir;
    QByteArray imagePath;
    QByteArray cowPath;

    // Fills the image with pseudo-random bytes, so a sector read from the wrong place shows up as
    // a mismatch. The returned copy is what tests compare against. It ends in qFatal because
    // QVERIFY expands to a plain return and cannot be used in a function that returns a value.
    QByteArray makeImage(qint64 sectors, quint32 seed)
    {
        QByteArray content = TestSupport::pseudoRandomBytes(int(sectors * 512), seed);
        if (!TestSupport::writeFile(QString::fromLocal8Bit(imagePath), content))
            qFatal("cannot write the test image");
        return content;
    }

private slots:
    // Qt Test runs this before each test function and again before each data row. Rows of one test
    // therefore ask for the same scratch directory name.
    void init()
    {
        resetGriselSettings();
        dir = TestSupport::scratchDir(QString("vfs-raw-") + QTest::currentTestFunction());
        imagePath = (dir + "/disk.img").toLocal8Bit();
        cowPath = (dir + "/disk.cow").toLocal8Bit();
    }
    // Runs after a failed test too, so an override or overlay path set by one test does not reach
    // the next.
    void cleanup() { resetGriselSettings(); }

    void diskPaths();
    void imageSize_data();
    void imageSize();
    void overrideWinsOverDiskNumber();
    void failedOpenAnswersWithStatus();
    void sectorsReadAndWritten();
    void readOnlyDeviceRefusesWrites();
    void overlayOpening_data();
    void overlayOpening();
    void overlayKeepsTheImage();
    void overlayLayout_data();
    void overlayLayout();
    void overlayRefusesSectorsBeyondTheDevice();
    void blockDevice();
};

// The disk number picks the letter counted from 'a': 0 gives sda, 3 gives sdd, 7 gives sdh.
void LocalRawDeviceTest::diskPaths()
{
    QCOMPARE(QString::fromStdString(diskDevicePath(0)), QString("/dev/sda"));
    QCOMPARE(QString::fromStdString(diskDevicePath(3)), QString("/dev/sdd"));
    QCOMPARE(QString::fromStdString(diskDevicePath(7)), QString("/dev/sdh"));
}

void LocalRawDeviceTest::imageSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qulonglong>("sectors");
    // Partial sectors are dropped: 1,000,000 / 512 is 1953.125, so 1953 sectors count.
    QTest::newRow("1,000,000 bytes") << qint64(1000000) << 1953ull;
    QTest::newRow("empty") << qint64(0) << 0ull;
    QTest::newRow("511 bytes") << qint64(511) << 0ull;
    QTest::newRow("one sector") << qint64(512) << 1ull;
    // 2^33 bytes / 2^9 is 2^24 sectors, the same as 8 << 21. The byte size does not fit in 32
    // bits, so this row catches a narrowed size.
    QTest::newRow("8 GiB sparse") << (qint64(8) << 30) << (8ull << 21);
}

void LocalRawDeviceTest::imageSize()
{
    QFETCH(qint64, bytes);
    QFETCH(qulonglong, sectors);
    QVERIFY(TestSupport::makeSparseFile(QString::fromLocal8Bit(imagePath), bytes));
    auto dev = openImage(imagePath, false);
    // A status of 1 means the device is open; a failed open leaves a negative errno here instead.
    QCOMPARE(dev->status, 1);
    QCOMPARE(qulonglong(dev->getBlockCount()), sectors);
    // Whence 2 seeks from the end. The end is that of the last whole sector, so the 1,000,000 byte
    // image ends at 1953 * 512 = 999,936.
    QCOMPARE(qulonglong(dev->lseek(0, 2)), sectors * 512);
}

void LocalRawDeviceTest::overrideWinsOverDiskNumber()
{
    QByteArray image = makeImage(4, 1);
    // Disk 3 alone would mean /dev/sdd. Both the reported path and the data read must come from
    // the image instead.
    auto dev = openImage(imagePath, false, 3);
    QCOMPARE(dev->status, 1);
    QCOMPARE(QByteArray::fromStdString(dev->path()), imagePath);
    QByteArray buf(512, '\0');
    QCOMPARE(dev->readblock(buf.data(), 2), 0);
    QCOMPARE(buf, sectorOf(image, 2));
}

// After a failed open the object still exists, and its calls answer with the open's error. Callers
// can test status once or see the same errno from any of the four sector calls below.
void LocalRawDeviceTest::failedOpenAnswersWithStatus()
{
    QByteArray missing = (dir + "/nothing.img").toLocal8Bit();
    // An overlay path is set so that the test can show the disk is opened before any overlay file
    // is created.
    cowFile = cowPath.constData();
    // Without this, an error left by an earlier call could satisfy the checks on lastHostError().
    clearHostError();
    auto dev = openImage(missing, true);
    QCOMPARE(dev->status, -ENOENT);
    QCOMPARE(dev->getBlockCount(), VFS::u64(0));
    QCOMPARE(lastHostError().code, ENOENT);
    QCOMPARE(QString::fromStdString(lastHostError().call), QString("open"));
    QVERIFY(!dev->overlayActive());
    QVERIFY(!QFile::exists(QString::fromLocal8Bit(cowPath))); // no overlay for a missing disk
    QByteArray buf(512, '\0');
    // The raw calls and the cached block calls are both checked, because each could lose the open
    // error in its own way.
    QCOMPARE(dev->rawread(buf.data(), 0), -ENOENT);
    QCOMPARE(dev->rawwrite(buf.constData(), 0), -ENOENT);
    QCOMPARE(dev->readblock(buf.data(), 0), -ENOENT);
    QCOMPARE(dev->writeblock(buf.constData(), 0), -ENOENT);
    // The refused writeblock must leave nothing in the cache that would later be flushed to a
    // device that is not open.
    QCOMPARE(dev->dirtyCount(), 0);
}

void LocalRawDeviceTest::sectorsReadAndWritten()
{
    QByteArray image = makeImage(32, 2);
    QByteArray data = TestSupport::pseudoRandomBytes(512, 77);
    {
        auto dev = openImage(imagePath, true);
        QCOMPARE(dev->status, 1);
        QByteArray buf(512, '\0');
        // Sector 31 is the last of the 32, so this also checks the upper edge of the valid range.
        QCOMPARE(dev->readblock(buf.data(), 31), 0);
        QCOMPARE(buf, sectorOf(image, 31));
        QCOMPARE(dev->writeblock(data.constData(), 7), 0);
        // writeblock puts the sector in the cache and marks it dirty.
        QCOMPARE(dev->dirtyCount(), 1);
        // Byte access through the block-device face reaches the same sectors.
        QCOMPARE(dev->lseek(7 * 512 + 10, 0), VFS::s64(7 * 512 + 10));
        // Offset 3594 is byte 10 of sector 7, so the four bytes must be the new data, not what the
        // image held when it was opened.
        QByteArray bytes(4, '\0');
        QCOMPARE(dev->read(bytes.data(), 4), 4);
        QCOMPARE(bytes, data.mid(10, 4));
        QCOMPARE(dev->sync(), 0);
    } // destruction writes the dirty sector back
    QByteArray after = TestSupport::readFile(QString::fromLocal8Bit(imagePath));
    QCOMPARE(sectorOf(after, 7), data);
    // Patching the expected image and comparing all of it shows that no sector other than 7
    // changed.
    image.replace(7 * 512, 512, data);
    QCOMPARE(after, image);

    // A read past the end of the image is a short read: the buffer keeps its bytes.
    auto dev = openImage(imagePath, false);
    // The 'k' filling makes any byte stored by the read visible. Sector 40 lies past the 32
    // sectors, and the result is still 0, so a caller cannot tell this case by the return value.
    QByteArray buf(512, 'k');
    QCOMPARE(dev->rawread(buf.data(), 40), 0);
    QCOMPARE(buf, QByteArray(512, 'k'));
}

void LocalRawDeviceTest::readOnlyDeviceRefusesWrites()
{
    QByteArray image = makeImage(8, 3);
    {
        auto dev = openImage(imagePath, false);
        QByteArray data(512, 'r');
        // The refusal must come at once from writeblock, not later when the cache is flushed,
        // where the caller would no longer see it.
        QVERIFY(dev->writeblock(data.constData(), 1) < 0);
        QCOMPARE(dev->dirtyCount(), 0);
        QVERIFY(dev->rawwrite(data.constData(), 1) < 0);
    }
    // Compared after the device is destroyed, so a write that destruction might have caused would
    // show.
    QCOMPARE(TestSupport::readFile(QString::fromLocal8Bit(imagePath)), image);
}

// An overlay is either used or switched off with a warning. The texts are compared to the last
// character, so the line breaks and the indentation count.
void LocalRawDeviceTest::overlayOpening_data()
{
    QTest::addColumn<Cow>("cow");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("warning"); // %1 is the overlay path
    QTest::newRow("missing file is created") << Cow::Missing << true << "";
    QTest::newRow("existing empty file becomes an overlay") << Cow::Empty << true << "";
    QTest::newRow("not an overlay") << Cow::Garbage << false << "Warning: %1 is not a COW file; COW disabled\n";
    QTest::newRow("shorter than a header") << Cow::Short << false << "Warning: %1 is not a COW file; COW disabled\n";
    QTest::newRow("overlay of another size")
        << Cow::OtherSize << false
        << "Warning: %1 is not a COW file for this device; COW disabled.\n"
           "         This device is 2000 blocks; the COW file is for a device of 1000 blocks.\n";
    QTest::newRow("cannot be created") << Cow::Unwritable << false
                                       << "Warning: could not open or create %1, COW disabled\n";
}

void LocalRawDeviceTest::overlayOpening()
{
    QFETCH(Cow, cow);
    QFETCH(bool, active);
    QFETCH(QString, warning);
    // 2000 sectors must agree with the size in the "another size" warning and with the header
    // check below.
    QByteArray image = makeImage(2000, 4);
    const QByteArray imageSha = TestSupport::fileSha256(QString::fromLocal8Bit(imagePath));
    const QString cowName = QString::fromLocal8Bit(cowPath);
    switch (cow) {
    case Cow::Missing: break;
    case Cow::Empty: QVERIFY(TestSupport::writeFile(cowName, QByteArray())); break;
    case Cow::Garbage: QVERIFY(TestSupport::writeFile(cowName, QByteArray(64, 'g'))); break;
    // The explicit length keeps the two zero bytes. Six bytes start like an overlay but are fewer
    // than the 16 of a header.
    case Cow::Short: QVERIFY(TestSupport::writeFile(cowName, QByteArray("rCOW\0\0", 6))); break;
    // A well-formed header: the magic at 0, a zero word at 4 and the block count, little-endian,
    // at 8. Only the count of 1000 disagrees with the device.
    case Cow::OtherSize: {
        QByteArray header(16, '\0');
        VFS::putLe32(header.data(), kCowMagic);
        VFS::putLe64(header.data() + 8, 1000);
        QVERIFY(TestSupport::writeFile(cowName, header));
        break;
    }
    // The parent directories do not exist, so creating the file fails.
    case Cow::Unwritable: cowPath = (dir + "/no/such/dir/disk.cow").toLocal8Bit(); break;
    }
    // Read after the switch, because the last case changes cowPath.
    const QByteArray cowBefore = TestSupport::readFile(QString::fromLocal8Bit(cowPath));
    cowFile = cowPath.constData();

    // The warning is printed while the device opens, so descriptor 2 must be captured before
    // openImage.
    FdCapture err(2);
    auto dev = openImage(imagePath, true);
    const QString printed = QString::fromLocal8Bit(err.text());
    // A rejected overlay does not fail the open: the disk can still be read.
    QCOMPARE(dev->status, 1);
    QCOMPARE(printed, warning.isEmpty() ? QString() : warning.arg(QString::fromLocal8Bit(cowPath)));
    QCOMPARE(dev->overlayActive(), active);

    QByteArray data(512, 'n');
    QByteArray buf(512, '\0');
    if (active) {
        // Read while the device is still open, so the header must already be in the file by the
        // end of opening.
        QByteArray header = TestSupport::readFile(QString::fromLocal8Bit(cowPath)).left(16);
        QCOMPARE(header.size(), 16);
        QCOMPARE(VFS::le32(header.constData()), kCowMagic);
        QCOMPARE(VFS::le32(header.constData() + 4), 0u);
        QCOMPARE(VFS::le64(header.constData() + 8), uint64_t(2000));
        QCOMPARE(dev->writeblock(data.constData(), 9), 0);
    } else {
        // The disk the user asked to protect is never written.
        QCOMPARE(dev->writeblock(data.constData(), 9), -EROFS);
        QCOMPARE(dev->rawwrite(data.constData(), 9), -EROFS);
        QCOMPARE(dev->dirtyCount(), 0);
    }
    QCOMPARE(dev->readblock(buf.data(), 9), 0);
    QCOMPARE(buf, active ? data : sectorOf(image, 9));
    // Destroys the device, so whatever it still had to write is in the files before they are
    // compared.
    dev.reset();
    QCOMPARE(TestSupport::fileSha256(QString::fromLocal8Bit(imagePath)), imageSha);
    // A file that was turned down as an overlay may be something else of the user's, so it must
    // keep its bytes.
    if (!active)
        QCOMPARE(TestSupport::readFile(QString::fromLocal8Bit(cowPath)), cowBefore);

    // A second run accepts an overlay the first one made and sees its sectors.
    if (active) {
        FdCapture again(2);
        // Opened read-only this time: the overlay is used even when no writing was asked for.
        auto second = openImage(imagePath, false);
        QCOMPARE(again.text(), QByteArray());
        QVERIFY(second->overlayActive());
        QCOMPARE(second->readblock(buf.data(), 9), 0);
        QCOMPARE(buf, data);
    }
}

void LocalRawDeviceTest::overlayKeepsTheImage()
{
    QByteArray image = makeImage(64, 5);
    const QByteArray imageSha = TestSupport::fileSha256(QString::fromLocal8Bit(imagePath));
    cowFile = cowPath.constData();
    QByteArray data = TestSupport::pseudoRandomBytes(512, 55);
    {
        auto dev = openImage(imagePath, true);
        QVERIFY(dev->overlayActive());
        QCOMPARE(dev->writeblock(data.constData(), 5), 0);
    }
    QCOMPARE(TestSupport::fileSha256(QString::fromLocal8Bit(imagePath)), imageSha);
    QByteArray overlay = TestSupport::readFile(QString::fromLocal8Bit(cowPath));
    // The bitmap starts right after the 16-byte header, lowest bit first. Comparing the whole byte
    // with 0x20 shows that sector 5 is marked and its seven neighbours are not.
    QCOMPARE(quint8(overlay.at(16)), quint8(1 << 5));
    // The bitmap takes 64 / 8 = 8 bytes, so data starts at 24 and sector 5 lies at 24 + 2560 =
    // 2584. Sectors have fixed places, not places in the order of writing.
    QCOMPARE(overlay.mid(16 + 64 / 8 + 512 * 5, 512), data);

    auto dev = openImage(imagePath, false);
    QByteArray buf(512, '\0');
    QCOMPARE(dev->readblock(buf.data(), 5), 0);
    QCOMPARE(buf, data);
    // Unmarked sectors on both sides of 5 fall through to the image.
    QCOMPARE(dev->readblock(buf.data(), 6), 0);
    QCOMPARE(buf, sectorOf(image, 6));
    QCOMPARE(dev->readblock(buf.data(), 4), 0);
    QCOMPARE(buf, sectorOf(image, 4));
}

void LocalRawDeviceTest::overlayLayout_data()
{
    QTest::addColumn<qint64>("sectors");
    QTest::addColumn<qint64>("dataStart");
    // The data starts after 16 header bytes plus one bitmap bit per sector, rounded up to bytes:
    // 1000 gives 125, 1001 gives 126 and 7 gives 1.
    QTest::newRow("divisible by 8: exact layout") << qint64(1000) << qint64(16 + 125);
    QTest::newRow("not divisible: after the rounded-up bitmap") << qint64(1001) << qint64(16 + 126);
    QTest::newRow("7 sectors") << qint64(7) << qint64(17);
}

void LocalRawDeviceTest::overlayLayout()
{
    QFETCH(qint64, sectors);
    QFETCH(qint64, dataStart);
    QCOMPARE(qint64(cowDataStart(uint64_t(sectors))), dataStart);
    QByteArray image = makeImage(sectors, 6);
    cowFile = cowPath.constData();
    const qint64 last = sectors - 1;
    QByteArray first = TestSupport::pseudoRandomBytes(512, 61);
    QByteArray lastData = TestSupport::pseudoRandomBytes(512, 62);
    {
        auto dev = openImage(imagePath, true);
        QVERIFY(dev->overlayActive());
        // Sector 0's data first, then the last sector, whose bitmap bit sits in
        // the last bitmap byte: the two must not land on the same byte.
        QCOMPARE(dev->rawwrite(first.constData(), 0), 0);
        // With 1001 sectors, bit 1000 is in byte 16 + 125 = 141. Had the bitmap size been rounded
        // down, sector 0's data would start at 141 too and marking the last sector would damage
        // it.
        QCOMPARE(dev->rawwrite(lastData.constData(), VFS::u64(last)), 0);
    }
    QByteArray overlay = TestSupport::readFile(QString::fromLocal8Bit(cowPath));
    QCOMPARE(overlay.mid(int(dataStart), 512), first);
    QCOMPARE(overlay.mid(int(dataStart + 512 * last), 512), lastData);
    QCOMPARE(quint8(overlay.at(16)) & 1, 1);
    // For 7 sectors this is bit 6 of byte 16, the same byte that holds sector 0's bit.
    QVERIFY(quint8(overlay.at(int(16 + last / 8))) & (1 << (last % 8)));

    auto dev = openImage(imagePath, false);
    QByteArray buf(512, '\0');
    QCOMPARE(dev->readblock(buf.data(), 0), 0);
    QCOMPARE(buf, first);
    QCOMPARE(dev->readblock(buf.data(), VFS::u64(last)), 0);
    QCOMPARE(buf, lastData);
    // Sector 1 was not written, so it must come from the image. The guard keeps this from running
    // where sector 1 is the last one or does not exist.
    if (last > 1) {
        QCOMPARE(dev->readblock(buf.data(), 1), 0);
        QCOMPARE(buf, sectorOf(image, 1));
    }
}

void LocalRawDeviceTest::overlayRefusesSectorsBeyondTheDevice()
{
    QByteArray image = makeImage(8, 7);
    cowFile = cowPath.constData();
    auto dev = openImage(imagePath, true);
    QVERIFY(dev->overlayActive());
    QByteArray data(512, 'b');
    // Taken after opening, since opening has already created the header.
    const QByteArray overlayBefore = TestSupport::readFile(QString::fromLocal8Bit(cowPath));
    // Sector 8 is the first past the eight. Its bit would fall in byte 16 + 1 = 17, which is
    // already sector 0's data, so the write has to be refused before the file is touched.
    QCOMPARE(dev->rawwrite(data.constData(), 8), -ENOSPC);
    QCOMPARE(TestSupport::readFile(QString::fromLocal8Bit(cowPath)), overlayBefore);
    QByteArray buf(512, 'k');
    QCOMPARE(dev->rawread(buf.data(), 8), 0); // the image's short read
    QCOMPARE(buf, QByteArray(512, 'k'));
}

// Runs the same reads and writes on a real block device, made from the image with losetup. Where
// the tool or the right to attach a loop device is lacking, the test is skipped.
void LocalRawDeviceTest::blockDevice()
{
    if (!TestSupport::haveTool("losetup"))
        QSKIP("losetup is not installed");
    QByteArray image = makeImage(2048, 8);
    TestSupport::RunResult attach =
        TestSupport::run(TestSupport::toolPath("losetup"), {"-f", "--show", QString::fromLocal8Bit(imagePath)});
    if (attach.exitCode != 0)
        QSKIP(qPrintable("no loop device here: " + QString::fromLocal8Bit(attach.err).trimmed()));
    // losetup prints the name of the device it chose, followed by a newline.
    const QString loop = QString::fromLocal8Bit(attach.out).trimmed();
    // Detaches the loop device when a failed QCOMPARE returns early. It is declared before the
    // devices, so it runs after they are closed.
    struct Detach {
        QString loop;
        ~Detach()
        {
            if (!loop.isEmpty())
                TestSupport::run(TestSupport::toolPath("losetup"), {"-d", loop});
        }
    } detach{loop};

    const QByteArray loopPath = loop.toLocal8Bit();
    QByteArray data = TestSupport::pseudoRandomBytes(512, 88);
    {
        auto dev = openImage(loopPath, true);
        QCOMPARE(dev->status, 1);
        QCOMPARE(dev->getBlockCount(), VFS::u64(2048));
        QByteArray buf(512, '\0');
        QCOMPARE(dev->readblock(buf.data(), 1000), 0);
        QCOMPARE(buf, sectorOf(image, 1000));
        QCOMPARE(dev->writeblock(data.constData(), 77), 0);
        // After flushing, the count falls from one to zero, so the sector has left the cache
        // before sync is called.
        QCOMPARE(dev->flushEntry(1), 0);
        QCOMPARE(dev->dirtyCount(), 0);
        QCOMPARE(dev->sync(), 0);
    }
    {
        // A new device starts with its own cache, so sector 77 has to come from the loop device.
        auto dev = openImage(loopPath, false);
        QByteArray buf(512, '\0');
        QCOMPARE(dev->readblock(buf.data(), 77), 0);
        QCOMPARE(buf, data);
    }
    TestSupport::run(TestSupport::toolPath("losetup"), {"-d", loop});
    // An empty name tells the guard that the device is already detached, so its destructor does
    // nothing.
    detach.loop.clear();
    QByteArray after = TestSupport::readFile(QString::fromLocal8Bit(imagePath));
    QCOMPARE(sectorOf(after, 77), data);
}

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(LocalRawDeviceTest)
#include "tst_local_raw_device.moc"
