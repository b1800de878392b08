// The partition, backup and restore actions run by podtool on test images.
#include "tests/actions/device/PodImage.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace TestSupport;
using namespace PodImage;

namespace {

const QString kRefusedShrink =
    QStringLiteral("podtool: Error modifying the partition table. Nothing has been written to your iPod; your data is safe.");
// 255 heads of 63 sectors, the unit in which the new partition is sized. The expected sizes follow
// from rounding to the nearest cylinder: 16 MiB = 32768 sectors become 2 cylinders = 32130, and 20
// MiB = 40960 sectors become 3 cylinders = 48195.
constexpr quint32 kCylinder = 16065;

QStringList actionOrder(const QStringList& err)
{
    QStringList order;
    for (const QString& l : matching(err, "action ")) {
        const int colon = l.indexOf(": ");
        // Keeps what follows the first ": " of the line. The tests compare the result with the
        // actions' class names, in order and with repeats.
        order.append(l.mid(colon + 2));
    }
    return order;
}

bool fsckFatClean(const QString& partitionFile)
{
    const RunResult r = run(toolPath("fsck.fat"), {"-n", partitionFile});
    return r.exitCode == 0;
}

bool e2fsckClean(const QString& partitionFile)
{
    // -f checks even a file system that is marked clean, and -n opens it read-only and answers no
    // to all questions. Exit code 0 means that no errors were found.
    const RunResult r = run(toolPath("e2fsck"), {"-fn", partitionFile});
    return r.exitCode == 0;
}

} // namespace

// Each test makes a disk image, runs podtool on it as a separate process and judges the run by its
// exit code, its output and the bytes left in the image or the backup file. Where a test needs a
// certain starting state, it changes the image directly or runs podtool on it first.
class DeviceActionsCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void partitionRefused_data();
    void partitionRefused();
    void partitionKeepsFirmwareImages();
    void backupRefusesTableBeyondDisk_data();
    void backupRefusesTableBeyondDisk();
    void partitionLayout_data();
    void partitionLayout();
    void backupOf80000Sectors();
    void backupFileCannotBeCreated();
    void restoreAfterInstall_data();
    void restoreAfterInstall();
    void restoreWithUnreadableMbr();
    void restoreRefusesBadFiles_data();
    void restoreRefusesBadFiles();

private:
    // Set once in initTestCase(), which Qt Test runs before the tests. The data rows of a test
    // reuse the same file names in it, so old images are removed before new ones are made.
    QString dir;
};

void DeviceActionsCli::initTestCase()
{
    QVERIFY2(!podtoolPath().isEmpty(), "PODTOOL is not set");
    dir = scratchDir("device_actions_cli");
}

void DeviceActionsCli::partitionRefused_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<int>("firmwareMb");
    QTest::addColumn<QString>("tamper");     // what is done to the fresh image first
    QTest::addColumn<QStringList>("before"); // a partition run that succeeds first
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QString>("message");    // a whole stderr line, or a part of one
    QTest::newRow("music partition shorter than the request")
        << 11 << 0 << "" << QStringList() << QStringList{"partition", "200"} << kRefusedShrink;
    QTest::newRow("firmware partition shorter than the request")
        << 5 << 0 << "" << QStringList() << QStringList{"partition", "100", "--from", "1"} << kRefusedShrink;
    // The first run puts its partition in entry 3; the second finds that entry taken.
    QTest::newRow("entry 3 already in use")
        << 5 << 0 << "" << QStringList{"partition", "16"} << QStringList{"partition", "16"} << kRefusedShrink;
    // 32 MiB asked of a 32 MiB firmware partition would leave it 1276 sectors.
    QTest::newRow("firmware partition below its minimum")
        << 5 << 32 << "" << QStringList() << QStringList{"partition", "32"}
        << "the firmware partition would keep 1276 sectors, but its images and the minimum it keeps need 16384.";
    // 20 MiB are rounded to 3 cylinders = 48195 sectors, and 40 MiB are 81920, so 81920 - 48195 =
    // 33725 would stay. The enlarged images reach to sector 43927 of the partition, so they would
    // be cut off although the minimum of 16384 is met.
    QTest::newRow("firmware images larger than what is left")
        << 5 << 40 << "bigImage" << QStringList() << QStringList{"partition", "20"}
        << "the firmware partition would keep 33725 sectors, but its images and the minimum it keeps need";
    // Size is no obstacle here: 81920 - 32130 = 49790 sectors would stay, well above the minimum
    // of 16384. The refusal comes from the images that cannot be read.
    QTest::newRow("firmware partition without an image directory")
        << 5 << 40 << "noDirectory" << QStringList() << QStringList{"partition", "16"}
        << "the images in the firmware partition cannot be read";
    QTest::newRow("music entry runs past the disk")
        << 11 << 0 << "musicPastEnd" << QStringList() << QStringList{"partition", "16", "--from", "2"}
        << "podtool: refusing to change ";
    QTest::newRow("entry 4 inside the music partition")
        << 5 << 0 << "entry4Inside" << QStringList() << QStringList{"partition", "16", "--from", "2"}
        << "podtool: refusing to change ";
}

// Images of the firmware partition made by make-image: osos, rsrc, aupd, hibe.
constexpr int kLastImageEntry = 3;

// Changes a fresh image in place, before podtool is run on it. A value of `how` that has no branch
// leaves the image as it is.
void tamper(const QString& image, const QString& how)
{
    const Entry firmware = entries(image)[0];
    // The directory lies 0x4200 bytes into the partition, with 40 bytes per image and the length
    // 16 bytes into each entry. For the last image, entry 3, that is 0x4200 + 120 + 16 = 0x4288.
    const qint64 directory = qint64(firmware.start) * 512 + 0x4200;
    if (how == "bigImage") {
        // hibe (at 0x172c00) now runs to about 21.5 MiB.
        QByteArray len(4, 0);
        putLe32(len, 0, 20u << 20);
        QVERIFY(writeBytes(image, directory + 40 * kLastImageEntry + 16, len));
    } else if (how == "noDirectory") {
        // Two zero bytes at offset 266 of the partition are enough for podtool to report that it
        // cannot read the images; the directory's own bytes stay as they were.
        QVERIFY(writeBytes(image, qint64(firmware.start) * 512 + 266, QByteArray(2, 0)));
    } else if (how == "musicPastEnd" || how == "entry4Inside") {
        QByteArray mbr = readBytes(image, 0, 512);
        const Entry music = entries(image)[1];
        if (how == "musicPastEnd") {
            // Entry 2 starts at 446 + 16 and holds its length at offset 12. Adding 100000 sectors,
            // about 49 MiB, moves its end past the disk while its start stays.
            putLe32(mbr, 446 + 16 + 12, music.length + 100000);
        } else {
            // Entry 4 starts at 446 + 48. It gets the FAT32 type 0x0B and covers sectors 1000 to
            // 2999 of the music partition, so the two overlap.
            mbr[446 + 48 + 4] = char(0x0B);
            putLe32(mbr, 446 + 48 + 8, music.start + 1000);
            putLe32(mbr, 446 + 48 + 12, 2000);
        }
        QVERIFY(writeBytes(image, 0, mbr));
    }
}

void DeviceActionsCli::partitionRefused()
{
    QFETCH(int, generation);
    QFETCH(int, firmwareMb);
    // This local hides the function of the same name, hence the :: in the call below.
    QFETCH(QString, tamper);
    QFETCH(QStringList, before);
    QFETCH(QStringList, refused);
    QFETCH(QString, message);
    const QString image = dir + "/refused.img";
    QFile::remove(image);
    QCOMPARE(makeImage(image, generation, 200, firmwareMb).exitCode, 0);
    ::tamper(image, tamper);
    if (!before.isEmpty())
        QCOMPARE(onImage(image, before).exitCode, 0);
    // Taken after the tampering and the first partition run, so that a difference at the end can
    // come only from the refused run.
    const QByteArray sectorZero = readBytes(image, 0, 512);
    const QByteArray whole = fileSha256(image);

    const RunResult r = onImage(image, refused);
    const QStringList err = lines(r.err);
    QCOMPARE(r.exitCode, 1);
    // The start of the message selects the check. "podtool: refusing to change " is a fragment,
    // since the rest of the line varies, and no action may have started. Any other text with
    // "podtool: " in front must match a whole line. Text without it is a fragment of a refusal
    // made by the PartitionAction.
    const bool byDetection = message.startsWith("podtool: refusing to change ");
    if (message.startsWith("podtool: ") && !byDetection)
        QVERIFY2(err.contains(message), r.err.constData()); // the whole line
    else
        QVERIFY2(QString::fromLocal8Bit(r.err).contains(message), r.err.constData());
    if (byDetection) {
        // Detection already rejects the table: no action starts at all.
        QCOMPARE(actionOrder(err), QStringList());
    } else {
        QVERIFY2(r.err.contains("Nothing has been written to your iPod; your data is safe."), r.err.constData());
        // Stopped for good: no format ran after the refusal.
        QCOMPARE(actionOrder(err), QStringList{"PartitionAction"});
    }
    QCOMPARE(readBytes(image, 0, 512), sectorZero);
    QCOMPARE(fileSha256(image), whole);
}

// Where the images leave room, the firmware partition keeps all of them.
void DeviceActionsCli::partitionKeepsFirmwareImages()
{
    REQUIRE_TOOL("sfdisk");
    const QString image = dir + "/keeps.img";
    QFile::remove(image);
    QCOMPARE(makeImage(image, 5, 200, 40).exitCode, 0);
    tamper(image, "bigImage");
    const Entry firmware = entries(image)[0];
    // The end of the enlarged last image: 1518592 + 512 + 20971520 = 22490624 bytes, or 43927
    // sectors.
    const qint64 imagesEnd = 0x172c00 + 512 + (20 << 20);
    const QByteArray images = readBytes(image, qint64(firmware.start) * 512, imagesEnd);

    const RunResult r = onImage(image, {"partition", "16"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QStringList sf = sfdiskEntries(image);
    QCOMPARE(sf.size(), 3);
    // The second field of an sfdisk entry is the length. 16 MiB take 2 cylinders from 81920
    // sectors, so 49790 stay, which is 25492480 bytes and more than the images need.
    QVERIFY(sf[0].split(',')[1].toLongLong() * 512 >= imagesEnd);
    QCOMPARE(readBytes(image, qint64(firmware.start) * 512, imagesEnd), images);
}

void DeviceActionsCli::partitionLayout_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<int>("sizeMb");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("expectedFrom");
    QTest::addColumn<QStringList>("expectedOrder");
    QTest::addColumn<QStringList>("expectedTasks");
    // One FormatAction makes the Linux partition. A second one is due when the music partition
    // gives up the space, since its file system has to be made anew at the smaller size.
    const QStringList withoutMusic{"PartitionAction", "FormatAction", "FSSetupAction", "CacheFlushAction"};
    const QStringList withMusic{"PartitionAction", "FormatAction", "FormatAction", "FSSetupAction",
                                "CacheFlushAction"};
    const QStringList linuxOnly{"task: Partitioning the iPod.", "task: Formatting the Linux partition.",
                                "task: Flushing cache."};
    const QStringList musicAndLinux{"task: Partitioning the iPod.", "task: Formatting the music partition.",
                                    "task: Formatting the Linux partition.", "task: Flushing cache."};
    // Without --from the source depends on the generation: partition 1 for 5, partition 2 for 11
    // and 12. The last two rows override this, each with the other partition.
    QTest::newRow("generation 5 takes from the firmware partition")
        << 5 << 16 << QStringList() << 1 << withoutMusic << linuxOnly;
    QTest::newRow("generation 11 takes from the music partition")
        << 11 << 64 << QStringList() << 2 << withMusic << musicAndLinux;
    QTest::newRow("generation 12 takes from the music partition")
        << 12 << 40 << QStringList() << 2 << withMusic << musicAndLinux;
    QTest::newRow("--from 2 on generation 5") << 5 << 24 << QStringList{"--from", "2"} << 2 << withMusic
                                              << musicAndLinux;
    QTest::newRow("--from 1 on generation 11") << 11 << 20 << QStringList{"--from", "1"} << 1 << withoutMusic
                                               << linuxOnly;
}

void DeviceActionsCli::partitionLayout()
{
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("e2fsck");
    REQUIRE_TOOL("fsck.fat");
    QFETCH(int, generation);
    QFETCH(int, sizeMb);
    QFETCH(QStringList, options);
    QFETCH(int, expectedFrom);
    QFETCH(QStringList, expectedOrder);
    QFETCH(QStringList, expectedTasks);
    const QString image = dir + "/layout.img";
    QFile::remove(image);
    QCOMPARE(makeImage(image, generation, 200).exitCode, 0);
    const QList<Entry> old = entries(image);
    const QByteArray bootCode = readBytes(image, 0, 446);

    const RunResult r = onImage(image, QStringList{"partition", QString::number(sizeMb)} + options);
    const QStringList err = lines(r.err);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(actionOrder(err), expectedOrder);
    QCOMPARE(matching(err, "task: "), expectedTasks);

    // Read back by an independent tool.
    const QStringList sf = sfdiskEntries(image);
    QCOMPARE(sf.size(), 3);
    const Entry from = old[expectedFrom - 1];
    const QStringList shrunk = sf[expectedFrom - 1].split(',');
    const QStringList linux = sf[2].split(',');
    const quint32 newLength = linux[1].toUInt();
    QCOMPARE(newLength % kCylinder, 0u);
    // The request is met only to the nearest cylinder: 64 MiB = 131072 sectors become 8 * 16065 =
    // 128520, which is 2552 fewer.
    QVERIFY(qAbs(qint64(newLength) - qint64(sizeMb) * 2048) < kCylinder);
    QCOMPARE(linux[2], QStringLiteral("83"));
    QCOMPARE(shrunk[0].toUInt(), from.start);
    // The space comes off the end: the source keeps its start, and the new partition begins where
    // the source now ends and stops where it ended before, with no gap.
    QCOMPARE(shrunk[1].toUInt(), from.length - newLength);
    QCOMPARE(linux[0].toUInt(), from.start + from.length - newLength);
    // Index of whichever of the first two partitions did not give up space; its entry must be
    // unchanged. The type is compared in hex, the way sfdisk prints it.
    const int other = expectedFrom == 1 ? 1 : 0;
    QCOMPARE(sf[other], QStringLiteral("%1,%2,%3")
                            .arg(old[other].start)
                            .arg(old[other].length)
                            .arg(QString::number(old[other].type, 16)));
    // Only the table changed in sector 0.
    QCOMPARE(readBytes(image, 0, 446), bootCode);

    QVERIFY(e2fsckClean(extractPartition(image, 3, dir + "/layout-p3.img")));
    if (expectedFrom == 2)
        QVERIFY(fsckFatClean(extractPartition(image, 2, dir + "/layout-p2.img")));
}

void DeviceActionsCli::backupOf80000Sectors()
{
    REQUIRE_TOOL("cmp");
    REQUIRE_TOOL("dd");
    const QString image = dir + "/backup.img";
    const QString backup = dir + "/backup.fw";
    QFile::remove(image);
    QCOMPARE(makeImage(image, 5, 200, 40).exitCode, 0);
    // A firmware partition of exactly 80,000 sectors.
    QByteArray mbr = readBytes(image, 0, 512);
    // Entry 1 shrinks from 81920 to 80000 sectors, so it stays inside its old bounds and overlaps
    // nothing.
    putLe32(mbr, 446 + 12, 80000);
    QVERIFY(writeBytes(image, 0, mbr));
    const Entry firmware = entries(image)[0];
    QCOMPARE(firmware.length, 80000u);

    const RunResult r = onImage(image, {"backup", backup});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(QFileInfo(backup).size(), qint64(512) + 40960000);

    const QString sector0 = dir + "/backup-sector0.bin";
    const QString part = dir + "/backup-part.bin";
    // dd cuts both parts from the image and cmp compares them with the backup, so the check does
    // not rest on podtool or on the test's own readers.
    QCOMPARE(run(toolPath("dd"), {"if=" + image, "of=" + sector0, "bs=512", "count=1", "status=none"}).exitCode, 0);
    QCOMPARE(run(toolPath("dd"), {"if=" + image, "of=" + part, "bs=512", "skip=" + QString::number(firmware.start),
                                  "count=80000", "status=none"})
                 .exitCode,
             0);
    QCOMPARE(run(toolPath("cmp"), {"-n", "512", backup, sector0}).exitCode, 0);
    // Skips the MBR sector in the backup and nothing in the other file. cmp also fails when one
    // file is longer, so extra bytes at the end would show.
    QCOMPARE(run(toolPath("cmp"), {"-i", "512:0", backup, part}).exitCode, 0);

    // The step's first line; the rest repeat it at most once a second, and
    // the amount and speed close the action.
    const QStringList steps = matching(lines(r.err), "step: Backing up the firmware partition: ");
    QVERIFY(!steps.isEmpty());
    // 80000 * 512 = 40960000 bytes, divided by 1048576 is 39.06, shown as 39.0M.
    QCOMPARE(steps[0], QStringLiteral("step: Backing up the firmware partition: 0/39.0M"));
    // value(0) gives an empty string when no line matches, so the check then fails with stderr as
    // its message instead of reading from an empty list.
    QVERIFY2(matching(lines(r.err), "done 1/").value(0).startsWith(QStringLiteral("done 1/2: 100%, 39.0M at ")),
             r.err.constData());
    const QStringList all = matching(lines(r.err), "step: ");
    QCOMPARE(all.last(), QStringLiteral("step: Backup complete."));
}

void DeviceActionsCli::backupFileCannotBeCreated()
{
    const QString image = dir + "/nobackup.img";
    QFile::remove(image);
    QCOMPARE(makeImage(image, 5, 200).exitCode, 0);
    // The parent directory does not exist and podtool must not create it: opening the file fails
    // with ENOENT, the 2 in the message.
    const QString path = dir + "/no-such-dir/backup.fw";
    const RunResult r = onImage(image, {"backup", path});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(lines(r.err).contains(
                 QStringLiteral("podtool: Error creating the backup file %1: No such file or directory (2)").arg(path)),
             r.err.constData());
    QVERIFY(!QFile::exists(path));
}

void DeviceActionsCli::backupRefusesTableBeyondDisk_data()
{
    QTest::addColumn<quint32>("firmwareSectors");
    // The image has 409600 sectors; the firmware partition starts at 63.
    QTest::newRow("firmware entry 63 sectors past the end") << 409600u;
    // Would be 2 TiB of zeros, with progress past the range of int.
    QTest::newRow("firmware entry of 2^32 - 1 sectors") << 0xFFFFFFFFu;
}

void DeviceActionsCli::backupRefusesTableBeyondDisk()
{
    QFETCH(quint32, firmwareSectors);
    const QString image = dir + "/beyond.img";
    const QString backup = dir + "/beyond.fw";
    QFile::remove(image);
    // A file left by an earlier row would break the check that no backup exists at the end.
    QFile::remove(backup);
    QCOMPARE(makeImage(image, 5, 200).exitCode, 0);
    QByteArray mbr = readBytes(image, 0, 512);
    // Only the length changes, so the partition still starts at sector 63, as the message says.
    // With 409600 sectors it would end 63 sectors past the disk; with 4294967295 its end no longer
    // fits the 32-bit sector numbers of an MBR.
    putLe32(mbr, 446 + 12, firmwareSectors);
    QVERIFY(writeBytes(image, 0, mbr));
    const QByteArray before = fileSha256(image);

    const RunResult r = onImage(image, {"backup", backup});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("podtool: The partition table of the iPod does not fit its disk: partition 1 (sectors 63 to "),
             r.err.constData());
    QVERIFY2(r.err.contains(") runs past the end of the disk (409600 sectors). No backup has been made.") ||
                 r.err.contains(") runs past the sectors an MBR can address. No backup has been made."),
             r.err.constData());
    QVERIFY(!r.err.contains("Backup complete."));
    QVERIFY(!QFile::exists(backup));
    QCOMPARE(fileSha256(image), before);
}

void DeviceActionsCli::restoreAfterInstall_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<int>("sizeMb");
    QTest::addColumn<bool>("musicFormatted");
    // The default source decides the flag: generation 5 shrinks the firmware partition and leaves
    // the music partition alone, while generation 11 shrinks the music partition, which the
    // restore enlarges again and has to format.
    QTest::newRow("generation 5: music partition untouched") << 5 << 16 << false;
    QTest::newRow("generation 11: music partition rebuilt") << 11 << 64 << true;
}

void DeviceActionsCli::restoreAfterInstall()
{
    REQUIRE_TOOL("fsck.fat");
    QFETCH(int, generation);
    QFETCH(int, sizeMb);
    QFETCH(bool, musicFormatted);
    const QString image = dir + "/restore.img";
    const QString backup = dir + "/restore.fw";
    QFile::remove(image);
    QCOMPARE(makeImage(image, generation, 200).exitCode, 0);
    // The backup comes before the partitioning, so it holds the original table and the restore has
    // something to undo.
    QCOMPARE(onImage(image, {"backup", backup}).exitCode, 0);
    const QByteArray saved = readFile(backup);
    QCOMPARE(onImage(image, {"partition", QString::number(sizeMb)}).exitCode, 0);
    // Taken after the partitioning, so it shows what the restore itself does to the music
    // partition.
    const QByteArray musicBefore = partitionBytes(image, entries(image)[1]);

    const RunResult r = onImage(image, {"restore", backup});
    const QStringList err = lines(r.err);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(readBytes(image, 0, 512), saved.left(512));
    const QList<Entry> now = entries(image);
    QCOMPARE(partitionBytes(image, now[0]), saved.mid(512));
    // The saved table had no third partition, so putting sector 0 back also drops the Linux one.
    QCOMPARE(now[2].length, 0u);
    QCOMPARE(err.contains("step: Formatting the music partition."), musicFormatted);
    QCOMPARE(matching(err, "step: ").last(), QStringLiteral("step: Restore complete."));
    // The restore writes through the shared iPod device; the final flush puts it on the disk.
    QCOMPARE(actionOrder(err), QStringList{"RestoreBackupAction"});
    if (musicFormatted)
        QVERIFY(fsckFatClean(extractPartition(image, 2, dir + "/restore-p2.img")));
    else
        QVERIFY(partitionBytes(image, now[1]) == musicBefore);
    // The rebuilt music volume still carries the SysInfo: the model is known.
    const RunResult detect = onImage(image, {"detect"});
    QVERIFY2(detect.exitCode == 0, detect.err.constData());
    QVERIFY2(lines(detect.out).contains("status: Fresh"), detect.out.constData());
    QVERIFY2(lines(detect.out).contains(QStringLiteral("generation: %1").arg(generation)), detect.out.constData());
}

void DeviceActionsCli::restoreWithUnreadableMbr()
{
    const QString image = dir + "/nombr.img";
    const QString backup = dir + "/nombr.fw";
    QFile::remove(image);
    QCOMPARE(makeImage(image, 11, 200).exitCode, 0);
    QCOMPARE(onImage(image, {"backup", backup}).exitCode, 0);
    QCOMPARE(onImage(image, {"partition", "64"}).exitCode, 0);
    // Clears the signature, so the current table no longer counts as valid. The restore must still
    // succeed, as the backup brings its own MBR, but it does not format the music partition. With
    // a readable table the same install does lead to a format, as the generation 11 row of
    // restoreAfterInstall() shows.
    QVERIFY(writeBytes(image, 510, QByteArray(2, '\0')));

    const RunResult r = onImage(image, {"restore", backup});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(!lines(r.err).contains("step: Formatting the music partition."));
    const QByteArray saved = readFile(backup);
    QCOMPARE(readBytes(image, 0, 512), saved.left(512));
    QCOMPARE(partitionBytes(image, entries(image)[0]), saved.mid(512));
}

void DeviceActionsCli::restoreRefusesBadFiles_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("message");
    QTest::newRow("shorter than one sector") << "short" << "podtool: Error reading the MBR from the backup file.";
    QTest::newRow("no MBR signature") << "nosignature" << "podtool: Error in partition table in the backup.";
    QTest::newRow("truncated") << "truncated" << "is damaged or truncated";
    QTest::newRow("longer than its firmware partition") << "longer" << "is damaged or truncated";
    QTest::newRow("not an iPod's MBR") << "foreign" << "is not an iPod backup";
    QTest::newRow("backup of a larger disk") << "larger" << "belongs to a larger disk";
    QTest::newRow("backup of a smaller disk") << "smaller" << "belongs to a disk of another size";
}

void DeviceActionsCli::restoreRefusesBadFiles()
{
    QFETCH(QString, variant);
    QFETCH(QString, message);
    const QString image = dir + "/refuse.img";
    const QString backup = dir + "/refuse.fw";
    QFile::remove(image);
    QFile::remove(backup);
    QCOMPARE(makeImage(image, 5, 200).exitCode, 0);
    if (variant == "larger" || variant == "smaller") {
        const QString other = dir + "/refuse-other.img";
        QFile::remove(other);
        // A sound backup of another disk, 400 or 150 MiB against the image's 200. Neither variant
        // has a branch in the chain below, so the file is written back as it was and only the disk
        // size speaks against it.
        QCOMPARE(makeImage(other, 5, variant == "larger" ? 400 : 150).exitCode, 0);
        QCOMPARE(onImage(other, {"backup", backup}).exitCode, 0);
    } else {
        QCOMPARE(onImage(image, {"backup", backup}).exitCode, 0);
    }
    // Each remaining variant breaks one thing. 100 bytes are less than the MBR sector; clearing
    // byte 510 breaks the signature; 4096 bytes make the file 8 sectors too short or too long for
    // its table; replacing the first 446 bytes changes the boot code but keeps table and
    // signature.
    QByteArray data = readFile(backup);
    if (variant == "short")
        data = data.left(100);
    else if (variant == "nosignature")
        data[510] = 0;
    else if (variant == "truncated")
        data.chop(4096);
    else if (variant == "longer")
        data.append(pseudoRandomBytes(4096, 7));
    else if (variant == "foreign")
        data.replace(0, 446, pseudoRandomBytes(446, 3)); // another disk's boot sector
    QVERIFY(writeFile(backup, data));
    // The image now has a third partition and so differs from the backup's table: a refused
    // restore that still wrote the saved MBR would change the hash.
    QCOMPARE(onImage(image, {"partition", "16"}).exitCode, 0);
    const QByteArray before = fileSha256(image);

    const RunResult r = onImage(image, {"restore", backup});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(QString::fromLocal8Bit(r.err).contains(message), r.err.constData());
    // The first two variants fail on the file's MBR, and their messages need not carry this
    // sentence; the hash below still shows that the image is unchanged.
    QVERIFY2(variant == "short" || variant == "nosignature" ||
                 r.err.contains("Nothing has been written to your iPod."),
             r.err.constData());
    QCOMPARE(fileSha256(image), before);
}

QTEST_GUILESS_MAIN(DeviceActionsCli)
#include "tst_device_actions_cli.moc"
