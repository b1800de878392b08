// Finding what uses an image file, read from a kernel-table tree the test
// writes itself (mountinfo and the loop devices' sysfs entries), so each case
// shows one way the host can hold a part of the image.
#include "tests/common/TestSupport.h"
#include "vfs/MountedFilesystems.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace TestSupport;

namespace {

// The image's table: partition 1 at 63, 2 at 10000, 3 at 30000 (sectors).
const std::vector<DiskStretch> kTable{{1, 63, 9937}, {2, 10000, 20000}, {3, 30000, 20000}};

// One loop device as a test row describes it; addLoop turns it into a directory under sys/block.
struct Loop {
    QString name;        // "loop3"
    // The word stands in for a path because the rows are built before init has chosen the real
    // one; addLoop replaces it.
    QString backing;     // "IMAGE" for the image under test
    qint64 offset = 0;   // sectors
    qint64 size = 0;     // sectors
    QString devnum;      // "7:3"
    QString holder;      // a device stacked on it, or empty
    QString partition;   // "loop3p2:2:START:SIZE:259:1", or empty
};

} // namespace

// Lets a data column hold a QList of these; Qt derives the list's type from the element's.
Q_DECLARE_METATYPE(Loop)

class MountedFilesystemsTest : public QObject {
    Q_OBJECT

    QString root;
    QString image;

    // Makes the parent directories first and ends the text with a newline, as the kernel does in
    // its own files. A failed QVERIFY returns from this helper only, but the test is still marked
    // as failed.
    void put(const QString& path, const QByteArray& text)
    {
        QDir().mkpath(QFileInfo(path).path());
        QVERIFY(writeFile(path, text + "\n"));
    }

    void addLoop(const Loop& l)
    {
        const QString dir = root + "/sys/block/" + l.name;
        put(dir + "/dev", l.devnum.toLatin1());
        put(dir + "/size", QByteArray::number(l.size));
        put(dir + "/loop/backing_file", (l.backing == "IMAGE" ? image : l.backing).toLocal8Bit());
        // The offset file counts bytes while the size file counts sectors: an offset of 30000
        // sectors is written as 15360000.
        put(dir + "/loop/offset", QByteArray::number(l.offset * 512));
        // The directory is made even when nothing holds the device; an empty one means no holder.
        QDir().mkpath(dir + "/holders");
        if (!l.holder.isEmpty())
            QDir().mkpath(dir + "/holders/" + l.holder);
        if (!l.partition.isEmpty()) {
            // The fields are name, number, start, size and the two halves of the device number.
            // For loop7p2 that is partition 2 at sector 10000 with 20000 sectors and the device
            // number 259:1.
            const QStringList f = l.partition.split(':');
            put(dir + "/" + f[0] + "/partition", f[1].toLatin1());
            put(dir + "/" + f[0] + "/start", f[2].toLatin1());
            put(dir + "/" + f[0] + "/size", f[3].toLatin1());
            put(dir + "/" + f[0] + "/dev", (f[4] + ":" + f[5]).toLatin1());
            QDir().mkpath(dir + "/" + f[0] + "/holders");
        }
    }

private slots:
    void init()
    {
        root = scratchDir("mounted_filesystems");
        image = root + "/pod.img";
        // 50000 sectors, which is where partition 3 ends (30000 + 20000). The file is sparse, as
        // its content plays no part.
        QVERIFY(makeSparseFile(image, 50000LL * 512));
    }

    void imageUses_data()
    {
        QTest::addColumn<QList<Loop>>("loops");
        QTest::addColumn<QStringList>("mountinfo"); // "MAJ:MIN MOUNTPOINT" as the kernel escapes it
        QTest::addColumn<QStringList>("found");
        // Starts and ends exactly where partition 3 does, so a use of it has to be reported as
        // that partition.
        const Loop part3{"loop3", "IMAGE", 30000, 20000, "7:3", {}, {}};
        QTest::newRow("partition mounted through an offset")
            << QList<Loop>{part3} << QStringList{"7:3 /media/pod"}
            << QStringList{"partition 3 (/dev/loop3) is mounted on /media/pod"};
        // The kernel writes a blank in a mount point as octal 040, so that blanks can separate the
        // fields. The message has to show the real blank again.
        QTest::newRow("blank in the mount point")
            << QList<Loop>{part3} << QStringList{"7:3 /media/my\\040pod"}
            << QStringList{"partition 3 (/dev/loop3) is mounted on /media/my pod"};
        QTest::newRow("mounted twice") << QList<Loop>{part3} << QStringList{"7:3 /a", "7:3 /b"}
                                       << QStringList{"partition 3 (/dev/loop3) is mounted on /a",
                                                      "partition 3 (/dev/loop3) is mounted on /b"};
        QTest::newRow("attached, not mounted") << QList<Loop>{part3} << QStringList{"7:9 /elsewhere"} << QStringList();
        QTest::newRow("another file") << QList<Loop>{{"loop4", "/other.img", 30000, 20000, "7:4", {}, {}}}
                                      << QStringList{"7:4 /media/other"} << QStringList();
        // The device starts at sector 50000, the first one behind the last partition. It is
        // mounted, but it touches no partition, so nothing is reported.
        QTest::newRow("past the partitions")
            << QList<Loop>{{"loop5", "IMAGE", 50000, 100, "7:5", {}, {}}} << QStringList{"7:5 /media/tail"}
            << QStringList();
        QTest::newRow("whole image held by device-mapper")
            << QList<Loop>{{"loop6", "IMAGE", 0, 50000, "7:6", "dm-0", {}}} << QStringList()
            << QStringList{"the disk (/dev/loop6) is held by dm-0"};
        // The mount is found by 259:1, the number of the partition's own device, and not by 7:7,
        // which belongs to the whole loop device.
        QTest::newRow("partition of a loop device over the image")
            << QList<Loop>{{"loop7", "IMAGE", 0, 50000, "7:7", {}, "loop7p2:2:10000:20000:259:1"}}
            << QStringList{"259:1 /media/music"}
            << QStringList{"partition 2 (/dev/loop7p2) is mounted on /media/music"};
    }

    void imageUses()
    {
        QFETCH(QList<Loop>, loops);
        QFETCH(QStringList, mountinfo);
        QFETCH(QStringList, found);
        for (const Loop& l : loops)
            addLoop(l);
        QByteArray table;
        int id = 30;
        for (const QString& m : mountinfo) {
            const QStringList f = m.split(' ');
            // The third field is the device number and the fifth the mount point. The source is
            // the same /dev/x in each line, so a match can come from the device number only.
            table += QByteArray::number(++id) + " 1 " + f[0].toLatin1() + " / " + f[1].toLatin1() +
                     " rw,relatime shared:1 - ext2 /dev/x rw\n";
        }
        put(root + "/mountinfo", table);
        MountedFilesystems::Sources sources;
        sources.mountinfo = (root + "/mountinfo").toStdString();
        sources.sys = (root + "/sys").toStdString();
        const std::vector<DiskUse> uses = MountedFilesystems(sources).find(image.toStdString(), kTable);
        QStringList seen;
        for (const DiskUse& u : uses)
            seen << QString::fromStdString(describeDiskUse(u));
        // The order in which uses are found does not matter here, but the expected lists have to
        // be written in sorted order.
        seen.sort();
        QCOMPARE(seen, found);
    }

    // The refusal says what to do about each use.
    void advice()
    {
        // One use is a mount and the other a holder, so the message has to carry both kinds of
        // advice: umount or the given command for the first, removing the holder for the second.
        const std::vector<DiskUse> uses{{3, "/dev/loop3", "/media/pod", ""}, {2, "/dev/sdb2", "", "dm-0"}};
        QCOMPARE(QString::fromStdString(describeDiskUses(uses, "podtool -u")),
                 QString("partition 3 (/dev/loop3) is mounted on /media/pod; partition 2 (/dev/sdb2) is held by "
                         "dm-0; unmount it first with \"umount /media/pod\" or podtool -u; remove what holds it "
                         "first (dmsetup remove, mdadm --stop)"));
    }
};

QTEST_GUILESS_MAIN(MountedFilesystemsTest)
#include "tst_mounted_filesystems.moc"
