// The library's VFS file operations: device paths onto the iPod's shared
// devices and filesystems, other partitions, and host files.
#include "tests/firmware/FwTestSupport.h"
#include "tests/common/FaultDevice.h"
#include "tests/common/TestSupport.h"

#include "vfs/Partition.h"
#include "state/PodSession.h"
#include "vfs/VFS.h"

#include <QCryptographicHash>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using TestSupport::FaultDevice;

// The whole memory of a disk.
QByteArray bytesOf(FaultDevice* disk)
{
    // The cast gives a deep copy, so later writes to the disk don't alter bytes taken earlier.
    return QByteArray(reinterpret_cast<const char*>(disk->memory().data()), int(disk->memory().size()));
}

constexpr int kDisk = 6;
// Three extents lie back to back: 63 + 8192 = 8255, where partition 2 starts, and 8255 + 2048 =
// 10303, where partition 4 starts. Changing one length means moving the starts after it, including
// the literal 8255 in init().
constexpr VFS::u64 kFirmwareStart = 63, kFirmwareSectors = 8192;
constexpr VFS::u64 kPart4Start = 10303, kPart4Sectors = 4096;

void putEntry(FaultDevice* disk, int index, uint8_t type, uint32_t start, uint32_t length)
{
    // The MBR table begins at byte 446 with 16-byte entries, and index counts from zero: index 3
    // is partition 4, at byte 494. Only the type, start sector and sector count are filled in.
    uint8_t* e = disk->memory().data() + 446 + 16 * index;
    e[4] = type;
    VFS::putLe32(e + 8, start);
    VFS::putLe32(e + 12, length);
}

// Device paths onto session, as podtool's fw commands give them.
FirmwareDevices podDevices(const PodSession& session)
{
    FirmwareDevices d;
    const PodSession* s = &session;
    d.disk = [s](int disk) { return disk == s->iPodDisk ? s->iPodDevice : nullptr; };
    d.partition = [s](int disk, int partition) -> VFS::Device* {
        return disk == s->iPodDisk && partition == 1 ? s->firmwarePartition : nullptr;
    };
    d.filesystem = [s](int disk, int partition) -> VFS::Filesystem* {
        if (disk != s->iPodDisk)
            return nullptr;
        return partition == 2 ? s->musicFilesystem : s->linuxFilesystem;
    };
    return d;
}

int loadRaw(const QString& path, const char* name)
{
    // The temporary byte array lives until the call ends, so the pointer stays valid throughout
    // the load. A library failure comes back as fw_try's return value.
    return fw_try([&] { fw_load_raw(path.toLocal8Bit().constData(), name); });
}

} // namespace

class FirmwareVfsTest : public QObject {
    Q_OBJECT

    QString dir;
    FaultDevice* disk = nullptr;
    PodSession session;

private slots:
    void initTestCase()
    {
        dir = TestSupport::scratchDir("firmware-vfs");
        // None of the three sizes is a multiple of 512, so images must be padded to a sector
        // boundary and a wrong offset or length shows up.
        QVERIFY(TestSupport::writeFile(dir + "/loader.bin", taggedData("LOAD", 7000)));
        QVERIFY(TestSupport::writeFile(dir + "/linux.bin", taggedData("KERN", 30001)));
        QVERIFY(TestSupport::writeFile(dir + "/apple.bin", taggedData("APPL", 100000)));
    }

    void init()
    {
        disk = new FaultDevice(16384);
        putEntry(disk, 0, 0x00, kFirmwareStart, kFirmwareSectors);
        putEntry(disk, 1, 0x0B, 8255, 2048);
        putEntry(disk, 3, 0x83, kPart4Start, kPart4Sectors);
        disk->memory()[510] = 0x55;
        disk->memory()[511] = 0xAA;
        session.iPodDisk = kDisk;
        session.iPodDevice = disk;
        session.firmwarePartition = new PartitionDevice(disk, kFirmwareStart, kFirmwareSectors);
        session.musicPartition = nullptr;
        session.linuxPartition = nullptr;
        session.musicFilesystem = nullptr;
        session.linuxFilesystem = new VFS::MountedFilesystem((dir + "/").toLocal8Bit().constData());
        fw_use_vfs_file_ops(podDevices(session));
        if (fw_verbosity() > 0)
            fw_set_options(kFwLoadAll | kFwLessVerbose);
        else
            fw_set_options(kFwLoadAll);
        fw_set_generation(5);
        fw_clear_images();
        fw_clear_ignore();
    }

    void cleanup()
    {
        fw_clear_images();
        delete session.firmwarePartition;
        session.firmwarePartition = nullptr;
        delete session.linuxFilesystem;
        session.linuxFilesystem = nullptr;
        session.iPodDevice = nullptr;
        session.iPodDisk = -1;
        delete disk;
        disk = nullptr;
    }

    void devicePathFormat_data()
    {
        QTest::addColumn<int>("disk");
        QTest::addColumn<int>("partition");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("whole disk") << 1 << 0 << QString() << "<1>";
        QTest::newRow("partition") << 2 << 1 << QString() << "<2,1>";
        QTest::newRow("file on a partition") << 1 << 3 << "loader.bin" << "<1,3>/loader.bin";
        QTest::newRow("file, disk alone") << 0 << 0 << "x" << "<0>/x";
    }
    void devicePathFormat()
    {
        QFETCH(int, disk);
        QFETCH(int, partition);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QByteArray p = path.toLatin1();
        // A null QString becomes a null pointer, meaning no file part at all, whereas an empty
        // string would still pass a pointer. The array p keeps the characters alive during the
        // call.
        QCOMPARE(QString(fw_device_path(disk, partition, path.isNull() ? nullptr : p.constData())), expected);
    }

    void writeAndReadThroughDevicePaths()
    {
        // Held as a std::string because more device paths are built before this one is used again.
        const std::string fw = fw_device_path(kDisk, 1);
        int code = fw_try([&] {
            fw_load_raw(fw_device_path(kDisk, 3, "loader.bin"), "osos@");
            fw_load_raw((dir + "/apple.bin").toLocal8Bit().constData(), "osos0");
            fw_load_raw((dir + "/linux.bin").toLocal8Bit().constData(), "osos1");
            // A failing QCOMPARE returns from the lambda only. The test is marked failed, but the
            // code after fw_try still runs.
            QCOMPARE(fw_write_dump(fw.c_str()), 0);
        });
        QCOMPARE(code, 0);
        const QString written = listing(false);
        const QByteArray part = bytesOf(disk).mid(kFirmwareStart * 512, kFirmwareSectors * 512);
        QCOMPARE(checkDirectoryChecksums(part), QString());
        QCOMPARE(part.mid(0x4600, 100000), taggedData("APPL", 100000));

        fw_clear_images();
        QCOMPARE(fw_try([&] { fw_load_dump(fw.c_str(), "osos"); }), 0);
        QCOMPARE(listing(false), written);
        // Image data starts at 0x4600, and osos0's 100000 bytes round up to 196 sectors, or 100352
        // bytes, so osos1 begins right after that.
        QCOMPARE(fw_find_image("osos1")->header.devOffset, uint32_t(0x4600 + 100352));

        // The whole disk: the header probe finds the partition at sector 63.
        fw_clear_images();
        QCOMPARE(fw_try([&] { fw_load_dump(fw_device_path(kDisk, 0), "osos"); }), 0);
        QCOMPARE(listing(false), QString("osos@(2):LOAD [0]osos0:APPL [1]osos1:KERN"));
        // Offsets count from the start of the opened device. Through the whole disk they include
        // the partition's 63 * 512 = 32256 bytes, giving 50176.
        QCOMPARE(fw_find_image("osos0")->header.devOffset, uint32_t(kFirmwareStart * 512 + 0x4600));
    }

    void otherPartitionGetsItsOwnDevice()
    {
        const std::string part4 = fw_device_path(kDisk, 4);
        int code = fw_try([&] {
            fw_load_raw((dir + "/linux.bin").toLocal8Bit().constData(), "linx");
            QCOMPARE(fw_write_dump(part4.c_str()), 0);
        });
        QCOMPARE(code, 0);
        // Reading the raw disk at partition 4's own offset proves the write landed there, which a
        // matching reload alone would not.
        QCOMPARE(bytesOf(disk).mid(kPart4Start * 512 + 0x4600, 30001), taggedData("KERN", 30001));
        fw_clear_images();
        QCOMPARE(fw_try([&] { fw_load_dump(part4.c_str(), "osos"); }), 0);
        // The image comes back as linx although "osos" was passed, so that argument doesn't filter
        // what is loaded.
        QCOMPARE(listing(false), QString("linx:KERN"));
    }

    void masterWrittenToFiles_data()
    {
        QTest::addColumn<QString>("dest");
        QTest::newRow("host file") << "HOST";
        QTest::newRow("file on the ext2 partition") << "<6,3>/fw-out.bin";
    }
    void masterWrittenToFiles()
    {
        // Writing a master reads its block back for the checksum.
        QFETCH(QString, dest);
        // Only the first row contains the placeholder; the device path passes through unchanged.
        dest.replace("HOST", dir + "/host-out.bin");
        const QByteArray d = dest.toLocal8Bit();
        int code = fw_try([&] {
            fw_load_raw((dir + "/loader.bin").toLocal8Bit().constData(), "osos@");
            fw_load_raw((dir + "/apple.bin").toLocal8Bit().constData(), "osos0");
            QCOMPARE(fw_write_dump(d.constData()), 0);
        });
        QCOMPARE(code, 0);
        const QString written = listing(false);
        fw_clear_images();
        QCOMPARE(fw_try([&] { fw_load_dump(d.constData(), "osos"); }), 0);
        QCOMPARE(listing(false), written);
        QString hostPath = dest.startsWith('<') ? dir + "/fw-out.bin" : dest;
        QCOMPARE(checkDirectoryChecksums(TestSupport::readFile(hostPath)), QString());
    }

    void openErrors_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        // init() leaves musicFilesystem null, so the callback has nothing to offer for partition
        // 2.
        QTest::newRow("music filesystem missing") << "<6,2>/x" << "<6,2>/x: No such device or address";
        QTest::newRow("no filesystem for partition 1") << "<6,1>/x" << "<6,1>/x: Invalid argument";
        QTest::newRow("empty path") << "<6,3>/" << "<6,3>/: Invalid argument";
        QTest::newRow("no closing bracket") << "<6" << "<6: Invalid argument";
        QTest::newRow("not a number") << "<x,1>" << "<x,1>: Invalid argument";
        QTest::newRow("partition beyond the table") << "<6,5>" << "<6,5>: No such device or address";
        QTest::newRow("another host disk is never opened") << "<2>" << "<2>: No such device or address";
        QTest::newRow("nor a partition of it") << "<2,1>" << "<2,1>: No such device or address";
        QTest::newRow("missing file on ext2") << "<6,3>/missing.bin" << "<6,3>/missing.bin: No such file or directory";
        QTest::newRow("missing host file") << "/nonexistent/dir/file" << "/nonexistent/dir/file: No such file or directory";
    }
    void openErrors()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QCOMPARE(loadRaw(name, "linx"), 10);
        QCOMPARE(QString::fromStdString(fw_last_error()), message);
        // A failed load must leave no half-made entry in the image list.
        QCOMPARE(fw_images(), nullptr);
    }

    void tooSmallDeviceIsLeftAlone()
    {
        const QByteArray before = QCryptographicHash::hash(bytesOf(disk), QCryptographicHash::Sha256);
        // Each image is 3145728 bytes and fits alone, but the two together need 6291456, more than
        // the partition's 8192 * 512 = 4194304.
        std::vector<uint8_t> big(3 << 20, 0x5A);
        int code = fw_try([&] {
            fw_load_memory("osos", big.data(), big.size());
            fw_load_memory("rsrc", big.data(), big.size());
            fw_write_dump(fw_device_path(kDisk, 1));
        });
        QCOMPARE(code, 10);
        QVERIFY(QString::fromStdString(fw_last_error()).contains("holds only 4194304"));
        // The hash covers the whole disk, so even a partial write before the refusal, inside or
        // outside the partition, would be caught.
        QCOMPARE(QCryptographicHash::hash(bytesOf(disk), QCryptographicHash::Sha256), before);
    }

    void existingDeviceNodeIsWrittenInPlace()
    {
        // A character device standing in for a block device: it must survive
        // being named as a destination (and /dev/null's node is safe to copy).
        const QString node = dir + "/nulldev";
        // mknod fails if the name exists, so a node left by an earlier run is removed first.
        QFile::remove(node);
        // Major 1, minor 3 is the null device on Linux. Creating nodes usually needs privileges,
        // hence the skip.
        if (mknod(node.toLocal8Bit().constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("cannot create a device node here");
        // Starting at -1 keeps a write that was never reached from passing as success.
        int result = -1;
        int code = fw_try([&] {
            fw_load_raw((dir + "/linux.bin").toLocal8Bit().constData(), "linx");
            result = fw_write_dump(node.toLocal8Bit().constData());
        });
        QCOMPARE(code, 0);
        QCOMPARE(result, 0);
        struct stat st;
        QCOMPARE(stat(node.toLocal8Bit().constData(), &st), 0);
        // Had the destination been replaced by a new file, it would now be a regular one.
        QVERIFY(S_ISCHR(st.st_mode));
    }

    void buildPartitionEntry()
    {
        // What podtool make-image uses for its stand-in firmware partition.
        std::vector<FirmwareMemoryImage> images = {
            {"osos", std::vector<uint8_t>(1000, 1), 0x00030001},
            {"rsrc", std::vector<uint8_t>(513, 2), 7},
        };
        PartitionDevice target(disk, kFirmwareStart, kFirmwareSectors);
        QCOMPARE(fw_build_partition(&target, 3, images), 0);
        const QByteArray part = bytesOf(disk).mid(kFirmwareStart * 512, kFirmwareSectors * 512);
        QCOMPARE(le32At(part, 264), 0x2010Cu);
        // With generation 3 passed in, data starts at 0x4400, not the 0x4600 seen under init()'s
        // generation 5.
        QCOMPARE(part.mid(0x4400, 1000), QByteArray(1000, 1));
        // The first image's 1000 bytes round up to 1024, or 0x400, which puts the second at
        // 0x4800.
        QCOMPARE(part.mid(0x4800, 513), QByteArray(513, 2));
        QCOMPARE(le32At(part, 0x4200 + 20), 0x28000000u);
        QCOMPARE(le32At(part, 0x4200 + 32), 0x00030001u);
        // Directory entries are 40 bytes long, so the second is at 0x4200 + 0x28. The third field
        // of each image ends up at byte 32 of its entry.
        QCOMPARE(le32At(part, 0x4228 + 32), 7u);
        QCOMPARE(checkDirectoryChecksums(part), QString());
        // The table is the VFS one again.
        QVERIFY(fw_file_ops().open == fw_vfs_file_ops().open);
        // Too small a target: the library's code.
        PartitionDevice small(disk, kFirmwareStart, 30);
        QCOMPARE(fw_build_partition(&small, 3, images), 10);
    }
};

QTEST_GUILESS_MAIN(FirmwareVfsTest)
#include "tst_firmware_vfs.moc"
