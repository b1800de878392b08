// The pieces of iPod detection that need no disk: the tables, the SysInfo and
// device-description parsers, the inquiry page walk; and which device the
// detection asks about itself.
#include "tests/common/Capture.h"
#include "tests/common/FaultDevice.h"
#include "tests/common/TestSupport.h"
#include "tests/fs/fat32/FatTestDevices.h"

#include "pod/IPodDetect.h"
#include "vfs/DeviceFactory.h"
#include "vfs/Endian.h"
#include "vfs/Partition.h"
#include "state/PodSession.h"
#include "state/RawSettings.h"

#include <QFile>
#include <QMap>
#include <QTest>

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

using namespace TestSupport;

namespace {

// What the fake inquiry transport answers, page by page.
QMap<int, QByteArray> fakePages;
int fakeFailPage = -1;
QList<int> askedPages;
QString askedNode;

// Plays the SCSI transport. It notes the page before it decides on failure, so the page that fails
// also appears in askedPages. A page with no prepared answer fails in the same way as
// fakeFailPage.
int fakeInquiry(int fd, int page, uint8_t* answer, int length)
{
    askedPages << page;
    // readlink adds no terminator; the zeroed buffer and the length one short of its size supply
    // it. The link behind the descriptor tells which path the code under test has opened.
    char link[4096] = {};
    if (readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), link, sizeof link - 1) > 0)
        askedNode = QString::fromLocal8Bit(link);
    if (page == fakeFailPage || !fakePages.contains(page))
        return -EIO;
    const QByteArray& a = fakePages[page];
    memcpy(answer, a.constData(), size_t(qMin(int(a.size()), length)));
    return 0;
}

// Builds the answer to one page: a four-byte header with the page code in byte 1 and the payload
// length in byte 3, then the payload. The length gets one byte here, so a payload may hold at most
// 255 bytes.
QByteArray vpd(int page, const QByteArray& payload)
{
    QByteArray a(4, 0);
    a[1] = char(page);
    a[3] = char(payload.size());
    return a + payload;
}

// The payload of page 0xC0 lists the pages that carry the text, one byte each: {0xC2, 0xC5} gives
// 00 C0 00 02 C2 C5.
QByteArray pageList(const QList<int>& codes)
{
    QByteArray list;
    for (int c : codes)
        list.append(char(c));
    return vpd(0xC0, list);
}

// MBR sector of a disk of 1000 sectors: the iPod text or not, an iPod-like table.
QByteArray sectorZero(bool ipodText, bool signature)
{
    QByteArray s(512, '\0');
    if (ipodText)
        s.replace(kMbrIPodTextOffset, kMbrIPodTextLength, "Apple iPod");
    char* e = s.data() + kMbrEntriesOffset;
    e[kEntryTypeId] = char(kTypeIdEmpty);
    // The two partitions touch: 63 + 400 = 463 is where the second begins, and it ends at 963,
    // within the 1000 sectors of the test disks.
    VFS::putLe32(e + kEntryFirstSector, 63);
    VFS::putLe32(e + kEntrySectorCount, 400);
    e += kMbrEntrySize;
    e[kEntryTypeId] = char(kTypeIdFat32);
    VFS::putLe32(e + kEntryFirstSector, 463);
    VFS::putLe32(e + kEntrySectorCount, 500);
    if (signature) {
        s[510] = char(0x55);
        s[511] = char(0xAA);
    }
    return s;
}

// Eight in-memory disks; records which were probed and which opened shared.
class ScanDisks : public DeviceProvider {
public:
    QMap<int, QByteArray> disks; // sector 0 of each disk; blank when absent
    QList<int> probed;
    QList<int> shared;
    int probeWrites = 0;
    // Owns the devices that openDisk hands out as bare pointers. They stay valid when the vector
    // grows, because just the unique_ptr moves, and they live as long as this object.
    std::vector<std::unique_ptr<TestSupport::FaultDevice>> kept;

    std::string overridePath() const override { return std::string(); }
    std::string diskPath(int disk) const override { return "memory" + std::to_string(disk); }
    std::unique_ptr<VFS::BlockDevice> openProbe(int disk) override
    {
        probed << disk;
        auto dev = std::make_unique<CountingDisk>(this);
        const QByteArray zero = disks.value(disk);
        // For a disk without an entry, zero is empty and nothing is copied, which leaves a blank
        // sector 0 without a partition table.
        std::copy(zero.begin(), zero.end(), dev->memory().begin()); // the rest stays blank
        return dev;
    }
    VFS::BlockDevice* openDisk(int disk, bool) override
    {
        shared << disk;
        kept.push_back(std::make_unique<TestSupport::FaultDevice>(1000));
        return kept.back().get();
    }
    int writeProtection(VFS::Device*) const override { return 0; }

private:
    struct CountingDisk : TestSupport::FaultDevice {
        explicit CountingDisk(ScanDisks* owner) : FaultDevice(1000), owner(owner) {}
        int writeblock(const void* buf, VFS::u64 block) override
        {
            ++owner->probeWrites;
            return FaultDevice::writeblock(buf, block);
        }
        ScanDisks* owner;
    };
};

void resetFake()
{
    fakePages.clear();
    fakeFailPage = -1;
    askedPages.clear();
    askedNode.clear();
}

} // namespace

class DetectPartsTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this after each data row, also after a failure or a skip, so a fake transport
    // set by one row cannot answer for a later one that wants the real one.
    void cleanup()
    {
        setScsiInquiry(nullptr);
        resetGriselSettings();
        resetFake();
    }

    void familyGeneration_data()
    {
        QTest::addColumn<int>("family");
        QTest::addColumn<int>("generation");
        // The index is the family and the value its generation. Zero marks a family without one.
        // Several families share a generation: 14 and 17 both mean 12.
        const int expected[26] = {0, 1, 3, 4, 5, 6, 4, 7, 0, 0, 5, 6, 0, 11, 12, 0, 0, 12, 0, 0, 11, 0, 0, 0, 0, 0};
        for (int id = 0; id < 26; ++id)
            QTest::newRow(qPrintable(QString("family %1").arg(id))) << id << expected[id];
        QTest::newRow("family -1") << -1 << 0;
        QTest::newRow("family 26") << 26 << 0;
        QTest::newRow("family 1000") << 1000 << 0;
        QTest::newRow("family INT_MIN") << INT_MIN << 0;
    }

    void familyGeneration()
    {
        QFETCH(int, family);
        QFETCH(int, generation);
        // The test slot hides the function of the same name, so the call needs the leading colons.
        // The same holds for the other slots named after the function they test.
        QCOMPARE(::familyGeneration(family), generation);
    }

    void sizeInGB_data()
    {
        QTest::addColumn<quint64>("sectors");
        QTest::addColumn<int>("gb");
        // A GB here is 2000000 sectors, rounded to the nearest: 58605120 / 2000000 = 29.3 gives
        // 29, so the result can be below the size in a disk's name.
        QTest::newRow("30 GB iPod") << 58605120ull << 29;
        QTest::newRow("empty") << 0ull << 0;
        QTest::newRow("just below half a GB") << 999999ull << 0;
        QTest::newRow("half a GB rounds up") << 1000000ull << 1;
        QTest::newRow("just below 1.5 GB") << 2999999ull << 1;
        QTest::newRow("1.5 GB rounds up") << 3000000ull << 2;
        QTest::newRow("80 GB iPod") << 156301488ull << 78;
    }

    void sizeInGB()
    {
        QFETCH(quint64, sectors);
        QFETCH(int, gb);
        QCOMPARE(::sizeInGB(sectors), gb);
    }

    // Zero stands for both a missing line and a line without a number. It lies below the valid
    // revisions, so the range check in the detection refuses both without a separate error value.
    void sysInfoRevision_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("revision");
        QTest::newRow("video") << QByteArray("boardHwSwInterfaceRev: 0x000B0005\n") << 0xB0005;
        QTest::newRow("indented, blanks after the colon") << QByteArray("  boardHwSwInterfaceRev:   0x60006\n") << 0x60006;
        QTest::newRow("tabs") << QByteArray("\tboardHwSwInterfaceRev:\t0x40001\n") << 0x40001;
        QTest::newRow("no blank after the colon") << QByteArray("boardHwSwInterfaceRev:0x70001") << 0x70001;
        QTest::newRow("after other lines") << QByteArray("BoardHwName: iPod Q21\nboardHwRev: 0x000C0000\n"
                                                         "boardHwSwInterfaceRev: 0x000C0005\n") << 0xC0005;
        QTest::newRow("after blank lines") << QByteArray("\n\n   \nboardHwSwInterfaceRev: 0x50014\n") << 0x50014;
        QTest::newRow("CRLF lines") << QByteArray("a: b\r\nboardHwSwInterfaceRev: 0x30000\r\n") << 0x30000;
        QTest::newRow("octal") << QByteArray("boardHwSwInterfaceRev: 0200005\n") << 0x10005;
        QTest::newRow("decimal") << QByteArray("boardHwSwInterfaceRev: 393222\n") << 0x60006;
        QTest::newRow("first line wins") << QByteArray("boardHwSwInterfaceRev: 0x20000\nboardHwSwInterfaceRev: 0x60000\n") << 0x20000;
        QTest::newRow("case matters") << QByteArray("BoardHwSwInterfaceRev: 0x60006\n") << 0;
        QTest::newRow("not at a line start") << QByteArray("x boardHwSwInterfaceRev: 0x60006\n") << 0;
        QTest::newRow("a longer key") << QByteArray("boardHwSwInterfaceRevision: 0x60006\n") << 0;
        QTest::newRow("no number") << QByteArray("boardHwSwInterfaceRev: none\n") << 0;
        // The parser passes negative numbers through; refusing them is left to the range check in
        // the detection.
        QTest::newRow("negative") << QByteArray("boardHwSwInterfaceRev: -1\n") << -1;
        // Keeping just the low 32 bits would give 0x23456789, a number that is not in the text.
        // The limit of int is returned instead.
        QTest::newRow("beyond 32 bits saturates") << QByteArray("boardHwSwInterfaceRev: 0x123456789\n") << INT_MAX;
        QTest::newRow("below 32 bits saturates") << QByteArray("boardHwSwInterfaceRev: -0x123456789\n") << INT_MIN;
        QTest::newRow("no such line") << QByteArray("boardHwRev: 0x60006\n") << 0;
        QTest::newRow("empty") << QByteArray() << 0;
    }

    void sysInfoRevision()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, revision);
        QCOMPARE(::sysInfoRevision(text.constData()), revision);
    }

    // -1 says that the text has no UpdaterFamilyID key at all; 0 says that the key is there but
    // leads to no known generation. The family is the first number after the key, even with tags
    // in between.
    void generationFromDeviceInfo_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("generation");
        QTest::newRow("nano") << QByteArray("<key>UpdaterFamilyID</key>\n<integer>14</integer>") << 12;
        QTest::newRow("video") << QByteArray("<key>UpdaterFamilyID</key><integer>13</integer>") << 11;
        QTest::newRow("family 8 is unknown") << QByteArray("<key>UpdaterFamilyID</key><integer>8</integer>") << 0;
        QTest::newRow("family out of range") << QByteArray("UpdaterFamilyID 123") << 0;
        QTest::newRow("huge family") << QByteArray("UpdaterFamilyID 99999999999999999999") << 0;
        QTest::newRow("no digits after the key") << QByteArray("<key>UpdaterFamilyID</key>") << 0;
        QTest::newRow("no key") << QByteArray("<key>FamilyID</key><integer>4</integer>") << -1;
        // Family 11 gives generation 6. Taking the 6 in front of the key as the family would give
        // 4.
        QTest::newRow("digits before the key do not count") << QByteArray("FamilyID 6 UpdaterFamilyID=11") << 6;
        QTest::newRow("first key wins") << QByteArray("UpdaterFamilyID 4 UpdaterFamilyID 14") << 5;
    }

    void generationFromDeviceInfo()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, generation);
        QCOMPARE(::generationFromDeviceInfo(text.constData()), generation);
    }

    // The walk asks for the list on page 0xC0 and then for each page from the first to the last
    // code in it, listed or not, joining their payloads. asked records how far it must get. text
    // counts only when rc is 0.
    void pageWalk_data()
    {
        QTest::addColumn<QByteArray>("list");  // the answer for page 0xC0
        QTest::addColumn<int>("failPage");
        QTest::addColumn<int>("buflen");
        QTest::addColumn<int>("rc");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QList<int>>("asked");
        const QByteArray all = "<dict><key>UpdaterFamilyID</key><integer>14</integer></dict>";
        QTest::newRow("three pages") << pageList({0xC2, 0xC3, 0xC4}) << -1 << 10240 << 0
                                     << QByteArray("<dict><key>UpdaterFamilyID</key><integer>14</integer>") << QByteArray()
                                     << QList<int>{0xC0, 0xC2, 0xC3, 0xC4};
        QTest::newRow("every page from the first to the last") << pageList({0xC2, 0xC5}) << -1 << 10240 << 0
                                                               << all << QByteArray()
                                                               << QList<int>{0xC0, 0xC2, 0xC3, 0xC4, 0xC5};
        // The buffer holds the text and its zero byte with nothing to spare. One byte less, as in
        // the next row, is an error even though the whole range of pages was asked.
        QTest::newRow("text fits exactly") << pageList({0xC2, 0xC5}) << -1 << int(all.size()) + 1 << 0 << all
                                           << QByteArray() << QList<int>{0xC0, 0xC2, 0xC3, 0xC4, 0xC5};
        QTest::newRow("no room for the terminator") << pageList({0xC2, 0xC5}) << -1 << int(all.size()) << 1
                                                    << QByteArray() << QByteArray()
                                                    << QList<int>{0xC0, 0xC2, 0xC3, 0xC4, 0xC5};
        QByteArray wrong = pageList({0xC2});
        // Byte 1 of an answer repeats the page asked for. With 0xC1 there the list cannot be the
        // one for 0xC0, and the walk stops before it asks for a listed page.
        wrong[1] = char(0xC1);
        QTest::newRow("list from another page") << wrong << -1 << 10240 << 1 << QByteArray()
                                                << QByteArray("Device didn't send expected data.\n") << QList<int>{0xC0};
        QTest::newRow("list inquiry fails") << pageList({0xC2}) << 0xC0 << 10240 << 1 << QByteArray()
                                            << QByteArray("Error performing SCSI INQUIRY command.\n") << QList<int>{0xC0};
        // The first failing page ends the walk: 0xC4 and 0xC5 are not asked, and the text of 0xC2
        // does not count as a result.
        QTest::newRow("page inquiry fails") << pageList({0xC2, 0xC5}) << 0xC3 << 10240 << 1 << QByteArray()
                                            << QByteArray("Error performing SCSI INQUIRY command.\n")
                                            << QList<int>{0xC0, 0xC2, 0xC3};
    }

    void pageWalk()
    {
        QFETCH(QByteArray, list);
        QFETCH(int, failPage);
        QFETCH(int, buflen);
        QFETCH(int, rc);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, message);
        QFETCH(QList<int>, asked);
        resetFake();
        fakePages[0xC0] = list;
        fakePages[0xC2] = vpd(0xC2, "<dict><key>Updater");
        fakePages[0xC3] = vpd(0xC3, "FamilyID</key>");
        fakePages[0xC4] = vpd(0xC4, "<integer>14</integer>");
        fakePages[0xC5] = vpd(0xC5, "</dict>");
        fakeFailPage = failPage;
        setScsiInquiry(fakeInquiry);
        // A plain file that can be opened will do, since the fake answers without reading it. The
        // path must be absolute and free of symbolic links, because askedNode holds the resolved
        // one.
        const QString node = scratchDir("detect-pagewalk") + "/node";
        QVERIFY(writeFile(node, "not a disk"));
        // The filling of x shows whether the terminator is written: without it the text read back
        // below would run on into the x characters.
        QByteArray buf(buflen, 'x');
        FdCapture err(2);
        int r = readDeviceInfoFromPath(QFile::encodeName(node).constData(), buf.data(), buflen);
        QCOMPARE(err.text(), message);
        QCOMPARE(r, rc);
        QCOMPARE(askedPages, asked);
        QCOMPARE(askedNode, node);
        if (rc == 0)
            QCOMPARE(QByteArray(buf.constData()), text);
    }

    // No fake is set here, so the real transport meets a path that cannot be opened and a file
    // that opens but takes no SCSI commands. Both return 1, and the message tells them apart.
    void inquiryWithoutDevice_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("no such node") << false << QByteArray("Error opening device.\n");
        QTest::newRow("a plain file has no SCSI") << true << QByteArray("Error performing SCSI INQUIRY command.\n");
    }

    void inquiryWithoutDevice()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, message);
        const QString node = scratchDir("detect-nodevice") + "/node";
        if (exists)
            QVERIFY(writeFile(node, QByteArray(4096, 0)));
        char buf[256];
        FdCapture err(2);
        QCOMPARE(readDeviceInfoFromPath(QFile::encodeName(node).constData(), buf, sizeof buf), 1);
        QCOMPARE(err.text(), message);
    }

    // Which node the detection asks about the iPod: never a host disk for an
    // image, the override itself when it is a block device.
    void deviceQuery_data()
    {
        // sysInfoRead tells whether SysInfo has to be consulted. The image says generation 6 and
        // the fake family 14 says 12, so the resulting generation shows which source won.
        QTest::addColumn<bool>("loop");
        QTest::addColumn<QString>("answer"); // family14, family8, fail, real
        QTest::addColumn<int>("generation");
        QTest::addColumn<bool>("sysInfoRead");
        // The fake is ready to answer 12 here; a result of 6 shows that it was not heard.
        QTest::newRow("image file: no query, SysInfo decides") << false << "family14" << 6 << true;
        QTest::newRow("block device: family 14 is a nano") << true << "family14" << 12 << false;
        QTest::newRow("block device: family 8 leaves it to SysInfo") << true << "family8" << 6 << true;
        QTest::newRow("block device: failed query leaves it to SysInfo") << true << "fail" << 6 << true;
        QTest::newRow("block device: SG_IO on a loop device") << true << "real" << 6 << true;
    }

    void deviceQuery()
    {
        QFETCH(bool, loop);
        QFETCH(QString, answer);
        QFETCH(int, generation);
        QFETCH(bool, sysInfoRead);
        const QString dir = scratchDir("detect-query");
        const QString image = dir + "/photo.img";
        RunResult made = podtool({"make-image", image, "--generation", "6", "--disk-mb", "128"});
        QVERIFY2(made.exitCode == 0, made.err.constData());
        QString node = image;
        if (loop) {
            if (geteuid() != 0 || !haveTool("losetup"))
                QSKIP("loop devices need root and losetup");
            RunResult r = run(toolPath("losetup"), {"-f", "--show", image});
            if (r.exitCode != 0)
                QSKIP(qPrintable("losetup failed: " + QString::fromLocal8Bit(r.err)));
            node = QString::fromLocal8Bit(r.out).trimmed();
        }
        // A failed check returns from the function at once, so the loop device is released in a
        // destructor and not at the end of the test. The object is declared before the factory and
        // is therefore destroyed after it. For a plain image its node is empty and nothing is
        // detached.
        struct Detach {
            QString node;
            ~Detach()
            {
                if (node.startsWith("/dev/"))
                    run(toolPath("losetup"), {"-d", node});
            }
        } detach{loop ? node : QString()};

        resetFake();
        fakePages[0xC0] = pageList({0xC2});
        fakePages[0xC2] = vpd(0xC2, answer == "family8" ? "<key>UpdaterFamilyID</key><integer>8</integer>"
                                                        : "<key>UpdaterFamilyID</key><integer>14</integer>");
        if (answer == "fail")
            fakeFailPage = 0xC2;
        if (answer != "real")
            setScsiInquiry(fakeInquiry);
        DeviceOptions options;
        options.imageOverride = QFile::encodeName(node).toStdString();
        DeviceFactory devices(options);
        FdCapture err(2);
        FdCapture out(1);
        PodSession session;
        DetectResult r = detectIPod(devices, session);
        // Both streams are copied before the first check, so that the checks work on what the
        // detection wrote and not on the test's own output.
        const QByteArray printed = out.text();
        const QByteArray diagnostics = err.text();
        QCOMPARE(printed, QByteArray());
        QVERIFY(diagnostics.startsWith("Pretending override file is an iPod\n"));
        QCOMPARE(r.status, int(Fresh));
        QCOMPARE(r.generation, generation);
        QCOMPARE(r.disk, 0);
        QVERIFY(r.usable);
        QCOMPARE(session.iPodGeneration, generation);
        QCOMPARE(session.iPodDisk, 0);
        QVERIFY(session.iPodPartitionTable != nullptr);
        QCOMPARE(diagnostics.contains("sysinfo OK, rev 60005\n"), sysInfoRead);
        if (!loop)
            QVERIFY(askedPages.isEmpty());
        else if (answer != "real")
            QCOMPARE(askedNode, node);
        // The newline in front makes sure that the message begins a line of its own, after the one
        // about the override.
        if (answer == "real")
            QVERIFY(diagnostics.contains("\nError performing SCSI INQUIRY command.\n"));
        QCOMPARE(QString::fromStdString(r.reason), QString());
    }

    // findIPod answers 0 for an override without needing the file to exist. The missing file comes
    // to light in detectIPod, which then gives the path and the system's error text as the reason.
    void overrideIsTakenUnseen()
    {
        DeviceOptions options;
        options.imageOverride = "/nonexistent/harrowfen.img";
        DeviceFactory devices(options);
        FdCapture err(2);
        QCOMPARE(findIPod(devices), 0);
        QCOMPARE(err.text(), QByteArray("Pretending override file is an iPod\n"));
        FdCapture quiet(2);
        PodSession session;
        DetectResult r = detectIPod(devices, session);
        quiet.text();
        QCOMPARE(r.status, int(Unsupported)); // the image cannot be read: no partition table
        QCOMPARE(r.generation, 0);
        QCOMPARE(r.disk, 0);
        QVERIFY(!r.usable);
        QCOMPARE(QString::fromStdString(r.reason),
                 QString("/nonexistent/harrowfen.img: ") + strerror(ENOENT));
    }

    // The scan looks at each disk through a read-only probe; the shared
    // device (with cache and overlay) is opened only for the disk found.
    void scanUsesProbesOnly()
    {
        // Disk 0 has no content, disk 1 has a table without the iPod text, and disks 2 and 3 both
        // qualify. The scan must take the lower number and stop there, so disk 3 is not probed.
        ScanDisks devices;
        devices.disks[1] = sectorZero(false, true);
        devices.disks[2] = sectorZero(true, true);
        devices.disks[3] = sectorZero(true, true);
        FdCapture err(2);
        QCOMPARE(findIPod(devices), 2);
        QCOMPARE(err.text(), QByteArray("Disk 0: cannot set up partition table\n"
                                        "Disk 1: not an iPod\n"));
        QCOMPARE(devices.probed, (QList<int>{0, 1, 2}));
        QCOMPARE(devices.probeWrites, 0);
        QVERIFY(devices.shared.isEmpty());
    }
};

QTEST_GUILESS_MAIN(DetectPartsTest)
#include "tst_detect_parts.moc"
