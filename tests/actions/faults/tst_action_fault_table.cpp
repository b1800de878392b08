// Every action that touches the iPod, over a disk that fails its Nth block
// read, its Nth block write, or cuts its Nth transfer short, for every N up to
// what a clean run moves (a spread of 50 beyond that): the failure always
// reaches the user, nothing after it runs, nothing is reported as done, and a
// fault before the first write leaves the disk as it was. A short transfer
// may also be made good by the caller: then the disk ends exactly as after
// a clean run. The disk actions run a second time over the write-back cache
// the program puts in front of the iPod, with the final flush behind them:
// there the writes reach the disk at eviction or at the flush, and a failure
// there must still end the run. The package actions install onto and remove
// from the ext2 filesystem of the Linux partition; after a failure its
// packing list, read back by debugfs, names only what was really put there.
#include "actions/ActionQueue.h"
#include "actions/ActionRunner.h"
#include "actions/BackupAction.h"
#include "actions/ChangeLoaderAction.h"
#include "actions/FSSetupAction.h"
#include "actions/FirmwareRecreateAction.h"
#include "actions/FormatAction.h"
#include "actions/PackageInstallAction.h"
#include "actions/PackageRemoveAction.h"
#include "actions/PartitionAction.h"
#include "actions/PodSetup.h"
#include "actions/RestoreBackupAction.h"
#include "firmware/Firmware.h"
#include "fs/ext2/Ext2FS.h"
#include "fs/fat32/MkDosFs.h"
#include "fs/mkext2/Mke2fs.h"
#include "packages/Package.h"
#include "state/PodSession.h"
#include "tests/actions/engine/RecordingOutlet.h"
#include "tests/common/FaultDevice.h"
#include "tests/common/TestSupport.h"
#include "tests/fs/ext2/Ext2Fixture.h"
#include "vfs/CacheDevice.h"
#include "vfs/Endian.h"
#include "vfs/Partition.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

#include <functional>
#include <map>
#include <memory>

using namespace TestSupport;

namespace {

// The disk: MBR, a firmware partition, a music partition and (once
// partitioned) a Linux partition of one cylinder behind it.
constexpr uint32_t kFirmwareStart = 1;
constexpr uint32_t kFirmwareSectors = 64;
constexpr uint32_t kMusicStart = kFirmwareStart + kFirmwareSectors;
constexpr uint32_t kLinuxSectors = kCylinderSectors;
constexpr uint32_t kMusicSectors = 4000;
constexpr uint32_t kLinuxStart = kMusicStart + kMusicSectors;
constexpr uint64_t kDiskSectors = kMusicStart + kMusicSectors + kLinuxSectors;
// The firmware partition the firmware actions rebuild (its own device).
constexpr uint64_t kFirmwarePartitionBlocks = 2048;
// Beyond this many transfers of one kind, the faults are spread over them.
constexpr int kMaxPoints = 50;

void putEntry(std::vector<uint8_t>& m, int n, uint8_t type, uint32_t start, uint32_t length)
{
    uint8_t* e = m.data() + kMbrEntriesOffset + kMbrEntrySize * (n - 1);
    memset(e, 0, kMbrEntrySize);
    e[kEntryTypeId] = type;
    VFS::putLe32(e + kEntryFirstSector, start);
    VFS::putLe32(e + kEntrySectorCount, length);
}

// A disk with the iPod's table; the music partition takes all the space
// unless the Linux partition is carved out already.
std::vector<uint8_t> diskBytes(quint32 seed, bool withLinux)
{
    std::vector<uint8_t> m(size_t(kDiskSectors) * 512);
    const QByteArray random = pseudoRandomBytes(int((kMusicStart + 16) * 512), seed);
    memcpy(m.data(), random.constData(), size_t(random.size()));
    memcpy(m.data() + kMbrIPodTextOffset, "Apple iPod", kMbrIPodTextLength);
    putEntry(m, 1, kTypeIdEmpty, kFirmwareStart, kFirmwareSectors);
    putEntry(m, 2, kTypeIdFat32, kMusicStart, withLinux ? kMusicSectors : kMusicSectors + kLinuxSectors);
    putEntry(m, 3, withLinux ? kTypeIdLinux : kTypeIdEmpty, withLinux ? kMusicStart + kMusicSectors : 0,
             withLinux ? kLinuxSectors : 0);
    putEntry(m, 4, kTypeIdEmpty, 0, 0);
    m[kMbrSignatureOffset] = kMbrSignature0;
    m[kMbrSignatureOffset + 1] = kMbrSignature1;
    return m;
}

std::unique_ptr<FaultDevice> deviceWith(const std::vector<uint8_t>& bytes, int blockSize = 512)
{
    auto d = std::make_unique<FaultDevice>(bytes.size() / size_t(blockSize), blockSize);
    d->memory() = bytes;
    return d;
}

std::vector<uint8_t> vectorOf(const QByteArray& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

// The cache's lower device: every block call goes to the test's disk (not owned).
class Forward : public VFS::BlockDevice {
public:
    explicit Forward(FaultDevice* disk) : disk(disk) { blockCount = disk->getBlockCount(); }
    int readblock(void* buf, VFS::u64 block) override { return disk->readblock(buf, block); }
    int writeblock(const void* buf, VFS::u64 block) override { return disk->writeblock(buf, block); }

private:
    FaultDevice* disk;
};

// Small enough that a format evicts; no write-back on a timer, so runs repeat exactly.
constexpr int kCacheEntries = 256;
const CachePolicy kNoTimedCommit{false, 1000000};

// Stands after the action under test: it must never run after a failure.
class SentinelAction : public Action {
public:
    explicit SentinelAction(std::atomic<bool>* ran) : ran(ran) {}

protected:
    void run() override { *ran = true; }

private:
    std::atomic<bool>* ran;
};

// The two setup requests, handled as podtool handles them on its session; a
// mount failure is what the user is told (podtool and the window stop there).
class SetupRecorder : public QObject, public DeviceSetupTarget {
public:
    void setupDevices(PartitionTable* table) override { podSetupDevices(session, table); }
    void setupFilesystems() override
    {
        QString message;
        if (podSetupFilesystems(session, &message) < 0)
            failure = message.isEmpty() ? QStringLiteral("(no message)") : message;
    }
    QObject* setupObject() override { return this; }
    QString failure;
    PodSession session;
};

struct Outcome {
    bool failed = false;   // the runner heard a fatal error
    bool finished = false; // the runner ran the queue to its end
    bool sentinelRan = false;
    QString fatal;         // the fatal error, or the setup failure told to the user
    QStringList steps;
};

// One action of the table: its fixture and how to make it over that fixture.
struct Subject {
    QString name;
    std::function<std::unique_ptr<FaultDevice>()> fixture;
    std::function<Action*(VFS::Device*)> make;
    // Reads before the first write that the action may lose by design (the
    // restore's look at the MBR it replaces): the run then completes.
    bool toleratesEarlyRead = false;
    // Only mounts: its failure goes to the setup target, not to the runner.
    bool mountOnly = false;
    // Over the write-back cache, with the final flush.
    bool cached = false;
    // Works on the Linux filesystem: the disk is judged by what debugfs reads
    // there (the inode times differ from run to run).
    bool onLinux = false;
};

// What a package action works on: the Linux filesystem mounted over the disk
// under test, and the package record the action fills in.
struct PackageRun {
    std::unique_ptr<PartitionDevice> partition;
    std::unique_ptr<Ext2FS> fs;
    Package package;
};

// The Linux partition of a disk as an image file for the e2fsprogs tools.
QString linuxImage(const std::vector<uint8_t>& disk, const QString& path)
{
    const auto* at = reinterpret_cast<const char*>(disk.data()) + size_t(kLinuxStart) * 512;
    return writeFile(path, QByteArray(at, int(kLinuxSectors) * 512)) ? path : QString();
}

QStringList listLines(const QByteArray& list) { return QString::fromLocal8Bit(list).split('\n', Qt::SkipEmptyParts); }

const QStringList kDoneSteps{"Done.", "Backup complete.", "Restore complete."};

} // namespace

class ActionFaultTable : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanRuns_data();
    void cleanRuns();
    void faults_data();
    void faults();

private:
    // arm (when given) sets the fault once the action is made: only what the action moves counts.
    Outcome runOn(FaultDevice* disk, const Subject& subject, const std::function<void()>& arm = {});
    const Subject& subject(const QString& name) const;
    void addSubjects();
    // The package action made over the disk's Linux filesystem (mounted here,
    // before any fault is armed).
    Action* packageAction(VFS::Device* device, bool install, PackageType type);
    // The packing list and the files it names as debugfs reads them, with e2fsck's verdict.
    QString linuxState(const std::vector<uint8_t>& disk);
    // After a failed run: the list on the disk claims nothing that is not there.
    void checkPackingList(const Subject& s, const std::vector<uint8_t>& disk);
    // What the files the package lists should hold, by listed path (empty for directories).
    QByteArray packageFile(const QString& listed, PackageType type) const;

    QString dir;
    QString backupPath;
    VFS::Filesystem* linuxFs = nullptr;
    std::vector<uint8_t> plainDisk, formattedDisk, appleFirmware, loaderFirmware;
    SetupRecorder setup;
    QList<Subject> subjects;
    // Per subject: the block calls and transfers of a clean run.
    std::map<QString, std::vector<BlockCall>> cleanCalls;
    std::map<QString, std::vector<char>> cleanTransfers;
    std::map<QString, std::vector<uint8_t>> cleanResult;
    // The packages: an archive unpacked below /opt, a gzip-compressed file.
    QString archiveSource, archivePath, singlePath;
    QByteArray singleBytes;
    std::vector<uint8_t> installedDisk; // the archive installed over formattedDisk
    QStringList installedList;
    // Of the run in progress; kept alive for good when its action failed.
    std::vector<std::unique_ptr<PackageRun>> packageRuns;
};

void ActionFaultTable::initTestCase()
{
    // Every use of the cache gets a tick of its own: with the coarse clock,
    // uses within one tick tie, and which entry a tie evicts would follow the
    // machine's pace, so the nth write of a clean run and of a faulty one
    // could be different writes.
    BlockCache::setClock([]() -> VFS::u64 {
        static std::atomic<VFS::u64> ticks{1};
        return ticks++;
    });
    dir = scratchDir("action_fault_table");
    Action::setSetupTarget(&setup);
    if (fw_verbosity() > 0)
        fw_set_options(kFwLoadAll | kFwLessVerbose);

    plainDisk = diskBytes(3, false);
    // The restore's backup: the MBR and firmware partition of another state.
    const std::vector<uint8_t> other = diskBytes(11, false);
    QVERIFY(writeFile(backupPath = dir + "/backup.fw",
                      QByteArray(reinterpret_cast<const char*>(other.data()), int((kMusicStart) * 512))));

    // Both filesystems in place, made by the formatters outside any fault.
    formattedDisk = diskBytes(5, true);
    {
        auto disk = deviceWith(formattedDisk);
        PartitionDevice music(disk.get(), kMusicStart, kMusicSectors);
        QCOMPARE(mkdosfs(&music), 0);
        QCOMPARE(mke2fs(new PartitionDevice(disk.get(), kMusicStart + kMusicSectors, kLinuxSectors)), kMke2fsOk);
        formattedDisk = disk->memory();
    }

    // Firmware partitions: the Apple images (rebuild), a type-1 installation (loader change).
    const QByteArray apple = pseudoRandomBytes(70001, 1), rsrc = pseudoRandomBytes(9000, 2);
    const QByteArray loader = pseudoRandomBytes(3000, 3);
    const QByteArray kernel = QByteArray("\xFE\x1F\x00\xEA", 4) + pseudoRandomBytes(40000, 4);
    QVERIFY(writeFile(dir + "/loader.bin", loader));
    QVERIFY(writeFile(dir + "/linux.bin", kernel));
    QVERIFY(QDir(dir).mkpath("etc"));
    linuxFs = new VFS::MountedFilesystem((dir + "/").toLocal8Bit().constData());
    auto build = [](const std::vector<FirmwareMemoryImage>& images) {
        FaultDevice d(kFirmwarePartitionBlocks);
        if (fw_build_partition(&d, 5, images) != 0)
            qFatal("cannot build a firmware partition fixture");
        fw_clear_images();
        return d.memory();
    };
    appleFirmware = build({{"osos", vectorOf(apple), 1}, {"rsrc", vectorOf(rsrc), 1}});
    loaderFirmware = build({{"osos@", vectorOf(loader), 0},
                            {"osos0", vectorOf(apple), 1},
                            {"osos1", vectorOf(kernel), 0},
                            {"rsrc", vectorOf(rsrc), 1}});

    // The packages, made by GNU tar and gzip: a few files and directories.
    for (const char* tool : {"tar", "gzip", "debugfs", "e2fsck"})
        REQUIRE_TOOL(tool);
    archiveSource = dir + "/package";
    QDir(archiveSource).removeRecursively();
    QVERIFY(QDir().mkpath(archiveSource + "/bin") && QDir().mkpath(archiveSource + "/lib/sub"));
    QVERIFY(writeFile(archiveSource + "/bin/tool", pseudoRandomBytes(5000, 21)));
    QVERIFY(writeFile(archiveSource + "/lib/sub/data", pseudoRandomBytes(40000, 22)));
    QVERIFY(writeFile(archiveSource + "/lib/conf", "conf\n"));
    archivePath = dir + "/package.tar.gz";
    QCOMPARE(run(toolPath("tar"), {"-czf", archivePath, "--sort=name", "-C", archiveSource, "."}).exitCode, 0);
    singleBytes = pseudoRandomBytes(30000, 23);
    QVERIFY(writeFile(dir + "/single", singleBytes));
    singlePath = dir + "/single.gz";
    QVERIFY(writeFile(singlePath, run(toolPath("gzip"), {"-c", dir + "/single"}).out));

    addSubjects();
    // The remove works on the archive as a clean install leaves it.
    {
        const Subject& install = subject("package install");
        std::unique_ptr<FaultDevice> disk = install.fixture();
        const Outcome o = runOn(disk.get(), install);
        QVERIFY2(o.finished && o.fatal.isEmpty(), qPrintable(o.fatal));
        installedDisk = disk->memory();
        const QString image = linuxImage(installedDisk, dir + "/installed.img");
        installedList = listLines(Ext2Test::debugfsCat(image, "/etc/packages/foo"));
        QVERIFY(installedList.size() > 4);
        QCOMPARE(installedList.takeFirst(), QString("Version 1.0"));
        QVERIFY2(Ext2Test::fsck(image).exitCode == 0, qPrintable(Ext2Test::fsck(image).output));
    }
    for (const Subject& s : subjects) {
        std::unique_ptr<FaultDevice> disk = s.fixture();
        const Outcome o = runOn(disk.get(), s);
        QVERIFY2(o.finished && !o.failed && o.fatal.isEmpty(), qPrintable(s.name + ": " + o.fatal));
        cleanCalls[s.name] = disk->calls;
        cleanTransfers[s.name] = disk->transferLog;
        cleanResult[s.name] = disk->memory();
    }
}

void ActionFaultTable::addSubjects()
{
    auto plain = [this] { return deviceWith(plainDisk); };
    auto formatted = [this] { return deviceWith(formattedDisk); };
    auto firmware = [](const std::vector<uint8_t>* bytes) { return [bytes] { return deviceWith(*bytes); }; };
    auto firmwareTarget = [this](VFS::Device* device) {
        FirmwareTarget target;
        target.diskNumber = 0;
        target.disk = [device]() -> VFS::Device* { return device; };
        target.firmwarePartition = [device]() -> VFS::Device* { return device; };
        VFS::Filesystem* fs = linuxFs;
        target.linuxFilesystem = [fs] { return fs; };
        target.generation = 5;
        return target;
    };
    const QString backupFile = backupPath;
    const QString madeFile = dir + "/made.fw";

    subjects = {
        {"backup", plain, [madeFile](VFS::Device* d) { return new BackupAction(d, madeFile); }},
        {"restore", plain, [backupFile](VFS::Device* d) { return new RestoreBackupAction(d, backupFile); }, true},
        {"partition", plain,
         [](VFS::Device* d) { return new PartitionAction(d, 2, 3, PartitionType::Linux, 100); }},
        {"format ext2", formatted,
         [](VFS::Device* d) { return new FormatAction(d, 3, mke2fs, "Formatting the Linux partition."); }},
        {"format FAT32", formatted,
         [](VFS::Device* d) { return new FormatAction(d, 2, mkdosfs, "Formatting the music partition."); }},
        {"filesystem setup", formatted,
         [this](VFS::Device* d) {
             // The partition devices over this disk, as the partitioning leaves them.
             podSetupDevices(setup.session, readPartitionTable(d));
             return new FSSetupAction;
         },
         false, true},
        {"firmware rebuild", firmware(&appleFirmware),
         [firmwareTarget](VFS::Device* d) {
             FirmwareRecreateJob job;
             job.loaderType = LoaderType::Apple1;
             job.target = firmwareTarget(d);
             return new FirmwareRecreateAction(job);
         }},
        {"loader change", firmware(&loaderFirmware),
         [firmwareTarget](VFS::Device* d) {
             return new ChangeLoaderAction(LoaderType::Apple1, LoaderType::Linux1, firmwareTarget(d));
         }},
        {"package install", formatted,
         [this](VFS::Device* d) { return packageAction(d, true, PackageType::Archive); }},
        {"package install (file)", formatted,
         [this](VFS::Device* d) { return packageAction(d, true, PackageType::File); }},
        {"package remove", [this] { return deviceWith(installedDisk); },
         [this](VFS::Device* d) { return packageAction(d, false, PackageType::Archive); }},
    };
    for (Subject& s : subjects)
        s.onLinux = s.name.startsWith("package");
    // The disk actions again over the cache (the firmware actions get their partition device).
    const int direct = int(subjects.size());
    for (int i = 0; i < direct; ++i) {
        Subject s = subjects[i];
        if (s.name.startsWith("firmware") || s.name.startsWith("loader"))
            continue;
        s.name += " (cached)";
        s.cached = true;
        subjects.append(s);
    }
}

Action* ActionFaultTable::packageAction(VFS::Device* device, bool install, PackageType type)
{
    auto r = std::make_unique<PackageRun>();
    r->partition = std::make_unique<PartitionDevice>(device, kLinuxStart, kLinuxSectors);
    r->fs = std::make_unique<Ext2FS>(r->partition.get());
    if (r->fs->init() != 0)
        qFatal("cannot mount the Linux partition fixture");
    Package& p = r->package;
    p.name = "foo";
    p.version = "1.0";
    p.type = type;
    p.url = type == PackageType::Archive ? archivePath : singlePath;
    p.destination = type == PackageType::Archive ? "/opt" : "/tool";
    if (!install)
        p.packingList = installedList;
    Ext2FS* fs = r->fs.get();
    LinuxFilesystemSource source = [fs]() -> VFS::Filesystem* { return fs; };
    Package* package = &p;
    packageRuns.push_back(std::move(r));
    if (install)
        return new PackageInstallAction(package, "Installing ", source);
    return new PackageRemoveAction(package, "Removing ", {}, source);
}

QByteArray ActionFaultTable::packageFile(const QString& listed, PackageType type) const
{
    if (type == PackageType::File)
        return singleBytes;
    const QString relative = listed.mid(QString("/opt/").size());
    QFile f(archiveSource + "/" + relative);
    if (relative.endsWith('/') || !QFileInfo(f).isFile() || !f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString ActionFaultTable::linuxState(const std::vector<uint8_t>& disk)
{
    const QString image = linuxImage(disk, dir + "/state.img");
    const QByteArray list = Ext2Test::debugfsCat(image, "/etc/packages/foo");
    QString out = QString("fsck %1\n").arg(Ext2Test::fsck(image).exitCode) + QString::fromLocal8Bit(list);
    for (const QString& path : installedList + QStringList{"/tool"})
        out += path + " " + QString::number(qHash(Ext2Test::debugfsCat(image, path))) + "\n";
    return out;
}

void ActionFaultTable::checkPackingList(const Subject& s, const std::vector<uint8_t>& disk)
{
    const QString image = linuxImage(disk, dir + "/failed.img");
    QVERIFY(!image.isEmpty());
    // An unreadable volume holds no list anyone could read either.
    if (Ext2Test::debugfs(image, "stat /").isEmpty())
        return;
    QStringList list = listLines(Ext2Test::debugfsCat(image, "/etc/packages/foo"));
    const bool install = s.name.startsWith("package install");
    if (!install) {
        if (!list.isEmpty()) {
            // Never rewritten: the list stays as the install left it.
            QCOMPARE(list.mid(1), installedList);
            return;
        }
        // The list is gone only once the package is: no file stays behind unlisted.
        for (const QString& path : installedList)
            if (!packageFile(path, PackageType::Archive).isNull())
                QVERIFY2(Ext2Test::debugfs(image, "stat " + path).isEmpty(), qPrintable(path + " left without its list"));
        return;
    }
    if (list.isEmpty())
        return;
    QCOMPARE(list.takeFirst(), QString("Version 1.0"));
    const PackageType type = s.name.contains("file") ? PackageType::File : PackageType::Archive;
    const QStringList clean = type == PackageType::File ? QStringList{"/tool"} : installedList;
    // What was written, in order: a start of the clean install's list.
    QVERIFY2(list.size() <= clean.size() && clean.mid(0, list.size()) == list, qPrintable(list.join(' ')));
    for (int i = 0; i < list.size(); ++i) {
        const QString& path = list[i];
        QVERIFY2(!Ext2Test::debugfs(image, "stat " + path).isEmpty(), qPrintable(path + " listed but not there"));
        // Each file before the one the fault cut is whole (over the cache an
        // earlier block may be what failed at its eviction).
        const QByteArray want = packageFile(path, type);
        if (!s.cached && i + 1 < list.size() && !want.isNull())
            QVERIFY2(Ext2Test::debugfsCat(image, path) == want, qPrintable(path + " listed but not whole"));
    }
}

const Subject& ActionFaultTable::subject(const QString& name) const
{
    for (const Subject& s : subjects)
        if (s.name == name)
            return s;
    qFatal("no subject %s", qPrintable(name));
}

void ActionFaultTable::cleanup()
{
    ActionQueue::clear();
    setup.failure.clear();
}

// Runs the action and a sentinel behind it through the runner until the run
// ended or failed. A failed action blocks its thread for good: it, its
// runner and its outlet are left alive (and never touch the disk again).
Outcome ActionFaultTable::runOn(FaultDevice* disk, const Subject& s, const std::function<void()>& arm)
{
    Outcome out;
    // What the action works on; the cache is released once the run is over
    // (a blocked action or flush never touches it again).
    std::shared_ptr<CacheDevice> cache;
    if (s.cached)
        cache = std::make_shared<CacheDevice>(std::make_unique<Forward>(disk), kCacheEntries, kNoTimedCommit);
    VFS::Device* device = cache ? static_cast<VFS::Device*>(cache.get()) : disk;
    setup.failure.clear();
    // The session's disk: the setup requests build their devices over it.
    setup.session.iPodDevice = device;
    auto* outlet = new RecordingOutlet;
    auto* sentinel = new std::atomic<bool>(false);
    ActionQueue::append(s.make(device));
    ActionQueue::append(new SentinelAction(sentinel));
    disk->calls.clear();
    disk->transferLog.clear();
    if (arm)
        arm();
    auto* runner = new ActionRunner(setup.session, outlet);
    QSignalSpy failed(runner, &ActionRunner::failedWith);
    QSignalSpy finished(runner, &ActionRunner::finished);
    if (!runner->start(cache.get()))
        return out;
    [&] { QTRY_VERIFY_WITH_TIMEOUT(failed.size() + finished.size() > 0, 120000); }();
    out.failed = failed.size() > 0;
    out.finished = finished.size() > 0;
    out.sentinelRan = *sentinel;
    if (out.failed)
        out.fatal = failed.first().first().toString();
    else if (!setup.failure.isEmpty())
        out.fatal = setup.failure;
    for (const QString& e : outlet->log)
        if (e.startsWith("step "))
            out.steps << e.mid(5);
    if (!out.finished)
        for (std::unique_ptr<PackageRun>& r : packageRuns)
            (void)r.release(); // the blocked action still refers to it
    packageRuns.clear();
    if (out.finished) {
        delete runner;
        delete outlet;
        delete sentinel;
        ActionQueue::clear();
    }
    return out;
}

void ActionFaultTable::cleanRuns_data()
{
    QTest::addColumn<QString>("action");
    for (const Subject& s : subjects)
        QTest::newRow(qPrintable(s.name)) << s.name;
}

// The fixtures are sound and every action moves data of each kind it should.
void ActionFaultTable::cleanRuns()
{
    QFETCH(QString, action);
    const std::vector<BlockCall>& calls = cleanCalls[action];
    int reads = 0, writes = 0;
    for (const BlockCall& c : calls)
        (c.op == 'r' ? reads : writes)++;
    QVERIFY2(reads > 0, qPrintable(action));
    // Only the backup and the mount leave the disk unwritten.
    const Subject& s = subject(action);
    QCOMPARE(writes == 0, action.startsWith("backup") || s.mountOnly);
    // The cache moves whole blocks: no byte transfers reach the disk.
    QCOMPARE(cleanTransfers[action].empty(), s.cached);
}

void ActionFaultTable::faults_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<char>("kind"); // 'r' failed read, 'w' failed write, 's' short transfer
    QTest::addColumn<int>("nth");
    for (const Subject& s : subjects) {
        for (char kind : {'r', 'w', 's'}) {
            int count = 0;
            if (kind == 's')
                count = int(cleanTransfers[s.name].size());
            else
                for (const BlockCall& c : cleanCalls[s.name])
                    count += c.op == kind;
            QList<int> points;
            if (count <= kMaxPoints) {
                for (int n = 1; n <= count; ++n)
                    points << n;
            } else {
                // The first few one by one, then evenly to the last.
                for (int i = 0; i < kMaxPoints; ++i) {
                    const int n = i < 5 ? i + 1 : 6 + int(qint64(count - 6) * (i - 5) / (kMaxPoints - 6));
                    if (points.isEmpty() || points.last() != n)
                        points << n;
                }
            }
            const char* what = kind == 'r' ? "read" : kind == 'w' ? "write" : "short transfer";
            for (int n : points)
                QTest::addRow("%s, %s %d of %d", qPrintable(s.name), what, n, count) << s.name << kind << n;
        }
    }
}

void ActionFaultTable::faults()
{
    QFETCH(QString, action);
    QFETCH(char, kind);
    QFETCH(int, nth);
    const Subject& s = subject(action);
    std::unique_ptr<FaultDevice> disk = s.fixture();
    const std::vector<uint8_t> before = disk->memory();
    FaultDevice* d = disk.get();
    auto arm = [d, kind, nth] {
        if (kind == 'r')
            d->failReadAt(nth);
        else if (kind == 'w')
            d->failWriteAt(nth);
        else
            d->shortTransferAt(nth);
    };

    // Whether the fault comes before the clean run's first write.
    bool early = false;
    if (kind == 'r') {
        int reads = 0;
        for (const BlockCall& c : cleanCalls[action]) {
            if (c.op == 'w')
                break;
            if (++reads == nth)
                early = true;
        }
    } else if (kind == 's') {
        const std::vector<char>& t = cleanTransfers[action];
        early = std::find(t.begin(), t.begin() + nth, 'w') == t.begin() + nth;
    }

    const Outcome o = runOn(disk.get(), s, arm);
    const QString story = o.steps.join(" | ") + " / " + o.fatal;
    if (kind == 'r' || kind == 'w') {
        // The count comes from a clean run, and the cache's write-back order
        // can differ from run to run (ties of its coarse clock, the formatter's
        // random check interval): when this run made fewer transfers of the
        // kind, the fault never fired and the run must simply succeed.
        const long made = std::count_if(disk->calls.begin(), disk->calls.end(),
                                        [kind](const BlockCall& c) { return c.op == kind; });
        if (made < nth) {
            QVERIFY2(o.finished && o.fatal.isEmpty(), qPrintable(story));
            return;
        }
    }
    if (early && s.toleratesEarlyRead) {
        // Without the MBR it replaces, the restore writes the backup in full.
        QVERIFY2(o.finished && o.fatal.isEmpty(), qPrintable(story));
        return;
    }
    if (kind == 's' && o.fatal.isEmpty()) {
        // Made good: the rest was moved, and the result is the clean run's.
        QVERIFY2(o.finished && o.sentinelRan, qPrintable(story));
        if (s.onLinux) {
            QCOMPARE(linuxState(disk->memory()), linuxState(cleanResult[action]));
        }
        else
            QVERIFY2(disk->memory() == cleanResult[action], qPrintable(story));
        return;
    }
    if (s.onLinux) {
        // Whatever the run told, the list on the disk claims only what is there.
        checkPackingList(s, disk->memory());
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY2(!o.fatal.isEmpty(), qPrintable(story));
    if (!s.mountOnly) {
        // The window and podtool stop on a setup failure themselves.
        QVERIFY2(o.failed && !o.finished, qPrintable(story));
    }
    if (!s.cached) {
        // Over the cache the action may be done before its writes fail at the flush.
        QVERIFY(!o.sentinelRan || s.mountOnly);
        for (const QString& step : kDoneSteps)
            QVERIFY2(!o.steps.contains(step), qPrintable(story));
    }
    // A format over the cache may go on writing the partition it replaces
    // after a failed read there; it still ends in the failure.
    // The same holds for the package actions, whose writes precede their
    // later reads in the cache.
    const bool formatOverCache = s.cached && (action.startsWith("format") || s.onLinux);
    if ((early && !formatOverCache) || action.startsWith("backup") || s.mountOnly)
        QVERIFY(disk->memory() == before);
    if (s.mountOnly) {
        // The user learns that the disk failed, not that a volume is foreign.
        QVERIFY2(o.fatal.contains(QString::fromLocal8Bit(strerror(EIO))), qPrintable(story));
        // The mounts of this disk stay behind; they are not used again.
        setup.session.musicFilesystem = nullptr;
        setup.session.linuxFilesystem = nullptr;
    }
}

QTEST_GUILESS_MAIN(ActionFaultTable)
#include "tst_action_fault_table.moc"
