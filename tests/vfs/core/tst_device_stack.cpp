// The device stack: host disks and image files in sectors, the copy-on-write
// overlay, the cache on top, and the factory that builds and closes them.
#include "tests/common/Capture.h"
#include "tests/common/FaultDevice.h"
#include "tests/common/TestSupport.h"
#include "vfs/CacheDevice.h"
#include "vfs/DeviceFactory.h"
#include "vfs/Endian.h"
#include "vfs/HostDevice.h"
#include "vfs/OverlayDevice.h"

#include <QFileInfo>
#include <QtTest>

#include <memory>

namespace {

// mid() clips at the end of the array, so a sector past the end gives a short or empty result and
// the comparison fails instead of reading outside. Sector 2 is bytes 1024 to 1535. The int cast
// limits this to images below 2 GiB.
QByteArray sectorOf(const QByteArray& image, qint64 s) { return image.mid(int(s * 512), 512); }

// The options of a test; each case sets what it needs.
DeviceOptions options;

// Works on a copy of the options, so the override does not leak into the shared ones that a test
// may use for its next open. The factory is a temporary that is gone when this returns; the caller
// owns the stack, and letting go of it is what closes the devices.
std::unique_ptr<CacheDevice> openImage(const QByteArray& path, bool writable)
{
    DeviceOptions o = options;
    o.imageOverride = path.toStdString();
    return DeviceFactory(o).buildStack(path.toStdString(), writable);
}

// Looks at the layer directly below the cache. The cast gives null when that layer is not an
// overlay, so false covers both cases: no overlay in the stack, and one that is there but was
// disabled on opening.
bool overlayActive(CacheDevice* dev)
{
    auto* overlay = dynamic_cast<OverlayDevice*>(dev->lower());
    return overlay && overlay->active();
}

// The state of the overlay file before the device is opened. The opening test prepares the file
// from this value, one data row for each.
enum class Cow { Missing, Empty, Garbage, Short, OtherSize, Unwritable };

// A small tmpfs mounted for one test (the test is skipped where mounting is
// not allowed); unmounted when it goes.
struct TinyTmpfs {
    QString dir;
    // Set from the exit code of mount. The destructor unmounts on this flag alone, so a failed
    // mount leads to no umount, and the tests read it to decide whether to skip.
    bool mounted = false;
    TinyTmpfs(const QString& where, const QString& size) : dir(where)
    {
        // The mount point has to exist before mount runs.
        QDir().mkpath(dir);
        mounted = TestSupport::run("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir}).exitCode == 0;
    }
    // Files already written to the mount stay readable, so the content has to be put there before
    // this call.
    bool remountReadOnly() { return TestSupport::run("mount", {"-o", "remount,ro", dir}).exitCode == 0; }
    // Declare this object before any factory or device that opens files in the mount. Locals are
    // destroyed in reverse order, so the files are then closed before umount runs; a mount with
    // open files is busy and would stay behind.
    ~TinyTmpfs()
    {
        if (mounted)
            TestSupport::run("umount", {dir});
    }
};

// Each sector number gives its own seed (sector 3 uses 503), so data that lands in the wrong
// sector shows up as a mismatch.
QByteArray sectorPattern(int s) { return TestSupport::pseudoRandomBytes(512, quint32(500 + s)); }

} // namespace
// Has to stand outside the unnamed namespace, since the macro specialises a Qt template. Without
// it neither addColumn nor QFETCH could carry a Cow.
Q_DECLARE_METATYPE(Cow)

class DeviceStackTest : public QObject {
    Q_OBJECT

private:
    QString dir;
    // Kept as local 8-bit bytes because the devices take std::string paths; the Qt file helpers
    // get it converted back with fromLocal8Bit.
    QByteArray imagePath;
    QByteArray cowPath;

    // Fills the file at imagePath and returns the same bytes, so a test can compare against them
    // later. The helper uses qFatal because QVERIFY expands to a plain return, which a function
    // with a result cannot contain.
    QByteArray makeImage(qint64 sectors, quint32 seed)
    {
        QByteArray content = TestSupport::pseudoRandomBytes(int(sectors * 512), seed);
        if (!TestSupport::writeFile(QString::fromLocal8Bit(imagePath), content))
            qFatal("cannot write the test image");
        return content;
    }

private slots:
    // Qt runs this before each test function and again before each data row. The options are a
    // global, so without the reset a cowPath or override set by one case would still apply to the
    // next.
    void init()
    {
        options = DeviceOptions();
        dir = TestSupport::scratchDir(QString("vfs-raw-") + QTest::currentTestFunction());
        imagePath = (dir + "/disk.img").toLocal8Bit();
        cowPath = (dir + "/disk.cow").toLocal8Bit();
    }
    void cleanup() { options = DeviceOptions(); }

    void diskPaths();
    void imageSize_data();
    void imageSize();
    void overrideWinsOverDiskNumber();
    void hostDeviceEnds();
    void failedOpenAnswersWithStatus();
    void sectorsReadAndWritten();
    void readOnlyDeviceRefusesWrites();
    void overlayOpening_data();
    void overlayOpening();
    void overlayKeepsTheImage();
    void overlayLayout_data();
    void overlayLayout();
    void overlayRefusesSectorsBeyondTheDevice();
    void overlayOverMemory();
    void overlayRunsMatchSectorBySector();
    void blockDevice();
    void shrunkImage();
    void sharedDevicePerDisk();
    void probesNeverTouchTheOverlay();
    void overlayBelongsToOneDisk();
    void closeAllReportsAndCarriesOn();
    void writeProtectedImage();
};

// The number counts letters from a: 0 is sda, 3 is sdd and 7 is sdh.
void DeviceStackTest::diskPaths()
{
    QCOMPARE(QString::fromStdString(diskDevicePath(0)), QString("/dev/sda"));
    QCOMPARE(QString::fromStdString(diskDevicePath(3)), QString("/dev/sdd"));
    QCOMPARE(QString::fromStdString(diskDevicePath(7)), QString("/dev/sdh"));
}

void DeviceStackTest::imageSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qulonglong>("sectors");
    // 1,000,000 / 512 is 1953.125. The 64 bytes left at the end do not make a sector and are
    // dropped.
    QTest::newRow("1,000,000 bytes") << qint64(1000000) << 1953ull;
    QTest::newRow("empty") << qint64(0) << 0ull;
    QTest::newRow("511 bytes") << qint64(511) << 0ull;
    QTest::newRow("one sector") << qint64(512) << 1ull;
    // 8 GiB is 2^33 bytes, or 2^24 sectors, so a byte size held in 32 bits anywhere on the way
    // would show here. The file is sparse, so it takes hardly any disk space.
    QTest::newRow("8 GiB sparse") << (qint64(8) << 30) << (8ull << 21);
}

void DeviceStackTest::imageSize()
{
    QFETCH(qint64, bytes);
    QFETCH(qulonglong, sectors);
    QVERIFY(TestSupport::makeSparseFile(QString::fromLocal8Bit(imagePath), bytes));
    HostDevice dev(imagePath.toStdString(), false);
    // An open status of 1 means the device is open; failures are negative errno values. An empty
    // file also opens with 1 and simply has no sectors.
    QCOMPARE(dev.openStatus(), 1);
    QCOMPARE(qulonglong(dev.getBlockCount()), sectors);
    // Whence 2 seeks to the end. The end is that of the last whole sector, not of the file: for
    // 1,000,000 bytes it is 1953 * 512 = 999,936.
    QCOMPARE(qulonglong(dev.lseek(0, 2)), sectors * 512);
}

void DeviceStackTest::overrideWinsOverDiskNumber()
{
    QByteArray image = makeImage(4, 1);
    options.imageOverride = imagePath.toStdString();
    DeviceFactory factory(options);
    QCOMPARE(QByteArray::fromStdString(factory.diskPath(3)), imagePath);
    // A plain pointer, since the factory owns the device; it must not be used after the factory
    // has closed or gone.
    VFS::BlockDevice* dev = factory.openDisk(3, false);
    QCOMPARE(dev->openStatus(), 1);
    QByteArray buf(512, '\0');
    QCOMPARE(dev->readblock(buf.data(), 2), 0);
    QCOMPARE(buf, sectorOf(image, 2));
    // The probe is a temporary that lives until the end of this statement, long enough for the
    // read. Disk 5 leads to the same image as disk 3 because the override ignores the number.
    QCOMPARE(factory.openProbe(5)->readblock(buf.data(), 3), 0);
    QCOMPARE(buf, sectorOf(image, 3));
}

// The host layer alone: sectors beyond the end fail instead of growing the
// image, and a short write is retried so the real reason shows.
void DeviceStackTest::hostDeviceEnds()
{
    QByteArray image = makeImage(8, 9);
    HostDevice dev(imagePath.toStdString(), true);
    QCOMPARE(dev.getBlockCount(), VFS::u64(8));
    QByteArray buf(512, 'k');
    // The image has sectors 0 to 7, so 8 is the first one beyond it. Reading there gives EIO,
    // writing there gives ENOSPC, and the fill of 'k' shows that a failed read leaves the buffer
    // untouched.
    QCOMPARE(dev.readblock(buf.data(), 8), -EIO);
    QCOMPARE(buf, QByteArray(512, 'k'));
    QCOMPARE(dev.writeblock(buf.constData(), 8), -ENOSPC);
    // The largest sector number. Multiplied by 512 it wraps around in 64 bits, so a check on the
    // byte offset alone could be fooled; the range has to be tested on the sector number.
    QCOMPARE(dev.writeblock(buf.constData(), ~VFS::u64(0)), -ENOSPC);
    QCOMPARE(dev.writeblock(buf.constData(), 7), 0);
    QCOMPARE(dev.sync(), 0);
    // The expected file differs from the original in sector 7 alone. Comparing the whole content
    // also proves that the refused writes did not lengthen it.
    image.replace(7 * 512, 512, buf);
    QCOMPARE(TestSupport::readFile(QString::fromLocal8Bit(imagePath)), image);
}

void DeviceStackTest::failedOpenAnswersWithStatus()
{
    QByteArray missing = (dir + "/nothing.img").toLocal8Bit();
    options.cowPath = cowPath.toStdString();
    // The host error is shared state, so an error left by an earlier test could otherwise satisfy
    // the checks below.
    clearHostError();
    auto dev = openImage(missing, true);
    QCOMPARE(dev->openStatus(), -ENOENT);
    QCOMPARE(dev->getBlockCount(), VFS::u64(0));
    // The host error keeps errno as a positive number, while the device calls return it negated.
    QCOMPARE(lastHostError().code, ENOENT);
    QCOMPARE(QString::fromStdString(lastHostError().call), QString("open"));
    QVERIFY(!overlayActive(dev.get()));
    QVERIFY(!QFile::exists(QString::fromLocal8Bit(cowPath))); // no overlay for a missing disk
    QByteArray buf(512, '\0');
    // With no open device below, the raw calls and the cached ones all answer with the status of
    // the failed open.
    QCOMPARE(dev->rawread(buf.data(), 0), -ENOENT);
    QCOMPARE(dev->rawwrite(buf.constData(), 0), -ENOENT);
    QCOMPARE(dev->readblock(buf.data(), 0), -ENOENT);
    QCOMPARE(dev->writeblock(buf.constData(), 0), -ENOENT);
    // The refused write must not stay in the cache as a dirty sector, for there is no device it
    // could be written back to.
    QCOMPARE(dev->dirtyCount(), 0);
}

void DeviceStackTest::sectorsReadAndWritten()
{
    QByteArray image = makeImage(32, 2);
    QByteArray data = TestSupport::pseudoRandomBytes(512, 77);
    {
        auto dev = openImage(imagePath, true);
        QCOMPARE(dev->openStatus(), 1);
        QByteArray buf(512, '\0');
        QCOMPARE(dev->readblock(buf.data(), 31), 0);
        QCOMPARE(buf, sectorOf(image, 31));
        QCOMPARE(dev->writeblock(data.constData(), 7), 0);
        // The write has returned success but the sector still counts as dirty: so far it is held
        // by the cache.
        QCOMPARE(dev->dirtyCount(), 1);
        // Byte access through the block-device face reaches the same sectors.
        QCOMPARE(dev->lseek(7 * 512 + 10, 0), VFS::s64(7 * 512 + 10));
        QByteArray bytes(4, '\0');
        // Reads bytes 3594 to 3597, which are bytes 10 to 13 of sector 7. That sector was just
        // changed in the cache, so the byte path has to go through the cache too and not around it
        // to the old data.
        QCOMPARE(dev->read(bytes.data(), 4), 4);
        QCOMPARE(bytes, data.mid(10, 4));
        QCOMPARE(dev->sync(), 0);
    } // destruction writes the dirty sector back
    QByteArray after = TestSupport::readFile(QString::fromLocal8Bit(imagePath));
    QCOMPARE(sectorOf(after, 7), data);
    // Compares the whole file, so a write that also touched another sector, or changed the length,
    // would fail here.
    image.replace(7 * 512, 512, data);
    QCOMPARE(after, image);

    // A sector past the end of the image fails and leaves the buffer alone.
    auto dev = openImage(imagePath, false);
    QByteArray buf(512, 'k');
    // The image has 32 sectors, so 40 lies well past its end.
    QCOMPARE(dev->rawread(buf.data(), 40), -EIO);
    QCOMPARE(buf, QByteArray(512, 'k'));
}

void DeviceStackTest::readOnlyDeviceRefusesWrites()
{
    QByteArray image = makeImage(8, 3);
    {
        auto dev = openImage(imagePath, false);
        QByteArray data(512, 'r');
        // The refusal has to come at once. If the cache accepted the sector, the error would
        // appear at write-back, when the caller has long been told that all is well; hence the
        // check for no dirty sectors right after.
        QVERIFY(dev->writeblock(data.constData(), 1) < 0);
        QCOMPARE(dev->dirtyCount(), 0);
        QVERIFY(dev->rawwrite(data.constData(), 1) < 0);
    }
    // Checked after the block above has ended, so anything the cache might write back while
    // closing would already be in the file.
    QCOMPARE(TestSupport::readFile(QString::fromLocal8Bit(imagePath)), image);
}

void DeviceStackTest::overlayOpening_data()
{
    QTest::addColumn<Cow>("cow");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("warning"); // %1 is the overlay path
    // An empty warning means that nothing at all may be printed, not merely that no particular
    // text is expected.
    QTest::newRow("missing file is created") << Cow::Missing << true << "";
    QTest::newRow("existing empty file becomes an overlay") << Cow::Empty << true << "";
    // Two ways of not being an overlay: 64 bytes are enough for the 16-byte header but hold the
    // wrong content, while the next row's 6 bytes are too few for a header.
    QTest::newRow("not an overlay") << Cow::Garbage << false << "Warning: %1 is not a COW file; COW disabled\n";
    QTest::newRow("shorter than a header") << Cow::Short << false << "Warning: %1 is not a COW file; COW disabled\n";
    QTest::newRow("overlay of another size")
        << Cow::OtherSize << false
        << "Warning: %1 is not a COW file for this device; COW disabled.\n"
           "         This device is 2000 blocks; the COW file is for a device of 1000 blocks.\n";
    QTest::newRow("cannot be created") << Cow::Unwritable << false
                                       << "Warning: could not open or create %1, COW disabled\n";
}

// Prepares the overlay file, opens the stack while catching stderr, then writes and reads sector
// 9. With an active overlay the write succeeds and is read back; with a disabled one it is refused
// and the read gives the image's sector. The image's hash must be the same in both cases.
void DeviceStackTest::overlayOpening()
{
    QFETCH(Cow, cow);
    QFETCH(bool, active);
    QFETCH(QString, warning);
    QByteArray image = makeImage(2000, 4);
    const QByteArray imageSha = TestSupport::fileSha256(QString::fromLocal8Bit(imagePath));
    const QString cowName = QString::fromLocal8Bit(cowPath);
    switch (cow) {
    case Cow::Missing: break;
    case Cow::Empty: QVERIFY(TestSupport::writeFile(cowName, QByteArray())); break;
    case Cow::Garbage: QVERIFY(TestSupport::writeFile(cowName, QByteArray(64, 'g'))); break;
    case Cow::Short: QVERIFY(TestSupport::writeFile(cowName, QByteArray("rCOW\0\0", 6))); break;
    case Cow::OtherSize: {
        // A well-formed header with the wrong size: magic at offset 0, four zero bytes, then the
        // sector count at offset 8. It says 1000 while the image has 2000 sectors.
        QByteArray header(16, '\0');
        VFS::putLe32(header.data(), kCowMagic);
        VFS::putLe64(header.data() + 8, 1000);
        QVERIFY(TestSupport::writeFile(cowName, header));
        break;
    }
    // The parent directories do not exist, so creating the file fails. The member itself is
    // changed, so the option, the expected warning and the later comparison all use this path.
    case Cow::Unwritable: cowPath = (dir + "/no/such/dir/disk.cow").toLocal8Bit(); break;
    }
    // Taken after the switch, because the cases above write the file or change its path.
    const QByteArray cowBefore = TestSupport::readFile(QString::fromLocal8Bit(cowPath));
    options.cowPath = cowPath.toStdString();

    // Has to start before the open, since the warning is printed while the stack is being built.
    FdCapture err(2);
    auto dev = openImage(imagePath, true);
    const QString printed = QString::fromLocal8Bit(err.text());
    QCOMPARE(dev->openStatus(), 1);
    QCOMPARE(printed, warning.isEmpty() ? QString() : warning.arg(QString::fromLocal8Bit(cowPath)));
    QCOMPARE(overlayActive(dev.get()), active);

    QByteArray data(512, 'n');
    QByteArray buf(512, '\0');
    if (active) {
        // Read before the first sector is written, so the header must have been put in the file by
        // the open itself, for a missing and for an empty file alike.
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
    // Closing the stack writes back whatever is still dirty, so the files can be judged only after
    // this.
    dev.reset();
    QCOMPARE(TestSupport::fileSha256(QString::fromLocal8Bit(imagePath)), imageSha);
    // A file that was turned down as an overlay may be something the user needs, so it must keep
    // its exact content.
    if (!active)
        QCOMPARE(TestSupport::readFile(QString::fromLocal8Bit(cowPath)), cowBefore);

    // A second run accepts an overlay the first one made and sees its sectors.
    if (active) {
        FdCapture again(2);
        // Opened for reading this time: the overlay is still used, as otherwise sector 9 would
        // show the image's old content.
        auto second = openImage(imagePath, false);
        QCOMPARE(again.text(), QByteArray());
        QVERIFY(overlayActive(second.get()));
        QCOMPARE(second->readblock(buf.data(), 9), 0);
        QCOMPARE(buf, data);
    }
}

void DeviceStackTest::overlayKeepsTheImage()
{
    QByteArray image = makeImage(64, 5);
    const QByteArray imageSha = TestSupport::fileSha256(QString::fromLocal8Bit(imagePath));
    options.cowPath = cowPath.toStdString();
    QByteArray data = TestSupport::pseudoRandomBytes(512, 55);
    {
        auto dev = openImage(imagePath, true);
        QVERIFY(overlayActive(dev.get()));
        // The block ends right after this, so the sector is in the overlay file when that is read
        // below.
        QCOMPARE(dev->writeblock(data.constData(), 5), 0);
    }
    QCOMPARE(TestSupport::fileSha256(QString::fromLocal8Bit(imagePath)), imageSha);
    QByteArray overlay = TestSupport::readFile(QString::fromLocal8Bit(cowPath));
    // The bitmap begins after the 16-byte header, lowest bit first. Sector 5 is bit 5 of the first
    // byte, and comparing the whole byte with 32 shows that none of sectors 0 to 7 but this one is
    // marked.
    QCOMPARE(quint8(overlay.at(16)), quint8(1 << 5));
    // Data follows the bitmap, each sector at its own place: 16 + 64 / 8 + 5 * 512 = 2584. Sectors
    // 0 to 4 keep their room although they were not written.
    QCOMPARE(overlay.mid(16 + 64 / 8 + 512 * 5, 512), data);

    auto dev = openImage(imagePath, false);
    QByteArray buf(512, '\0');
    QCOMPARE(dev->readblock(buf.data(), 5), 0);
    QCOMPARE(buf, data);
    // The neighbours on both sides are not marked and have to come from the image. A bit or an
    // offset that is one too high or too low would show here.
    QCOMPARE(dev->readblock(buf.data(), 6), 0);
    QCOMPARE(buf, sectorOf(image, 6));
    QCOMPARE(dev->readblock(buf.data(), 4), 0);
    QCOMPARE(buf, sectorOf(image, 4));
}

void DeviceStackTest::overlayLayout_data()
{
    QTest::addColumn<qint64>("sectors");
    QTest::addColumn<qint64>("dataStart");
    // 1000 sectors need 1000 / 8 = 125 bitmap bytes, so the data starts at 141. With 1001 sectors
    // the bitmap takes 126 bytes and the data starts at 142; 7 sectors still need one whole byte,
    // which gives 17.
    QTest::newRow("divisible by 8: exact layout") << qint64(1000) << qint64(16 + 125);
    QTest::newRow("not divisible: after the rounded-up bitmap") << qint64(1001) << qint64(16 + 126);
    QTest::newRow("7 sectors") << qint64(7) << qint64(17);
}

void DeviceStackTest::overlayLayout()
{
    QFETCH(qint64, sectors);
    QFETCH(qint64, dataStart);
    QCOMPARE(qint64(cowDataStart(uint64_t(sectors))), dataStart);
    QByteArray image = makeImage(sectors, 6);
    options.cowPath = cowPath.toStdString();
    const qint64 last = sectors - 1;
    QByteArray first = TestSupport::pseudoRandomBytes(512, 61);
    QByteArray lastData = TestSupport::pseudoRandomBytes(512, 62);
    {
        auto dev = openImage(imagePath, true);
        QVERIFY(overlayActive(dev.get()));
        // Sector 0's data first, then the last sector, whose bitmap bit sits in
        // the last bitmap byte: the two must not land on the same byte.
        QCOMPARE(dev->rawwrite(first.constData(), 0), 0);
        // With 1001 sectors the last is number 1000, whose bit is in byte 16 + 125 = 141. Had the
        // bitmap size been rounded down, sector 0's data would start at that same byte and setting
        // the bit would damage it.
        QCOMPARE(dev->rawwrite(lastData.constData(), VFS::u64(last)), 0);
    }
    QByteArray overlay = TestSupport::readFile(QString::fromLocal8Bit(cowPath));
    QCOMPARE(overlay.mid(int(dataStart), 512), first);
    QCOMPARE(overlay.mid(int(dataStart + 512 * last), 512), lastData);
    QCOMPARE(quint8(overlay.at(16)) & 1, 1);
    // For sector 1000 this is bit 0 of byte 141; for sector 6 of the smallest device it is bit 6
    // of byte 16.
    QVERIFY(quint8(overlay.at(int(16 + last / 8))) & (1 << (last % 8)));

    auto dev = openImage(imagePath, false);
    QByteArray buf(512, '\0');
    QCOMPARE(dev->readblock(buf.data(), 0), 0);
    QCOMPARE(buf, first);
    QCOMPARE(dev->readblock(buf.data(), VFS::u64(last)), 0);
    QCOMPARE(buf, lastData);
    // Sector 1 must be neither the first nor the last one, as both were written. Being unmarked,
    // it has to be read from the image.
    if (last > 1) {
        QCOMPARE(dev->readblock(buf.data(), 1), 0);
        QCOMPARE(buf, sectorOf(image, 1));
    }
}

void DeviceStackTest::overlayRefusesSectorsBeyondTheDevice()
{
    QByteArray image = makeImage(8, 7);
    options.cowPath = cowPath.toStdString();
    auto dev = openImage(imagePath, true);
    QVERIFY(overlayActive(dev.get()));
    QByteArray data(512, 'b');
    // Taken after the open, which already wrote the header.
    const QByteArray overlayBefore = TestSupport::readFile(QString::fromLocal8Bit(cowPath));
    // Eight sectors have a single bitmap byte at offset 16, and the data starts at 17. A bit for
    // sector 8 would belong in byte 17, inside sector 0's data, so the write has to be refused
    // before anything in the file changes.
    QCOMPARE(dev->rawwrite(data.constData(), 8), -ENOSPC);
    QCOMPARE(TestSupport::readFile(QString::fromLocal8Bit(cowPath)), overlayBefore);
    QByteArray buf(512, 'k');
    QCOMPARE(dev->rawread(buf.data(), 8), -EIO); // the image has no sector 8 either
    QCOMPARE(buf, QByteArray(512, 'k'));
}

void DeviceStackTest::blockDevice()
{
    if (!TestSupport::haveTool("losetup"))
        QSKIP("losetup is not installed");
    QByteArray image = makeImage(2048, 8);
    // With -f losetup picks a free loop device, and --show makes it print the name, which is how
    // the test learns its path.
    TestSupport::RunResult attach =
        TestSupport::run(TestSupport::toolPath("losetup"), {"-f", "--show", QString::fromLocal8Bit(imagePath)});
    // Attaching usually needs root and a kernel with loop devices, so a failure here skips the
    // test instead of failing it.
    if (attach.exitCode != 0)
        QSKIP(qPrintable("no loop device here: " + QString::fromLocal8Bit(attach.err).trimmed()));
    const QString loop = QString::fromLocal8Bit(attach.out).trimmed();
    // A failed QCOMPARE returns from the test at once. Detaching in a destructor makes sure that
    // the loop device is released on that way out too.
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
        QCOMPARE(dev->openStatus(), 1);
        // 2048 sectors are 1 MiB. A block device has no file size to go by, so the count has to be
        // found in another way than for an image file.
        QCOMPARE(dev->getBlockCount(), VFS::u64(2048));
        QByteArray buf(512, '\0');
        QCOMPARE(dev->readblock(buf.data(), 1000), 0);
        QCOMPARE(buf, sectorOf(image, 1000));
        QCOMPARE(dev->writeblock(data.constData(), 77), 0);
        // Pushes out the dirty sector explicitly, and the next check shows that nothing stayed
        // behind in the cache.
        QCOMPARE(dev->flushEntry(1), 0);
        QCOMPARE(dev->dirtyCount(), 0);
        QCOMPARE(dev->sync(), 0);
    }
    {
        // A new stack starts with an empty cache, so this read shows what reached the device, not
        // what the first stack remembered.
        auto dev = openImage(loopPath, false);
        QByteArray buf(512, '\0');
        QCOMPARE(dev->readblock(buf.data(), 77), 0);
        QCOMPARE(buf, data);
    }
    TestSupport::run(TestSupport::toolPath("losetup"), {"-d", loop});
    // The device is already detached. Clearing the name keeps the destructor from detaching it
    // again, when the same name might already stand for something else.
    detach.loop.clear();
    QByteArray after = TestSupport::readFile(QString::fromLocal8Bit(imagePath));
    QCOMPARE(sectorOf(after, 77), data);
}

// An image cut short while it is open: the sectors it lost fail, and a write
// there never grows the file back (which would report success for sectors
// that hold nothing of the disk).
void DeviceStackTest::shrunkImage()
{
    makeImage(32, 12);
    HostDevice host(imagePath.toStdString(), true);
    QCOMPARE(host.openStatus(), 1);
    // Cuts the file in half behind the open device, which counted 32 sectors when it was opened.
    // Sector 20 was valid then, so its loss is reported as EIO and not as the ENOSPC given for
    // sectors beyond the device.
    QVERIFY(QFile::resize(QString::fromLocal8Bit(imagePath), 16 * 512));
    const QByteArray data = TestSupport::pseudoRandomBytes(4 * 512, 13);
    QByteArray buf(512, '\0');
    QCOMPARE(host.readblock(buf.data(), 20), -EIO);
    QCOMPARE(host.writeblock(data.constData(), 20), -EIO);
    int written = -1;
    // The run covers sectors 14 to 17, and the file now ends at 16. Sectors 14 and 15 still exist,
    // yet none is reported as written. The counter starts at -1 so that the call is seen to set
    // it.
    QCOMPARE(host.writeblocks(data.constData(), 14, 4, written), -EIO);
    QCOMPARE(written, 0);
    QCOMPARE(QFileInfo(QString::fromLocal8Bit(imagePath)).size(), qint64(16 * 512));
    // What is still there is written as before.
    QCOMPARE(host.writeblock(data.constData(), 3), 0);
    QCOMPARE(sectorOf(TestSupport::readFile(QString::fromLocal8Bit(imagePath)), 3), data.left(512));
}

// The overlay alone, over memory: the device below is only ever read.
void DeviceStackTest::overlayOverMemory()
{
    // The overlay takes ownership below. The plain pointer is kept to read the counters and set
    // faults, and is valid as long as the overlay lives.
    auto* memory = new TestSupport::FaultDevice(16);
    for (int i = 0; i < 16; ++i)
        memcpy(memory->memory().data() + i * 512, sectorPattern(i).constData(), 512);
    OverlayDevice overlay(std::unique_ptr<VFS::BlockDevice>(memory), cowPath.toStdString());
    QVERIFY(overlay.active());
    QCOMPARE(overlay.getBlockCount(), VFS::u64(16));
    QByteArray data(512, 'o');
    QCOMPARE(overlay.writeblock(data.constData(), 3), 0);
    QCOMPARE(memory->writes, 0);
    QByteArray buf(512, '\0');
    QCOMPARE(overlay.readblock(buf.data(), 3), 0);
    QCOMPARE(buf, data);
    const int readsBefore = memory->reads;
    QCOMPARE(overlay.readblock(buf.data(), 4), 0);
    QCOMPARE(buf, sectorPattern(4));
    // A sector that is not in the overlay costs exactly one read of the device below.
    QCOMPARE(memory->reads, readsBefore + 1);
    // Arms a fault for the next read below. Sector 5 is not in the overlay, so reading it reaches
    // the fault.
    memory->failReadAt(1, -EIO);
    QCOMPARE(overlay.readblock(buf.data(), 5), -EIO); // errors below come up unchanged
    QCOMPARE(overlay.writeblock(data.constData(), 16), -ENOSPC);
    QCOMPARE(memory->writes, 0);
    const QByteArray cow = TestSupport::readFile(QString::fromLocal8Bit(cowPath));
    QCOMPARE(quint8(cow.at(16)), quint8(1 << 3));
    // 16 sectors have a 2-byte bitmap, so the data starts at 18 and sector 3 at 18 + 1536 = 1554.
    QCOMPARE(cow.mid(int(cowDataStart(16)) + 3 * 512, 512), data);
}

// Runs read and written in one go give what sector-by-sector access gives,
// and leave the overlay file laid out the same; the device below is only read.
void DeviceStackTest::overlayRunsMatchSectorBySector()
{
    // 203 is 25 * 8 + 3, so the bitmap takes 26 bytes and the last of them is used only in part.
    constexpr int kSectors = 203; // not a multiple of 8
    auto* memory = new TestSupport::FaultDevice(kSectors);
    const QByteArray base = TestSupport::pseudoRandomBytes(kSectors * 512, 61);
    memcpy(memory->memory().data(), base.constData(), size_t(base.size()));
    OverlayDevice overlay(std::unique_ptr<VFS::BlockDevice>(memory), cowPath.toStdString());
    QVERIFY(overlay.active());
    // The model and the bitmap below are kept by the test itself with each write; at the end the
    // overlay's answers and its file have to agree with both.
    QByteArray model = base;
    QByteArray bitmap((kSectors + 7) / 8, '\0');
    quint32 seed = 7;
    // A small generator with a fixed start, so each run makes the same steps and a failing step
    // number can be repeated. The 32-bit product may wrap. The shift leaves 24 bits, so the int is
    // not negative and the result lies in 0 to n - 1; n must not be 0.
    auto next = [&seed](int n) { return int((seed = seed * 1103515245u + 12345u) >> 8) % n; };
    for (int step = 0; step < 300; ++step) {
        const int first = next(kSectors);
        // Gives 1 to 40 sectors and never runs past the end. For first = 202 the limit is min(40,
        // 1) = 1, next(1) gives 0, and the count is 1.
        const int count = 1 + next(std::min(40, kSectors - first));
        if (next(2)) {
            // The step number is part of the seed, so a later write over the same sectors brings
            // different data and a stale sector would be noticed.
            const QByteArray data = TestSupport::pseudoRandomBytes(count * 512, quint32(1000 + step));
            int written = -1;
            QCOMPARE(overlay.writeblocks(data.constData(), VFS::u64(first), count, written), 0);
            QCOMPARE(written, count);
            model.replace(first * 512, count * 512, data);
            for (int s = first; s < first + count; ++s)
                bitmap[s / 8] = char(bitmap[s / 8] | (1 << (s % 8)));
        } else {
            QByteArray got(count * 512, '\0');
            // A run may mix sectors from the overlay with sectors from the device below, and both
            // kinds have to end up in their right places in one buffer.
            QCOMPARE(overlay.readblocks(got.data(), VFS::u64(first), count), 0);
            QVERIFY2(got == model.mid(first * 512, count * 512), qPrintable(QString("step %1").arg(step)));
        }
    }
    QCOMPARE(memory->writes, 0);
    // The counter above shows that no write was made through the device; this compares the content
    // itself.
    QVERIFY(QByteArray(reinterpret_cast<const char*>(memory->memory().data()), int(memory->memory().size())) == base);
    QByteArray one(512, '\0');
    for (int s = 0; s < kSectors; ++s) {
        QCOMPARE(overlay.readblock(one.data(), VFS::u64(s)), 0);
        QVERIFY2(one == model.mid(s * 512, 512), qPrintable(QString("sector %1").arg(s)));
    }
    QByteArray beyond(2 * 512, '\0');
    int written = -1;
    // The run covers sectors 202 and 203, and only the first of them exists. The whole run is
    // refused and nothing counts as written, so the bitmap comparison below still holds.
    QCOMPARE(overlay.writeblocks(beyond.constData(), kSectors - 1, 2, written), -ENOSPC);
    QCOMPARE(written, 0);
    const QByteArray cow = TestSupport::readFile(QString::fromLocal8Bit(cowPath));
    QCOMPARE(cow.mid(kCowBitmapOffset, bitmap.size()), bitmap);
    // Looks at marked sectors only, as the place of an unmarked one in the file holds no data of
    // the disk.
    for (int s = 0; s < kSectors; ++s)
        if ((bitmap[s / 8] >> (s % 8)) & 1)
            QVERIFY(cow.mid(int(cowDataStart(kSectors)) + s * 512, 512) == model.mid(s * 512, 512));
}

// Everyone who asks for a disk gets its one device; a read-only device is
// made writable in place; a node written anew is another disk.
void DeviceStackTest::sharedDevicePerDisk()
{
    QByteArray image = makeImage(32, 11);
    options.imageOverride = imagePath.toStdString();
    options.commitInterval = 3600;
    DeviceFactory factory(options);
    VFS::BlockDevice* first = factory.openDisk(0, false);
    QByteArray data(512, 's');
    // The device was opened for reading only, so the refusal is EBADF. EROFS is what a
    // write-protected disk gives.
    QCOMPARE(first->writeblock(data.constData(), 2), -EBADF);
    VFS::BlockDevice* second = factory.openDisk(0, true);
    // Getting the same pointer back means that whoever asked earlier now holds a writable device
    // too, and that one cache sees all changes to the disk.
    QCOMPARE(second, first);
    QCOMPARE(second->writeblock(data.constData(), 2), 0);
    QCOMPARE(factory.openDisk(4, true), first); // the override stands for every disk

    // Removing the file and writing it again gives the same path another file behind it. The
    // factory therefore cannot tell disks apart by their path alone.
    QVERIFY(QFile::remove(QString::fromLocal8Bit(imagePath)));
    QByteArray fresh = makeImage(32, 12);
    VFS::BlockDevice* other = factory.openDisk(0, true);
    QVERIFY(other != first);
    QByteArray buf(512, '\0');
    // Sector 2 was changed to all 's' in the first device. Reading the fresh content shows that
    // the two do not share a cache.
    QCOMPARE(other->readblock(buf.data(), 2), 0);
    QCOMPARE(buf, sectorOf(fresh, 2));
    // The device of the removed file stays with the factory until closeAll, so the pointer handed
    // out earlier is still valid here.
    QCOMPARE(factory.devices().size(), size_t(2));
    QVERIFY(factory.closeAll().empty());
    QVERIFY(factory.devices().empty());
}

// Probes read the disk as it is: no cache, no overlay, no writes.
void DeviceStackTest::probesNeverTouchTheOverlay()
{
    QByteArray image = makeImage(16, 13);
    options.imageOverride = imagePath.toStdString();
    options.cowPath = cowPath.toStdString();
    DeviceFactory factory(options);
    std::unique_ptr<VFS::BlockDevice> probe = factory.openProbe(0);
    // The disk itself is opened with a cache on top; a probe must not be one.
    QVERIFY(!dynamic_cast<BlockCache*>(probe.get()));
    QByteArray buf(512, '\0');
    QCOMPARE(probe->readblock(buf.data(), 1), 0);
    QCOMPARE(buf, sectorOf(image, 1));
    QVERIFY(probe->writeblock(buf.constData(), 1) < 0);
    QVERIFY(!QFile::exists(QString::fromLocal8Bit(cowPath)));
    VFS::BlockDevice* disk = factory.openDisk(0, true);
    // Opening the disk creates the overlay file, while the probe with the same options did not, as
    // checked before the open.
    QVERIFY(QFile::exists(QString::fromLocal8Bit(cowPath)));
    QCOMPARE(disk->writeblock(buf.constData(), 1), 0);
    QVERIFY(factory.closeAll().empty());
    QCOMPARE(TestSupport::readFile(QString::fromLocal8Bit(imagePath)), image);
}

// The overlay serves the first disk opened with it; another disk is then
// only read, since the user asked that nothing but the overlay be written.
void DeviceStackTest::overlayBelongsToOneDisk()
{
    QByteArray image = makeImage(16, 16);
    const QString otherPath = dir + "/other.img";
    const QByteArray other = TestSupport::pseudoRandomBytes(32 * 512, 17);
    QVERIFY(TestSupport::writeFile(otherPath, other));
    options.cowPath = cowPath.toStdString();
    DeviceFactory factory(options);
    // The order of the two opens matters: the first one takes the overlay.
    VFS::BlockDevice* pod = factory.openImage(imagePath.toStdString(), true);
    VFS::BlockDevice* second = factory.openImage(otherPath.toStdString(), true);
    QByteArray data(512, 'c');
    QCOMPARE(pod->writeblock(data.constData(), 1), 0);
    // The second disk was asked for as writable, yet it answers EROFS instead of writing to the
    // image directly.
    QCOMPARE(second->writeblock(data.constData(), 1), -EROFS);
    // The reason is a positive errno here; 0 means that the device takes writes.
    QCOMPARE(factory.writeProtection(second), EROFS);
    QByteArray buf(512, '\0');
    QCOMPARE(second->readblock(buf.data(), 1), 0);
    QCOMPARE(buf, other.mid(512, 512));
    QVERIFY(factory.closeAll().empty());
    QCOMPARE(TestSupport::readFile(otherPath), other);
    QCOMPARE(TestSupport::readFile(QString::fromLocal8Bit(imagePath)), image);
    const QByteArray cow = TestSupport::readFile(QString::fromLocal8Bit(cowPath));
    // The header's count is 16, the size of the first image, and not the 32 sectors of the second.
    QCOMPARE(VFS::le64(cow.constData() + 8), uint64_t(16)); // made for the first disk
}

// The exit flush: a device whose write-back fails is reported with the host's
// reason (the overlay's unaligned sectors make the last write a short one,
// which must still read ENOSPC), every sector that can still be written is,
// and the devices after it are flushed too.
void DeviceStackTest::closeAllReportsAndCarriesOn()
{
    // 64 KiB is too little by design. The overlay of 400 sectors starts its data at 16 + 50 = 66,
    // so at most (65536 - 66) / 512 = 127 whole sectors fit, and the 300 written below cannot.
    TinyTmpfs full(dir + "/full", "64k");
    if (!full.mounted)
        QSKIP("cannot mount a tmpfs here");
    QByteArray image = makeImage(400, 14);
    const QByteArray imageSha = TestSupport::fileSha256(QString::fromLocal8Bit(imagePath));
    const QString otherPath = dir + "/other.img";
    QVERIFY(TestSupport::writeFile(otherPath, QByteArray(64 * 512, '\0')));

    options.commitInterval = 3600;
    options.cowPath = (full.dir + "/o.cow").toStdString();
    DeviceFactory factory(options);
    VFS::BlockDevice* pod = factory.openImage(imagePath.toStdString(), true);
    DeviceOptions plain = options;
    plain.cowPath.clear();
    // New options apply to devices opened from now on. The first one keeps its overlay, and the
    // second writes straight to its own image.
    factory.setOptions(plain);
    VFS::BlockDevice* other = factory.openImage(otherPath.toStdString(), true);
    // Each of these writes reports success although the overlay has no room for them all: the
    // cache holds them, and the shortage shows when they are written back.
    for (int s = 0; s < 300; ++s)
        QCOMPARE(pod->writeblock(sectorPattern(s).constData(), VFS::u64(s)), 0);
    for (int s = 10; s <= 12; ++s)
        QCOMPARE(other->writeblock(sectorPattern(s).constData(), VFS::u64(s)), 0);

    const std::vector<WriteBackFailure> failures = factory.closeAll();
    QCOMPARE(failures.size(), size_t(1));
    // The failure names the overlay, the file that ran out of room, and not the image.
    QCOMPARE(QString::fromStdString(failures[0].path), full.dir + "/o.cow");
    QCOMPARE(failures[0].error, -ENOSPC);
    QCOMPARE(QString::fromStdString(describeWriteBackFailure(failures[0])),
             full.dir + "/o.cow: No space left on device");
    QCOMPARE(TestSupport::fileSha256(QString::fromLocal8Bit(imagePath)), imageSha);
    // This device was opened after the failing one, so its sectors show that closing went on past
    // the failure.
    const QByteArray written = TestSupport::readFile(otherPath);
    for (int s = 10; s <= 12; ++s)
        QCOMPARE(written.mid(s * 512, 512), sectorPattern(s));
    // The overlay holds every sector that fitted, each marked.
    const QByteArray cow = TestSupport::readFile(full.dir + "/o.cow");
    const int start = int(cowDataStart(400));
    // The data of the first 50 sectors ends at 66 + 25600 = 25666. Fifty is well below the 127
    // that can fit, so the check does not depend on exactly where the file system became full.
    QVERIFY(cow.size() > start + 512 * 50);
    for (int s = 0; s < 50; ++s) {
        QCOMPARE(cow.mid(start + s * 512, 512), sectorPattern(s));
        QVERIFY(quint8(cow.at(16 + s / 8)) & (1 << (s % 8)));
    }
}

// A device that cannot be opened for writing is read; it refuses writes
// with EROFS, and an overlay takes them instead.
void DeviceStackTest::writeProtectedImage()
{
    // Declared ahead of both factories, so it is unmounted after they have closed their files.
    TinyTmpfs fs(dir + "/ro", "1m");
    if (!fs.mounted)
        QSKIP("cannot mount a tmpfs here");
    const QString path = fs.dir + "/disk.img";
    const QByteArray content = TestSupport::pseudoRandomBytes(32 * 512, 15);
    // The image has to be written before the remount; afterwards nothing can be created there.
    QVERIFY(TestSupport::writeFile(path, content));
    QVERIFY(fs.remountReadOnly());

    options.imageOverride = path.toStdString();
    {
        DeviceFactory factory(options);
        VFS::BlockDevice* dev = factory.openDisk(0, true);
        // Asked for as writable, the open falls back to reading and still counts as a success. The
        // reason for the refusal is kept apart, in writeProtection.
        QCOMPARE(dev->openStatus(), 1);
        QCOMPARE(factory.writeProtection(dev), EROFS);
        QByteArray buf(512, '\0');
        QCOMPARE(dev->readblock(buf.data(), 5), 0);
        QCOMPARE(buf, content.mid(5 * 512, 512));
        QCOMPARE(dev->writeblock(buf.constData(), 5), -EROFS);
        // The device the factory hands out is the cache on top of the stack, which is what makes
        // this cast valid. The refused write left nothing in it to write back.
        QCOMPARE(static_cast<CacheDevice*>(dev)->dirtyCount(), 0);
        QVERIFY(factory.closeAll().empty());
    }
    // The overlay file lies outside the read-only mount, so it can be created.
    options.cowPath = cowPath.toStdString();
    DeviceFactory factory(options);
    VFS::BlockDevice* dev = factory.openDisk(0, true);
    // The image is as protected as before, but writes now go to the overlay, so the device as a
    // whole counts as writable.
    QCOMPARE(factory.writeProtection(dev), 0);
    QByteArray data(512, 'w');
    QCOMPARE(dev->writeblock(data.constData(), 5), 0);
    QVERIFY(factory.closeAll().empty());
    QCOMPARE(TestSupport::readFile(path), content);
}

// Runs the tests with a QCoreApplication, so no display is needed. The include of the moc output
// has to follow, because the class with Q_OBJECT is defined in this source file itself.
QTEST_GUILESS_MAIN(DeviceStackTest)
#include "tst_device_stack.moc"
