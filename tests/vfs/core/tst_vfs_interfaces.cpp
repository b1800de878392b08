// Byte access over block devices and block files, the adapters, the error
// objects, host files and directories, and the raw-device option handler.
#include "tests/common/Capture.h"
#include "tests/common/FaultDevice.h"
#include "vfs/LocalFile.h"
#include "tests/common/TestSupport.h"
#include "vfs/VFS.h"

#include <QtTest>

#include <map>

using TestSupport::FaultDevice;

namespace {

// Records the buffer each block call was given, to see whether the adapter
// passed the caller's buffer or a bounce buffer.
class PointerDevice : public FaultDevice {
public:
    using FaultDevice::FaultDevice;
    // The pointer is stored before the call is forwarded, so a block call that fails in
    // FaultDevice is recorded as well.
    int readblock(void* buf, VFS::u64 block) override
    {
        buffers.push_back(buf);
        return FaultDevice::readblock(buf, block);
    }
    int writeblock(const void* buf, VFS::u64 block) override
    {
        buffers.push_back(buf);
        return FaultDevice::writeblock(buf, block);
    }
    // Reads and writes share this list in call order. An entry may point to a buffer that no
    // longer exists, so compare the addresses and do not read through them.
    std::vector<const void*> buffers;
    // Gives blockDeviceSeek the stored position itself, so it can be checked apart from what lseek
    // returned.
    VFS::u64 pos() const { return position; }
};

// Turns the recorded calls into one comparable string: a read of block 0 and then of block 1
// becomes "r0 r1". No calls give an empty string, which the "nothing" row expects.
QString blockLog(const std::vector<TestSupport::BlockCall>& calls)
{
    QStringList out;
    for (const auto& c : calls)
        out << QStringLiteral("%1%2").arg(QChar(c.op)).arg(c.block);
    return out.join(' ');
}

// A file of 64-byte blocks held in memory.
class MemoryBlockFile : public VFS::BlockFile {
public:
    // blockSize and blockBits must describe the same size (1 << 6 is 64), and the two block
    // methods copy exactly 64 bytes. The file can start with a size but no stored blocks.
    explicit MemoryBlockFile(VFS::u64 initialSize)
    {
        blockSize = 64;
        blockBits = 6;
        size = initialSize;
    }
    int readblock(void* buf, VFS::u64 block) override
    {
        // A block that was never written reads as zeros. Using find instead of operator[] keeps a
        // read from adding an empty entry to the map.
        auto it = blocks.find(block);
        if (it == blocks.end())
            memset(buf, 0, 64);
        else
            memcpy(buf, it->second.constData(), 64);
        return 0;
    }
    int writeblock(const void* buf, VFS::u64 block) override
    {
        // This QByteArray constructor copies the 64 bytes, so the caller may reuse its buffer once
        // the call returns.
        blocks[block] = QByteArray(static_cast<const char*>(buf), 64);
        return 0;
    }
    VFS::u64 fileSize() const { return size; }
    VFS::u64 pos() const { return position; }
    std::map<VFS::u64, QByteArray> blocks;
};

// A file that counts its close calls and refuses everything else.
class CountingFile : public VFS::File {
public:
    // Reports n bytes without touching the buffer, so a test can check the count that comes back
    // but not the contents.
    int read(void*, int n) override { return n; }
    int write(const void*, int n) override { return n; }
    int close() override { return ++closes, 0; }
    int closes = 0;
};

// A filesystem with one regular file "/here" of 77 bytes.
class TinyFs : public VFS::Filesystem {
public:
    class Here : public VFS::File {
    public:
        // The counter belongs to TinyFs because a Here object is deleted before the test looks at
        // the count. The filesystem must outlive the files it opened.
        explicit Here(int* closes) : closes(closes) {}
        int read(void*, int) override { return 0; }
        int write(const void*, int) override { return -EROFS; }
        int stat(VFS::Stat* st) override
        {
            st->st_size = 77;
            st->st_mode = VFS::kModeRegular | 0644;
            return 0;
        }
        int close() override { return ++*closes, 0; }
        int* closes;
    };
    int init() override { return 0; }
    // The flags are ignored. An unknown path gives an ErrorFile and not a null pointer, and the
    // caller has to delete whatever object it receives.
    VFS::File* open(const char* path, int) override
    {
        if (QByteArray(path) == "/here")
            return new Here(&closes);
        // CountingFile does not override stat, so this path reaches the default in VFS::File. Its
        // closes are counted in the object itself and do not change TinyFs::closes.
        if (QByteArray(path) == "/nostat")
            return new CountingFile;
        return new VFS::ErrorFile(ENOENT);
    }
    VFS::Dir* opendir(const char*) override { return new VFS::ErrorDir(ENOTDIR); }
    int closes = 0;
};

// Copies n bytes out of the vector. There is no bounds check: from + n must not exceed v.size().
QByteArray slice(const std::vector<uint8_t>& v, size_t from, size_t n)
{
    return QByteArray(reinterpret_cast<const char*>(v.data() + from), int(n));
}

} // namespace

class VfsInterfacesTest : public QObject {
    Q_OBJECT

private slots:
    void blockDeviceRead_data();
    void blockDeviceRead();
    void wholeBlocksGoStraightToTheCaller();
    void blockDeviceWrite_data();
    void blockDeviceWrite();
    void blockDeviceErrorLeavesPosition_data();
    void blockDeviceErrorLeavesPosition();
    void blockDeviceSeek_data();
    void blockDeviceSeek();
    void setBlockSize_data();
    void setBlockSize();
    void blockFile();
    void errorObjects();
    void defaultStat();
    void adaptersPassThrough();
    void localFileFlags();
    void localFileControlIsAnIoctl();
    void localDirListing();
    void mountedFilesystem();
};

// Each row names the block calls a read must cause, with 512-byte blocks. Bytes 510 to 519 touch
// blocks 0 and 1, hence "r0 r1".
void VfsInterfacesTest::blockDeviceRead_data()
{
    QTest::addColumn<qulonglong>("position");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("calls");
    QTest::newRow("10 bytes across a boundary") << 510ull << 10 << "r0 r1";
    QTest::newRow("two whole blocks") << 512ull << 1024 << "r1 r2";
    QTest::newRow("inside one block") << 700ull << 20 << "r1";
    // 412 bytes come from block 0, blocks 1 and 2 are taken whole, and the last 64 bytes come from
    // block 3: 412 + 1024 + 64 = 1500.
    QTest::newRow("partial, whole, partial") << 100ull << 1500 << "r0 r1 r2 r3";
    // 300 + 724 is exactly 1024, so block 2 must not be read.
    QTest::newRow("ends on a boundary") << 300ull << 724 << "r0 r1";
    QTest::newRow("starts on a boundary, ends inside") << 1024ull << 600 << "r2 r3";
    QTest::newRow("nothing") << 1000ull << 0 << "";
    // Offset 4096 is the first byte after the 8 claimed blocks. The read is not shortened to the
    // device size; block 8 is still requested.
    QTest::newRow("past the device end goes to readblock") << 8ull * 512 << 512 << "r8";
}

void VfsInterfacesTest::blockDeviceRead()
{
    QFETCH(qulonglong, position);
    QFETCH(int, length);
    QFETCH(QString, calls);
    FaultDevice dev(16);
    QByteArray pattern = TestSupport::pseudoRandomBytes(16 * 512, 9);
    // All 16 blocks are filled, including those beyond the claimed size, so the row that reads
    // block 8 has known data to compare.
    memcpy(dev.memory().data(), pattern.constData(), size_t(pattern.size()));
    // The device claims 8 blocks; the store behind it has 16.
    dev.setDeviceBlocks(8);
    QCOMPARE(dev.lseek(VFS::s64(position), 0), VFS::s64(position));
    QByteArray buf(length, '\0');
    QCOMPARE(dev.read(buf.data(), length), length);
    QCOMPARE(blockLog(dev.calls), calls);
    QCOMPARE(buf, pattern.mid(int(position), length));
    // The reported position is capped at the claimed size of 4096. The last row would otherwise
    // give 4096 + 512 = 4608.
    QCOMPARE(dev.lseek(0, 1), VFS::s64(std::min<qulonglong>(position + qulonglong(length), 8 * 512)));
}

void VfsInterfacesTest::wholeBlocksGoStraightToTheCaller()
{
    PointerDevice dev(8);
    dev.lseek(512, 0);
    QByteArray buf(1024, '\0');
    QCOMPARE(dev.read(buf.data(), 1024), 1024);
    QCOMPARE(dev.buffers.size(), size_t(2));
    QCOMPARE(dev.buffers[0], static_cast<const void*>(buf.constData()));
    QCOMPARE(dev.buffers[1], static_cast<const void*>(buf.constData() + 512));

    // Only the pointers are cleared. dev.calls keeps growing, which is why the log at the end
    // lists the reads and the writes together.
    dev.buffers.clear();
    QByteArray out(1024, 'w');
    // The read left the position at 512 + 1024 = 1536, so the seek is needed to make the write
    // start at block 2.
    dev.lseek(1024, 0);
    QCOMPARE(dev.write(out.constData(), 1024), 1024);
    QCOMPARE(dev.buffers.size(), size_t(2));
    QCOMPARE(dev.buffers[0], static_cast<const void*>(out.constData()));
    QCOMPARE(dev.buffers[1], static_cast<const void*>(out.constData() + 512));
    QCOMPARE(blockLog(dev.calls), QString("r1 r2 w2 w3"));
}

// A block that is only partly written must be read first so its other bytes survive, giving "r1
// w1". A block that is fully covered is written without a read.
void VfsInterfacesTest::blockDeviceWrite_data()
{
    QTest::addColumn<qulonglong>("position");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("calls");
    QTest::newRow("1 byte at 513") << 513ull << 1 << "r1 w1";
    QTest::newRow("whole block") << 1024ull << 512 << "w2";
    QTest::newRow("partial, whole, partial") << 100ull << 1500 << "r0 w0 w1 w2 r3 w3";
    // 512 bytes fill block 1, and the remaining 188 bytes go into block 2, which therefore needs a
    // read first.
    QTest::newRow("ends inside") << 512ull << 700 << "w1 r2 w2";
}

void VfsInterfacesTest::blockDeviceWrite()
{
    QFETCH(qulonglong, position);
    QFETCH(int, length);
    QFETCH(QString, calls);
    FaultDevice dev(8);
    QByteArray before = TestSupport::pseudoRandomBytes(8 * 512, 3);
    memcpy(dev.memory().data(), before.constData(), size_t(before.size()));
    QByteArray data = TestSupport::pseudoRandomBytes(length, 4);
    dev.lseek(VFS::s64(position), 0);
    QCOMPARE(dev.write(data.constData(), length), length);
    QCOMPARE(blockLog(dev.calls), calls);
    // Only the written range is replaced in the expected image, so the comparison also catches
    // damage to neighbouring bytes in partly written blocks.
    QByteArray expected = before;
    expected.replace(int(position), length, data);
    QCOMPARE(slice(dev.memory(), 0, 8 * 512), expected);
    QCOMPARE(dev.lseek(0, 1), VFS::s64(position + qulonglong(length)));
}

// The transfer is 1500 bytes at offset 100, as in the "partial, whole, partial" rows. Reading asks
// for blocks 0, 1, 2 and 3, so read 4 is the tail; writing stores block 0 first, so write 2 is
// whole block 1.
void VfsInterfacesTest::blockDeviceErrorLeavesPosition_data()
{
    QTest::addColumn<bool>("writing");
    QTest::addColumn<int>("failingCall");
    QTest::newRow("read: bounce block fails") << false << 1;
    QTest::newRow("read: whole block fails") << false << 2;
    QTest::newRow("read: tail block fails") << false << 4;
    QTest::newRow("write: head block read fails") << true << 1;
    QTest::newRow("write: whole block write fails") << true << 2;
}

void VfsInterfacesTest::blockDeviceErrorLeavesPosition()
{
    QFETCH(bool, writing);
    QFETCH(int, failingCall);
    FaultDevice dev(8);
    dev.lseek(100, 0);
    QByteArray buf(1500, 'x');
    if (writing) {
        // When writing, the value 1 selects the read of the head block, not the first write. A row
        // meant to fail the first write would need another way to say so.
        if (failingCall == 1)
            dev.failReadAt(1, -EIO);
        else
            dev.failWriteAt(failingCall, -EIO);
        QCOMPARE(dev.write(buf.constData(), 1500), -EIO);
    } else {
        dev.failReadAt(failingCall, -EIO);
        QCOMPARE(dev.read(buf.data(), 1500), -EIO);
    }
    // The position stays at 100 even when earlier blocks were already transferred, for example
    // when the tail read fails after three good reads. A retry thus starts over from the same
    // offset.
    QCOMPARE(dev.lseek(0, 1), VFS::s64(100));
}

// The device has 8 * 512 = 4096 bytes, and results are clamped to 0 through 4096. "after" is
// separate from "result" because a failed seek returns an error while the position stays put.
void VfsInterfacesTest::blockDeviceSeek_data()
{
    QTest::addColumn<qlonglong>("start");
    QTest::addColumn<qlonglong>("offset");
    QTest::addColumn<int>("whence");
    QTest::addColumn<qlonglong>("result");
    QTest::addColumn<qlonglong>("after");
    QTest::newRow("negative from start") << 1000ll << -5ll << 0 << 0ll << 0ll;
    QTest::newRow("end") << 1000ll << 0ll << 2 << 4096ll << 4096ll;
    QTest::newRow("back from end") << 0ll << -96ll << 2 << 4000ll << 4000ll;
    QTest::newRow("forward from current") << 1000ll << 24ll << 1 << 1024ll << 1024ll;
    QTest::newRow("beyond the end") << 0ll << 5000ll << 0 << 4096ll << 4096ll;
    // 4000 plus the largest 64-bit value does not fit in a signed 64-bit integer. The row demands
    // a clamp to the end, not a wrapped negative position.
    QTest::newRow("far beyond from current") << 4000ll << std::numeric_limits<qlonglong>::max() << 1 << 4096ll << 4096ll;
    QTest::newRow("far before") << 4000ll << std::numeric_limits<qlonglong>::min() << 1 << 0ll << 0ll;
    QTest::newRow("unknown whence") << 1000ll << 0ll << 7 << qlonglong(-EINVAL) << 1000ll;
}

void VfsInterfacesTest::blockDeviceSeek()
{
    QFETCH(qlonglong, start);
    QFETCH(qlonglong, offset);
    QFETCH(int, whence);
    QFETCH(qlonglong, result);
    QFETCH(qlonglong, after);
    PointerDevice dev(8);
    dev.lseek(start, 0);
    QCOMPARE(qlonglong(dev.lseek(offset, whence)), result);
    QCOMPARE(qlonglong(dev.pos()), after);
}

void VfsInterfacesTest::setBlockSize_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("printed");
    QTest::newRow("512") << 512 << 9 << QByteArray();
    QTest::newRow("4096") << 4096 << 12 << QByteArray();
    // 1000 is not a power of two: the size is kept as given while the bits round up to 10, since
    // 512 < 1000 <= 1024. The message is the only sign of the mismatch.
    QTest::newRow("1000") << 1000 << 10 << QByteArray("Unaligned blocksize, expect trouble\n");
}

void VfsInterfacesTest::setBlockSize()
{
    QFETCH(int, size);
    QFETCH(int, bits);
    QFETCH(QByteArray, printed);
    struct Bits : FaultDevice {
        using FaultDevice::FaultDevice;
        int bitsNow() const { return blockBits; }
    } dev(4);
    // Captures descriptor 2. It starts after dev is built and before setBlockSize, so the text
    // compared is what that call printed.
    FdCapture out(2);
    dev.setBlockSize(size);
    QCOMPARE(out.text(), printed);
    QCOMPARE(dev.getBlockSize(), size);
    QCOMPARE(dev.bitsNow(), bits);
}

// With 64-byte blocks, 100 bytes fill block 0 and 36 bytes of block 1. The steps depend on the
// position and size left by the ones before them.
void VfsInterfacesTest::blockFile()
{
    MemoryBlockFile f(100);
    QByteArray data = TestSupport::pseudoRandomBytes(100, 5);
    f.lseek(0, 0);
    QCOMPARE(f.write(data.constData(), 100), 100);
    QCOMPARE(f.lseek(90, 0), VFS::s64(90));
    QByteArray buf(50, '\0');
    // Only bytes 90 to 99 exist, so 50 requested bytes become 10 and the next read returns 0. A
    // block device read, in contrast, is not cut at the end.
    QCOMPARE(f.read(buf.data(), 50), 10);
    QCOMPARE(buf.left(10), data.mid(90, 10));
    QCOMPARE(f.read(buf.data(), 50), 0);
    QCOMPARE(f.lseek(200, 0), VFS::s64(100));
    QCOMPARE(f.lseek(-10, 2), VFS::s64(90));
    QCOMPARE(f.lseek(0, 9), VFS::s64(-EINVAL));
    // The rejected seek left the position at 90, where the seek from the end had put it.
    QCOMPARE(f.pos(), VFS::u64(90));

    f.lseek(0, 2);
    // Writing at the end grows the file from 100 to 110. The new bytes land in block 1, next to
    // existing ones that must be kept.
    QCOMPARE(f.write("0123456789", 10), 10);
    QCOMPARE(f.fileSize(), VFS::u64(110));
    f.lseek(95, 0);
    QByteArray tail(30, '\0');
    // Bytes 95 to 109 remain: 5 old ones and the 10 just appended.
    QCOMPARE(f.read(tail.data(), 30), 15);
    QCOMPARE(tail.left(15), data.mid(95, 5) + "0123456789");
    // An overwrite inside the file keeps its size.
    f.lseek(10, 0);
    QCOMPARE(f.write("ab", 2), 2);
    QCOMPARE(f.fileSize(), VFS::u64(110));
}

// error() returns the positive code the object was built with, while reads and writes return
// -EBADF whatever that code is. close still succeeds, so callers can clean up an error object like
// any other.
void VfsInterfacesTest::errorObjects()
{
    VFS::ErrorFile f(ENOENT);
    char c;
    QCOMPARE(f.read(&c, 1), -EBADF);
    QCOMPARE(f.write(&c, 1), -EBADF);
    QCOMPARE(f.error(), ENOENT);
    QCOMPARE(f.lseek(0, 0), VFS::s64(-ESPIPE));
    QCOMPARE(f.close(), 0);
    VFS::ErrorDir d(ENOTDIR);
    VFS::DirEntry e;
    QCOMPARE(d.readdir(&e), -EBADF);
    QCOMPARE(d.error(), ENOTDIR);
    QCOMPARE(d.close(), 0);
}

// TinyFs overrides neither stat nor lstat, so the versions in VFS::Filesystem run. They open the
// path, ask the file, and pass an open error back negated.
void VfsInterfacesTest::defaultStat()
{
    TinyFs fs;
    VFS::Stat st;
    QCOMPARE(fs.stat("/missing", &st), -ENOENT);
    QCOMPARE(fs.stat("/here", &st), 0);
    QCOMPARE(st.st_size, VFS::u64(77));
    QCOMPARE(fs.closes, 1); // opened, closed and deleted again
    QCOMPARE(fs.lstat("/here", &st), 0);
    QCOMPARE(fs.closes, 2);
    QCOMPARE(fs.stat("/nostat", &st), -ENOSYS);
}

void VfsInterfacesTest::adaptersPassThrough()
{
    FaultDevice dev(4);
    QByteArray pattern = TestSupport::pseudoRandomBytes(2048, 6);
    memcpy(dev.memory().data(), pattern.constData(), 2048);
    {
        // The inner scope destroys the adapter before the device is examined, so the later check
        // also covers what its destructor does.
        VFS::DeviceFile file(&dev);
        QCOMPARE(file.lseek(700, 0), VFS::s64(700));
        QByteArray buf(30, '\0');
        QCOMPARE(file.read(buf.data(), 30), 30);
        QCOMPARE(buf, pattern.mid(700, 30));
        // The read moved the position from 700 to 730 and the write continues there, which is
        // where the bytes are looked for below.
        QCOMPARE(file.write("xy", 2), 2);
        QCOMPARE(file.lseek(0, 2), VFS::s64(2048));
    }
    QCOMPARE(slice(dev.memory(), 730, 2), QByteArray("xy")); // the device outlives its file

    CountingFile* f = new CountingFile;
    {
        // The device closes the file when it is destroyed but leaves deletion to the test.
        // Deleting f in both places would free it twice.
        VFS::LoopbackDevice loop(f);
        char buf[8];
        QCOMPARE(loop.read(buf, 8), 8);
        QCOMPARE(loop.lseek(0, 0), VFS::s64(-ESPIPE));
        QCOMPARE(f->closes, 0);
    }
    QCOMPARE(f->closes, 1); // closed, not deleted
    delete f;
}

void VfsInterfacesTest::localFileFlags()
{
    const QString dir = TestSupport::scratchDir("vfs-localfile");
    const QByteArray path = (dir + "/f.bin").toLocal8Bit();
    // The last host error outlives any single LocalFile, so it is cleared first to make sure the
    // values checked below come from this open.
    clearHostError();
    {
        LocalFile missing(path.constData(), kLocalRead | kLocalWrite);
        QCOMPARE(missing.error(), ENOENT);
        QCOMPARE(lastHostError().code, ENOENT);
        QCOMPARE(QString::fromStdString(lastHostError().call), QString("open"));
        char c;
        QCOMPARE(missing.read(&c, 1), -EBADF);
    }
    QVERIFY(TestSupport::writeFile(dir + "/f.bin", "old contents"));
    {
        LocalFile keep(path.constData(), kLocalRead | kLocalWrite);
        QCOMPARE(keep.error(), 0);
        QCOMPARE(keep.lseek(0, 2), VFS::s64(12));
        // The position is at the end, 12, yet the text goes to offset 0, the last argument. The
        // contents keep their length, so nothing was appended.
        QCOMPARE(keep.writeAt("OLD", 3, 0), 3);
        char buf[3];
        QCOMPARE(keep.readAt(buf, 3, 4), 3);
        QCOMPARE(QByteArray(buf, 3), QByteArray("con"));
        QCOMPARE(keep.sync(), 0);
        QCOMPARE(keep.hostSize(), VFS::s64(12));
        QVERIFY(!keep.isBlockDevice());
    }
    QCOMPARE(TestSupport::readFile(dir + "/f.bin"), QByteArray("OLD contents"));
    {
        LocalFile fresh(path.constData(), kLocalWrite | kLocalCreate);
        QCOMPARE(fresh.error(), 0);
        QCOMPARE(fresh.lseek(0, 2), VFS::s64(0)); // the old file was replaced
        QCOMPARE(fresh.write("new", 3), 3);
        char c;
        QVERIFY(fresh.read(&c, 1) < 0); // opened for writing only
    }
    QCOMPARE(TestSupport::readFile(dir + "/f.bin"), QByteArray("new"));
    {
        LocalFile ro(path.constData(), kLocalRead);
        QVERIFY(ro.write("x", 1) < 0);
        // A second close must also return 0, because a file may be closed explicitly more than
        // once.
        QCOMPARE(ro.close(), 0);
        QCOMPARE(ro.close(), 0);
    }
}

void VfsInterfacesTest::localFileControlIsAnIoctl()
{
    const QString dir = TestSupport::scratchDir("vfs-ioctl");
    QVERIFY(TestSupport::writeFile(dir + "/plain", QByteArray(1024, 'p')));
    LocalFile f((dir + "/plain").toLocal8Bit().constData(), kLocalRead);
    clearHostError();
    uint64_t bytes = 0;
    // BLKGETSIZE64 means nothing to a regular file.
    QCOMPARE(f.control(0x80081272, &bytes, sizeof bytes), -ENOTTY);
    // The failure is reported twice: negated as the return value and as a positive code in the
    // host error, together with the name of the call.
    QCOMPARE(lastHostError().code, ENOTTY);
    QCOMPARE(QString::fromStdString(lastHostError().call), QString("ioctl"));
}

void VfsInterfacesTest::localDirListing()
{
    const QString dir = TestSupport::scratchDir("vfs-localdir");
    QVERIFY(TestSupport::writeFile(dir + "/one", "1"));
    QVERIFY(TestSupport::writeFile(dir + "/two", "2"));
    LocalDir d(dir.toLocal8Bit().constData());
    QCOMPARE(d.error(), 0);
    QStringList names;
    VFS::DirEntry e;
    int r;
    // readdir returns a positive value per entry, 0 at the end and a negative value on failure. r
    // is declared outside the loop so the check after it can tell the end from an error.
    while ((r = d.readdir(&e)) > 0) {
        QCOMPARE(e.d_ino, 0u);
        names << QString::fromLatin1(e.d_name);
    }
    QCOMPARE(r, 0);
    // The host returns entries in no fixed order, so the names are sorted before comparing.
    names.sort();
    QCOMPARE(names, QStringList({".", "..", "one", "two"}));
    QCOMPARE(d.close(), 0);
    QCOMPARE(d.error(), 0);

    LocalDir missing((dir + "/nope").toLocal8Bit().constData());
    // A directory that cannot be opened reports 1 here, not an errno value, so do not decode it as
    // one.
    QCOMPARE(missing.error(), 1);
    QVERIFY(missing.readdir(&e) < 0);
}

// Paths starting with "/" are resolved below the scratch directory. The steps build on one file:
// a.txt is created, read, changed in place and then emptied, so their order matters.
void VfsInterfacesTest::mountedFilesystem()
{
    const QString dir = TestSupport::scratchDir("vfs-mounted");
    VFS::MountedFilesystem fs(dir.toLocal8Bit().constData());
    QCOMPARE(fs.init(), 0);

    VFS::File* w = fs.open("/a.txt", VFS::kOpenForWriting);
    QCOMPARE(w->error(), 0);
    QCOMPARE(w->write("hello", 5), 5);
    w->close();
    delete w;
    QCOMPARE(TestSupport::readFile(dir + "/a.txt"), QByteArray("hello"));

    VFS::File* r = fs.open("/a.txt", VFS::kOpenRead);
    char buf[8] = {};
    QCOMPARE(r->read(buf, 8), 5);
    QVERIFY(r->write("x", 1) < 0); // read access only
    r->close();
    delete r;

    VFS::File* rw = fs.open("/a.txt", VFS::kOpenReadWrite);
    QCOMPARE(rw->write("J", 1), 1);
    // The one-byte write moved the shared position to 1, so 4 of the 5 bytes are left to read.
    QCOMPARE(rw->read(buf, 8), 4);
    rw->close();
    delete rw;
    QCOMPARE(TestSupport::readFile(dir + "/a.txt"), QByteArray("Jello"));

    VFS::File* again = fs.open("/a.txt", VFS::kOpenWrite | VFS::kOpenCreate);
    again->close();
    delete again;
    QCOMPARE(TestSupport::readFile(dir + "/a.txt"), QByteArray()); // created anew

    VFS::File* missing = fs.open("/b.txt", VFS::kOpenWrite);
    QCOMPARE(missing->error(), ENOENT); // no create flag: the file must exist
    // A failed open still returns an allocated object, which has to be deleted like a working one.
    delete missing;

    VFS::Dir* d = fs.opendir("/");
    QCOMPARE(d->error(), 0);
    QStringList names;
    VFS::DirEntry e;
    while (d->readdir(&e) > 0)
        names << QString::fromLatin1(e.d_name);
    d->close();
    delete d;
    QVERIFY(names.contains("a.txt"));
    VFS::Dir* none = fs.opendir("/nodir");
    QVERIFY(none->error() != 0);
    delete none;
    VFS::Stat st;
    QCOMPARE(fs.stat("/nothing", &st), -ENOENT);
    QCOMPARE(fs.mkdir("/x"), -EPERM);
}

QTEST_GUILESS_MAIN(VfsInterfacesTest)
#include "tst_vfs_interfaces.moc"
