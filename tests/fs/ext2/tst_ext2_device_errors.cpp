// Every operation of the driver over a device that fails its Nth block read
// or write, for every N up to what the operation moves (a spread beyond
// that): the operation returns exactly the device's error, the error policy
// prints its warning, a read changes nothing on the disk, and e2fsck -fy
// repairs whatever the failure left, without harm to what the operation
// did not touch. With the remount-read-only policy every later write is
// refused with -EROFS and leaves the disk as it was.
#include "tests/common/Capture.h"
#include "tests/common/TestSupport.h"
#include "tests/fs/ext2/Ext2Fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>

using namespace Ext2Test;
using TestSupport::pseudoRandomBytes;

namespace {

constexpr int kBlockSize = 1024;
constexpr int kImageKiB = 2048;
constexpr int kManyNames = 150;
constexpr int kMaxPoints = 40; // fault points per operation and kind

// 400 blocks: past the 268 that the direct and single-indirect pointers map,
// so the double-indirect tree is in use.
const QByteArray kBig = pseudoRandomBytes(400 * kBlockSize, 1);
const QByteArray kKeep = "kept as it is\n";
const QByteArray kPut = pseudoRandomBytes(300 * kBlockSize + 123, 2);
const QByteArray kLongTarget = QByteArray(100, 't'); // a symlink with a block of its own

struct Operation {
    QString name;
    std::function<int(Ext2FS&)> run;
    // Paths whose contents the operation must leave alone, even when it fails.
    QStringList untouched;
    bool writes = true;
};

int readBig(Ext2FS& fs)
{
    int error = 0;
    const QByteArray got = readAll(fs, "/big", &error);
    if (error > 0)
        return -error;
    if (error < 0)
        return error;
    return got == kBig ? 0 : -EBADMSG;
}

int truncateBig(Ext2FS& fs)
{
    std::unique_ptr<VFS::File> f(fs.open("/big", VFS::kOpenReadWrite));
    if (f->error())
        return -f->error();
    const int t = f->truncate();
    const int c = f->close();
    return t < 0 ? t : c;
}

const QList<Operation>& operations()
{
    static const QList<Operation> ops = {
        {"put", [](Ext2FS& fs) { return writeAll(fs, "/new", kPut, true, 64 * 1024); }, {"/keep", "/big"}},
        {"mkdir", [](Ext2FS& fs) { return fs.mkdir("/many/newdir"); }, {"/keep", "/big"}},
        {"rmdir", [](Ext2FS& fs) { return fs.rmdir("/empty"); }, {"/keep", "/big"}},
        {"unlink", [](Ext2FS& fs) { return fs.unlink("/big"); }, {"/keep"}},
        {"rename file", [](Ext2FS& fs) { return fs.rename("/many/f050", "/moved"); }, {"/keep", "/big"}},
        {"rename dir", [](Ext2FS& fs) { return fs.rename("/empty", "/many/sub"); }, {"/keep", "/big"}},
        {"truncate", truncateBig, {"/keep"}},
        {"symlink", [](Ext2FS& fs) { return fs.symlink(kLongTarget.constData(), "/many/link"); }, {"/keep", "/big"}},
        {"link", [](Ext2FS& fs) { return fs.link("/keep", "/many/keep2"); }, {"/keep", "/big"}},
        {"chmod", [](Ext2FS& fs) { return fs.chmod("/many/f010", 0600); }, {"/keep", "/big"}},
        {"chown", [](Ext2FS& fs) { return fs.chown("/many/f149", 7, 8); }, {"/keep", "/big"}},
        {"read", readBig, {"/keep", "/big"}, false},
    };
    return ops;
}

const Operation& operation(const QString& name)
{
    for (const Operation& op : operations())
        if (op.name == name)
            return op;
    qFatal("no operation %s", qPrintable(name));
}

// N from 1 to count, or the first few and then evenly up to count.
QList<int> faultPoints(int count)
{
    QList<int> points;
    for (int i = 0; i < kMaxPoints && i < count; ++i) {
        const int n = count <= kMaxPoints || i < 5 ? i + 1 : 6 + int(qint64(count - 6) * (i - 5) / (kMaxPoints - 6));
        if (points.isEmpty() || points.last() != n)
            points << n;
    }
    return points;
}

QByteArray withErrorsBehaviour(QByteArray image, uint16_t behaviour)
{
    image[Ext2::kSuperblockOffset + Ext2::kSbErrors] = char(behaviour & 0xFF);
    image[Ext2::kSuperblockOffset + Ext2::kSbErrors + 1] = char(behaviour >> 8);
    return image;
}

} // namespace

class TestExt2DeviceErrors : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyFaultIsReturned_data();
    void everyFaultIsReturned();
    void remountReadOnlyRefusesLaterWrites_data();
    void remountReadOnlyRefusesLaterWrites();
    void fileOpenAcrossRemountFailsItsClose();

private:
    // Runs op on a fresh volume over image; the fault (if any) is armed after the mount.
    int runOn(Volume& v, const QByteArray& image, const Operation& op, const std::function<void()>& arm,
              QByteArray* printed = nullptr);
    // e2fsck -fy on the volume saved; empty when it repaired the image and
    // the untouched files are intact, else what went wrong.
    QString repairProblems(const Volume& v, const QStringList& untouched);

    QString dir;
    QByteArray image;
    std::map<QString, int> cleanReads, cleanWrites;
};

void TestExt2DeviceErrors::initTestCase()
{
    for (const char* tool : {"mke2fs", "e2fsck", "debugfs"})
        REQUIRE_TOOL(tool);
    dir = TestSupport::scratchDir("ext2-device-errors");
    const QString src = dir + "/src";
    QVERIFY(QDir().mkpath(src + "/many") && QDir().mkpath(src + "/empty"));
    QVERIFY(TestSupport::writeFile(src + "/keep", kKeep));
    QVERIFY(TestSupport::writeFile(src + "/big", kBig));
    for (int i = 0; i < kManyNames; ++i)
        QVERIFY(TestSupport::writeFile(src + QString("/many/f%1").arg(i, 3, 10, QChar('0')), QByteArray::number(i)));
    const QString img = dir + "/clean.img";
    // A fixed identity and hash seed: the same volume, and the same repairs, on every run.
    const QString made = makeImage(img, kBlockSize, kImageKiB, src,
                                   {"-U", "6f1c3c52-52a1-4c8e-9a3e-3d0c2b7e5a10", "-E",
                                    "hash_seed=0b6e9d3a-2f4c-4d51-8c0e-7a9b1f2e3d4c"});
    QVERIFY2(made.isEmpty(), qPrintable(made));
    image = TestSupport::readFile(img);
    QVERIFY(!image.isEmpty());
    QCOMPARE(debugfsCat(img, "/big"), kBig);

    // Each operation works on a sound volume, and e2fsck is content with what it leaves.
    for (const Operation& op : operations()) {
        Volume v;
        v.loadBytes(image);
        QCOMPARE(v.mount(), 0);
        const int readsBefore = v.disk->reads, writesBefore = v.disk->writes;
        QCOMPARE(op.run(*v.fs), 0);
        cleanReads[op.name] = v.disk->reads - readsBefore;
        cleanWrites[op.name] = v.disk->writes - writesBefore;
        QVERIFY2(cleanReads[op.name] > 0, qPrintable(op.name));
        QCOMPARE(cleanWrites[op.name] > 0, op.writes);
        v.unmount();
        const QString after = dir + "/after-" + QString(op.name).replace(' ', '-') + ".img";
        QVERIFY(v.save(after));
        const FsckResult fsck = Ext2Test::fsck(after);
        QVERIFY2(fsck.exitCode == 0, qPrintable(op.name + ": " + fsck.output));
    }
}

int TestExt2DeviceErrors::runOn(Volume& v, const QByteArray& bytes, const Operation& op,
                                const std::function<void()>& arm, QByteArray* printed)
{
    v.loadBytes(bytes);
    if (v.mount() != 0)
        return INT_MIN;
    arm();
    FdCapture err(2);
    const int r = op.run(*v.fs);
    const QByteArray text = err.text();
    if (printed)
        *printed = text;
    return r;
}

QString TestExt2DeviceErrors::repairProblems(const Volume& v, const QStringList& untouched)
{
    const QString img = dir + "/failed.img";
    if (!v.save(img))
        return "cannot save " + img;
    // e2fsck may need a second pass over what its first repair changed (a
    // rebuilt directory, say); what two passes cannot mend counts as damage.
    QString repairs;
    FsckResult again;
    for (int pass = 0; pass < 2; ++pass) {
        const TestSupport::RunResult fix = TestSupport::run(TestSupport::toolPath("e2fsck"), {"-fy", img});
        repairs += QString::fromLocal8Bit(fix.out + fix.err);
        // 0 nothing to fix, 1 and 2 fixed; 4 and up: left uncorrected or failed.
        if (fix.exitCode < 0 || fix.exitCode >= 4)
            return QString("e2fsck -fy exit %1:\n%2").arg(fix.exitCode).arg(repairs);
        again = fsck(img);
        if (again.exitCode == 0)
            break;
    }
    if (again.exitCode != 0)
        return "still damaged after the repairs:\n" + repairs + "\n" + again.output;
    for (const QString& path : untouched) {
        const QByteArray want = path == "/keep" ? kKeep : kBig;
        if (debugfsCat(img, path) != want)
            return path + " damaged";
    }
    return {};
}

void TestExt2DeviceErrors::everyFaultIsReturned_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<char>("kind"); // 'r' read, 'w' write
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("error"); // what the device answers
    for (const Operation& op : operations()) {
        for (char kind : {'r', 'w'}) {
            const int count = kind == 'r' ? cleanReads[op.name] : cleanWrites[op.name];
            const QList<int> points = faultPoints(count);
            const char* what = kind == 'r' ? "read" : "write";
            for (int n : points)
                QTest::addRow("%s, %s %d of %d", qPrintable(op.name), what, n, count) << op.name << kind << n << -EIO;
            // A device that says ENOSPC is passed on as it is, not taken for a full volume.
            if (!points.isEmpty())
                for (int n : {points.first(), points.last()})
                    QTest::addRow("%s, %s %d of %d, ENOSPC", qPrintable(op.name), what, n, count)
                        << op.name << kind << n << -ENOSPC;
        }
    }
}

void TestExt2DeviceErrors::everyFaultIsReturned()
{
    QFETCH(QString, op);
    QFETCH(char, kind);
    QFETCH(int, nth);
    QFETCH(int, error);
    const Operation& o = operation(op);
    Volume v;
    QByteArray before;
    auto arm = [&] {
        before = v.bytes();
        if (kind == 'r')
            v.disk->failReadAt(nth, error);
        else
            v.disk->failWriteAt(nth, error);
    };
    QByteArray printed;
    const int r = runOn(v, image, o, arm, &printed);
    QCOMPARE(r, error);
    // A failed sector read may belong to a write of part of a sector: the
    // driver then saw its write fail.
    const QRegularExpression warning(QString("^EXT2-fs warning: IO error %1 block \\d+ for \\d+ bytes; continuing\\.\n$")
                                         .arg(kind == 'r' ? "(reading|writing)" : "writing"));
    QVERIFY2(warning.match(QString::fromLocal8Bit(printed)).hasMatch(), printed.constData());
    if (!o.writes)
        QVERIFY(v.bytes() == before);
    // As at the end of a program: the volume writes what it still holds.
    v.unmount();
    const QString why = repairProblems(v, o.untouched);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestExt2DeviceErrors::remountReadOnlyRefusesLaterWrites_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<char>("kind");
    QTest::addColumn<int>("nth");
    for (const Operation& op : operations()) {
        for (char kind : {'r', 'w'}) {
            const int count = kind == 'r' ? cleanReads[op.name] : cleanWrites[op.name];
            if (count == 0)
                continue;
            for (int n : faultPoints(count))
                QTest::addRow("%s, %s %d of %d", qPrintable(op.name), kind == 'r' ? "read" : "write", n, count)
                    << op.name << kind << n;
        }
    }
}

void TestExt2DeviceErrors::remountReadOnlyRefusesLaterWrites()
{
    QFETCH(QString, op);
    QFETCH(char, kind);
    QFETCH(int, nth);
    const Operation& o = operation(op);
    Volume v;
    auto arm = [&] {
        if (kind == 'r')
            v.disk->failReadAt(nth);
        else
            v.disk->failWriteAt(nth);
    };
    QByteArray printed;
    QCOMPARE(runOn(v, withErrorsBehaviour(image, Ext2::kErrorsRemountRo), o, arm, &printed), -EIO);
    QVERIFY2(printed.contains(". Remounting read-only.\n"), printed.constData());
    QVERIFY(!v.fs->isWritable());

    // The device works again; the volume stays read-only and the disk as it is.
    v.disk->clearFaults();
    const QByteArray before = v.bytes();
    QCOMPARE(v.fs->mkdir("/later"), -EROFS);
    QCOMPARE(writeAll(*v.fs, "/keep", "changed"), -EROFS);
    QCOMPARE(v.fs->unlink("/keep"), -EROFS);
    QCOMPARE(v.fs->symlink("x", "/later-link"), -EROFS);
    // What the failure left unwritten stays so.
    const int s = v.fs->sync();
    QVERIFY2(s == 0 || s == -EROFS, qPrintable(QString::number(s)));
    v.unmount();
    QVERIFY(v.bytes() == before);
    const QString why = repairProblems(v, o.untouched);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

// The file's data went out, but its inode (size, block map) cannot follow.
void TestExt2DeviceErrors::fileOpenAcrossRemountFailsItsClose()
{
    Volume v;
    v.loadBytes(withErrorsBehaviour(image, Ext2::kErrorsRemountRo));
    QCOMPARE(v.mount(), 0);
    std::unique_ptr<VFS::File> f(v.fs->open("/grown", VFS::kOpenForWriting));
    QCOMPARE(f->error(), 0);
    QCOMPARE(f->write(kPut.constData(), 20 * kBlockSize), 20 * kBlockSize);
    v.disk->failReadAt(1);
    {
        FdCapture err(2);
        VFS::Stat st;
        QCOMPARE(v.fs->lstat("/keep", &st), -EIO);
    }
    QVERIFY(!v.fs->isWritable());
    v.disk->clearFaults();
    QCOMPARE(f->close(), -EROFS);
    v.unmount();
    const QString why = repairProblems(v, {"/keep", "/big"});
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

QTEST_GUILESS_MAIN(TestExt2DeviceErrors)
#include "tst_ext2_device_errors.moc"
