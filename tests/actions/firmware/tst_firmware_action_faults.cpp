// Both firmware actions over a firmware partition that fails its Nth read or
// write: every failure ends in fatalError, nothing is reported as done, and a
// failure before the first write leaves the partition as it was.
#include "actions/ChangeLoaderAction.h"
#include "actions/FirmwareRecreateAction.h"
#include "firmware/Firmware.h"
#include "tests/actions/engine/RecordingOutlet.h"
#include "tests/common/FaultDevice.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QtTest>

using TestSupport::FaultDevice;

namespace {

constexpr uint64_t kPartitionBlocks = 2048; // 1 MiB
// The explicit length of 4 matters because the third byte is zero: without it the string would end
// after two bytes.
const QByteArray kKernelSignature("\xFE\x1F\x00\xEA", 4);

std::vector<uint8_t> bytesOf(const QByteArray& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

enum class Which { Recreate, ChangeLoader };

// What one action was seen to do. runAction returns it by value, so a test can read it while a
// blocked action still holds the original.
struct Run {
    QStringList log;
    bool finished = false;
    bool recorded = false;
};

// The Linux filesystem, except that the loader-type record cannot be written:
// its open fails, its write fails or comes back short, or its close fails.
class RecordFile : public VFS::File {
public:
    // Takes ownership of real and deletes it in the destructor.
    RecordFile(VFS::File* real, int writeResult, int closeResult)
        : real(real), writeResult(writeResult), closeResult(closeResult)
    {
    }
    ~RecordFile() override { delete real; }
    int read(void* buf, int n) override { return real->read(buf, n); }
    // A negative writeResult is returned without touching the real file. A positive one caps the
    // count: with 1, a longer write stores one byte and returns 1, which is a short write and not
    // an error.
    int write(const void* buf, int n) override
    {
        if (writeResult < 0)
            return writeResult;
        return real->write(buf, writeResult > 0 ? std::min(n, writeResult) : n);
    }
    int truncate() override { return real->truncate(); }
    int close() override
    {
        // The real file is closed even when a failure is to be reported, so its handle is not left
        // open.
        const int r = real->close();
        return closeResult ? closeResult : r;
    }

private:
    VFS::File* real;
    int writeResult; // < 0: the error; > 0: at most this many bytes; 0: as the file does
    int closeResult;
};

// Passes everything but the opening of the loader-type record through to the real filesystem,
// which it does not own: the test class shares that one between runs.
class BrokenRecordFs : public VFS::Filesystem {
public:
    BrokenRecordFs(VFS::Filesystem* real, int openError, int writeResult, int closeResult)
        : real(real), openError(openError), writeResult(writeResult), closeResult(closeResult)
    {
    }
    int init() override { return 0; }
    VFS::File* open(const char* path, int flags) override
    {
        if (strcmp(path, kLoaderTypeRecordPath) != 0)
            return real->open(path, flags);
        // openError is positive while writeResult and closeResult carry negative codes, as the
        // rows of recordNotWritten_data show.
        if (openError)
            return new VFS::ErrorFile(openError);
        return new RecordFile(real->open(path, flags), writeResult, closeResult);
    }
    VFS::Dir* opendir(const char* path) override { return real->opendir(path); }
    int mkdir(const char* path) override { return real->mkdir(path); }
    int stat(const char* path, VFS::Stat* st) override { return real->stat(path, st); }

private:
    VFS::Filesystem* real;
    int openError; // positive, as error() tells it
    int writeResult, closeResult;
};

} // namespace

// Each test builds a fresh partition, runs one action on it through runAction, and judges the log,
// the flags and the device's memory. Qt Test calls initTestCase before the data functions, and
// faults_data relies on that: it derives its rows from the call counts measured there on clean
// runs.
class FirmwareActionFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void faults_data();
    void faults();
    void unsupportedGeneration_data();
    void unsupportedGeneration();
    void recordNotWritten_data();
    void recordNotWritten();

private:
    // A partition holding the Apple images (recreate) or a type-1 installation (change-loader).
    FaultDevice* partition(Which which);
    Run runAction(Which which, FaultDevice* device, int generation = 5, VFS::Filesystem* fs = nullptr);

    QString dir;
    VFS::Filesystem* linuxFs = nullptr;
    QByteArray apple, rsrc, loader, kernel;
    // Per action: block writes of a clean run, and reads before its first write.
    int writes[2] = {};
    // Both arrays are indexed by int(Which).
    int readsBeforeWrite[2] = {};
};

void FirmwareActionFaults::initTestCase()
{
    dir = TestSupport::scratchDir("firmware_action_faults");
    // The images are made once and kept, so every partition is built from the same bytes and the
    // counts taken below still fit the later runs.
    apple = TestSupport::pseudoRandomBytes(70001, 1);
    rsrc = TestSupport::pseudoRandomBytes(9000, 2);
    loader = TestSupport::pseudoRandomBytes(3000, 3);
    kernel = kKernelSignature + TestSupport::pseudoRandomBytes(40000, 4);
    QVERIFY(TestSupport::writeFile(dir + "/loader.bin", loader));
    QVERIFY(TestSupport::writeFile(dir + "/linux.bin", kernel));
    // The loader type is recorded in /etc/loadertype, so its directory has to exist under the
    // scratch root.
    QVERIFY(QDir(dir).mkpath("etc"));
    linuxFs = new VFS::MountedFilesystem((dir + "/").toLocal8Bit().constData());
    if (fw_verbosity() > 0)
        fw_set_options(kFwLoadAll | kFwLessVerbose);

    for (Which which : {Which::Recreate, Which::ChangeLoader}) {
        FaultDevice* device = partition(which);
        // Drops the calls made while the fixture was built, so that the counts cover the action
        // alone.
        device->calls.clear();
        const Run run = runAction(which, device);
        // Only the rebuild must log this step; change-loader is judged by the absence of a fatal
        // message.
        QVERIFY2(run.log.contains("step Done.") || which == Which::ChangeLoader, qPrintable(run.log.join('\n')));
        QVERIFY2(!run.log.join('\n').contains("fatal"), qPrintable(run.log.join('\n')));
        // The rebuild reports the type it recorded to its caller.
        QCOMPARE(run.recorded, which == Which::Recreate);
        const int i = int(which);
        // Counts the calls ahead of the first write: for r r r w r the result is 3, since reads
        // after a write no longer prove an untouched partition.
        for (const TestSupport::BlockCall& c : device->calls) {
            if (c.op == 'w')
                break;
            ++readsBeforeWrite[i];
        }
        writes[i] = int(device->blocksOf('w').size());
        // With more than 10 calls the positions picked in faults_data are valid and distinct: 11
        // writes give 1, 2, 3, 5, 10 and 11, and 11 reads give 1, 2, 5 and 11.
        QVERIFY(writes[i] > 10);
        QVERIFY(readsBeforeWrite[i] > 10);
        delete device;
    }
}

// Returns a new device that the caller owns.
FaultDevice* FirmwareActionFaults::partition(Which which)
{
    auto* device = new FaultDevice(kPartitionBlocks);
    std::vector<FirmwareMemoryImage> images;
    if (which == Which::Recreate) {
        images = {{"osos", bytesOf(apple), 1}, {"rsrc", bytesOf(rsrc), 1}};
    } else {
        images = {{"osos@", bytesOf(loader), 0},
                  {"osos0", bytesOf(apple), 1},
                  {"osos1", bytesOf(kernel), 0},
                  {"rsrc", bytesOf(rsrc), 1}};
    }
    // QVERIFY returns without a value, so it cannot be used in a function that returns a pointer;
    // qFatal stops the whole run instead.
    if (fw_build_partition(device, 5, images) != 0)
        qFatal("cannot build the fixture partition");
    fw_clear_images();
    return device;
}

// Starts the action and waits until it finishes or logs a fatal message, then returns a copy of
// what was seen.
Run FirmwareActionFaults::runAction(Which which, FaultDevice* device, int generation, VFS::Filesystem* otherFs)
{
    FirmwareTarget target;
    target.diskNumber = 0;
    // Disk and firmware partition are the same device, so accesses through either end up in one
    // call log and one memory.
    target.disk = [device]() -> VFS::Device* { return device; };
    target.firmwarePartition = [device]() -> VFS::Device* { return device; };
    VFS::Filesystem* fs = otherFs ? otherFs : linuxFs;
    target.linuxFilesystem = [fs] { return fs; };
    target.generation = generation;

    auto* outlet = new RecordingOutlet; // outlives a blocked action
    Action* action;
    // On the heap because the lambdas below keep the pointer, and a blocked action can outlast
    // this call.
    auto* run = new Run;
    if (which == Which::Recreate) {
        FirmwareRecreateJob job;
        job.loaderType = LoaderType::Apple1;
        job.target = target;
        auto* recreate = new FirmwareRecreateAction(job);
        // With outlet as context the lambda runs in the outlet's thread, through the event loop,
        // and not in the action's thread.
        connect(recreate, &FirmwareRecreateAction::loaderTypeRecorded, outlet, [run] { run->recorded = true; });
        action = recreate;
    } else {
        action = new ChangeLoaderAction(LoaderType::Apple1, LoaderType::Linux1, target);
    }
    connect(action, &QThread::finished, outlet, [run] { run->finished = true; });
    action->start(outlet);
    // The macro returns without a value on failure, so it sits in a lambda of its own. After a
    // timeout the test is marked failed, but the code below still runs.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(run->finished || outlet->log.join('\n').contains("fatal "), 60000); }();
    // Delivers signals that are still queued. Without this, a loaderTypeRecorded sent just before
    // the fatal message could be missed and the checks for !recorded would pass wrongly.
    QCoreApplication::processEvents();
    Run result = *run;
    result.log = outlet->log;
    if (run->finished) {
        // finished is emitted shortly before the thread has really ended, and destroying a running
        // QThread aborts the program.
        action->wait();
        delete action;
        delete outlet;
        delete run;
    } // a failed action blocks for good: it, its outlet and run stay
    return result;
}

void FirmwareActionFaults::faults_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<char>("op");
    QTest::addColumn<int>("nth");
    for (Which which : {Which::Recreate, Which::ChangeLoader}) {
        const int i = int(which);
        const QString name = which == Which::Recreate ? "recreate" : "change-loader";
        // The last position is the final read before any write, the latest failure that must still
        // leave the memory unchanged.
        for (int n : {1, 2, readsBeforeWrite[i] / 2, readsBeforeWrite[i]})
            QTest::newRow(qPrintable(QString("%1, read %2").arg(name).arg(n))) << i << 'r' << n;
        // For 90 writes this gives 1, 2, 30, 45, 89 and 90. The last row checks that even a
        // failure of the very last write is not taken for success.
        for (int n : {1, 2, writes[i] / 3, writes[i] / 2, writes[i] - 1, writes[i]})
            QTest::newRow(qPrintable(QString("%1, write %2 of %3").arg(name).arg(n).arg(writes[i]))) << i << 'w' << n;
    }
}

void FirmwareActionFaults::faults()
{
    QFETCH(int, which);
    QFETCH(char, op);
    QFETCH(int, nth);
    // Not deleted, because the action is expected to block and its target still refers to the
    // device.
    FaultDevice* device = partition(Which(which));
    const std::vector<uint8_t> before = device->memory();
    if (op == 'r')
        device->failReadAt(nth);
    else
        device->failWriteAt(nth);
    const Run run = runAction(Which(which), device);
    const QString log = run.log.join('\n');
    QVERIFY2(!run.finished, qPrintable(log));
    // Read and write failures must give the same message; only the action decides which text is
    // expected.
    QVERIFY2(log.contains(which == int(Which::Recreate) ? "fatal Unable to modify the firmware (error 10)"
                                                        : "fatal Unable to rejigger the loader (error 10)"),
             qPrintable(log));
    QVERIFY(!run.log.contains("step Done."));
    QVERIFY(!run.recorded);
    // After a failed write the partition may be partly changed, so its memory is compared for
    // reads only.
    if (op == 'r')
        QVERIFY(device->memory() == before); // nothing was written before the failure
}

void FirmwareActionFaults::unsupportedGeneration_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("generation");
    for (Which which : {Which::Recreate, Which::ChangeLoader})
        for (int g : {0, 8, 16, -1}) // unknown, not an iPod of this system, out of range
            QTest::newRow(qPrintable(QString("%1, generation %2")
                                         .arg(which == Which::Recreate ? "recreate" : "change-loader")
                                         .arg(g)))
                << int(which) << g;
}

void FirmwareActionFaults::unsupportedGeneration()
{
    QFETCH(int, which);
    QFETCH(int, generation);
    FaultDevice* device = partition(Which(which));
    // Building the fixture also used the device; the check for no calls at all needs an empty log.
    device->calls.clear();
    const std::vector<uint8_t> before = device->memory();
    const Run run = runAction(Which(which), device, generation);
    const QString log = run.log.join('\n');
    QVERIFY2(!run.finished, qPrintable(log));
    QVERIFY2(log.contains(QString("the iPod's model is not known (generation %1)").arg(generation)), qPrintable(log));
    QVERIFY(!run.recorded);
    QVERIFY(device->calls.empty()); // not even read
    QVERIFY(device->memory() == before);
}

void FirmwareActionFaults::recordNotWritten_data()
{
    QTest::addColumn<int>("openError");
    QTest::addColumn<int>("writeResult");
    QTest::addColumn<int>("closeResult");
    QTest::addColumn<QString>("reason");
    QTest::newRow("open refused") << EACCES << 0 << 0 << QString(strerror(EACCES));
    QTest::newRow("write fails") << 0 << -EIO << 0 << QString(strerror(EIO));
    // The write returns 1 and no error code, so the action has to supply the reason itself: the
    // text for ENOSPC.
    QTest::newRow("write short") << 0 << 1 << 0 << QString(strerror(ENOSPC));
    QTest::newRow("close fails") << 0 << 0 << -EIO << QString(strerror(EIO));
}

// The rebuild is not done until the arrangement is recorded: the next run
// reads it to know where the kernel and the Apple firmware sit.
void FirmwareActionFaults::recordNotWritten()
{
    QFETCH(int, openError);
    QFETCH(int, writeResult);
    QFETCH(int, closeResult);
    QFETCH(QString, reason);
    auto* broken = new BrokenRecordFs(linuxFs, openError, writeResult, closeResult); // outlives a blocked action
    FaultDevice* device = partition(Which::Recreate);
    // The generation is the default one, spelled out only to reach the filesystem argument.
    const Run run = runAction(Which::Recreate, device, 5, broken);
    const QString log = run.log.join('\n');
    QVERIFY2(!run.finished, qPrintable(log));
    // Here the firmware has already been rewritten when the failure occurs, so the message must
    // say so and the memory is not compared.
    QVERIFY2(log.contains("fatal The firmware was rebuilt, but the loader type could not be recorded in "
                          "/etc/loadertype on the Linux partition: " + reason),
             qPrintable(log));
    QVERIFY(!run.log.contains("step Done."));
    QVERIFY(!run.recorded);
}

// Runs with a QCoreApplication, which provides the event loop runAction needs without requiring a
// display.
QTEST_GUILESS_MAIN(FirmwareActionFaults)
#include "tst_firmware_action_faults.moc"
