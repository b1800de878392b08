// The device actions on an in-memory iPod that fails its Nth read or write:
// every failure is a fatal error, the queue stops there, nothing is reported
// as done, and a failure before the first write leaves the disk as it was.
#include "tests/actions/engine/RecordingOutlet.h"
#include "actions/ActionQueue.h"
#include "actions/ActionRunner.h"
#include "actions/BackupAction.h"
#include "actions/FormatAction.h"
#include "actions/PartitionAction.h"
#include "actions/RestoreBackupAction.h"
#include "state/PodSession.h"
#include "fs/mkext2/Mke2fs.h"
#include "tests/common/FaultDevice.h"
#include "tests/common/TestSupport.h"
#include "vfs/Endian.h"
#include "vfs/Partition.h"

#include <QSignalSpy>
#include <QtTest>
#include <functional>
#include <memory>

using namespace TestSupport;

namespace {

// MBR, a 64-sector firmware partition, a music partition just over one
// cylinder (so a Linux partition of one cylinder fits), and for the format
// that Linux partition already carved out.
constexpr uint32_t kFirmwareStart = 1;
constexpr uint32_t kFirmwareSectors = 64;
constexpr uint32_t kMusicStart = kFirmwareStart + kFirmwareSectors;
constexpr uint32_t kMusicSectors = 16200;
constexpr uint64_t kDiskSectors = kMusicStart + kMusicSectors;

void putEntry(std::vector<uint8_t>& m, int n, uint8_t type, uint32_t start, uint32_t length)
{
    uint8_t* e = m.data() + 446 + 16 * (n - 1);
    memset(e, 0, 16);
    e[4] = type;
    VFS::putLe32(e + 8, start);
    VFS::putLe32(e + 12, length);
}

std::unique_ptr<FaultDevice> makeDisk(quint32 seed, bool withLinux)
{
    auto disk = std::make_unique<FaultDevice>(kDiskSectors);
    std::vector<uint8_t>& m = disk->memory();
    const QByteArray random = pseudoRandomBytes(int((kMusicStart + 16) * 512), seed);
    memcpy(m.data(), random.constData(), size_t(random.size()));
    memcpy(m.data() + 430, "Apple iPod", 10);
    memset(m.data() + 446, 0, 64);
    const uint32_t linuxSectors = withLinux ? 16065 : 0;
    putEntry(m, 1, 0x00, kFirmwareStart, kFirmwareSectors);
    putEntry(m, 2, 0x0B, kMusicStart, kMusicSectors - linuxSectors);
    if (withLinux)
        putEntry(m, 3, 0x83, kMusicStart + kMusicSectors - linuxSectors, linuxSectors);
    m[510] = 0x55;
    m[511] = 0xAA;
    return disk;
}

// Stands after the action under test: it must never run after a failure.
class SentinelAction : public Action {
public:
    explicit SentinelAction(std::atomic<bool>* ran) : ran(ran) {}

protected:
    void run() override { *ran = true; }

private:
    std::atomic<bool>* ran;
};

struct Outcome {
    bool failed = false;
    bool finished = false;
    bool sentinelRan = false;
    QString fatal;
    QStringList steps;
    std::vector<BlockCall> calls;
};

QString scratch()
{
    static const QString dir = scratchDir("device_action_faults");
    return dir;
}

QString backupPath()
{
    return scratch() + "/backup.fw";
}

// A backup of another state, which the user agreed to replace.
QString replacedPath()
{
    return scratch() + "/replaced.fw";
}

// The backup the restore reads: the MBR and firmware of another state of the disk.
void writeBackupFile()
{
    std::unique_ptr<FaultDevice> source = makeDisk(11, false);
    const std::vector<uint8_t>& m = source->memory();
    // The firmware partition starts at sector 1: MBR and partition are the disk's first sectors.
    static_assert(kFirmwareStart == 1, "the backup is the disk's first sectors");
    QVERIFY(writeFile(backupPath(), QByteArray(reinterpret_cast<const char*>(m.data()),
                                               int((kFirmwareStart + kFirmwareSectors) * 512))));
}

Action* makeAction(const QString& name, VFS::Device* disk)
{
    if (name == "partition")
        return new PartitionAction(disk, 2, 3, PartitionType::Linux, 100);
    if (name == "format")
        return new FormatAction(disk, 3, mke2fs, "Formatting the Linux partition.");
    if (name == "restore")
        return new RestoreBackupAction(disk, backupPath());
    if (name == "replace")
        return new BackupAction(disk, replacedPath(), true);
    return new BackupAction(disk, scratch() + "/made.fw");
}

// Runs the action and a sentinel behind it through the runner until the run
// ended or failed. Failed actions block their thread for good: they, their
// runner and their outlet are left alive.
Outcome runOn(FaultDevice* disk, const QString& name)
{
    Outcome out;
    auto* outlet = new RecordingOutlet;
    std::atomic<bool>* sentinel = new std::atomic<bool>(false);
    ActionQueue::append(makeAction(name, disk));
    ActionQueue::append(new SentinelAction(sentinel));
    auto* session = new PodSession;
    auto* runner = new ActionRunner(*session, outlet);
    QSignalSpy failed(runner, &ActionRunner::failedWith);
    QSignalSpy finished(runner, &ActionRunner::finished);
    if (!runner->start(nullptr))
        return out;
    [&] { QTRY_VERIFY_WITH_TIMEOUT(failed.size() + finished.size() > 0, 60000); }();
    out.failed = failed.size() > 0;
    out.finished = finished.size() > 0;
    out.sentinelRan = *sentinel;
    if (out.failed)
        out.fatal = failed.first().first().toString();
    for (const QString& e : outlet->log)
        if (e.startsWith("step "))
            out.steps << e.mid(5);
    out.calls = disk->calls;
    if (out.finished) {
        delete runner;
        delete session;
        delete outlet;
        ActionQueue::clear();
    }
    return out;
}

std::unique_ptr<FaultDevice> diskFor(const QString& name)
{
    return makeDisk(3, name == "format");
}

int countOf(const std::vector<BlockCall>& calls, char op)
{
    int n = 0;
    for (const BlockCall& c : calls)
        n += c.op == op;
    return n;
}

// Whether the kth read came before the first write.
bool beforeFirstWrite(const std::vector<BlockCall>& calls, char op, int k)
{
    if (op != 'r')
        return false;
    int reads = 0;
    for (const BlockCall& c : calls) {
        if (c.op == 'w')
            return false;
        if (++reads == k)
            return true;
    }
    return false;
}

const QStringList kDoneSteps{"Done.", "Backup complete.", "Restore complete."};

// A disk that takes one sector's write, says it worked, and keeps the old
// data: what a restore must not report as done.
class DroppingDisk : public FaultDevice {
public:
    DroppingDisk(std::unique_ptr<FaultDevice> from, uint64_t dropped)
        : FaultDevice(from->storeBlockCount()), dropped(dropped)
    {
        memory() = from->memory();
    }
    int writeblock(const void* buf, VFS::u64 block) override
    {
        if (block == dropped) {
            calls.push_back(BlockCall{'w', block, 0});
            return 0;
        }
        return FaultDevice::writeblock(buf, block);
    }

private:
    uint64_t dropped;
};

} // namespace

class DeviceActionFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { writeBackupFile(); }
    void cleanup() { ActionQueue::clear(); }

    void cleanRunsComplete_data();
    void cleanRunsComplete();
    void failingStep_data();
    void failingStep();
    void restoreReadsBackDroppedWrite_data();
    void restoreReadsBackDroppedWrite();
    void replacedBackupSurvivesFailure_data();
    void replacedBackupSurvivesFailure();
};

void DeviceActionFaults::cleanRunsComplete_data()
{
    QTest::addColumn<QString>("action");
    for (const char* a : {"partition", "format", "restore", "backup"})
        QTest::newRow(a) << QString(a);
}

// The fixture itself is sound: without a fault each action runs through.
void DeviceActionFaults::cleanRunsComplete()
{
    QFETCH(QString, action);
    std::unique_ptr<FaultDevice> disk = diskFor(action);
    const Outcome o = runOn(disk.get(), action);
    QVERIFY2(o.finished && !o.failed, qPrintable(o.fatal));
    QVERIFY(o.sentinelRan);
    if (action == "restore") {
        const QByteArray backup = readFile(backupPath());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(disk->memory().data()), 512), backup.left(512));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(disk->blockData(kFirmwareStart)), int(kFirmwareSectors * 512)),
                 backup.mid(512));
    }
    if (action == "backup")
        QCOMPARE(countOf(o.calls, 'w'), 0);
}

void DeviceActionFaults::failingStep_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<char>("op");
    QTest::addColumn<int>("nth");
    for (const char* a : {"partition", "format", "restore", "backup"}) {
        const QString action(a);
        std::unique_ptr<FaultDevice> disk = diskFor(action);
        const Outcome clean = runOn(disk.get(), action);
        QVERIFY(clean.finished);
        for (char op : {'r', 'w'}) {
            const int count = countOf(clean.calls, op);
            // The first steps one by one, then one from the middle and the last.
            QList<int> picks{1, 2, 3, (count + 1) / 2, count};
            QList<int> seen;
            for (int k : picks) {
                if (k < 1 || k > count || seen.contains(k))
                    continue;
                seen << k;
                QTest::addRow("%s, %s %d of %d", a, op == 'r' ? "read" : "write", k, count) << action << op << k;
            }
        }
    }
}

void DeviceActionFaults::failingStep()
{
    QFETCH(QString, action);
    QFETCH(char, op);
    QFETCH(int, nth);
    std::unique_ptr<FaultDevice> cleanDisk = diskFor(action);
    const Outcome clean = runOn(cleanDisk.get(), action);
    QVERIFY(clean.finished);

    std::unique_ptr<FaultDevice> disk = diskFor(action);
    const std::vector<uint8_t> before = disk->memory();
    if (op == 'r')
        disk->failReadAt(nth);
    else
        disk->failWriteAt(nth);
    const Outcome o = runOn(disk.get(), action);

    // Before its first write the restore reads only the current MBR, to
    // decide whether the music partition moved; an unreadable one is the
    // designed "no music format" case, and the backup goes on the disk in full.
    if (action == "restore" && beforeFirstWrite(clean.calls, op, nth)) {
        QVERIFY2(o.finished, qPrintable(o.fatal));
        QVERIFY(disk->memory() == cleanDisk->memory());
        return;
    }
    QVERIFY2(o.failed, qPrintable(o.steps.join(" | ")));
    QVERIFY(!o.fatal.isEmpty());
    QVERIFY(!o.finished);
    QVERIFY(!o.sentinelRan);
    for (const QString& step : kDoneSteps)
        QVERIFY2(!o.steps.contains(step), qPrintable(o.steps.join(" | ")));
    if (action == "backup" || beforeFirstWrite(clean.calls, op, nth))
        QVERIFY(disk->memory() == before);
    // The blocked action never touches the disk again; its memory can go.
    disk.reset();
}

void DeviceActionFaults::restoreReadsBackDroppedWrite_data()
{
    QTest::addColumn<quint64>("sector");
    QTest::newRow("the MBR") << quint64(0);
    QTest::newRow("the first firmware sector") << quint64(kFirmwareStart);
    QTest::newRow("inside the firmware partition") << quint64(kFirmwareStart + 37);
    QTest::newRow("the last firmware sector") << quint64(kFirmwareStart + kFirmwareSectors - 1);
}

// The restore reads back what it wrote: the sector the disk dropped is named,
// and the run is not complete.
void DeviceActionFaults::restoreReadsBackDroppedWrite()
{
    QFETCH(quint64, sector);
    DroppingDisk disk(diskFor("restore"), sector);
    const QByteArray backup = readFile(backupPath());
    QVERIFY(QByteArray(reinterpret_cast<const char*>(disk.blockData(sector)), 512) !=
            backup.mid(int(sector) * 512, 512));
    const Outcome o = runOn(&disk, "restore");
    QVERIFY2(o.failed, qPrintable(o.steps.join(" | ")));
    QVERIFY2(o.fatal.contains(QStringLiteral("sector %1 reads back different from the backup file %2")
                                  .arg(sector)
                                  .arg(backupPath())),
             qPrintable(o.fatal));
    QVERIFY(!o.steps.contains("Restore complete."));
    QVERIFY(!o.sentinelRan);
}

void DeviceActionFaults::replacedBackupSurvivesFailure_data()
{
    QTest::addColumn<int>("failedRead"); // 0: none
    QTest::newRow("clean run") << 0;
    QTest::newRow("first firmware read") << 2;
    QTest::newRow("a read of the verify") << -1;
}

// A backup the user agreed to replace is replaced only by a verified one: a
// failure on the way leaves the old file byte for byte, and the new one is
// renamed over it only once it is whole.
void DeviceActionFaults::replacedBackupSurvivesFailure()
{
    QFETCH(int, failedRead);
    const QByteArray old = pseudoRandomBytes(512 + int(kFirmwareSectors) * 512, 5);
    QFile::remove(replacedPath() + ".part");
    QVERIFY(writeFile(replacedPath(), old));
    std::unique_ptr<FaultDevice> disk = diskFor("backup");
    if (failedRead < 0) {
        std::unique_ptr<FaultDevice> probe = diskFor("backup");
        const Outcome clean = runOn(probe.get(), "replace");
        QVERIFY(clean.finished);
        QVERIFY(writeFile(replacedPath(), old));
        failedRead = countOf(clean.calls, 'r'); // the last read is the verify's
    }
    if (failedRead > 0)
        disk->failReadAt(failedRead);
    const Outcome o = runOn(disk.get(), "replace");
    if (failedRead == 0) {
        QVERIFY2(o.finished, qPrintable(o.fatal));
        const QByteArray now(reinterpret_cast<const char*>(disk->memory().data()),
                             int((kFirmwareStart + kFirmwareSectors) * 512));
        QCOMPARE(readFile(replacedPath()), now);
        QVERIFY(!QFile::exists(replacedPath() + ".part"));
        return;
    }
    QVERIFY2(o.failed, qPrintable(o.steps.join(" | ")));
    QCOMPARE(readFile(replacedPath()), old);
    disk.reset();
}

QTEST_GUILESS_MAIN(DeviceActionFaults)
#include "tst_device_action_faults.moc"
