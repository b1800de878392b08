// Error paths of the backup and uninstall actions, on fault-injecting devices.
#include "tests/actions/engine/RecordingOutlet.h"
#include "actions/BackupAction.h"
#include "vfs/Endian.h"
#include "tests/common/FaultDevice.h"
#include "actions/HeuristicUninstallAction.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QtTest>

using namespace TestSupport;

namespace {

constexpr uint64_t kFirmwareStart = 1;
constexpr uint64_t kFirmwareSectors = 64;

// A disk whose MBR describes a 64-sector firmware partition at sector 1.
void fillDisk(FaultStore& store)
{
    std::vector<uint8_t>& m = store.memory();
    const QByteArray random = pseudoRandomBytes(int(m.size()), 5);
    memcpy(m.data(), random.constData(), m.size());
    memset(m.data() + 446, 0, 64);
    VFS::putLe32(m.data() + 446 + 8, uint32_t(kFirmwareStart));
    VFS::putLe32(m.data() + 446 + 12, uint32_t(kFirmwareSectors));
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
        if (r == 0 && block == flaky && ++flakyReads > 1)
            static_cast<uint8_t*>(buf)[17] ^= 0x40;
        return r;
    }

private:
    uint64_t flaky;
    int flakyReads = 0; // reads of the flaky sector
};

QString fatalOf(const RecordingOutlet& outlet)
{
    for (const QString& e : outlet.log)
        if (e.startsWith("fatal "))
            return e.mid(6);
    return {};
}

} // namespace

class DeviceActionsInProcess : public QObject {
    Q_OBJECT
private slots:
    void backupFailures_data();
    void backupFailures();
    void backupOfSoundDiskCompletes();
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
    fillDisk(*device);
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
    QCoreApplication::processEvents();
    QVERIFY2(fatalOf(outlet).isEmpty(), qPrintable(fatalOf(outlet)));
    QCOMPARE(outlet.log.last(), QStringLiteral("current %1").arg(kFirmwareSectors * 512));
    QVERIFY(outlet.log.contains("step Backup complete."));
    const QByteArray file = readFile(path);
    const std::vector<uint8_t>& m = device.memory();
    QCOMPARE(file.size(), qint64(512 + kFirmwareSectors * 512));
    QCOMPARE(file.left(512), QByteArray(reinterpret_cast<const char*>(m.data()), 512));
    QCOMPARE(file.mid(512), QByteArray(reinterpret_cast<const char*>(m.data()) + kFirmwareStart * 512,
                                       int(kFirmwareSectors * 512)));
}

void DeviceActionsInProcess::heuristicUninstallStops()
{
    auto* outlet = new RecordingOutlet;
    auto* action = new HeuristicUninstallAction(0);
    action->start(outlet);
    QTRY_VERIFY_WITH_TIMEOUT(!fatalOf(*outlet).isEmpty(), 10000);
    QCOMPARE(fatalOf(*outlet), QStringLiteral("Heuristic uninstall is not yet implemented. Use iTunes."));
    QCOMPARE(outlet->log.size(), 1);
    QVERIFY(!action->wait(200)); // blocked, never finished
}

QTEST_GUILESS_MAIN(DeviceActionsInProcess)
#include "tst_device_actions.moc"
