// The FAT32 formatter: the figures it chooses, the bytes it writes, what
// fsck.fat thinks of the result, and every failure on the way.
#include "tests/fs/fat32/FatTestDevices.h"
#include "tests/common/Capture.h"
#include "tests/common/TestSupport.h"

#include "vfs/Endian.h"
#include "vfs/CacheDevice.h"
#include "vfs/DeviceFactory.h"
#include "fs/fat32/FATFS.h"
#include "fs/fat32/MkDosFs.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <memory>

using namespace TestSupport;
using FatTest::SparseDevice;
using VFS::le16;
using VFS::le32;

namespace {

// The fixed clock feeds this value in as the time, so layout() can demand it back at offset 67 of
// the boot sector, where the volume ID is kept.
constexpr quint32 kFixedVolumeId = 0x12345678;
quint32 fixedClock() { return kFixedVolumeId; }

// Both line ends are CR LF because the boot code prints these bytes through the BIOS, which needs
// the carriage return to get back to column 0. bootCode() compares them one for one with the boot
// sector.
const QByteArray kMessage = "This is not a bootable disk.  Please insert a bootable floppy and\r\n"
                            "press any key to try again ... \r\n";

// Runs the formatter under the fixed clock with both standard streams captured and returns its
// exit value. The caller gets the text through out and err, and either may be null when it does
// not matter.
int runMkdosfs(VFS::Device* device, QByteArray* out = nullptr, QByteArray* err = nullptr)
{
    setMkdosfsClock(fixedClock);
    FdCapture capturedOut(1);
    FdCapture capturedErr(2);
    int r = mkdosfs(device);
    QByteArray e = capturedErr.text();
    QByteArray o = capturedOut.text();
    // The clock is global state, so it goes back to the default before returning.
    // volumeIdFromClock() calls mkdosfs() directly and relies on real time being in force again.
    setMkdosfsClock(nullptr);
    if (out)
        *out = o;
    if (err)
        *err = e;
    return r;
}

} // namespace

// Formats sparse devices and reads the result back from several sides: byte by byte, through the
// FATFS reader, and with objdump and fsck.fat. Expected figures are recomputed from the fields
// found in the boot sector, then compared with mkdosfsLayout(), which fsckClean() in turn uses for
// its own expectation. Tests share no device, so their order does not matter.
class MkDosFsTest : public QObject {
    Q_OBJECT

private slots:
    void layout_data()
    {
        QTest::addColumn<quint64>("sectors");
        QTest::addColumn<int>("spc");
        QTest::addColumn<int>("heads");
        // The same -1 convention holds for fatLength and firstData, so a row can leave those exact
        // figures open too.
        QTest::addColumn<qint64>("clusters"); // -1: only the relations are checked
        QTest::addColumn<int>("fatLength");
        QTest::addColumn<int>("firstData");
        // The one row with exact figures: two FATs of 2044 sectors after 32 reserved ones put the
        // data at 32 + 4088 = 4120, and (2097152 - 4120) / 8 gives 261629 clusters.
        QTest::newRow("1 GiB") << 2097152ull << 8 << 64 << 261629ll << 2044 << 4120;
        QTest::newRow("200 MiB") << 409600ull << 1 << 16 << -1ll << -1 << -1;
        QTest::newRow("20 GiB") << 41943040ull << 32 << 255 << -1ll << -1 << -1;
        QTest::newRow("40000 sectors") << 40000ull << 1 << 16 << -1ll << -1 << -1;
        // 65535 is the largest count that fits the 16-bit field at offset 19. One sector more, in
        // the next row, must go to the 32-bit field at offset 32 and leave the old one zero.
        QTest::newRow("65535 sectors, 16-bit count") << 65535ull << 1 << 16 << -1ll << -1 << -1;
        QTest::newRow("65536 sectors, 32-bit count") << 65536ull << 1 << 16 << -1ll << -1 << -1;
        // 522240 sectors are exactly 255 MiB and still get one sector per cluster. A single extra
        // sector counts as a further MiB, which moves the volume to 8 sectors per cluster.
        QTest::newRow("255 MiB") << 522240ull << 1 << 16 << -1ll << -1 << -1;
        QTest::newRow("a bit over 255 MiB rounds up to 256") << 522241ull << 8 << 16 << -1ll << -1 << -1;
        QTest::newRow("8 GiB") << 16777216ull << 16 << 255 << -1ll << -1 << -1;
        // 16775168 sectors are 8191 MiB, one MiB below the step from 8 to 16 sectors per cluster.
        QTest::newRow("just under 8 GiB") << 16775168ull << 8 << 255 << -1ll << -1 << -1;
        QTest::newRow("16 GiB") << 33554432ull << 32 << 255 << -1ll << -1 << -1;
        // The head count steps up where 1024 cylinders of 63 sectors no longer suffice: 16 * 63 *
        // 1024 = 1032192, which is the first size to get 32 heads. The limits 4128768 and 8257536
        // follow in the same way from 64 and 128 heads.
        QTest::newRow("last size for 16 heads") << 1032191ull << 8 << 16 << -1ll << -1 << -1;
        QTest::newRow("first size for 32 heads") << 1032192ull << 8 << 32 << -1ll << -1 << -1;
        QTest::newRow("first size for 128 heads") << 4128768ull << 8 << 128 << -1ll << -1 << -1;
        QTest::newRow("first size for 255 heads") << 8257536ull << 8 << 255 << -1ll << -1 << -1;
    }

    // Checks the boot sector field by field, then uses the FAT length found there to locate the
    // info sector's figures, both FATs and the root directory, and finally mounts the volume.
    void layout()
    {
        QFETCH(quint64, sectors);
        QFETCH(int, spc);
        QFETCH(int, heads);
        QFETCH(qint64, clusters);
        QFETCH(int, fatLength);
        QFETCH(int, firstData);
        SparseDevice device(sectors);
        QByteArray out, err;
        QCOMPARE(runMkdosfs(&device, &out, &err), 0);
        // A successful run leaves stdout empty; the version banner goes to stderr.
        QCOMPARE(out, QByteArray());
        QCOMPARE(err, QByteArray("mkdosfs 2.10-grisel (01 Mar 2006)\n"));

        const QByteArray b = device.sector(0);
        const char* p = b.constData();
        // The short jump EB 58 skips 0x58 bytes from offset 2 and so lands at 0x5A, just behind
        // the FAT32 fields, where bootCode() expects the program.
        QCOMPARE(b.left(3), QByteArray("\xEB\x58\x90"));
        // The length is given because the name is padded with a NUL, which the plain constructor
        // would take as the end of the string.
        QCOMPARE(b.mid(3, 8), QByteArray("mkdosfs\0", 8));
        QCOMPARE(le16(p + 11), 512);
        QCOMPARE(int(quint8(b[13])), spc);
        QCOMPARE(le16(p + 14), 32);
        QCOMPARE(int(b[16]), 2);
        QCOMPARE(le16(p + 17), 0);
        QCOMPARE(quint64(le16(p + 19)), sectors < 65536 ? sectors : 0);
        QCOMPARE(quint8(b[21]), quint8(0xF8));
        QCOMPARE(le16(p + 22), 0);
        QCOMPARE(le16(p + 24), 63);
        QCOMPARE(int(le16(p + 26)), heads);
        QCOMPARE(le32(p + 28), 0u);
        QCOMPARE(quint64(le32(p + 32)), sectors >= 65536 ? sectors : 0);
        const quint32 fatLen = le32(p + 36);
        QCOMPARE(le16(p + 40), 0);
        QCOMPARE(le16(p + 42), 0);
        QCOMPARE(le32(p + 44), 2u);
        // The info sector is number 1 and the backup boot sector number 6; both are read back
        // below at these places.
        QCOMPARE(le16(p + 48), 1);
        QCOMPARE(le16(p + 50), 6);
        QCOMPARE(b.mid(52, 12), QByteArray(12, 0));
        QCOMPARE(int(b[64]), 0);
        QCOMPARE(int(b[65]), 0);
        QCOMPARE(quint8(b[66]), quint8(0x29));
        QCOMPARE(le32(p + 67), kFixedVolumeId);
        QCOMPARE(b.mid(71, 11), QByteArray("NO NAME    "));
        QCOMPARE(b.mid(82, 8), QByteArray("FAT32   "));
        QCOMPARE(b.mid(510, 2), QByteArray("\x55\xAA"));

        // The data area starts behind the 32 reserved sectors and two FATs of equal length.
        // Sectors at the end that do not fill a cluster drop out in the division that follows.
        const quint64 dataStart = 32 + 2ull * fatLen;
        const quint64 dataClusters = (sectors - dataStart) / quint64(spc);
        if (fatLength >= 0)
            QCOMPARE(int(fatLen), fatLength);
        if (firstData >= 0)
            QCOMPARE(int(dataStart), firstData);
        if (clusters >= 0)
            QCOMPARE(qint64(dataClusters), clusters);
        // The FAT holds every cluster plus the two reserved entries.
        QVERIFY(quint64(fatLen) * 128 >= dataClusters + 2);

        QCOMPARE(device.sector(6), b);
        // The backup consists of the boot sector alone: sector 7, right behind it, stays zero and
        // holds no copy of the info sector.
        QCOMPARE(device.sector(7), QByteArray(512, 0));
        const QByteArray info = device.sector(1);
        QCOMPARE(le32(info.constData()), 0x41615252u);
        QCOMPARE(le32(info.constData() + 484), 0x61417272u);
        // One cluster is already taken by the empty root directory, so the free count is one below
        // the total: 261628 for the 1 GiB row.
        QCOMPARE(quint64(le32(info.constData() + 488)), dataClusters - 1);
        QCOMPARE(le32(info.constData() + 492), 2u);
        QCOMPARE(info.mid(510, 2), QByteArray("\x55\xAA"));
        QCOMPARE(info.mid(4, 480), QByteArray(480, 0));
        // Both FATs must start with the same three entries: the media byte 0xF8 filled up with
        // ones, an end mark, and the end of the root directory's one-cluster chain. The last
        // sector is read as well, to see that clearing reached the FAT's full length.
        for (quint64 fat : {32ull, 32ull + fatLen}) {
            const QByteArray first = device.sector(fat);
            QCOMPARE(le32(first.constData()), 0x0FFFFFF8u);
            QCOMPARE(le32(first.constData() + 4), 0x0FFFFFFFu);
            QCOMPARE(le32(first.constData() + 8), 0x0FFFFFF8u);
            QCOMPARE(first.mid(12), QByteArray(500, 0));
            QCOMPARE(device.sector(fat + fatLen - 1), QByteArray(512, 0));
        }
        // The root directory's cluster has to be zero throughout, since a zero first byte in an
        // entry marks the end of a directory.
        for (int s = 0; s < spc; ++s)
            QCOMPARE(device.sector(dataStart + quint64(s)), QByteArray(512, 0));

        // The reader mounts what the formatter made.
        FATFS fs(&device);
        QCOMPARE(fs.init(), 0);
        // Clusters are numbered from 2, so the last number is one above the count: 261629 clusters
        // end at 261630.
        QCOMPARE(quint64(fs.lastCluster()), dataClusters + 1);
        QCOMPARE(mkdosfsLayout(sectors).clusters, dataClusters);
    }

    // Compares the message and the padding directly, then has objdump disassemble the program and
    // checks its instructions and jump targets.
    void bootCode()
    {
        SparseDevice device(409600);
        QCOMPARE(runMkdosfs(&device), 0);
        const QByteArray b = device.sector(0);
        // The program area runs from 90 to 510, where the boot signature begins. Bytes 3 and 4 are
        // the low and high half of the message address 0x7C77.
        const QByteArray code = b.mid(90, 420);
        QCOMPARE(quint8(code[3]), quint8(0x77));
        QCOMPARE(quint8(code[4]), quint8(0x7C));
        // The message lies where the program looks for it: 0x7C77 - 0x7C00.
        QCOMPARE(b.mid(0x77, kMessage.size() + 1), kMessage + QByteArray(1, 0));
        const int end = 0x77 + kMessage.size() + 1;
        // The rest up to the signature at 510 has to be zero, so no stray bytes follow the
        // message's NUL.
        QCOMPARE(b.mid(end, 510 - end), QByteArray(510 - end, 0));

        if (!haveTool("objdump"))
            QSKIP("objdump is not installed");
        const QString dir = scratchDir("mkdosfs-bootcode");
        // Just the 29 bytes in front of the message are written out, because objdump would decode
        // the text as instructions too.
        QVERIFY(writeFile(dir + "/code.bin", b.mid(0x5A, 0x77 - 0x5A)));
        // The load address 0x7C00 plus 0x5A is 0x7c5a. With that base the listing shows the
        // addresses the program has when it runs, so jump targets can be compared as text.
        RunResult r = run(toolPath("objdump"),
                          {"-D", "-b", "binary", "-mi8086", "--adjust-vma=0x7c5a", dir + "/code.bin"});
        QCOMPARE(r.exitCode, 0);
        const QString listing = QString::fromLatin1(r.out);
        for (const char* expected : {"mov\\s+\\$0x7c77,%si", "lods\\s", "int\\s+\\$0x10", "int\\s+\\$0x16",
                                     "int\\s+\\$0x19"})
            QVERIFY2(listing.contains(QRegularExpression(expected)), qPrintable(listing));
        // The print loop jumps back to its lodsb; the end test jumps to the key wait.
        QRegularExpression lods("([0-9a-f]+):[^\\n]*lods");
        QRegularExpression back("jmp\\s+0x([0-9a-f]+)");
        QString lodsAt = lods.match(listing).captured(1);
        QVERIFY(!lodsAt.isEmpty());
        QCOMPARE(back.match(listing).captured(1), lodsAt);
        QRegularExpression je("je\\s+0x([0-9a-f]+)");
        QString waitAt = je.match(listing).captured(1);
        // With AX cleared, int 0x16 waits for a key. The two instructions must follow each other
        // directly, and the end test must jump to the first of them.
        QVERIFY(listing.contains(QRegularExpression(waitAt + ":[^\\n]*xor\\s+%ax,%ax\\n[^\\n]*int\\s+\\$0x16")));
    }

    // Leaves the clock at its default, so the volume ID must be the current time. Reading the time
    // before and after the run gives a range that holds even when a second passes in between.
    void volumeIdFromClock()
    {
        SparseDevice device(409600);
        const quint32 before = quint32(time(nullptr));
        FdCapture quiet(1);
        QCOMPARE(mkdosfs(&device), 0);
        quiet.text();
        const quint32 id = le32(device.sector(0).constData() + 67);
        QVERIFY(id >= before && id <= quint32(time(nullptr)));
    }

    // With hideSize set the formatter must still arrive at the full 409600 sectors, and choose one
    // sector per cluster as it does for a 200 MiB device of known size.
    void probedSize()
    {
        SparseDevice device(409600);
        device.hideSize = true;
        QCOMPARE(runMkdosfs(&device), 0);
        QCOMPARE(le32(device.sector(0).constData() + 32), 409600u);
        QCOMPARE(int(quint8(device.sector(0)[13])), 1);
    }

    void failures_data()
    {
        QTest::addColumn<quint64>("sectors");
        // Seeks and writes are counted from 1, and 0 means no such fault. shortWrite changes how
        // the write numbered in failWrite fails.
        QTest::addColumn<int>("failSeek");
        QTest::addColumn<int>("failWrite");
        QTest::addColumn<bool>("shortWrite");
        QTest::addColumn<QString>("message");
        const quint64 size = 204800; // 100 MiB
        // Seek 1 asks for the size; writes go zeros, boot, info, backup, FAT, FAT, root.
        QTest::newRow("seek to the start") << size << 2 << 0 << false << "seek to start of device failed whilst writing tables";
        QTest::newRow("reserved sectors") << size << 0 << 1 << false << "failed whilst writing reserved sector";
        QTest::newRow("seek to the boot sector") << size << 3 << 0 << false << "seek to boot sector failed whilst writing tables";
        QTest::newRow("boot sector") << size << 0 << 2 << false << "failed whilst writing boot sector";
        QTest::newRow("boot sector, short write") << size << 0 << 2 << true << "failed whilst writing boot sector";
        QTest::newRow("seek to the info sector") << size << 4 << 0 << false << "seek to info sector failed whilst writing tables";
        QTest::newRow("info sector") << size << 0 << 3 << false << "failed whilst writing info sector";
        QTest::newRow("seek to the backup") << size << 5 << 0 << false << "seek to backup boot sector failed whilst writing tables";
        QTest::newRow("backup boot sector") << size << 0 << 4 << false << "failed whilst writing backup boot sector";
        QTest::newRow("seek to the first FAT") << size << 6 << 0 << false << "seek to first FAT failed whilst writing tables";
        QTest::newRow("first FAT") << size << 0 << 5 << false << "failed whilst writing FAT";
        QTest::newRow("second FAT, short write") << size << 0 << 6 << true << "failed whilst writing FAT";
        QTest::newRow("root directory") << size << 0 << 7 << false << "failed whilst writing root directory";
        // These sizes fail before anything can be laid out: 32 sectors are just the reserved area,
        // and 64 leave too little behind it. 1 << 32 is the first count a 32-bit field cannot
        // hold.
        QTest::newRow("64 sectors") << 64ull << 0 << 0 << false << "Too few blocks for viable file system";
        QTest::newRow("32 sectors") << 32ull << 0 << 0 << false << "Too few blocks for viable file system";
        QTest::newRow("empty device") << 0ull << 0 << 0 << false << "Too few blocks for viable file system";
        QTest::newRow("beyond 32-bit sector counts") << (1ull << 32) << 0 << 0 << false
                                                     << "Attempting to create a too large file system";
    }

    // Sets up one fault and expects exit value 1 with exactly the banner and one message on
    // stderr, so a second message after the first failure would also be noticed.
    void failures()
    {
        QFETCH(quint64, sectors);
        QFETCH(int, failSeek);
        QFETCH(int, failWrite);
        QFETCH(bool, shortWrite);
        QFETCH(QString, message);
        SparseDevice device(sectors);
        device.failSeekAt = failSeek;
        device.failWriteAt = failWrite;
        device.shortWrite = shortWrite;
        QByteArray err;
        QCOMPARE(runMkdosfs(&device, nullptr, &err), 1);
        QCOMPARE(QString::fromLatin1(err), "mkdosfs 2.10-grisel (01 Mar 2006)\nmkdosfs: " + message + "\n");
        // Nothing after the failing step was written.
        if (failWrite > 0)
            QCOMPARE(device.writes, failWrite);
    }

    // fsck.fat judges volumes formatted through the real disk stack into sparse files.
    void fsckClean_data()
    {
        QTest::addColumn<qint64>("mib");
        QTest::newRow("200 MiB") << 200ll;
        QTest::newRow("1 GiB") << 1024ll;
        QTest::newRow("20 GiB") << 20480ll;
    }

    // Formats an image file, lets fsck.fat judge it, copies a file in with mcopy, and lets both
    // fsck.fat and FATFS read the outcome.
    void fsckClean()
    {
        QFETCH(qint64, mib);
        REQUIRE_TOOL("fsck.fat");
        REQUIRE_TOOL("mcopy");
        const QString dir = scratchDir("mkdosfs-fsck-" + QString::number(mib));
        const QString image = dir + "/volume.img";
        QVERIFY(makeSparseFile(image, mib << 20));
        const QByteArray path = QFile::encodeName(image);
        // The stack is released from its owner because it has to be destroyed in the middle of the
        // test, before fsck.fat opens the image.
        auto* device = DeviceFactory().buildStack(path.constData(), true).release();
        QCOMPARE(device->openStatus(), 1);
        QCOMPARE(runMkdosfs(device), 0);
        delete device; // writes back what rests in its cache

        // One MiB is 2048 sectors of 512 bytes.
        const MkdosfsLayout layout = mkdosfsLayout(quint64(mib) * 2048);
        RunResult r = run(toolPath("fsck.fat"), {"-n", image});
        QVERIFY2(r.exitCode == 0, r.out.constData());
        // The root directory is the one cluster in use, so a 1 GiB volume must be reported as "0
        // files, 1/261629 clusters".
        QVERIFY2(r.out.contains(QString("0 files, 1/%1 clusters").arg(layout.clusters).toLatin1()), r.out.constData());
        // The first letters are left out so that both "Not valid" and "not valid", or "Wrong" and
        // "wrong", are found. This catches remarks that leave the exit code at 0.
        QVERIFY2(!r.out.contains("ot valid") && !r.out.contains("rong"), r.out.constData());

        // Another tool writes into it, and both fsck.fat and our reader agree.
        const QByteArray payload = pseudoRandomBytes(100000, quint32(mib));
        QVERIFY(writeFile(dir + "/PAYLOAD.BIN", payload));
        qputenv("MTOOLS_SKIP_CHECK", "1");
        QCOMPARE(run(toolPath("mcopy"), {"-i", image, dir + "/PAYLOAD.BIN", "::/PAYLOAD.BIN"}).exitCode, 0);
        r = run(toolPath("fsck.fat"), {"-n", image});
        QVERIFY2(r.exitCode == 0, r.out.constData());
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        SparseDevice reader(quint64(mib) * 2048, fd);
        FATFS fs(&reader);
        QCOMPARE(fs.init(), 0);
        std::unique_ptr<VFS::File> f(fs.open("/payload.bin", VFS::kOpenRead));
        QCOMPARE(f->error(), 0);
        // Ten spare bytes show that the read stops at the file's size and does not fill the buffer
        // from the rest of the cluster.
        QByteArray got(payload.size() + 10, 0);
        QCOMPARE(f->read(got.data(), got.size()), payload.size());
        QCOMPARE(got.left(payload.size()), payload);
        ::close(fd);
        // A failed check returns from the test before this point, so the image of a failing run
        // stays in the scratch directory.
        QFile::remove(image);
    }
};

QTEST_GUILESS_MAIN(MkDosFsTest)
#include "tst_fat_mkdosfs.moc"
