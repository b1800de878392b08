// The FAT32 reader against volumes made by mkfs.fat and filled with mtools.
#include "tests/fs/fat32/FatTestDevices.h"
#include "tests/common/Capture.h"
#include "tests/common/FaultDevice.h"
#include "tests/common/TestSupport.h"

#include "vfs/Endian.h"
#include "fs/fat32/FATFS.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <random>
#include <unistd.h>

using namespace TestSupport;
using FatTest::SparseDevice;

namespace {

// mtools tells FAT32 from FAT16 by the cluster count, so each volume keeps above 65525 clusters.
qint64 volumeBytes(int spc)
{
    // With 512-byte sectors these sizes give about 131072, 76800 and 70400 clusters before the
    // tables are taken off, for 1, 8 and 32 sectors per cluster. Another cluster size falls into
    // the 1100 MiB case and needs its own check against the limit.
    return spc == 1 ? 64ll << 20 : spc == 8 ? 300ll << 20 : 1100ll << 20;
}

// One finished image with what the tests need to find their way in it. The cluster numbers stay 0
// when mshowfat yields none, and buildVolume() refuses such a volume because data clusters start
// at 2.
struct Volume {
    QString path;
    int fd = -1;
    quint32 bigFirstCluster = 0;
    quint32 dataDirCluster = 0;
};

} // namespace

// Builds one image for each of three cluster sizes up front, and every test then reads these
// through its own device and FATFS. Tests that damage a volume change sectors with putSector() on
// their device while the image itself is open read-only, so the volumes stay as built and tests
// can run in any order after initTestCase().
class FatReaderTest : public QObject {
    Q_OBJECT

private:
    QString dir;
    QMap<int, Volume> volumes; // by sectors per cluster
    // Keyed by the file name used in the scratch directory. The values are both the source of the
    // files copied in and the bytes expected back.
    QMap<QString, QByteArray> contents;

    // Makes a new device over the shared descriptor, so sectors changed in one test are not seen
    // by the next. The volume must have been built: for an unknown key volumes[] would insert an
    // empty entry with descriptor -1.
    std::unique_ptr<SparseDevice> deviceFor(int spc)
    {
        return std::make_unique<SparseDevice>(quint64(volumeBytes(spc) / 512), volumes[spc].fd);
    }
    // Runs one tool and prints its stderr on failure, since buildVolume() itself just returns
    // false and would not tell which command went wrong.
    static bool mtools(const QString& tool, const QStringList& args)
    {
        RunResult r = run(toolPath(tool), args);
        if (r.exitCode != 0)
            qWarning("%s %s: %s", qPrintable(tool), qPrintable(args.join(' ')), r.err.constData());
        return r.exitCode == 0;
    }
    // mshowfat prints a file's clusters as ranges in angle brackets. For "<5-590>" the pattern
    // takes 5, the start of the first range. Without a match the result is 0, which is no valid
    // data cluster.
    static quint32 firstClusterByMshowfat(const QString& image, const QString& path)
    {
        RunResult r = run(toolPath("mshowfat"), {"-i", image, path});
        QRegularExpressionMatch m = QRegularExpression("<(\\d+)").match(QString::fromLatin1(r.out));
        return m.hasMatch() ? m.captured(1).toUInt() : 0;
    }
    // Formats an image, fills it with mtools, changes some attributes, deletes one file and notes
    // where BIG.BIN and DATA start. After the first failing command the remaining ones are skipped
    // through ok.
    bool buildVolume(int spc)
    {
        Volume v;
        v.path = dir + QString("/spc%1.img").arg(spc);
        if (!makeSparseFile(v.path, volumeBytes(spc)))
            return false;
        // Type, cluster size and sector size are all given, because mkfs.fat would otherwise
        // choose a cluster size from the volume size.
        if (run(toolPath("mkfs.fat"), {"-F", "32", "-s", QString::number(spc), "-S", "512", v.path}).exitCode != 0)
            return false;
        const QString img = v.path;
        bool ok = mtools("mmd", {"-i", img, "::/iPod_Control", "::/iPod_Control/Device", "::/DATA"});
        ok = ok && mtools("mcopy", {"-i", img, dir + "/SysInfo", "::/iPod_Control/Device/SysInfo"});
        const QStringList plain = {"FIVE.BIN", "BIG.BIN", "EXACT.BIN", "EMPTY.TXT", "HIDDEN.TXT",
                                   "RDONLY.TXT", "SYSTEM.TXT", "GONE.TXT"};
        for (const QString& name : plain)
            ok = ok && mtools("mcopy", {"-i", img, dir + "/" + name, "::/DATA/" + name});
        ok = ok && mtools("mcopy", {"-i", img, dir + "/Long File Name.txt", "::/DATA/Long File Name.txt"});
        ok = ok && mtools("mattrib", {"-i", img, "+h", "::/DATA/HIDDEN.TXT"});
        ok = ok && mtools("mattrib", {"-i", img, "+r", "::/DATA/RDONLY.TXT"});
        ok = ok && mtools("mattrib", {"-i", img, "+s", "::/DATA/SYSTEM.TXT"});
        // The deletion comes after all copies. Done earlier, it would free a directory entry and a
        // cluster that a later mcopy could reuse, and then neither the deleted entry nor BIG.BIN's
        // unbroken run of clusters could be relied on.
        ok = ok && mtools("mdel", {"-i", img, "::/DATA/GONE.TXT"});
        if (!ok)
            return false;
        v.bigFirstCluster = firstClusterByMshowfat(img, "::/DATA/BIG.BIN");
        v.dataDirCluster = firstClusterByMshowfat(img, "::/DATA");
        v.fd = ::open(QFile::encodeName(img).constData(), O_RDONLY | O_CLOEXEC);
        // Stored before the final check, so cleanupTestCase() closes the descriptor even when a
        // cluster number turns out to be unusable.
        volumes[spc] = v;
        return v.fd >= 0 && v.bigFirstCluster >= 2 && v.dataDirCluster >= 2;
    }
    // Reads in pieces of chunk bytes until a read returns 0 or an error, and returns what arrived
    // before that. lastResult tells the two apart: 0 is the normal end, a negative value the
    // error.
    QByteArray readAll(VFS::File* f, int chunk, int* lastResult = nullptr)
    {
        QByteArray out;
        QByteArray buf(chunk, 0);
        // The limit turns a reader that keeps returning data into a failed comparison and not an
        // endless loop.
        for (int guard = 0; guard < 100000; ++guard) {
            int n = f->read(buf.data(), chunk);
            if (lastResult)
                *lastResult = n;
            if (n <= 0)
                break;
            out.append(buf.constData(), n);
        }
        return out;
    }

private slots:
    // Writes the source files once and builds the three volumes from them. Qt Test runs this
    // before the other tests, which take the volumes and contents for granted.
    void initTestCase()
    {
        for (const char* tool : {"mkfs.fat", "mmd", "mcopy", "mattrib", "mdel", "mshowfat"})
            REQUIRE_TOOL(tool);
        qputenv("MTOOLS_SKIP_CHECK", "1"); // small FAT32 volumes are fine for these tests
        dir = scratchDir("fat32-reader");
        contents["SysInfo"] = "BoardHwName: iPod Q98\nboardHwSwInterfaceRev: 0x00060004\n";
        // 5000 bytes need ten clusters of 512 bytes, two of 4096 or one of 16384. positionedRead()
        // uses the middle case, where 904 bytes lie in the second cluster.
        contents["FIVE.BIN"] = pseudoRandomBytes(5000, 5);
        // Long enough for a chain at every cluster size: 586, 74 or 19 clusters. brokenChain()
        // needs the 586 to have links to damage.
        contents["BIG.BIN"] = pseudoRandomBytes(300000, 300);
        // 49152 bytes fill whole clusters at each size: 96, 12 or 3. The file ends exactly where
        // its last cluster does, so the reader must stop there without looking for another one.
        contents["EXACT.BIN"] = pseudoRandomBytes(3 * 16384, 3);
        contents["EMPTY.TXT"] = QByteArray();
        contents["HIDDEN.TXT"] = "hidden\n";
        contents["RDONLY.TXT"] = "read-only\n";
        contents["SYSTEM.TXT"] = "system\n";
        contents["GONE.TXT"] = "deleted\n";
        contents["Long File Name.txt"] = "long name\n";
        // Each key doubles as a file name, which is how buildVolume() finds the files again.
        for (auto it = contents.begin(); it != contents.end(); ++it)
            QVERIFY(writeFile(dir + "/" + it.key(), it.value()));
        for (int spc : {1, 8, 32})
            QVERIFY2(buildVolume(spc), qPrintable(QString("building the volume with %1 sectors per cluster").arg(spc)));
    }

    void cleanupTestCase()
    {
        for (const Volume& v : volumes)
            if (v.fd >= 0)
                ::close(v.fd);
    }

    // Lists paths with the error open() must report, or with the file whose content must come
    // back.
    void openAndRead_data()
    {
        QTest::addColumn<int>("spc");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("content");
        // content is a key into contents and not the data itself. Rows that expect an error leave
        // it empty.
        struct Row {
            const char* tag;
            const char* path;
            int error;
            const char* content;
        };
        // Lookup goes by short names without regard to case. A name that is merely the start of an
        // entry, such as FIVE for FIVE.BIN, still matches, while a longer one such as FIVE.BINX
        // does not. Hidden, read-only and system files are reported as missing although they
        // exist.
        const Row rows[] = {
            {"sysinfo", "/IPOD_C~1/DEVICE/SYSINFO", 0, "SysInfo"},
            {"sysinfo lower case", "/ipod_c~1/device/sysinfo", 0, "SysInfo"},
            {"no leading slash", "IPOD_C~1/Device/SysInfo", 0, "SysInfo"},
            {"several leading slashes", "///IPOD_C~1/DEVICE/SYSINFO", 0, "SysInfo"},
            {"multi-cluster file", "/DATA/BIG.BIN", 0, "BIG.BIN"},
            {"whole clusters", "/data/exact.bin", 0, "EXACT.BIN"},
            {"two clusters at 4 KiB", "/DATA/FIVE.BIN", 0, "FIVE.BIN"},
            {"empty file", "/DATA/EMPTY.TXT", 0, "EMPTY.TXT"},
            {"name is a prefix", "/DATA/FIVE", 0, "FIVE.BIN"},
            {"short name of a long name", "/DATA/LONGFI~1.TXT", 0, "Long File Name.txt"},
            {"hidden file", "/DATA/HIDDEN.TXT", ENOENT, ""},
            {"read-only file", "/DATA/RDONLY.TXT", ENOENT, ""},
            {"system file", "/DATA/SYSTEM.TXT", ENOENT, ""},
            {"deleted file", "/DATA/GONE.TXT", ENOENT, ""},
            {"long names are not looked up", "/iPod_Control/Device/SysInfo", ENOENT, ""},
            {"long name of a file", "/DATA/Long File Name.txt", ENOENT, ""},
            {"missing file", "/DATA/NOSUCH.BIN", ENOENT, ""},
            {"missing directory", "/NODIR/FIVE.BIN", ENOENT, ""},
            {"directory", "/IPOD_C~1/DEVICE", EISDIR, ""},
            {"file inside a path", "/DATA/FIVE.BIN/X", ENOENT, ""},
            {"root itself", "/", ENOENT, ""},
            {"empty component", "/DATA//FIVE.BIN", ENOENT, ""},
            {"extension too long", "/DATA/FIVE.BINX", ENOENT, ""},
        };
        // The 23 paths are tried on all three volumes, which makes 69 rows. The tag carries the
        // cluster size so that the rows stay distinct.
        for (int spc : {1, 8, 32})
            for (const Row& r : rows)
                QTest::newRow(qPrintable(QString("spc %1: %2").arg(spc).arg(r.tag)))
                    << spc << QString(r.path) << r.error << QString(r.content);
    }

    // Opens one path on a freshly mounted volume and checks either the error or the complete
    // content.
    void openAndRead()
    {
        QFETCH(int, spc);
        QFETCH(QString, path);
        QFETCH(int, error);
        QFETCH(QString, content);
        auto device = deviceFor(spc);
        FATFS fs(device.get());
        QCOMPARE(fs.init(), 0);
        // Makes sure the device really shows the volume the row names before its results are
        // trusted.
        QCOMPARE(int(fs.sectorsPerCluster()), spc);
        std::unique_ptr<VFS::File> f(fs.open(path.toLatin1().constData(), VFS::kOpenRead));
        // open() returns an object even when it fails, and the reason is found in error() as a
        // positive errno value.
        QVERIFY(f);
        QCOMPARE(f->error(), error);
        // A file that failed to open reads as empty: the result is 0 and not a negative error.
        if (error) {
            char byte;
            QCOMPARE(f->read(&byte, 1), 0);
            return;
        }
        // An odd chunk size crosses cluster boundaries at different places.
        QCOMPARE(readAll(f.get(), 7001), contents[content]);
        QCOMPARE(f->error(), 0);
        QCOMPARE(f->close(), 0);
    }

    // All rows use FIVE.BIN with its 5000 bytes on the volume with 4096-byte clusters. whence is 0
    // from the start, 1 from the current position and 2 from the end.
    void positionedRead_data()
    {
        QTest::addColumn<qint64>("seekTo");
        QTest::addColumn<int>("whence");
        QTest::addColumn<int>("length");
        QTest::addColumn<qint64>("expectedPosition");
        QTest::addColumn<int>("expectedCount");
        QTest::newRow("whole file in one read") << 0ll << 0 << 8192 << 0ll << 5000;
        QTest::newRow("bytes 100..109") << 100ll << 0 << 10 << 100ll << 10;
        // Bytes 4000 to 4199 take 96 bytes from the first cluster and 104 from the second.
        QTest::newRow("across the cluster boundary") << 4000ll << 0 << 200 << 4000ll << 200;
        // Starts exactly on the boundary and asks for a full cluster, but the file ends after 5000
        // - 4096 = 904 bytes.
        QTest::newRow("second cluster alone") << 4096ll << 0 << 4096 << 4096ll << 904;
        QTest::newRow("last byte") << 4999ll << 0 << 10 << 4999ll << 1;
        QTest::newRow("at the end") << 0ll << 2 << 10 << 5000ll << 0;
        // Targets outside the file are moved to its nearest end and are no error: 5000 + 10
        // becomes 5000, and -5 becomes 0. The last row does the same with an offset far beyond 32
        // bits.
        QTest::newRow("beyond the end is the end") << 10ll << 2 << 10 << 5000ll << 0;
        QTest::newRow("back from the end") << -8ll << 2 << 100 << 4992ll << 8;
        QTest::newRow("before the start is the start") << -5ll << 0 << 3 << 0ll << 3;
        QTest::newRow("huge offset") << (1ll << 62) << 0 << 3 << 5000ll << 0;
    }

    void positionedRead()
    {
        QFETCH(qint64, seekTo);
        QFETCH(int, whence);
        QFETCH(int, length);
        QFETCH(qint64, expectedPosition);
        QFETCH(int, expectedCount);
        auto device = deviceFor(8); // 4096-byte clusters
        FATFS fs(device.get());
        QCOMPARE(fs.init(), 0);
        std::unique_ptr<VFS::File> f(fs.open("/DATA/FIVE.BIN", VFS::kOpenRead));
        QCOMPARE(f->error(), 0);
        // lseek() returns the position actually reached, after the limits have been applied.
        QCOMPARE(qint64(f->lseek(seekTo, whence)), expectedPosition);
        QByteArray buf(length, 0);
        QCOMPARE(f->read(buf.data(), length), expectedCount);
        QCOMPARE(buf.left(expectedCount), contents["FIVE.BIN"].mid(int(expectedPosition), expectedCount));
        // Asking for the current position shows that the read moved it by the bytes delivered and
        // not by the bytes requested. From 4992 a request for 100 bytes ends at 5000.
        QCOMPARE(f->lseek(0, 1), expectedPosition + expectedCount);
    }

    // Collects what the reader refuses and the error code each call gives. Note the mixed codes:
    // writing to a file is -EROFS, while changing the directory tree is -EPERM.
    void readOnlyAndUnlisted()
    {
        auto device = deviceFor(8);
        FATFS fs(device.get());
        QCOMPARE(fs.init(), 0);
        std::unique_ptr<VFS::File> f(fs.open("/DATA/FIVE.BIN", VFS::kOpenForWriting));
        QCOMPARE(f->error(), 0); // flags are ignored; the file is still only readable
        QCOMPARE(f->write("x", 1), -EROFS);
        // 7 is no valid whence, and the call must say so and not fall back to one of the three
        // known meanings.
        QCOMPARE(int(f->lseek(0, 7)), -EINVAL);
        VFS::Stat st;
        QCOMPARE(f->stat(&st), -ENOSYS);
        QCOMPARE(fs.stat("/DATA/FIVE.BIN", &st), -ENOSYS);
        // stat() distinguishes a missing file from an existing one even though it delivers no
        // data: -ENOENT here, -ENOSYS above.
        QCOMPARE(fs.stat("/DATA/NOSUCH.BIN", &st), -ENOENT);
        QVERIFY(fs.opendir("/DATA") == nullptr);
        QCOMPARE(fs.mkdir("/NEW"), -EPERM);
        QCOMPARE(fs.unlink("/DATA/FIVE.BIN"), -EPERM);
    }

    // Without a successful init() the cluster size and table positions are unknown, so open() must
    // give a file in the error state and not use them.
    void openBeforeInit()
    {
        auto device = deviceFor(8);
        FATFS fs(device.get());
        std::unique_ptr<VFS::File> f(fs.open("/DATA/FIVE.BIN", VFS::kOpenRead));
        QCOMPARE(f->error(), EINVAL);
        char byte;
        QCOMPARE(f->read(&byte, 1), 0);
    }

    // Each row overwrites one boot sector field with a value of width bytes and states what init()
    // returns and prints. An empty message means that the volume mounts in silence.
    void initRefuses_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("width");
        QTest::addColumn<quint32>("value");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        QTest::newRow("no signature") << 510 << 2 << 0u << -EINVAL << "FAT-fs: Not a valid FAT filesystem\n";
        // Replaces the second signature byte alone, which leaves 55 55 where 55 AA is needed, so
        // both bytes have to be checked.
        QTest::newRow("half a signature") << 511 << 1 << 0x55u << -EINVAL << "FAT-fs: Not a valid FAT filesystem\n";
        QTest::newRow("256-byte sectors") << 11 << 2 << 256u << -EINVAL << "FAT-fs: unsupported sector size 256";
        QTest::newRow("8192-byte sectors") << 11 << 2 << 8192u << -EINVAL << "FAT-fs: unsupported sector size 8192";
        // A multiple of 512 but no power of two, so testing for a multiple would not be enough.
        QTest::newRow("1536-byte sectors") << 11 << 2 << 1536u << -EINVAL << "FAT-fs: unsupported sector size 1536";
        QTest::newRow("0-byte sectors") << 11 << 2 << 0u << -EINVAL << "FAT-fs: unsupported sector size 0";
        QTest::newRow("no sectors per cluster") << 13 << 1 << 0u << -EINVAL << "FAT-fs: invalid sectors per cluster 0";
        QTest::newRow("3 sectors per cluster") << 13 << 1 << 3u << -EINVAL << "FAT-fs: invalid sectors per cluster 3";
        QTest::newRow("255 sectors per cluster") << 13 << 1 << 255u << -EINVAL << "FAT-fs: invalid sectors per cluster 255";
        QTest::newRow("no FAT") << 16 << 1 << 0u << -EINVAL << "FAT-fs: volume has no FAT";
        QTest::newRow("root cluster 0") << 44 << 4 << 0u << -EINVAL << "FAT-fs: invalid root directory cluster 0";
        QTest::newRow("root cluster 1") << 44 << 4 << 1u << -EINVAL << "FAT-fs: invalid root directory cluster 1";
        // 128 is the largest power of two the one-byte field can hold and must be accepted, in
        // contrast to 255 above.
        QTest::newRow("128 sectors per cluster mounts") << 13 << 1 << 128u << 0 << "";
        QTest::newRow("one FAT mounts") << 16 << 1 << 1u << 0 << "";
    }

    // Damages the boot sector of an otherwise good volume, mounts it and compares the return
    // value, mounted() and the text on stderr.
    void initRefuses()
    {
        QFETCH(int, offset);
        QFETCH(int, width);
        QFETCH(quint32, value);
        QFETCH(int, result);
        QFETCH(QString, message);
        auto device = deviceFor(1);
        QByteArray boot = device->sector(0);
        // Stores the value with its low byte first, as FAT does: 8192 is 0x2000 and puts 00 at
        // offset 11 and 20 at offset 12.
        for (int i = 0; i < width; ++i)
            boot[offset + i] = char(value >> (8 * i));
        device->putSector(0, boot);
        FATFS fs(device.get());
        FdCapture out(2);
        int r = fs.init();
        QByteArray printed = out.text();
        QCOMPARE(r, result);
        QCOMPARE(fs.mounted(), result == 0);
        // Just the start of the message and the final newline are compared, so more text may
        // follow the expected part.
        if (message.isEmpty())
            QVERIFY(printed.isEmpty());
        else
            QVERIFY2(printed.startsWith(message.toLatin1()) && printed.endsWith('\n'), printed.constData());
    }

    // A boot sector the disk cannot deliver is its error, not "not a FAT volume".
    void unreadableBootSector_data()
    {
        QTest::addColumn<int>("error"); // what the read fails with; 0: it comes back short
        QTest::addColumn<int>("result");
        QTest::newRow("failed read") << -EIO << -EIO;
        QTest::newRow("device gone") << -ENXIO << -ENXIO;
        QTest::newRow("short read") << 0 << -EIO;
    }

    // Puts a fault on the first read, which is the one for the boot sector, and checks that init()
    // passes the device's own error on. A short read brings no error code along and is reported as
    // -EIO.
    void unreadableBootSector()
    {
        QFETCH(int, error);
        QFETCH(int, result);
        auto volume = deviceFor(1);
        FaultDevice device(volume.get(), volume->getBlockCount());
        if (error)
            device.failReadAt(1, error);
        else
            device.shortTransferAt(1);
        FATFS fs(&device);
        FdCapture out(2);
        QCOMPARE(fs.init(), result);
        QVERIFY(!fs.mounted());
        QVERIFY2(out.text().startsWith("FAT-fs: cannot read the boot sector"), out.text().constData());
        // The same volume mounts once the disk answers.
        device.clearFaults();
        // The same FATFS object is used again, so a failed init() must leave nothing behind that
        // blocks a later one.
        QCOMPARE(fs.init(), 0);
    }

    // A damaged chain ends the read with -EIO instead of reading foreign clusters.
    void brokenChain_data()
    {
        QTest::addColumn<int>("link");   // which link of BIG.BIN's chain to change (0 = the first cluster's)
        QTest::addColumn<QString>("to"); // first, self, eoc, free, beyond, top-bits, keep
        QTest::addColumn<bool>("fails");
        QTest::newRow("link back to the first cluster") << 3 << "first" << true;
        QTest::newRow("link to itself") << 0 << "self" << true;
        // The chain then ends after 11 clusters, or 5632 bytes, while the directory entry still
        // promises 300000. The reader has to report the gap and not a shorter file.
        QTest::newRow("end of chain too early") << 10 << "eoc" << true;
        QTest::newRow("free cluster in the chain") << 1 << "free" << true;
        QTest::newRow("cluster 1") << 1 << "one" << true;
        QTest::newRow("beyond the volume") << 2 << "beyond" << true;
        // A FAT32 entry has 28 bits for the cluster number. The row sets bit 28, and the reader
        // must take that as damage and not mask it away.
        QTest::newRow("reserved top bits set") << 2 << "top-bits" << true;
        QTest::newRow("unchanged chain") << 2 << "keep" << false;
    }

    // Finds the FAT entry for the chosen link, overwrites it in the device, mounts again and reads
    // the file until the fault shows.
    void brokenChain()
    {
        QFETCH(int, link);
        QFETCH(QString, to);
        QFETCH(bool, fails);
        const Volume& v = volumes[1];
        auto device = deviceFor(1);
        FATFS fs(device.get());
        QCOMPARE(fs.init(), 0);
        // mtools wrote BIG.BIN contiguously: link i is the FAT entry of cluster first + i.
        const quint32 cluster = v.bigFirstCluster + quint32(link);
        const quint32 reserved = VFS::le16(device->sector(0).constData() + 14);
        // The first FAT starts behind the reserved sectors and has 4 bytes per cluster. With 32
        // reserved sectors, cluster 200 lies at byte 16384 + 800 = 17184, which is offset 288 in
        // sector 33.
        const quint64 byte = quint64(reserved) * 512 + quint64(cluster) * 4;
        QByteArray fatSector = device->sector(byte / 512);
        const quint32 old = VFS::le32(fatSector.constData() + byte % 512);
        // Checks that the file is contiguous at this link. If mtools placed it otherwise, the test
        // stops here and does not go on to damage an unrelated entry.
        QCOMPARE(old, cluster + 1);
        quint32 value = old;
        if (to == "first") value = v.bigFirstCluster;
        if (to == "self") value = cluster;
        if (to == "eoc") value = 0x0FFFFFFF;
        if (to == "free") value = 0;
        if (to == "one") value = 1;
        // The first number past the end, which is the closest value the range check has to reject.
        if (to == "beyond") value = fs.lastCluster() + 1;
        if (to == "top-bits") value = old | 0x10000000;
        VFS::putLe32(fatSector.data() + byte % 512, value);
        device->putSector(byte / 512, fatSector);

        // A second mount after the change, so nothing the first one may have read beforehand can
        // hide the damage.
        FATFS damaged(device.get());
        QCOMPARE(damaged.init(), 0);
        std::unique_ptr<VFS::File> f(damaged.open("/DATA/BIG.BIN", VFS::kOpenRead));
        QCOMPARE(f->error(), 0);
        int last = 0;
        QByteArray got = readAll(f.get(), 4096, &last);
        if (!fails) {
            QCOMPARE(got, contents["BIG.BIN"]);
            return;
        }
        QCOMPARE(last, -EIO);
        QCOMPARE(f->error(), EIO);
        // Everything delivered before the fault came from the right clusters.
        QVERIFY(got.size() <= (link + 1) * 512);
        // With link 10 damaged, clusters 0 to 10 are still right, so at most 11 * 512 = 5632 bytes
        // may arrive, and they must match the start of the file.
        QCOMPARE(got, contents["BIG.BIN"].left(got.size()));
        // The failed read left the position where it was, so asking again fails again.
        QCOMPARE(qint64(f->lseek(0, 1)), qint64(got.size()));
        // Reads once more from the same position. A result of 0 here would let a caller that
        // retries mistake the fault for the end of the file.
        QByteArray again(4096, 0);
        QCOMPARE(f->read(again.data(), again.size()), -EIO);
    }

    // Random damage to a boot sector or a directory cluster must end in an
    // error or in data, never in a crash, a hang or reads past the file.
    void randomDamage_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("rounds");
        QTest::newRow("boot sector") << "boot" << 4000;
        QTest::newRow("root directory cluster") << "root" << 3000;
        QTest::newRow("DATA directory cluster") << "data" << 3000;
        QTest::newRow("first FAT sector") << "fat" << 2000;
    }

    // Damages the chosen sectors anew in each round, mounts the volume if init() still accepts it,
    // and opens and reads several paths. The contents are not compared, just the limits that must
    // hold however the volume is damaged.
    void randomDamage()
    {
        QFETCH(QString, target);
        QFETCH(int, rounds);
        const int spc = 8;
        const Volume& v = volumes[spc];
        auto device = deviceFor(spc);
        const QByteArray boot = device->sector(0);
        const quint32 reserved = VFS::le16(boot.constData() + 14);
        const quint32 fatLength = VFS::le32(boot.constData() + 36);
        const quint64 firstData = reserved + 2ull * fatLength;
        // The defaults describe the boot sector. The other targets move first to their own
        // sectors, and a directory covers its whole cluster of 8 sectors, counted from cluster 2
        // at firstData.
        quint64 first = 0;
        int count = 1;
        if (target == "root")
            first = firstData + (VFS::le32(boot.constData() + 44) - 2ull) * spc, count = spc;
        else if (target == "data")
            first = firstData + (v.dataDirCluster - 2ull) * spc, count = spc;
        else if (target == "fat")
            first = reserved;
        // The intact sectors are kept so that each round damages a new copy. Otherwise the damage
        // would add up until no volume could be mounted.
        QList<QByteArray> original;
        for (int i = 0; i < count; ++i)
            original << device->sector(first + quint64(i));

        // The seed is fixed for each target, so a failing round comes back in the next run, while
        // targets with a different start or number of rounds get their own sequence.
        std::mt19937 rng(0xFA732u + quint32(rounds) + quint32(first));
        // Covers a nested file, a long chain, a short one, a directory and a path that does not
        // exist on the intact volume.
        const char* paths[] = {"/IPOD_C~1/DEVICE/SYSINFO", "/DATA/BIG.BIN", "/DATA/FIVE.BIN", "/DATA", "/X/Y/Z"};
        QElapsedTimer timer;
        timer.start();
        int mounted = 0;
        FdCapture quiet(1); // init explains each refusal on stdout
        for (int round = 0; round < rounds; ++round) {
            device->forget();
            for (int i = 0; i < count; ++i) {
                QByteArray s = original[i];
                // From 1 to 12 bytes are changed in each sector; the same byte may be hit more
                // than once.
                const int changes = 1 + int(rng() % 12);
                for (int c = 0; c < changes; ++c) {
                    int at = int(rng() % 512);
                    // Boot-sector damage aims at the fields the reader takes.
                    if (target == "boot" && rng() % 2)
                        at = int(rng() % 64);
                    quint32 r = rng();
                    // A quarter of the changes write 0, a quarter 0xFF and the rest a random byte.
                    // That byte comes from bits 8 to 15, because the low two bits have already
                    // decided the case. The extremes hit zero checks and overflows more often than
                    // even chance would.
                    s[at] = char(r % 4 == 0 ? 0 : r % 4 == 1 ? 0xFF : (r >> 8));
                }
                device->putSector(first + quint64(i), s);
            }
            FATFS fs(device.get());
            // Refusing the volume is a good outcome, so the round ends there and does not count as
            // mounted.
            if (fs.init() != 0)
                continue;
            ++mounted;
            for (const char* path : paths) {
                std::unique_ptr<VFS::File> f(fs.open(path, VFS::kOpenRead));
                QVERIFY(f->error() >= 0);
                if (f->error())
                    continue;
                // The size comes from a directory entry that may itself be damaged, so it can be
                // far larger than the data behind it.
                const qint64 size = f->lseek(0, 2);
                QVERIFY(size >= 0);
                QCOMPARE(f->lseek(0, 0), VFS::s64(0));
                QByteArray buf(65536, 0);
                qint64 total = 0;
                // 64 reads of 65536 bytes stop at 4 MiB. A damaged size could otherwise keep one
                // file busy for a very long time.
                for (int step = 0; step < 64; ++step) {
                    int n = f->read(buf.data(), buf.size());
                    QVERIFY(n <= buf.size());
                    if (n <= 0)
                        break;
                    total += n;
                }
                // Whatever the chain looks like, the reader must not deliver more bytes than the
                // size it reported.
                QVERIFY(total <= size);
            }
        }
        quiet.text();
        qInfo("%s: %d of %d damaged volumes still mounted, %lld ms", qPrintable(target), mounted, rounds,
              timer.elapsed());
        // Damage to directories or the FAT leaves the boot sector whole, so some volumes must
        // mount, or the checks above would not have run. Boot sector damage may well be refused
        // every time.
        QVERIFY(mounted > 0 || target == "boot");
    }
};

// Supplies a main() without a GUI. The moc output is included behind it because the class is
// declared in this source file and must be known first.
QTEST_GUILESS_MAIN(FatReaderTest)
#include "tst_fat_reader.moc"
