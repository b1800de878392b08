// The driver against volumes mke2fs wrote from real trees: owners past 16
// bits and regular files past 4 GiB, judged by debugfs and e2fsck.
#include "tests/fs/ext2/Ext2Fixture.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace Ext2Test;

namespace {

// "User: U Group: G ... Size: S" of debugfs stat.
struct DebugfsStat {
    bool found = false;
    // Held in 64 bits so that ids above 2^31 and sizes above 4 GiB compare without a sign or a
    // cut.
    quint64 uid = 0, gid = 0, size = 0;
};

DebugfsStat debugfsStat(const QString& image, const QString& path)
{
    const QString out = debugfs(image, "stat \"" + path + "\"");
    // debugfs prints ids as signed 32-bit numbers.
    QRegularExpression re("User:\\s+(-?\\d+)\\s+Group:\\s+(-?\\d+).*Size:\\s+(\\d+)");
    // The dot does not match a line break by default, so user, group and size have to stand on the
    // same line of the output. Without a match found stays false, which callers check before
    // trusting the ids.
    QRegularExpressionMatch m = re.match(out);
    DebugfsStat st;
    if (!m.hasMatch())
        return st;
    st.found = true;
    // The cast to 32 bits unsigned turns debugfs's negative numbers back into ids: -1294967296
    // becomes 3000000000.
    st.uid = quint32(m.captured(1).toLongLong());
    st.gid = quint32(m.captured(2).toLongLong());
    st.size = m.captured(3).toULongLong();
    return st;
}

// ftruncate sets the size and leaves a hole, and pwrite then fills in only the few bytes of data.
// Callers keep dataAt plus the data within size, otherwise the write would make the file longer
// than asked.
bool makeSparse(const QString& path, quint64 size, quint64 dataAt, const QByteArray& data)
{
    int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, off_t(size)) == 0 &&
              ::pwrite(fd, data.constData(), size_t(data.size()), off_t(dataAt)) == data.size();
    // close stands first so that it runs even when an earlier step failed; its own error also
    // counts as a failure.
    return ::close(fd) == 0 && ok;
}

// 2^32, the first size that no longer fits in 32 bits.
constexpr quint64 k4G = 4294967296ull;

// The byte at `offset` of the file as e2fsprogs maps it (debugfs bmap),
// read from the image itself; -1 when debugfs maps no block there.
int imageByte(const QString& image, const QString& path, quint64 offset, int blockSize)
{
    // bmap takes a block index within the file and prints the block number on the volume. Byte
    // 4294967296 of a file with 1 KiB blocks is index 4194304, offset 0 in that block.
    const QString out = debugfs(image, QString("bmap \"%1\" %2").arg(path).arg(offset / quint64(blockSize)));
    bool ok = false;
    const quint64 block = out.trimmed().toULongLong(&ok);
    if (!ok || block == 0)
        return -1;
    QFile f(image);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(qint64(block * quint64(blockSize) + offset % quint64(blockSize))))
        return -1;
    char c = 0;
    // The cast to uchar keeps bytes from 0x80 upwards positive, so they cannot be mistaken for the
    // -1 that means failure.
    return f.getChar(&c) ? int(uchar(c)) : -1;
}

QString sha256Of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return QString::fromLatin1(h.result().toHex());
}

} // namespace

// Volumes are made by mke2fs, changed or read by the driver in memory, and saved to a file when
// debugfs and e2fsck are to judge the result. Expected values thus come from the test row and from
// those tools, not from the driver alone.
class TestExt2Formats : public QObject {
    Q_OBJECT

    QString dir;

    // An image made by mke2fs -d over a tree whose files `setup` creates.
    QString imageOf(const QString& name, int bs, int sizeKiB, const std::function<bool(const QString&)>& setup,
                    const QStringList& extra = {})
    {
        // The tree is emptied first, so files from an earlier row with the same name do not end up
        // in the image. An empty return value means that the setup or mke2fs failed, and callers
        // check for it.
        const QString tree = dir + "/" + name + ".tree";
        QDir(tree).removeRecursively();
        QDir().mkpath(tree);
        if (!setup(tree))
            return {};
        const QString img = dir + "/" + name + ".img";
        const QString err = makeImage(img, bs, sizeKiB, tree, extra);
        if (!err.isEmpty()) {
            qWarning("%s", qPrintable(err));
            return {};
        }
        return img;
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("mke2fs");
        REQUIRE_TOOL("e2fsck");
        REQUIRE_TOOL("debugfs");
        // chown to a foreign id needs root. Skipping in initTestCase skips the whole class,
        // including the size tests.
        if (::geteuid() != 0)
            QSKIP("the tree's owners can only be set by root");
        dir = TestSupport::scratchDir("ext2-formats");
    }

    // Owners as mke2fs -d stores them: our stat says what debugfs says.
    void ownersReadInFull_data()
    {
        QTest::addColumn<uint>("uid");
        QTest::addColumn<uint>("gid");
        QTest::newRow("16 bits") << 1000u << 65535u;
        QTest::newRow("just past 16 bits") << 65536u << 70001u;
        QTest::newRow("70000") << 70000u << 70001u;
        QTest::newRow("3000000000 range") << 3000000000u << 3000000123u;
        // One less than the 32-bit maximum, because 4294967295 is the same bit pattern as -1,
        // which chown takes to mean "leave unchanged".
        QTest::newRow("largest id") << 4294967294u << 4294967294u;
    }
    void ownersReadInFull()
    {
        QFETCH(uint, uid);
        QFETCH(uint, gid);
        // The row's tag serves as the image name, so each row has its own tree and image. The
        // directory gets the two ids swapped, which would reveal a driver that confuses user and
        // group.
        const QString img = imageOf(QTest::currentDataTag(), 1024, 2048, [&](const QString& tree) {
            const QByteArray f = QFile::encodeName(tree + "/owned");
            const QByteArray d = QFile::encodeName(tree + "/dir");
            return TestSupport::writeFile(tree + "/owned", "x") && ::chown(f.constData(), uid, gid) == 0 &&
                   QDir().mkdir(tree + "/dir") && ::chown(d.constData(), gid, uid) == 0;
        });
        QVERIFY(!img.isEmpty());
        const DebugfsStat ref = debugfsStat(img, "/owned");
        QVERIFY(ref.found);
        QCOMPARE(ref.uid, quint64(uid)); // the fixture is what the row says
        Volume v;
        // Mounted read-only, since this test only compares what stat reports with what debugfs
        // read from the same image.
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(false), 0);
        VFS::Stat st = lstatOf(*v.fs, "/owned");
        QCOMPARE(quint64(st.st_uid), ref.uid);
        QCOMPARE(quint64(st.st_gid), ref.gid);
        st = lstatOf(*v.fs, "/dir");
        QCOMPARE(st.st_uid, gid);
        QCOMPARE(st.st_gid, uid);
        // Through an open file as well.
        std::unique_ptr<VFS::File> f(v.fs->open("/owned", VFS::kOpenRead));
        QCOMPARE(f->error(), 0);
        QCOMPARE(f->stat(&st), 0);
        QCOMPARE(st.st_uid, uid);
        QCOMPARE(st.st_gid, gid);
    }

    // Our chown, by path and through an open file, as debugfs and e2fsck see it;
    // -1 keeps the id it stands for.
    void ownersWrittenInFull_data()
    {
        QTest::addColumn<bool>("throughFile");
        QTest::addColumn<qint64>("uid");
        QTest::addColumn<qint64>("gid");
        QTest::addColumn<quint64>("wantUid");
        QTest::addColumn<quint64>("wantGid");
        // The file starts owned by 70000:70001.
        for (bool file : {false, true}) {
            const char* how = file ? "file" : "path";
            QTest::addRow("%s: 3000000000", how) << file << qint64(3000000000) << qint64(3000000001)
                                                 << quint64(3000000000) << quint64(3000000001);
            // Both ids start above 65535, so going back to small ones works only if the upper 16
            // bits are cleared along with the lower ones being set.
            QTest::addRow("%s: back to 16 bits", how) << file << qint64(5) << qint64(6) << quint64(5) << quint64(6);
            // 131072 is 2 * 65536, so its lower 16 bits are all zero and the value lives entirely
            // in the upper half. The same holds for 65536 in the next row.
            QTest::addRow("%s: keep uid", how) << file << qint64(-1) << qint64(131072) << quint64(70000)
                                               << quint64(131072);
            QTest::addRow("%s: keep gid", how) << file << qint64(65536) << qint64(-1) << quint64(65536)
                                               << quint64(70001);
        }
    }
    void ownersWrittenInFull()
    {
        QFETCH(bool, throughFile);
        QFETCH(qint64, uid);
        QFETCH(qint64, gid);
        QFETCH(quint64, wantUid);
        QFETCH(quint64, wantGid);
        // Rebuilt for each row, so every change starts from owner 70000:70001.
        const QString img = imageOf("chown", 1024, 2048, [](const QString& tree) {
            return TestSupport::writeFile(tree + "/f", "data") &&
                   ::chown(QFile::encodeName(tree + "/f").constData(), 70000, 70001) == 0;
        });
        QVERIFY(!img.isEmpty());
        Volume v;
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(true), 0);
        // chown takes int, so large ids pass as negative numbers: 3000000000 becomes -1294967296,
        // while -1 stays -1 and keeps its meaning.
        const int u = int(uint32_t(uid)), g = int(uint32_t(gid));
        if (throughFile) {
            std::unique_ptr<VFS::File> f(v.fs->open("/f", VFS::kOpenForWriting));
            QCOMPARE(f->error(), 0);
            QCOMPARE(f->chown(u, g), 0);
            QCOMPARE(f->close(), 0);
        } else {
            QCOMPARE(v.fs->chown("/f", u, g), 0);
        }
        VFS::Stat st = lstatOf(*v.fs, "/f");
        QCOMPARE(quint64(st.st_uid), wantUid);
        QCOMPARE(quint64(st.st_gid), wantGid);
        const QString out = dir + "/chown-out.img";
        QVERIFY(v.save(out));
        const DebugfsStat ref = debugfsStat(out, "/f");
        QVERIFY(ref.found);
        QCOMPARE(ref.uid, wantUid);
        QCOMPARE(ref.gid, wantGid);
        FsckResult fr = fsck(out);
        QVERIFY2(fr.exitCode == 0, qPrintable(fr.output));
    }

    // Sparse files of mke2fs -d past 4 GiB: the size and the bytes around the
    // end as the host wrote them.
    void largeSizesRead_data()
    {
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<quint64>("dataAt");
        QTest::newRow("4 GiB + 1, 1 KiB blocks") << 1024 << k4G + 1 << k4G;
        QTest::newRow("4 GiB + 1, 4 KiB blocks") << 4096 << k4G + 1 << k4G;
        // The lower 32 bits of this size are zero, so a driver that reads only those would see an
        // empty file. The data fills the last three bytes.
        QTest::newRow("exactly 4 GiB") << 4096 << k4G << k4G - 3;
        QTest::newRow("6 GiB, data inside") << 2048 << 3 * 2 * 1024ull * 1024 * 1024 << k4G + 12345;
        // Larger than 2^31 but smaller than 2^32, which catches a size treated as a signed 32-bit
        // number.
        QTest::newRow("3 GiB (below 4 GiB)") << 1024 << 3 * 1024ull * 1024 * 1024 << 3 * 1024ull * 1024 * 1024 - 2;
    }
    void largeSizesRead()
    {
        QFETCH(int, blockSize);
        QFETCH(quint64, size);
        QFETCH(quint64, dataAt);
        // The data is cut so that it does not extend the file: with dataAt one byte before the end
        // only "x" remains, and in the 3 GiB row "xy".
        const QByteArray data("xyz", int(qMin<quint64>(3, size - dataAt)));
        // 16 MiB is enough for files of several GiB because only the blocks holding data, and the
        // map blocks leading to them, take up space.
        const QString img = imageOf("large-read", blockSize, 16384, [&](const QString& tree) {
            return makeSparse(tree + "/big", size, dataAt, data);
        });
        QVERIFY(!img.isEmpty());
        QCOMPARE(debugfsStat(img, "/big").size, size);
        Volume v;
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(false), 0);
        QCOMPARE(lstatOf(*v.fs, "/big").st_size, size);
        std::unique_ptr<VFS::File> f(v.fs->open("/big", VFS::kOpenRead));
        QCOMPARE(f->error(), 0);
        VFS::Stat st;
        QCOMPARE(f->stat(&st), 0);
        QCOMPARE(st.st_size, size);
        // A few bytes before the data (the hole), the data, then the end.
        const quint64 from = dataAt - 5;
        QCOMPARE(f->lseek(VFS::s64(from), 0), VFS::s64(from));
        QByteArray got(64, '?');
        const int n = f->read(got.data(), got.size());
        // A read that reaches the end returns only what is there. For 4 GiB + 1 it starts six
        // bytes before the end, so n is 6: five zeros from the hole and the "x".
        QCOMPARE(quint64(n), qMin<quint64>(64, size - from));
        QCOMPARE(got.left(5), QByteArray(5, '\0'));
        QCOMPARE(got.mid(5, data.size()), data);
        // Whence 2 seeks from the end, as 0 does from the start. A read at that position returns 0
        // and not an error.
        QCOMPARE(f->lseek(0, 2), VFS::s64(size));
        QCOMPARE(f->read(got.data(), 1), 0);
    }

    // Files past 4 GiB written here, by a seek into a grown file or by whole
    // blocks, judged by debugfs (size, the mapped byte) and e2fsck. The
    // large-file feature is set where mke2fs left it off.
    void largeFilesWritten_data()
    {
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<bool>("byBlocks");
        QTest::newRow("4 GiB + 1 by a seek") << 1024 << QStringList() << k4G + 1 << false;
        QTest::newRow("4 GiB + 1, no large_file yet") << 1024 << QStringList{"-O", "^large_file"} << k4G + 1 << false;
        QTest::newRow("4 GiB + 4096 by blocks") << 4096 << QStringList() << k4G + 4096 << true;
        // Written as 10 * 4 GiB / 4, which is 10 GiB. Double indirect blocks of 1 KiB end after
        // about 64 MiB, so the last byte lies far inside the triple indirect range.
        QTest::newRow("10 GiB, triple indirect") << 1024 << QStringList() << 10 * k4G / 4 << false;
        // The feature is already needed past 2^31 - 1 bytes, not only past 4 GiB.
        QTest::newRow("2 GiB + 1, no large_file yet") << 2048 << QStringList{"-O", "^large_file"}
                                                     << 2 * 1024ull * 1024 * 1024 + 1 << false;
    }
    void largeFilesWritten()
    {
        QFETCH(int, blockSize);
        QFETCH(QStringList, features);
        QFETCH(quint64, size);
        QFETCH(bool, byBlocks);
        const QString img = dir + "/large-write.img";
        const QString err = makeImage(img, blockSize, 8192, {}, features);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        Volume v;
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(true), 0);
        // Separates a limit that is too low from a failed write: without this room the calls below
        // would be refused with -EFBIG.
        QVERIFY(v.fs->maxFileSize() >= size);
        {
            std::unique_ptr<VFS::File> f(v.fs->open("/big", VFS::kOpenForWriting));
            QCOMPARE(f->error(), 0);
            auto* file = dynamic_cast<Ext2File*>(f.get());
            QVERIFY(file);
            if (byBlocks) {
                QByteArray block(blockSize, 'b');
                block[blockSize - 1] = 'E';
                // The index of the last block: (4 GiB + 4096) / 4096 - 1 = 1048576. The block is
                // written without the size following from it, so setFileSize sets that afterwards.
                QCOMPARE(file->writeblock(block.constData(), size / quint64(blockSize) - 1), 0);
                file->setFileSize(size);
            } else {
                // Growing to size - 1 leaves a hole, and the single byte written at that position
                // brings the file to exactly size.
                QCOMPARE(file->extend(size - 1), 0);
                QCOMPARE(f->lseek(VFS::s64(size - 1), 0), VFS::s64(size - 1));
                QCOMPARE(f->write("E", 1), 1);
            }
            QCOMPARE(f->close(), 0);
        }
        QCOMPARE(lstatOf(*v.fs, "/big").st_size, size);
        const QString out = dir + "/large-write-out.img";
        QVERIFY(v.save(out));
        QCOMPARE(debugfsStat(out, "/big").size, size);
        // Finds the last byte through debugfs's own block map, so a block entered in the wrong
        // place of the indirect tree is noticed even if the driver could read it back itself.
        QCOMPARE(imageByte(out, "/big", size - 1, blockSize), int('E'));
        QVERIFY(debugfs(out, "features").contains("large_file"));
        FsckResult fr = fsck(out);
        QVERIFY2(fr.exitCode == 0, qPrintable(fr.output));
        // Read back after a new mount: the end, and zeros in the hole before it.
        QCOMPARE(v.mount(false), 0);
        std::unique_ptr<VFS::File> r(v.fs->open("/big", VFS::kOpenRead));
        QCOMPARE(r->lseek(VFS::s64(size - 3), 0), VFS::s64(size - 3));
        char tail[4] = {};
        // Four bytes are asked for three bytes before the end, so exactly three must come back.
        QCOMPARE(r->read(tail, 4), 3);
        QCOMPARE(QByteArray(tail, 3), byBlocks ? QByteArray("bbE") : QByteArray("\0\0E", 3));
    }

    // The largest file of each block size is one e2fsck accepts; one byte
    // more is refused with EFBIG, as is passing 2 GiB - 1 on a revision-0
    // volume, with the image unchanged.
    void largestFile_data()
    {
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<QStringList>("features");
        QTest::newRow("1 KiB blocks") << 1024 << QStringList();
        QTest::newRow("2 KiB blocks") << 2048 << QStringList();
        QTest::newRow("4 KiB blocks") << 4096 << QStringList();
        // Makes a revision 0 volume, whose limit is checked at the end of the test to be 2^31 - 1
        // bytes.
        QTest::newRow("revision 0") << 1024 << QStringList{"-r", "0"};
    }
    void largestFile()
    {
        QFETCH(int, blockSize);
        QFETCH(QStringList, features);
        const QString img = dir + "/largest.img";
        const QString err = makeImage(img, blockSize, 8192, {}, features);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        Volume v;
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(true), 0);
        QCOMPARE(writeAll(*v.fs, "/f", "tail"), 0);
        QVERIFY(v.save(img));
        // The hash is taken after /f has been written and saved, so it covers the state that the
        // refused operations have to leave behind.
        const QString before = sha256Of(img);
        const quint64 max = v.fs->maxFileSize();
        {
            std::unique_ptr<VFS::File> f(v.fs->open("/f", VFS::kOpenForWriting));
            auto* file = dynamic_cast<Ext2File*>(f.get());
            QVERIFY(file);
            // The refusal must come before the size is touched; the seek to the end that follows
            // still finds the four bytes of "tail".
            QCOMPARE(file->extend(max + 1), -EFBIG);
            QCOMPARE(f->lseek(0, 2), VFS::s64(4));
            // A write that would pass the end is refused whole.
            QCOMPARE(file->extend(max - 2), 0);
            QCOMPARE(f->lseek(0, 2), VFS::s64(max - 2));
            // From max - 2, three bytes would end at max + 1. The two that would fit are not
            // written either.
            QCOMPARE(f->write("abc", 3), -EFBIG);
            QCOMPARE(file->extend(4), -EINVAL); // shrinking is truncate's business
            // Puts the size back to the four bytes of "tail" before closing, so that the file ends
            // up as it was when the hash was taken.
            file->setFileSize(4);
            QCOMPARE(f->close(), 0);
        }
        QVERIFY(v.save(img));
        QCOMPARE(sha256Of(img), before);
        // The largest size itself, with its last byte written: e2fsck agrees.
        {
            std::unique_ptr<VFS::File> f(v.fs->open("/f", VFS::kOpenForWriting));
            auto* file = dynamic_cast<Ext2File*>(f.get());
            // Leaves room for exactly one byte: the first "Z" brings the size to max, and the
            // second is refused.
            QCOMPARE(file->extend(max - 1), 0);
            QCOMPARE(f->lseek(0, 2), VFS::s64(max - 1));
            QCOMPARE(f->write("Z", 1), 1);
            QCOMPARE(f->write("Z", 1), -EFBIG);
            QCOMPARE(f->close(), 0);
        }
        QVERIFY(v.save(img));
        QCOMPARE(debugfsStat(img, "/f").size, max);
        QCOMPARE(imageByte(img, "/f", max - 1, blockSize), int('Z'));
        FsckResult fr = fsck(img);
        QVERIFY2(fr.exitCode == 0, qPrintable(fr.output));
        // 0x7FFFFFFF is 2147483647, the largest size that a signed 32-bit number holds.
        if (features.contains("-r"))
            QCOMPARE(max, quint64(0x7FFFFFFF));
    }
};

// Supplies a main with a QCoreApplication and no GUI, so the test runs without a display.
QTEST_GUILESS_MAIN(TestExt2Formats)
#include "tst_ext2_formats.moc"
