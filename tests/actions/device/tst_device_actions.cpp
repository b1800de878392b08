// Error paths of the backup and uninstall actions, on fault-injecting devices.
#include "tests/actions/engine/RecordingOutlet.h"
#include "actions/BackupAction.h"
#include "vfs/Endian.h"
#include "tests/common/FaultDevice.h"
#include "actions/HeuristicUninstallAction.h"
#include "actions/RunJournal.h"
#include "tests/common/TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtTest>

using namespace TestSupport;

namespace {

// Sector 0 holds the MBR, so the firmware partition starts right behind it. The tests' devices get
// 8 more sectors after it: 1 + 64 + 8 = 73 blocks at the default size.
constexpr uint64_t kFirmwareStart = 1;
constexpr uint64_t kFirmwareSectors = 64;

// A disk whose MBR describes a firmware partition of `sectors` at sector 1.
void fillDisk(FaultStore& store, uint64_t sectors = kFirmwareSectors)
{
    std::vector<uint8_t>& m = store.memory();
    // Random content makes a lost, swapped or shifted sector show up in a comparison. The table is
    // written over it, so this fill has to come first.
    const QByteArray random = pseudoRandomBytes(int(m.size()), 5);
    memcpy(m.data(), random.constData(), m.size());
    // Clears all four 16-byte entries, or random bytes would pass for partitions. Entry 1 then
    // gets its start at offset 8 and its length at offset 12; its type byte stays 0.
    memset(m.data() + 446, 0, 64);
    VFS::putLe32(m.data() + 446 + 8, uint32_t(kFirmwareStart));
    VFS::putLe32(m.data() + 446 + 12, uint32_t(sectors));
    m[510] = 0x55;
    m[511] = 0xAA;
}

// Hands out different bytes for one sector from its second read on, as a
// failing disk or cable may.
class FlakyDevice : public FaultDevice {
public:
    FlakyDevice(uint64_t blocks, uint64_t flakyBlock) : FaultDevice(blocks), flaky(flakyBlock) {}
    int readblock(void* buf, VFS::u64 block) override
    {
        int r = FaultDevice::readblock(buf, block);
        // Failed reads and reads of other sectors are not counted, since the counter stands last
        // in the condition. Read 1 of the sector is genuine; from read 2 on, one bit of byte 17 is
        // flipped in the caller's buffer, while the stored sector keeps its value.
        if (r == 0 && block == flaky && ++flakyReads > 1)
            static_cast<uint8_t*>(buf)[17] ^= 0x40;
        return r;
    }

private:
    uint64_t flaky;
    int flakyReads = 0; // reads of the flaky sector
};

// Returns the text behind the first "fatal " entry, or an empty string if there is none, so that
// the tests can poll it until an action has failed.
QString fatalOf(const RecordingOutlet& outlet)
{
    for (const QString& e : outlet.log)
        if (e.startsWith("fatal "))
            return e.mid(6);
    return {};
}

} // namespace

// Runs the actions inside the test process against a RecordingOutlet. Tests of a failure wait for
// the fatal entry in the log, because the action itself does not finish; tests of a success wait
// for isFinished().
class DeviceActionsInProcess : public QObject {
    Q_OBJECT
private slots:
    void backupFailures_data();
    void backupFailures();
    void backupOfSoundDiskCompletes();
    void backupHashForJournal_data();
    void backupHashForJournal();
    void backupReadFailureInLaterWindow();
    void heuristicUninstallStops();
};

void DeviceActionsInProcess::backupFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unreadable firmware sector") << "badBlock"
                                                << "Error reading the iPod's firmware partition: Input/output error";
    QTest::newRow("sector changes between backup and verify") << "flaky" << "does not match the iPod";
    QTest::newRow("no MBR signature") << "noSignature" << "Error reading the partition table from the iPod.";
}

void DeviceActionsInProcess::backupFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    const QString path = scratchDir("backup_failures") + "/b.fw";
    // Failed actions block their thread for good, so they and their devices stay.
    auto* device = new FlakyDevice(kFirmwareStart + kFirmwareSectors + 8, fault == "flaky" ? 40 : ~0ull);
    // The faults go in after this call, which overwrites the whole disk, signature included.
    fillDisk(*device);
    // Sector 1 + 20 = 21 lies in the partition, which covers sectors 1 to 64, and sector 0 stays
    // readable: the error must come from the copy, not from the table. The flaky sector 40 lies in
    // the partition too.
    if (fault == "badBlock")
        device->failBlock(int64_t(kFirmwareStart + 20));
    if (fault == "noSignature")
        device->memory()[510] = 0;
    auto* outlet = new RecordingOutlet;
    auto* action = new BackupAction(device, path);
    action->start(outlet);
    QTRY_VERIFY_WITH_TIMEOUT(!fatalOf(*outlet).isEmpty(), 20000);
    QVERIFY2(fatalOf(*outlet).contains(expected), qPrintable(fatalOf(*outlet)));
    QVERIFY(!outlet->log.contains("step Backup complete."));
    QVERIFY(!action->wait(200)); // blocked, never finished
    QVERIFY(!outlet->offThread);
}

void DeviceActionsInProcess::backupOfSoundDiskCompletes()
{
    const QString path = scratchDir("backup_sound") + "/b.fw";
    FaultDevice device(kFirmwareStart + kFirmwareSectors + 8);
    fillDisk(device);
    RecordingOutlet outlet;
    BackupAction action(&device, path);
    action.start(&outlet);
    QTRY_VERIFY_WITH_TIMEOUT(action.isFinished(), 20000);
    // Delivers what is still queued for this thread, since the last entry of the log is checked
    // below.
    QCoreApplication::processEvents();
    QVERIFY2(fatalOf(outlet).isEmpty(), qPrintable(fatalOf(outlet)));
    // 64 * 512 = 32768, so the last entry is "current 32768": progress ends at the size of the
    // partition, without the MBR sector.
    QCOMPARE(outlet.log.last(), QStringLiteral("current %1").arg(kFirmwareSectors * 512));
    QVERIFY(outlet.log.contains("step Backup complete."));
    const QByteArray file = readFile(path);
    const std::vector<uint8_t>& m = device.memory();
    QCOMPARE(file.size(), qint64(512 + kFirmwareSectors * 512));
    QCOMPARE(file.left(512), QByteArray(reinterpret_cast<const char*>(m.data()), 512));
    QCOMPARE(file.mid(512), QByteArray(reinterpret_cast<const char*>(m.data()) + kFirmwareStart * 512,
                                       int(kFirmwareSectors * 512)));
}

// The journal's hash of the backup is taken while the verify reads the file
// back: it must be the file's own, over every window, also for a file kept
// because it already held this state.
void DeviceActionsInProcess::backupHashForJournal_data()
{
    QTest::addColumn<int>("sectors");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("journal");
    QTest::newRow("one window") << 64 << false << true;
    // 5 * 1024 + 77 = 5197 sectors. The number is odd, so a window of whole KiB cannot divide it
    // evenly.
    QTest::newRow("windows and a short last one") << 5 * 1024 + 77 << false << true;
    QTest::newRow("identical file kept") << 5 * 1024 + 77 << true << true;
    QTest::newRow("no journal, no hash") << 2 * 2048 << false << false;
}

void DeviceActionsInProcess::backupHashForJournal()
{
    QFETCH(int, sectors);
    QFETCH(bool, existing);
    QFETCH(bool, journal);
    const QString path = scratchDir("backup_hash") + "/b.fw";
    FaultDevice device(kFirmwareStart + uint64_t(sectors) + 8);
    fillDisk(device, uint64_t(sectors));
    auto backUp = [&] {
        RecordingOutlet outlet;
        BackupAction action(&device, path);
        action.start(&outlet);
        // The macro leaves its function with a plain return when it fails, which a lambda that
        // returns a pair cannot hold; the inner lambda takes that return.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(action.isFinished(), 20000); }();
        QCoreApplication::processEvents();
        return std::make_pair(action.sha256, fatalOf(outlet));
    };
    // The first backup, which only puts the file in place, runs with the journal off. It goes off
    // again before the checks, because a failed check leaves the function at once and would leave
    // the journal on for later tests.
    RunJournal::setEnabled(false);
    if (existing)
        QVERIFY(backUp().second.isEmpty());
    RunJournal::setEnabled(journal);
    const auto [sha256, fatal] = backUp();
    RunJournal::setEnabled(false);
    QVERIFY2(fatal.isEmpty(), qPrintable(fatal));
    const QByteArray file = readFile(path);
    QCOMPARE(file.size(), qint64(512 + qint64(sectors) * 512));
    QCOMPARE(file.mid(512, 512),
             QByteArray(reinterpret_cast<const char*>(device.memory().data()) + kFirmwareStart * 512, 512));
    const QString expected = journal ? QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex())
                                     : QString();
    QCOMPARE(sha256, expected);
}

// The backup reads the next window while it writes the last: a sector that
// fails far into the partition still stops it, with the reason.
void DeviceActionsInProcess::backupReadFailureInLaterWindow()
{
    const QString path = scratchDir("backup_late_failure") + "/b.fw";
    const uint64_t sectors = 6 * 2048;
    auto* device = new FaultDevice(kFirmwareStart + sectors + 8);
    fillDisk(*device, sectors);
    // Sector 1 + 8192 + 3 = 8196, a little over 4 MiB into a partition of 6 MiB, so much of it
    // reads well before the failure.
    device->failBlock(int64_t(kFirmwareStart + 4 * 2048 + 3));
    auto* outlet = new RecordingOutlet;
    auto* action = new BackupAction(device, path);
    action->start(outlet);
    QTRY_VERIFY_WITH_TIMEOUT(!fatalOf(*outlet).isEmpty(), 20000);
    QVERIFY2(fatalOf(*outlet).contains("Error reading the iPod's firmware partition: Input/output error"),
             qPrintable(fatalOf(*outlet)));
    // A failed backup must not leave a partial file under the requested name, where it could pass
    // for a whole one.
    QVERIFY(!QFile::exists(path));
    QVERIFY(!outlet->log.contains("step Backup complete."));
}

void DeviceActionsInProcess::heuristicUninstallStops()
{
    auto* outlet = new RecordingOutlet;
    auto* action = new HeuristicUninstallAction(0);
    action->start(outlet);
    QTRY_VERIFY_WITH_TIMEOUT(!fatalOf(*outlet).isEmpty(), 10000);
    QCOMPARE(fatalOf(*outlet), QStringLiteral("Heuristic uninstall is not yet implemented. Use iTunes."));
    // The fatal entry is the whole log: no step or progress comes before it.
    QCOMPARE(outlet->log.size(), 1);
    QVERIFY(!action->wait(200)); // blocked, never finished
}

QTEST_GUILESS_MAIN(DeviceActionsInProcess)
#include "tst_device_actions.moc"
