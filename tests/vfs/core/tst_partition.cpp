// MBR partition tables, the iPod layout check, carving a partition, and
// partition devices.
#include "vfs/BlockCache.h"
#include "tests/common/Capture.h"
#include "vfs/Endian.h"
#include "tests/common/FaultDevice.h"
#include "vfs/CacheDevice.h"
#include "vfs/DeviceFactory.h"
#include "vfs/LocalFile.h"
#include "vfs/Partition.h"
#include "tests/common/TestSupport.h"

#include <QtTest>

#include <memory>

using TestSupport::FaultDevice;

namespace {

// One partition as the tests state it, with offset and length in sectors. makeMbr() turns it into
// a 16-byte table entry.
struct Entry {
    uint8_t id;
    uint32_t offset;
    uint32_t length;
    bool active;
};

// Sector 0 with pseudo-random boot code, the given entries and the signature.
QByteArray makeMbr(const QList<Entry>& entries, bool ipodText = true, bool signature = true)
{
    // The fixed seed gives the same boot code on each call, so two sectors made from the same
    // arguments are equal.
    QByteArray s = TestSupport::pseudoRandomBytes(512, 42);
    // Clears all four entries, so those not given have type 0 and length 0 and not random values.
    s.replace(kMbrEntriesOffset, 64, QByteArray(64, '\0'));
    if (ipodText)
        s.replace(kMbrIPodTextOffset, kMbrIPodTextLength, "Apple iPod");
    // There is room for four entries; a fifth would run into the signature at byte 510.
    for (int i = 0; i < entries.size(); ++i) {
        char* e = s.data() + kMbrEntriesOffset + i * kMbrEntrySize;
        e[kEntryBootIndicator] = char(entries[i].active ? kEntryActive : 0);
        e[1] = 1; // CHS bytes: must survive untouched
        e[2] = 2;
        e[3] = 3;
        e[kEntryTypeId] = char(entries[i].id);
        e[5] = 5;
        e[6] = 6;
        e[7] = 7;
        VFS::putLe32(e + kEntryFirstSector, entries[i].offset);
        VFS::putLe32(e + kEntrySectorCount, entries[i].length);
    }
    s[510] = signature ? char(0x55) : 0;
    s[511] = signature ? char(0xAA) : 0;
    return s;
}

// Copies whatever it is given to the start of the disk. The default of 64 blocks is far smaller
// than the partitions in these tables, which shows that reading a table does not compare it with
// the size of the disk.
std::unique_ptr<FaultDevice> diskWith(const QByteArray& sector0, uint64_t blocks = 64)
{
    auto dev = std::make_unique<FaultDevice>(blocks);
    memcpy(dev->memory().data(), sector0.constData(), size_t(sector0.size()));
    return dev;
}

// The disk is destroyed on return while the table lives on, so the table must work from its own
// copy of the entries.
std::unique_ptr<DOSPartitionTable> tableOf(const QList<Entry>& entries)
{
    auto dev = diskWith(makeMbr(entries));
    return std::unique_ptr<DOSPartitionTable>(readPartitionTable(dev.get()));
}

// The classic iPod: firmware at 63 (40000 sectors), music at 80063.
QList<Entry> plainPod() { return {{0x00, 63, 40000, false}, {0x0B, 80063, 1000000, false}}; }

} // namespace

// The class has no fields: each slot builds its own disk and table. Slots that end in _data supply
// the rows for the slot of the same name. Free functions such as shrinkAndCreate are called with a
// leading :: because slots of the same name hide them here.
class PartitionTest : public QObject {
    Q_OBJECT

private slots:

    void noTableWithoutSignatureOrFullSector_data();
    void noTableWithoutSignatureOrFullSector();
    void entryFields();
    void typeIds_data();
    void typeIds();
    void setType_data();
    void setType();
    void checkIPod_data();
    void checkIPod();
    void shrinkAndCreate_data();
    void shrinkAndCreate();
    void shrinkAndCreateRefusals_data();
    void shrinkAndCreateRefusals();
    void writeKeepsTheRestOfSectorZero();
    void writeFailures_data();
    void writeFailures();
    void writtenTableMatchesSfdisk();
    void partitionDeviceWindow();
    void windowPastTheParent_data();
    void windowPastTheParent();
    void openPartition();
    void tableCheck_data();
    void tableCheck();
    void shrinkAndCreateOnUnsoundTables_data();
    void shrinkAndCreateOnUnsoundTables();
};

void PartitionTest::noTableWithoutSignatureOrFullSector_data()
{
    QTest::addColumn<QByteArray>("disk");
    QTest::newRow("no signature") << makeMbr(plainPod(), true, false);
    // Cutting at 300 bytes removes the later part of the sector, the entries and the signature
    // with it.
    QTest::newRow("short sector") << makeMbr(plainPod()).left(300);
    QTest::newRow("empty") << QByteArray();
}

void PartitionTest::noTableWithoutSignatureOrFullSector()
{
    QFETCH(QByteArray, disk);
    const QString path = TestSupport::scratchDir("vfs-part-notable") + "/mbr.bin";
    QVERIFY(TestSupport::writeFile(path, disk));
    // Through a host file, so that a short file gives a short read.
    LocalFile* file = new LocalFile(path.toLocal8Bit().constData(), kLocalRead);
    {
        // The inner block ends the loopback device before the file it reads from is deleted.
        VFS::LoopbackDevice dev(file);
        QVERIFY(readPartitionTable(&dev) == nullptr);
        // The free function gives no table at all, while a table object read directly stays usable
        // but invalid: it has no partitions to hand out.
        DOSPartitionTable t;
        t.read(&dev);
        QVERIFY(!t.valid());
        QVERIFY(t.partition(0) == nullptr);
        // The sector passed here is a good iPod one, so the 0 comes from the table being invalid
        // and not from the text check.
        QCOMPARE(t.checkIPod(reinterpret_cast<const uint8_t*>(makeMbr(plainPod()).constData())), 0);
    }
    delete file;
}

void PartitionTest::entryFields()
{
    auto t = tableOf({{0x00, 63, 40000, true}, {0x0B, 80063, 0xFFFFFFF0u, false}});
    QVERIFY(t && t->valid());
    // Indexes run from 0 to 3; values on either side give null.
    QVERIFY(t->partition(4) == nullptr && t->partition(-1) == nullptr);
    Partition* p1 = t->partition(0);
    Partition* p2 = t->partition(1);
    QCOMPARE(p1->offset(), 63u);
    QCOMPARE(p1->length(), 40000u);
    QVERIFY(p1->active());
    // A length with the top bit set must come back unsigned and whole.
    QCOMPARE(p2->length(), 0xFFFFFFF0u);
    QVERIFY(!p2->active());
    p2->setOffset(0x01020304);
    p2->setLength(0xA0B0C0D0);
    p2->setActive(true);
    p1->setActive(false);
    const uint8_t* e = t->entryBytes();
    // The setters write straight into the raw entry: 80 for active, then the CHS bytes 01 02 03,
    // type 0b, CHS bytes 05 06 07, and offset and length with the lowest byte first. CHS bytes and
    // type are as makeMbr() left them.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(e + 16), 16),
             QByteArray::fromHex("80010203" "0b050607" "04030201" "d0c0b0a0"));
    QCOMPARE(e[0], uint8_t(0));
}

// Three ids map to a type of their own. Others, such as 0x0C and 0x07, give Unknown.
void PartitionTest::typeIds_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("type");
    QTest::newRow("0x00") << 0x00 << int(PartitionType::Empty);
    QTest::newRow("0x0B") << 0x0B << int(PartitionType::FAT32);
    QTest::newRow("0x83") << 0x83 << int(PartitionType::Linux);
    QTest::newRow("0x0C") << 0x0C << int(PartitionType::Unknown);
    QTest::newRow("0x07") << 0x07 << int(PartitionType::Unknown);
}

void PartitionTest::typeIds()
{
    QFETCH(int, id);
    QFETCH(int, type);
    auto t = tableOf({{uint8_t(id), 1, 2, false}});
    QCOMPARE(t->partition(0)->type(), type);
}

void PartitionTest::setType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("id");
    QTest::newRow("Empty") << int(PartitionType::Empty) << 0x00;
    QTest::newRow("FAT32") << int(PartitionType::FAT32) << 0x0B;
    QTest::newRow("Linux") << int(PartitionType::Linux) << 0x83;
    // The entry starts as 0x0C. A type with no id of its own must leave that byte alone, or an
    // unfamiliar partition would be relabelled.
    QTest::newRow("3 keeps the id") << 3 << 0x0C;
    QTest::newRow("Unknown keeps the id") << int(PartitionType::Unknown) << 0x0C;
}

void PartitionTest::setType()
{
    QFETCH(int, type);
    QFETCH(int, id);
    auto t = tableOf({{0x0C, 1, 2, false}});
    t->partition(0)->setType(type);
    QCOMPARE(int(t->entryBytes()[kEntryTypeId]), id);
}

void PartitionTest::checkIPod_data()
{
    QTest::addColumn<QList<int>>("entries"); // id, offset, length triples
    QTest::addColumn<bool>("ipodText");
    QTest::addColumn<int>("layout");
    // Shortens the rows. The numbers are in threes: id, first sector, length.
    auto row = [](const char* name, QList<int> e, bool text, int layout) {
        QTest::newRow(name) << e << text << layout;
    };
    row("plain", {0x00, 63, 40000, 0x0B, 80063, 1000000}, true, PodLayout::Plain);
    row("no Apple text", {0x00, 63, 40000, 0x0B, 80063, 1000000}, false, PodLayout::NotIPod);
    // Firmware ends at 63 + 40000 = 40063 and music starts at 80063. A Linux entry that starts in
    // between counts as lying in the firmware area.
    row("linux in the firmware area", {0x00, 63, 40000, 0x0B, 80063, 1000000, 0x83, 40063, 40000}, true,
        PodLayout::LinuxInFirmwareArea);
    row("linux behind the music partition", {0x00, 63, 40000, 0x0B, 80063, 100000, 0x83, 180063, 40000}, true,
        PodLayout::LinuxElsewhere);
    row("linux before the firmware", {0x00, 63, 40000, 0x0B, 80063, 100000, 0x83, 63, 10}, true,
        PodLayout::LinuxElsewhere);
    // 0x20000 is 131072, which is before music at 200000 and after the firmware. The position
    // alone would fit, so this row pins the upper limit on the start.
    row("linux before music but beyond 0x20000", {0x00, 63, 40000, 0x0B, 200000, 100000, 0x83, 0x20000, 10}, true,
        PodLayout::LinuxElsewhere);
    // These four rows pin both firmware limits from each side: a length below 409600 sectors and a
    // start below sector 1024.
    row("firmware of 409599 sectors", {0x00, 63, 409599, 0x0B, 409662, 1000000}, true, PodLayout::Plain);
    row("firmware of 409600 sectors", {0x00, 63, 409600, 0x0B, 409663, 1000000}, true, PodLayout::NotIPod);
    row("firmware at 1023", {0x00, 1023, 40000, 0x0B, 80063, 1000000}, true, PodLayout::Plain);
    row("firmware at 1024", {0x00, 1024, 40000, 0x0B, 80063, 1000000}, true, PodLayout::NotIPod);
    row("music not FAT32", {0x00, 63, 40000, 0x0C, 80063, 1000000}, true, PodLayout::NotIPod);
    row("firmware typed", {0x83, 63, 40000, 0x0B, 80063, 1000000}, true, PodLayout::NotIPod);
    // An entry 3 that is not Linux has no influence, even when it starts inside the firmware area.
    row("entry 3 of another type", {0x00, 63, 40000, 0x0B, 80063, 1000000, 0x0B, 40063, 10}, true,
        PodLayout::Plain);
}

void PartitionTest::checkIPod()
{
    QFETCH(QList<int>, entries);
    QFETCH(bool, ipodText);
    QFETCH(int, layout);
    QList<Entry> list;
    // Takes three numbers at a time; the i + 2 test keeps an incomplete last group from being read
    // past the end.
    for (int i = 0; i + 2 < entries.size(); i += 3)
        list.push_back({uint8_t(entries[i]), uint32_t(entries[i + 1]), uint32_t(entries[i + 2]), false});
    QByteArray mbr = makeMbr(list, ipodText);
    auto dev = diskWith(mbr);
    std::unique_ptr<DOSPartitionTable> t(readPartitionTable(dev.get()));
    QVERIFY(t && t->valid());
    // The table holds the entries, but the Apple text lies elsewhere in sector 0, so the sector
    // itself is passed in as well.
    QCOMPARE(t->checkIPod(reinterpret_cast<const uint8_t*>(mbr.constData())), layout);
}

void PartitionTest::shrinkAndCreate_data()
{
    QTest::addColumn<uint>("sourceLength");
    QTest::addColumn<uint>("request");
    QTest::addColumn<uint>("granted");
    QTest::newRow("40000 of 80000 rounds down") << 80000u << 40000u << 32130u;
    QTest::newRow("10000 of 100000 rounds up") << 100000u << 10000u << 16065u;
    // Half a cylinder is 8032.5 sectors, so a remainder of 8032 goes down and 8033 goes up.
    QTest::newRow("nearer below rounds down") << 1000000u << 16065u * 3 + 8032u << 16065u * 3;
    QTest::newRow("nearer above rounds up") << 1000000u << 16065u * 3 + 8033u << 16065u * 4;
    QTest::newRow("whole cylinders stay") << 1000000u << 16065u * 5 << 16065u * 5;
    // Rounding down would leave nothing, and rounding up is not allowed either, so the request is
    // granted as it stands.
    QTest::newRow("no room to round up, too small to round down") << 20000u << 10000u << 10000u;
    // Rounding up needs the request plus a full cylinder to be less than the source length. 10000
    // + 16065 is 26065, which is not below 26065 but is below the 26066 of the next row.
    QTest::newRow("rounding up must stay below the length") << 26065u << 10000u << 10000u;
    QTest::newRow("just room to round up") << 26066u << 10000u << 16065u;
    QTest::newRow("only down possible") << 50000u << 40000u << 32130u;
    // 80000 has a remainder of 15740, nearer to the next cylinder, but there is no room above it.
    // It goes down to 64260 and the source keeps 15740 sectors.
    QTest::newRow("all of it") << 80000u << 80000u << 80000u - 80000u % 16065u;
}

void PartitionTest::shrinkAndCreate()
{
    QFETCH(uint, sourceLength);
    QFETCH(uint, request);
    QFETCH(uint, granted);
    // Entry 3 is unused because its length is 0, yet its active flag is set, to show that creating
    // a partition clears the flag.
    auto t = tableOf({{0x00, 63, sourceLength, false}, {0x0B, 2000000, 5000, false}, {0x00, 0, 0, true}});
    // Partitions are numbered from 1 here, while partition() counts from 0, so 1 and 3 are the
    // indexes 0 and 2 below.
    QCOMPARE(::shrinkAndCreate(t.get(), 1, 3, PartitionType::Linux, request), 0);
    Partition* from = t->partition(0);
    Partition* to = t->partition(2);
    QCOMPARE(to->length(), granted);
    QCOMPARE(from->length(), sourceLength - granted);
    // The new partition takes the tail of the source. In the first row the source keeps 80000 -
    // 32130 = 47870 sectors, and the new one starts at 63 + 47870 = 47933.
    QCOMPARE(to->offset(), 63 + sourceLength - granted);
    QCOMPARE(to->type(), int(PartitionType::Linux));
    QCOMPARE(int(t->entryBytes()[2 * 16 + kEntryTypeId]), 0x83);
    QVERIFY(!to->active());
    QCOMPARE(t->partition(1)->offset(), 2000000u); // others untouched
}

// Results are positive errno values, unlike the negative ones that devices return.
void PartitionTest::shrinkAndCreateRefusals_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<uint>("request");
    QTest::addColumn<int>("result");
    QTest::newRow("more than the source has") << 1 << 3 << 80001u << ENOSPC;
    QTest::newRow("target in use") << 1 << 2 << 100u << EEXIST;
    QTest::newRow("from 0") << 0 << 3 << 100u << EINVAL;
    QTest::newRow("to 5") << 1 << 5 << 100u << EINVAL;
    QTest::newRow("from 5") << 5 << 3 << 100u << EINVAL;
    QTest::newRow("onto itself") << 1 << 1 << 100u << EINVAL;
}

void PartitionTest::shrinkAndCreateRefusals()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(uint, request);
    QFETCH(int, result);
    auto t = tableOf({{0x00, 63, 80000, false}, {0x0B, 80063, 5000, false}});
    // A refused call must leave all 64 entry bytes as they were, not a half-changed table.
    QByteArray before(reinterpret_cast<const char*>(t->entryBytes()), 64);
    QCOMPARE(::shrinkAndCreate(t.get(), from, to, PartitionType::Linux, request), result);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(t->entryBytes()), 64), before);
    QCOMPARE(::shrinkAndCreate(nullptr, 1, 3, PartitionType::Linux, 10), EINVAL);
}

void PartitionTest::writeKeepsTheRestOfSectorZero()
{
    QByteArray mbr = makeMbr(plainPod());
    auto dev = diskWith(mbr);
    std::unique_ptr<DOSPartitionTable> t(readPartitionTable(dev.get()));
    // 20000 rounds down to 16065, so entries 1 and 3 now differ from those on the disk.
    QCOMPARE(::shrinkAndCreate(t.get(), 1, 3, PartitionType::Linux, 20000), 0);
    // Sector 0 changes on disk meanwhile (another boot code): write keeps what is there now.
    QByteArray changed = mbr;
    changed.replace(0, 100, QByteArray(100, 'B'));
    memcpy(dev->memory().data(), changed.constData(), 512);
    // write reads sector 0 again and replaces just the table in it. Writing back the sector as
    // first read would undo the new boot code.
    QCOMPARE(t->write(dev.get()), 0);
    QByteArray after(reinterpret_cast<const char*>(dev->memory().data()), 512);
    // Bytes 0 to 445 are boot code, 446 to 509 the four entries and 510 to 511 the signature.
    QCOMPARE(after.left(446), changed.left(446));
    QCOMPARE(after.mid(510), changed.mid(510));
    QCOMPARE(after.mid(446, 64), QByteArray(reinterpret_cast<const char*>(t->entryBytes()), 64));
    // CHS bytes are never touched: entries 1 and 2 keep theirs, the new entry 3 has none.
    QCOMPARE(after.mid(446 + 1, 3), QByteArray("\x01\x02\x03", 3));
    QCOMPARE(after.mid(446 + 32 + 1, 3), QByteArray(3, '\0'));
    // Only sector 0 was touched.
    QCOMPARE(dev->blocksOf('w'), (std::vector<uint64_t>{0}));
}

void PartitionTest::writeFailures_data()
{
    QTest::addColumn<bool>("failRead");
    QTest::addColumn<int>("error");
    QTest::newRow("read of sector 0 fails") << true << EIO;
    // The device reports -EIO or -ENOSPC, and write hands the same error on as a positive number.
    QTest::newRow("write of sector 0 fails") << false << ENOSPC;
}

void PartitionTest::writeFailures()
{
    QFETCH(bool, failRead);
    QFETCH(int, error);
    auto dev = diskWith(makeMbr(plainPod()));
    std::unique_ptr<DOSPartitionTable> t(readPartitionTable(dev.get()));
    QVERIFY(t);
    // The fault is set after the table was read, so it strikes inside write. The 1 counts calls
    // from this point: the next read or write fails.
    if (failRead)
        dev->failReadAt(1, -error);
    else
        dev->failWriteAt(1, -error);
    QCOMPARE(t->write(dev.get()), error);
    if (failRead)
        QCOMPARE(dev->writes, 0); // nothing written after a failed read

    // A sector 0 that comes back short is not written either.
    QByteArray shortDisk = makeMbr(plainPod()).left(200);
    const QString path = TestSupport::scratchDir("vfs-part-short") + "/mbr.bin";
    QVERIFY(TestSupport::writeFile(path, shortDisk));
    // Opened for writing too, so the refusal is due to the short sector and not to missing
    // permission.
    LocalFile* file = new LocalFile(path.toLocal8Bit().constData(), kLocalRead | kLocalWrite);
    {
        VFS::LoopbackDevice loop(file);
        QVERIFY(t->write(&loop) != 0);
    }
    delete file;
    // The file must keep its 200 bytes, neither changed nor grown to a full sector.
    QCOMPARE(TestSupport::readFile(path), shortDisk);
}

// Lets an independent tool read the result, so that a mistake shared by the table's reader and
// writer would still show.
void PartitionTest::writtenTableMatchesSfdisk()
{
    REQUIRE_TOOL("sfdisk");
    const QString path = TestSupport::scratchDir("vfs-part-sfdisk") + "/pod.img";
    const uint32_t total = 300000;
    // Sparse, because the partitions need to fit the size of the disk while their contents do not
    // matter.
    QVERIFY(TestSupport::makeSparseFile(path, qint64(total) * 512));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // The inner block closes the file, so the sector is written before the device stack opens
        // the same path.
        f.write(makeMbr({{0x00, 63, 120000, false}, {0x0B, 120063, total - 120063, false}}));
    }
    {
        std::unique_ptr<CacheDevice> dev = DeviceFactory().buildStack(path.toStdString(), true);
        std::unique_ptr<DOSPartitionTable> t(readPartitionTable(dev.get()));
        QVERIFY(t && t->valid());
        QCOMPARE(::shrinkAndCreate(t.get(), 1, 3, PartitionType::Linux, 50000), 0);
        QCOMPARE(t->write(dev.get()), 0);
        // The stack caches, so the changed sector is synced and the device closed before sfdisk
        // looks at the file.
        QCOMPARE(dev->sync(), 0);
    }
    TestSupport::RunResult r = TestSupport::run(TestSupport::toolPath("sfdisk"), {"-d", path});
    QCOMPARE(r.exitCode, 0);
    const QString dump = QString::fromLocal8Bit(r.out);
    // 50000 rounds to 48195 (3 cylinders): entry 1 keeps 71805 sectors.
    QVERIFY2(dump.contains(QRegularExpression("pod\\.img1 : start=\\s*63, size=\\s*71805, type=0\\b")), qPrintable(dump));
    QVERIFY2(dump.contains(QRegularExpression("pod\\.img2 : start=\\s*120063, size=\\s*179937, type=b\\b")),
             qPrintable(dump));
    // The new partition begins where the shortened first one ends: 63 + 71805 = 71868.
    QVERIFY2(dump.contains(QRegularExpression("pod\\.img3 : start=\\s*71868, size=\\s*48195, type=83\\b")),
             qPrintable(dump));
}

void PartitionTest::partitionDeviceWindow()
{
    FaultDevice parent(200);
    QByteArray pattern = TestSupport::pseudoRandomBytes(200 * 512, 12);
    memcpy(parent.memory().data(), pattern.constData(), size_t(pattern.size()));
    // Blocks 0 to 99 of the window are blocks 10 to 109 of the parent.
    PartitionDevice part(&parent, 10, 100);
    QCOMPARE(part.getBlockCount(), VFS::u64(100));
    QCOMPARE(part.lseek(0, 2), VFS::s64(51200));

    QByteArray buf(512, 'u');
    // Reading at the window's end answers 0 like an end of file. The buffer stays as it was and
    // the parent is not asked, although its block 110 exists.
    QCOMPARE(part.readblock(buf.data(), 100), 0);
    QCOMPARE(buf, QByteArray(512, 'u'));
    QCOMPARE(parent.reads, 0);
    QCOMPARE(part.readblock(buf.data(), 99), 0);
    QCOMPARE(buf, pattern.mid(109 * 512, 512));

    QByteArray data(512, 'p');
    QCOMPARE(part.writeblock(data.constData(), 0), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(parent.blockData(10)), 512), data);
    // Data for blocks beyond the end must not vanish unnoticed.
    QCOMPARE(part.writeblock(data.constData(), 100), -ENOSPC);
    // Of the 100 bytes, 12 fit into block 99 and 88 would go to block 100. The call fails as a
    // whole.
    part.lseek(99 * 512 + 500, 0);
    QCOMPARE(part.write(QByteArray(100, 'x').constData(), 100), -ENOSPC);
    // Parent block 109 is listed because the part that fitted was written before the failure, so
    // -ENOSPC does not mean that nothing changed. The parentheses keep the macro from splitting
    // the list at its comma.
    QCOMPARE(parent.blocksOf('w'), (std::vector<uint64_t>{10, 109}));

    // Errors of the parent come through with the same code and sign.
    parent.failReadAt(1, -EIO);
    QCOMPARE(part.readblock(buf.data(), 5), -EIO);
    parent.failWriteAt(1, -ENOSPC);
    QCOMPARE(part.writeblock(data.constData(), 5), -ENOSPC);
}

void PartitionTest::openPartition()
{
    auto dev = diskWith(makeMbr(plainPod()));
    // The caller owns the result. The window refers to its parent, so the disk is declared first
    // and destroyed last.
    std::unique_ptr<PartitionDevice> p(::openPartition(dev.get(), 2));
    QVERIFY(p);
    // Start and size come straight from the entry. The disk has just 64 blocks, so opening
    // succeeds even for a partition that lies outside it.
    QCOMPARE(p->startSector(), VFS::u64(80063));
    QCOMPARE(p->sectorCount(), VFS::u64(1000000));
    QCOMPARE(p->parentDevice(), static_cast<VFS::Device*>(dev.get()));
    // Valid numbers are 1 to 4. A number outside them gives null, as does a disk without a
    // signature.
    QVERIFY(::openPartition(dev.get(), 5) == nullptr);
    QVERIFY(::openPartition(dev.get(), 0) == nullptr);
    auto blank = diskWith(makeMbr(plainPod(), true, false));
    QVERIFY(::openPartition(blank.get(), 1) == nullptr);
}

void PartitionTest::tableCheck_data()
{
    QTest::addColumn<uint>("firmwareStart");
    QTest::addColumn<uint>("firmwareLength");
    QTest::addColumn<uint>("musicStart");
    QTest::addColumn<uint>("musicLength");
    QTest::addColumn<QString>("reason"); // empty: sound
    QTest::newRow("sound") << 63u << 40000u << 40063u << 1000u << QString();
    // 40063 + 59937 is 100000, so the last sector used is 99999, the last one there is.
    QTest::newRow("music up to the last sector") << 63u << 40000u << 40063u << 59937u << QString();
    QTest::newRow("music one sector past the end")
        << 63u << 40000u << 40063u << 59938u
        << "partition 2 (sectors 40063 to 100000) runs past the end of the disk (100000 sectors)";
    // Firmware covers 63 to 40063, both included, and so shares one sector with music.
    QTest::newRow("entries overlap") << 63u << 40001u << 40063u << 100u
                                     << "partition 2 (sectors 40063 to 40162) overlaps partition 1";
    // The end is worked out in more than 32 bits. In 32 bits, 0xFFFFFFFF + 1 would be 0 and the
    // partition would seem to end at the start of the disk.
    QTest::newRow("start 0xFFFFFFFF does not wrap")
        << 0xFFFFFFFFu << 2u << 40063u << 100u << "partition 1 (sectors 4294967295 to 4294967296) runs past the sectors an MBR can address";
    // With one sector the end is still a 32-bit number, so the addressing rule is met and the
    // disk's size is what it fails on.
    QTest::newRow("start 0xFFFFFFFF, one sector")
        << 0xFFFFFFFFu << 1u << 40063u << 100u
        << "partition 1 (sectors 4294967295 to 4294967295) runs past the end of the disk (100000 sectors)";
    // An unused entry is not checked, whatever its start says.
    QTest::newRow("length 0 is unused") << 0xFFFFFFFFu << 0u << 40063u << 100u << QString();
}

void PartitionTest::tableCheck()
{
    QFETCH(uint, firmwareStart);
    QFETCH(uint, firmwareLength);
    QFETCH(uint, musicStart);
    QFETCH(uint, musicLength);
    QFETCH(QString, reason);
    auto t = tableOf({{0x00, firmwareStart, firmwareLength, false}, {0x0B, musicStart, musicLength, false}});
    // Stays empty for a sound table, which the comparison below relies on.
    std::string why;
    QCOMPARE(checkPartitionTable(*t, 100000, &why), reason.isEmpty() ? 0 : EINVAL);
    QCOMPARE(QString::fromStdString(why), reason);
}

// Windows that reach past the parent: the blocks inside the parent work,
// the others fail and nothing lands on the parent's last sector.
void PartitionTest::windowPastTheParent_data()
{
    QTest::addColumn<qulonglong>("start");
    QTest::addColumn<qulonglong>("sectors");
    QTest::addColumn<qulonglong>("firstOutside"); // block number of the window
    // The parent has 200 blocks. A window from 150 has blocks 0 to 49 inside it, and block 50
    // would be parent block 200.
    QTest::newRow("last 50 sectors outside") << 150ull << 100ull << 50ull;
    QTest::newRow("starts past the end") << 300ull << 10ull << 0ull;
    QTest::newRow("start 0xFFFFFFFF") << 0xFFFFFFFFull << 0xFFFFFFFFull << 0ull;
}

void PartitionTest::windowPastTheParent()
{
    QFETCH(qulonglong, start);
    QFETCH(qulonglong, sectors);
    QFETCH(qulonglong, firstOutside);
    FaultDevice parent(200);
    PartitionDevice part(&parent, start, sectors);
    QVERIFY(!part.insideParent());
    QByteArray data(512, 'w');
    QByteArray buf(512, 'u');
    // Two rows have no block inside the parent, and firstOutside - 1 would wrap to a huge number
    // there.
    if (firstOutside > 0) {
        QCOMPARE(part.writeblock(data.constData(), firstOutside - 1), 0);
        QCOMPARE(part.readblock(buf.data(), firstOutside - 1), 0);
        QCOMPARE(buf, data);
    }
    const int writesBefore = parent.writes;
    buf.fill('u');
    // This block belongs to the window but not to the parent, so reading it is an error. Past the
    // window's own end a read returns 0 instead, as partitionDeviceWindow() shows.
    QCOMPARE(part.readblock(buf.data(), firstOutside), -EIO);
    QCOMPARE(buf, QByteArray(512, 'u'));
    QCOMPARE(part.writeblock(data.constData(), firstOutside), -ENOSPC);
    // The window's last block is the farthest from the parent. With start 0xFFFFFFFF the sum no
    // longer fits in 32 bits, and it must not wrap round to a block that exists.
    QCOMPARE(part.writeblock(data.constData(), sectors - 1), -ENOSPC);
    QCOMPARE(parent.writes, writesBefore); // nothing was folded onto the parent's last sector
    // 100 + 100 is exactly the parent's 200 blocks, so the end is allowed to touch the parent's
    // end.
    PartitionDevice inside(&parent, 100, 100);
    QVERIFY(inside.insideParent());
}

void PartitionTest::shrinkAndCreateOnUnsoundTables_data()
{
    QTest::addColumn<uint>("firmwareStart");
    QTest::addColumn<uint>("firmwareLength");
    QTest::addColumn<uint>("musicStart");
    // Firmware runs to sector 80062 and music starts at 70000.
    QTest::newRow("firmware overlaps music") << 63u << 80000u << 70000u;
    // In 32 bits the end would be 0xFFFFFFFF + 80000 = 79999, just below music at 80063, and the
    // table would look sound.
    QTest::newRow("firmware wraps the 32-bit range") << 0xFFFFFFFFu << 80000u << 80063u;
}

void PartitionTest::shrinkAndCreateOnUnsoundTables()
{
    QFETCH(uint, firmwareStart);
    QFETCH(uint, firmwareLength);
    QFETCH(uint, musicStart);
    auto t = tableOf({{0x00, firmwareStart, firmwareLength, false}, {0x0B, musicStart, 5000, false}});
    QByteArray before(reinterpret_cast<const char*>(t->entryBytes()), 64);
    // Taking 20000 of 80000 sectors for the unused entry 3 is a valid request, so the refusal
    // comes from the state of the table. Splitting an overlapping partition could place the new
    // one on top of the music data.
    QCOMPARE(::shrinkAndCreate(t.get(), 1, 3, PartitionType::Linux, 20000), EINVAL);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(t->entryBytes()), 64), before);
}

// Like the other tests, these run without a display.
QTEST_GUILESS_MAIN(PartitionTest)
#include "tst_partition.moc"
