// Damaged volumes: named kinds of damage give a negative error, and thousands
// of random mutations of a small volume's metadata never crash, hang or make
// the driver write outside its partition.
#include "tests/fs/ext2/Ext2Fixture.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace Ext2Test;
using VFS::le16;
using VFS::le32;
using VFS::putLe16;
using VFS::putLe32;

namespace {

// 64 sectors put 32768 pattern bytes on each side of the volume.
constexpr uint64_t kGuardSectors = 64;
constexpr uint8_t kGuardByte = 0x5A;

// A volume inside a larger disk whose sectors before and after it are a known pattern.
struct GuardedVolume {
    std::unique_ptr<TestSupport::FaultDevice> disk;
    std::unique_ptr<PartitionDevice> part;
    std::unique_ptr<Ext2FS> fs;
    uint64_t sectors = 0;

    explicit GuardedVolume(const QByteArray& image)
    {
        // For the 1 MiB base image this is 2048 sectors, on a disk of 2048 + 2 * 64 = 2176.
        sectors = uint64_t(image.size()) / 512;
        disk.reset(new TestSupport::FaultDevice(sectors + 2 * kGuardSectors));
        std::vector<uint8_t>& m = disk->memory();
        // The pattern fills the whole disk first and the image is then copied over its middle,
        // which leaves just the two guards.
        memset(m.data(), kGuardByte, m.size());
        memcpy(m.data() + kGuardSectors * 512, image.constData(), size_t(sectors) * 512);
        // The driver sees the window's sector 0 where the disk has sector 64, so an access before
        // or past the window would land in a guard.
        part.reset(new PartitionDevice(disk.get(), kGuardSectors, sectors));
    }
    // Points straight into the disk's memory, so tests can damage the volume before mounting it.
    uint8_t* volume() { return disk->memory().data() + kGuardSectors * 512; }
    // The guards have the same size, so one index checks both. With 2048 volume sectors, tail is
    // (64 + 2048) * 512 = 1081344.
    bool guardsIntact() const
    {
        const std::vector<uint8_t>& m = disk->memory();
        size_t guard = kGuardSectors * 512, tail = size_t(kGuardSectors + sectors) * 512;
        for (size_t i = 0; i < guard; ++i)
            if (m[i] != kGuardByte || m[tail + i] != kGuardByte)
                return false;
        return true;
    }
    int mount()
    {
        fs.reset(new Ext2FS(part.get()));
        return fs->init();
    }
};

// Reads at most `limit` bytes; a damaged size must not make the test read gigabytes of holes.
int readBounded(VFS::Filesystem& fs, const char* path, int limit)
{
    std::unique_ptr<VFS::File> f(fs.open(path, VFS::kOpenRead));
    if (f->error())
        return -f->error();
    char buf[8192];
    int total = 0, n = 0;
    // The limits in use, 64 KiB and 256 KiB, are multiples of the buffer, so full reads stop
    // exactly on them after 8 or 32 rounds. A read error is returned in place of the count.
    while (total < limit && (n = f->read(buf, sizeof buf)) > 0)
        total += n;
    f->close();
    return n < 0 ? n : total;
}

// Walks a tree that may be damaged, reading what it finds and collecting paths for exercise to
// work on. Budget, depth and the set of seen inodes each bound the walk, since damage can make
// directories endless or cyclic.
struct Walk {
    VFS::Filesystem& fs;
    // Holds directory inodes already entered. The root isn't put in at the start, so an entry that
    // leads back to it is walked once more.
    QSet<uint32_t> seen;
    int budget = 300;
    QStringList files, dirs;

    void visit(const QByteArray& path, int depth)
    {
        std::unique_ptr<VFS::Dir> d(fs.opendir(path.constData()));
        if (d->error())
            return;
        VFS::DirEntry e;
        // The budget is shared by all levels of the recursion, and "." and ".." use it up too.
        // Once it is spent, the loops of the outer levels end as well.
        while (budget-- > 0 && d->readdir(&e) > 0) {
            QByteArray name(e.d_name);
            if (name == "." || name == "..")
                continue;
            // The root is treated separately so that its children become "/d" and not "//d".
            QByteArray child = (path == "/" ? "/" : path + "/") + name;
            VFS::Stat st;
            if (fs.lstat(child.constData(), &st) < 0)
                continue;
            uint32_t type = st.st_mode & VFS::kModeTypeMask;
            if (type == VFS::kModeDirectory) {
                dirs << QString::fromLatin1(child);
                // The root has depth 0, so directories are opened down to depth 6. One that is too
                // deep or already seen is still recorded in dirs.
                if (depth < 6 && !seen.contains(st.st_ino)) {
                    seen.insert(st.st_ino);
                    visit(child, depth + 1);
                }
            } else if (type == VFS::kModeSymlink) {
                // The link is first read as text and then followed by opening it. Damage may have
                // pointed it anywhere, so neither result matters.
                char target[300];
                fs.readlink(child.constData(), target, sizeof target);
                readBounded(fs, child.constData(), 64 * 1024);
            } else {
                // Whatever is neither directory nor symlink lands here, including types that exist
                // only because a mode was damaged.
                files << QString::fromLatin1(child);
                readBounded(fs, child.constData(), 256 * 1024);
            }
        }
        d->close();
    }
};

// Everything a package install and removal does, on whatever the volume has become.
void exercise(Ext2FS& fs)
{
    // Results are ignored throughout, because an error is a fair answer from a damaged volume.
    // What counts is that the calls return and leave the guards alone.
    Walk walk{fs, {}, 300, {}, {}};
    walk.visit("/", 0);
    // 20000 bytes take 20 blocks of 1024, more than the 12 direct pointers, so an indirect block
    // has to be allocated too. The 3000-byte file below fits in direct blocks.
    writeAll(fs, "/fz_new", TestSupport::pseudoRandomBytes(20000, 1));
    fs.mkdir("/fz_dir");
    writeAll(fs, "/fz_dir/inner", TestSupport::pseudoRandomBytes(3000, 2));
    fs.symlink("fz_new", "/fz_link");
    // An ext2 inode has room for 60 bytes of link target, so these 100 need a block of their own,
    // unlike "fz_new" above.
    fs.symlink(QByteArray(100, 's').constData(), "/fz_slow");
    fs.link("/fz_new", "/fz_dir/hard");
    fs.rename("/fz_dir/inner", "/fz_moved");
    fs.chmod("/fz_new", 0600);
    fs.chown("/fz_new", 1, 2);
    // Removes files found by the walk, so their possibly damaged inodes and block pointers go
    // through the freeing code.
    for (int i = 0; i < walk.files.size() && i < 3; ++i)
        fs.unlink(walk.files[i].toLatin1().constData());
    for (int i = 0; i < walk.dirs.size() && i < 2; ++i) {
        // Tries unlink on a directory before rmdir, and either may be refused.
        fs.unlink(walk.dirs[i].toLatin1().constData());
        fs.rmdir(walk.dirs[i].toLatin1().constData());
    }
    if (!walk.files.isEmpty()) {
        // With three or fewer files the last one was just unlinked, and opening it for writing
        // then creates it again. With more, an existing and perhaps damaged file is truncated.
        std::unique_ptr<VFS::File> f(fs.open(walk.files.last().toLatin1().constData(), VFS::kOpenForWriting));
        if (!f->error()) {
            f->truncate();
            f->write("again", 5);
            f->close();
        }
    }
    fs.unlink("/fz_new");
    // If the link call worked, "hard" is still in this directory, so rmdir meets one that isn't
    // empty.
    fs.rmdir("/fz_dir");
    // A shorter second walk reads back what the changes above have left behind.
    Walk after{fs, {}, 100, {}, {}};
    after.visit("/", 0);
}

// The state must start nonzero, because shifts and XORs of zero stay zero. The same seed gives the
// same sequence on every run.
struct Xorshift {
    uint32_t x;
    uint32_t next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

} // namespace

class TestExt2Corrupt : public QObject {
    Q_OBJECT

    QByteArray base;              // the pristine small volume
    QList<uint32_t> metadata;     // its metadata blocks
    // Inode numbers by path, looked up on the undamaged volume, so that damage can be aimed
    // without using the driver.
    QMap<QString, uint32_t> inodeOf;

    // Finds an inode by arithmetic for 1024-byte blocks: superblock at byte 1024, 32-byte group
    // descriptors from byte 2048. Inodes count from 1, so with 64 per group inode 12 is index 11
    // of group 0. The geometry is read from vol itself, so call this before damaging the
    // superblock or descriptors.
    uint8_t* inodeAt(uint8_t* vol, uint32_t ino)
    {
        uint32_t perGroup = le32(vol + 1024 + Ext2::kSbInodesPerGroup);
        int size = le16(vol + 1024 + Ext2::kSbInodeSize);
        uint32_t g = (ino - 1) / perGroup;
        uint32_t table = le32(vol + 2048 + g * 32 + Ext2::kGdInodeTable);
        return vol + size_t(table) * 1024 + size_t((ino - 1) % perGroup) * size_t(size);
    }
    // Follows the inode's first block pointer. The named cases use it on directories, whose first
    // block holds "." and "..".
    uint8_t* firstBlockOf(uint8_t* vol, uint32_t ino)
    {
        return vol + size_t(le32(inodeAt(vol, ino) + offsetof(Ext2::Inode, block))) * 1024;
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("mke2fs");
        REQUIRE_TOOL("debugfs");
        QString dir = TestSupport::scratchDir("ext2-corrupt");
        QString src = dir + "/src";
        QDir().mkpath(src + "/d/e");
        QVERIFY(TestSupport::writeFile(src + "/d/a", "small file"));
        QVERIFY(TestSupport::writeFile(src + "/d/e/f", TestSupport::pseudoRandomBytes(5000, 3)));
        // 300 blocks of 1024 bytes: 12 direct, 256 through the indirect block and 32 more through
        // the double indirect one. Both kinds of pointer block therefore exist to be damaged.
        QVERIFY(TestSupport::writeFile(src + "/big", TestSupport::pseudoRandomBytes(300 * 1024, 4)));
        // The one-byte target fits inside the inode. The next link has 5 + 80 + 5 = 90 bytes, more
        // than the 60 available there, and so gets its own block.
        QVERIFY(QFile::link("a", src + "/d/l"));
        QVERIFY(QFile::link("/d/e/" + QString(80, 'x') + "/../f", src + "/slow"));
        // Each of these names makes a 16-byte record, 640 bytes in all. With ".", "..", "a", "e"
        // and "l" that is 700, so /d stays within the single block that the named cases edit.
        for (int i = 0; i < 40; ++i)
            QVERIFY(TestSupport::writeFile(src + QString("/d/many_%1").arg(i), QByteArray::number(i)));
        QString img = dir + "/base.img";
        // 64 inodes are enough for the 47 created here and the 11 up to lost+found, and keep the
        // inode table short. The block size of 1024 is what the fixed offsets in this class rely
        // on.
        QString err = makeImage(img, 1024, 1024, src, {"-N", "64"});
        QVERIFY2(err.isEmpty(), qPrintable(err));
        base = TestSupport::readFile(img);
        // Metadata: everything up to the end of the inode table, and the blocks of
        // directories, of the slow link and the indirect blocks of the big file.
        QString stats = debugfs(img, "stats");
        QRegularExpressionMatch m = QRegularExpression("inode table at (\\d+)").match(stats);
        QVERIFY(m.hasMatch());
        const uint8_t* sb = reinterpret_cast<const uint8_t*>(base.constData()) + 1024;
        // The table's length in blocks is inodes times inode size over 1024: 64 inodes of 256
        // bytes would take 16. The image is small enough for a single group, so the first match in
        // the output is the only table.
        uint32_t tableEnd = m.captured(1).toUInt() +
                            le32(sb + Ext2::kSbInodesPerGroup) * le16(sb + Ext2::kSbInodeSize) / 1024;
        // Block 0 is left out because the superblock starts at byte 1024, which is block 1.
        for (uint32_t b = 1; b < tableEnd; ++b)
            metadata << b;
        // Anything that isn't a number converts to 0, and the zeros are removed once the list is
        // complete.
        for (const char* p : {"/", "/d", "/d/e", "/slow", "/lost+found"})
            for (const QString& b : debugfs(img, QString("blocks ") + p).split(' ', Qt::SkipEmptyParts))
                metadata << b.trimmed().toUInt();
        QRegularExpression ind("\\((?:IND|DIND)\\):(\\d+)");
        for (auto it = ind.globalMatch(debugfs(img, "stat /big")); it.hasNext();)
            metadata << it.next().captured(1).toUInt();
        metadata.removeAll(0);
        GuardedVolume v(base);
        QCOMPARE(v.mount(), 0);
        // The last argument is false so that /d/l and /slow give the inode of the link and not of
        // its target.
        for (const char* p : {"/d", "/d/a", "/d/l", "/big", "/slow", "/d/e"})
            inodeOf[p] = uint32_t(v.fs->lookup(2, p, false));
    }

    // Operation is a verb and its paths, split on spaces by the test. The result is compared
    // exactly, so a different negative error fails as well.
    void namedDamageGivesAnError_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("result");
        QTest::newRow("record length 0, lookup") << "reclen0" << "lookup /d/many_39" << -EIO;
        QTest::newRow("record length 0, list") << "reclen0" << "list /d" << -EIO;
        QTest::newRow("record length 0, create") << "reclen0" << "create /d/new" << -EIO;
        QTest::newRow("record past block end, lookup") << "reclenLong" << "lookup /d/many_39" << -EIO;
        QTest::newRow("record past block end, remove") << "reclenLong" << "unlink /d/many_39" << -EIO;
        QTest::newRow("unaligned record length") << "reclenOdd" << "lookup /d/many_39" << -EIO;
        QTest::newRow("name past record, lookup") << "namelen" << "lookup /d/many_39" << -EIO;
        QTest::newRow("name past record, list") << "namelen" << "list /d" << -EIO;
        QTest::newRow("entry inode beyond count") << "entryIno" << "lookup /d/a" << -EIO;
        QTest::newRow("block pointer beyond volume") << "directPtr" << "read /big" << -EIO;
        QTest::newRow("indirect pointer beyond volume") << "indirectPtr" << "read /big" << -EIO;
        QTest::newRow("indirect pointer beyond volume, write") << "indirectPtr" << "write /big" << -EIO;
        QTest::newRow("directory turned into a file") << "dirMode" << "lookup /d/a" << -ENOTDIR;
        QTest::newRow("short symlink too long") << "fastLinkSize" << "readlink /d/l" << -EIO;
        QTest::newRow("slow symlink too long") << "slowLinkSize" << "readlink /slow" << -ENAMETOOLONG;
        QTest::newRow("inode table beyond volume") << "inodeTable" << "lookup /d" << -EIO;
        QTest::newRow("bitmaps beyond volume") << "bitmaps" << "create /new" << -ENOSPC;
        QTest::newRow("directory size huge") << "dirSize" << "lookup /d/none" << -ENOENT;
        QTest::newRow("directory size huge, list") << "dirSize" << "list /d" << -EIO;
        QTest::newRow("directory loop through ..") << "dotdotLoop" << "rename /d /d/e/moved" << -EINVAL;
    }
    void namedDamageGivesAnError()
    {
        QFETCH(QString, damage);
        QFETCH(QString, operation);
        QFETCH(int, result);
        GuardedVolume v(base);
        uint8_t* vol = v.volume();
        uint8_t* dirBlock = firstBlockOf(vol, inodeOf["/d"]);
        // Record 3 of /d's first block follows "." (12) and ".." (12).
        uint8_t* third = dirBlock + 24;
        // Each branch damages one structure before mounting. Record 3 gets a length of 0, one that
        // runs past the block (24 + 2000 > 1024), or 14, which isn't a multiple of 4. "namelen"
        // gives the 12-byte ".." record a 200-byte name, "indirectPtr" changes block[12], the
        // single indirect pointer, and "dirMode" writes 0x81A4, a regular file with mode 0644.
        if (damage == "reclen0")
            putLe16(third + 4, 0);
        else if (damage == "reclenLong")
            putLe16(third + 4, 2000);
        else if (damage == "reclenOdd")
            putLe16(third + 4, 14);
        else if (damage == "namelen")
            dirBlock[12 + 6] = 200;
        else if (damage == "entryIno") {
            // Finds the record by name length 1 and first letter, because its position depends on
            // the order mke2fs used. The lengths are still intact here and add up to 1024, so the
            // loop ends.
            for (int off = 0; off < 1024;) {
                if (dirBlock[off + 6] == 1 && dirBlock[off + 8] == 'a')
                    putLe32(dirBlock + off, 999999);
                off += le16(dirBlock + off + 4);
            }
        } else if (damage == "directPtr")
            putLe32(inodeAt(vol, inodeOf["/big"]) + offsetof(Ext2::Inode, block), 0xFFFFFF00u);
        else if (damage == "indirectPtr")
            putLe32(inodeAt(vol, inodeOf["/big"]) + offsetof(Ext2::Inode, block) + 12 * 4, 1u << 30);
        else if (damage == "dirMode")
            putLe16(inodeAt(vol, inodeOf["/d"]), 0x81A4);
        else if (damage == "fastLinkSize")
            putLe32(inodeAt(vol, inodeOf["/d/l"]) + offsetof(Ext2::Inode, size), 4000);
        else if (damage == "slowLinkSize")
            putLe32(inodeAt(vol, inodeOf["/slow"]) + offsetof(Ext2::Inode, size), 0x7FFFFFFF);
        else if (damage == "inodeTable")
            putLe32(vol + 2048 + Ext2::kGdInodeTable, 0xFFFFFFF0u);
        else if (damage == "bitmaps") {
            putLe32(vol + 2048 + Ext2::kGdBlockBitmap, 0xFFFFFFF0u);
            putLe32(vol + 2048 + Ext2::kGdInodeBitmap, 0xFFFFFFF0u);
        } else if (damage == "dirSize")
            putLe32(inodeAt(vol, inodeOf["/d"]) + offsetof(Ext2::Inode, size), 0xFFFFFC00u);
        else if (damage == "dotdotLoop")
            putLe32(firstBlockOf(vol, inodeOf["/d/e"]) + 12, inodeOf["/d/e"]); // /d/e/.. is itself
        // Every kind of damage must still let the volume mount, so the error comes from the
        // operation and not from init.
        QCOMPARE(v.mount(), 0);
        QStringList op = operation.split(' ');
        QByteArray path = op[1].toLatin1();
        // No row expects 1, so a verb that matches no branch can't pass by accident.
        int r = 1;
        QElapsedTimer timer;
        timer.start();
        if (op[0] == "lookup") {
            r = v.fs->lookup(2, path.constData(), true);
        } else if (op[0] == "list") {
            listDir(*v.fs, op[1], &r);
        } else if (op[0] == "create") {
            std::unique_ptr<VFS::File> f(v.fs->open(path.constData(), VFS::kOpenForWriting));
            // error() is positive, while the table holds negative values.
            r = -f->error();
        } else if (op[0] == "unlink") {
            r = v.fs->unlink(path.constData());
        } else if (op[0] == "read") {
            // readAll stores an open error as positive and a read error as negative, so -EIO here
            // means that opening worked and reading failed. The same holds for "list" above.
            readAll(*v.fs, op[1], &r);
        } else if (op[0] == "write") {
            std::unique_ptr<VFS::File> f(v.fs->open(path.constData(), VFS::kOpenWrite));
            QCOMPARE(f->error(), 0);
            QByteArray block(1024, 'w');
            // Block 20 lies past the 12 direct ones, so the write has to go through the damaged
            // indirect pointer.
            r = dynamic_cast<Ext2File*>(f.get())->writeblock(block.constData(), 20);
        } else if (op[0] == "readlink") {
            char buf[64];
            r = v.fs->readlink(path.constData(), buf, sizeof buf);
        } else if (op[0] == "rename") {
            r = v.fs->rename(path.constData(), op[2].toLatin1().constData());
        }
        QCOMPARE(r, result);
        // Catches a lookup or listing that gives the right answer only after crawling through a
        // huge claimed size.
        QVERIFY(timer.elapsed() < 10000);
        QVERIFY(v.guardsIntact());
    }

    void randomMetadataMutations()
    {
        // An unset or non-numeric variable reads as 0 and leaves the default of 3000.
        int iterations = qEnvironmentVariableIntValue("HF_EXT2_FUZZ_ITERATIONS");
        if (iterations <= 0)
            iterations = 3000;
        // All iterations draw from this one sequence, so a failing iteration comes back only by
        // running those before it as well.
        Xorshift rng{0xC0FFEEu};
        const uint32_t blocks = uint32_t(base.size() / 1024);
        // Values at the edges of what a field may hold, among them the block count (1024) and its
        // two neighbours. The literals 10 and 12 passed to below() must match the lengths of these
        // arrays.
        const uint32_t specials32[] = {0, 1, 2, 11, 0x7FFFFFFFu, 0xFFFFFFFFu, blocks, blocks - 1, blocks + 1, 1u << 20};
        const uint16_t specials16[] = {0, 1, 4, 8, 12, 1024, 1020, 2048, 0xFFFF, 0x4000, 0xA000, 0x8000};
        int mounted = 0;
        QElapsedTimer total;
        total.start();
        for (int i = 0; i < iterations; ++i) {
            // Starts again from the undamaged image, so damage doesn't build up between
            // iterations.
            GuardedVolume v(base);
            uint8_t* vol = v.volume();
            // Between 1 and 8 changes, which may fall on the same spot.
            int mutations = 1 + int(rng.below(8));
            for (int m = 0; m < mutations; ++m) {
                uint32_t block = metadata[int(rng.below(uint32_t(metadata.size())))];
                uint32_t off = rng.below(1024);
                uint8_t* at = vol + size_t(block) * 1024;
                switch (rng.below(4)) {
                case 0: at[off] = uint8_t(rng.next()); break;
                case 1: at[off] ^= uint8_t(1u << rng.below(8)); break;
                // Rounding down puts the value on a field boundary and keeps it inside the block:
                // offset 1023 becomes 1020 for four bytes and 1022 for two.
                case 2: putLe32(at + (off & ~3u), specials32[rng.below(10)]); break;
                default: putLe16(at + (off & ~1u), specials16[rng.below(12)]); break;
                }
            }
            QElapsedTimer one;
            one.start();
            // Refusing to mount is an acceptable outcome. Time and guards are checked in that case
            // too.
            if (v.mount() == 0) {
                ++mounted;
                exercise(*v.fs);
                // Destroys the filesystem before the guards are checked, so anything it writes on
                // the way out counts.
                v.fs.reset();
            }
            QVERIFY2(one.elapsed() < 5000, qPrintable(QString("iteration %1 took %2 ms").arg(i).arg(one.elapsed())));
            QVERIFY2(v.guardsIntact(), qPrintable(QString("iteration %1 wrote outside the partition").arg(i)));
        }
        qInfo("%d of %d damaged volumes mounted, %lld ms", mounted, iterations, total.elapsed());
        // If most volumes failed to mount, the loop would test little beyond init. With 3000
        // iterations at least 1501 must get through to exercise.
        QVERIFY(mounted > iterations / 2);
    }
};

QTEST_GUILESS_MAIN(TestExt2Corrupt)
#include "tst_ext2_corrupt.moc"
