// The driver's documented edge cases: mounting, bit-to-block arithmetic, the
// block map, the error policy, names, links and the directory operations.
#include "tests/fs/ext2/Ext2Fixture.h"
#include "tests/common/Capture.h"
#include "tests/common/TestSupport.h"
#include "fs/ext2/Ext2Dir.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Ext2Test;
using VFS::le16;
using VFS::le32;

namespace {


// The superblock sits 1024 bytes into the volume whatever the block size, so one fixed base serves
// the 1 KiB and 4 KiB images alike. These helpers work on the raw image bytes and so see what is
// stored there, without going through the driver.
uint32_t sbField(const Volume& v, int offset) { return le32(v.disk->memory().data() + 1024 + offset); }
void setSbField(Volume& v, int offset, uint32_t value) { VFS::putLe32(v.disk->memory().data() + 1024 + offset, value); }
// For fields two bytes wide, such as the magic and the error behaviour. Using setSbField on them
// would also overwrite the two bytes of the neighbouring field.
void setSbField16(Volume& v, int offset, uint16_t value)
{
    VFS::putLe16(v.disk->memory().data() + 1024 + offset, value);
}

// Byte offset of group g's descriptor in the image.
size_t gdOffset(const Volume& v, int g)
{
    // The descriptor table starts in the block after the one holding the superblock. With 1 KiB
    // blocks the first data block is 1, giving (1 + 1) * 1024 = 2048; with 4 KiB blocks it is 0,
    // giving 1 * 4096 = 4096.
    uint32_t first = sbField(v, Ext2::kSbFirstDataBlock);
    int bs = 1024 << sbField(v, Ext2::kSbLogBlockSize);
    return size_t(first + 1) * size_t(bs) + size_t(g) * Ext2::kGroupDescSize;
}

uint16_t gdField16(const Volume& v, int g, int offset) { return le16(v.disk->memory().data() + gdOffset(v, g) + offset); }

// Reads the inode through the driver, starting at inode 2, the root directory, and without
// following a final symlink. When the lookup fails the caller gets the default-constructed
// Ext2Inode and no error, so tests use this on paths they have just created.
Ext2Inode inodeOf(Volume& v, const char* path)
{
    Ext2Inode inode;
    int ino = v.fs->lookup(2, path, false);
    if (ino > 0 && v.fs->readInode(uint32_t(ino), inode) < 0)
        inode = v.fs->blankInode(); // an unreadable inode shows as a blank one
    return inode;
}

} // namespace

// Each private slot is one test, and a slot named with _data fills the rows its namesake runs
// through. A test loads its own Volume from an image, often patches the image bytes before
// mounting, and then compares results with those same bytes. Tests that save use file names of
// their own, so the images shared through image() are not overwritten.
class TestExt2Edge : public QObject {
    Q_OBJECT

    QString dir;
    // Maps the parameters of an image to its path, so that tests asking for the same block size,
    // size and extra options share one mke2fs run.
    QMap<QString, QString> images;

    // Builds the image on first request and returns the remembered path afterwards. A makeImage
    // error is only printed here; the path is returned all the same, and the callers check the
    // result of load.
    QString image(int bs, int sizeKiB, const QStringList& extra = {})
    {
        QString key = QString("%1-%2-%3").arg(bs).arg(sizeKiB).arg(extra.join(","));
        if (!images.contains(key)) {
            // The copy matters because replace changes the string in place while the map still
            // needs the original key. For block size 1024, 12000 KiB and the options -N 512 the
            // key is "1024-12000--N,512" and the file is "1024-12000--N_512.img".
            QString img = dir + "/" + QString(key).replace(',', '_') + ".img";
            QString err = makeImage(img, bs, sizeKiB, {}, extra);
            if (!err.isEmpty())
                qWarning("%s", qPrintable(err));
            images[key] = img;
        }
        return images[key];
    }

    // Loads a plain image into v and mounts it writable. Tests that patch the superblock, the
    // descriptors or the disk's faults pass mount = false, so that their change is in place before
    // the driver reads the volume.
    void fresh(Volume& v, int bs = 1024, int sizeKiB = 4096, bool mount = true)
    {
        QVERIFY(v.load(image(bs, sizeKiB)));
        if (mount)
            QCOMPARE(v.mount(true), 0);
    }

private slots:
    // Qt Test runs this slot before the others, so dir is set by the time image() builds a path
    // from it.
    void initTestCase()
    {
        REQUIRE_TOOL("mke2fs");
        REQUIRE_TOOL("e2fsck");
        dir = TestSupport::scratchDir("ext2-edge");
    }

    // Each row overwrites one superblock field and gives the exact text expected on stderr; an
    // empty message demands silence. The writable column counts only where the mount succeeds, so
    // its value in the -EINVAL rows is not looked at.
    void mountChecksTheSuperblock_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<uint>("value");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("message");
        QTest::newRow("bad magic") << int(Ext2::kSbMagic) << 0x1234u << -EINVAL << true
                                   << "EXT2-fs error: bad magic in superblock, probably not an EXT2 filesystem\n";
        QTest::newRow("ro-compat 0x3") << int(Ext2::kSbFeatureRoCompat) << 0x3u << 0 << true << "";
        // An unknown read-only-compatible bit still allows mounting, but without writing. An
        // unknown incompatible bit, as in the 0x6 row below, refuses the mount altogether.
        QTest::newRow("ro-compat 0x4") << int(Ext2::kSbFeatureRoCompat) << 0x4u << 0 << false
                                       << "EXT2-fs has R/O-compat features set (0x00000004) that I don't know "
                                          "about, mounting read-only\n";
        QTest::newRow("incompat 0x2") << int(Ext2::kSbFeatureIncompat) << 0x2u << 0 << true << "";
        // Bit 0x2 is accepted on its own in the row above, so the refusal comes from 0x4. The
        // message still prints the whole field, 0x00000006, and not just the unknown bit.
        QTest::newRow("incompat 0x6") << int(Ext2::kSbFeatureIncompat) << 0x6u << -EINVAL << true
                                      << "EXT2-fs has INCOMPAT features set (0x00000006) that I don't know about - "
                                         "sorry, I can't mount it\n";
        // Blocks per group is the divisor when the number of groups is worked out, so zero has to
        // be rejected before that division.
        QTest::newRow("no blocks per group") << int(Ext2::kSbBlocksPerGroup) << 0u << -EINVAL << true
                                             << "EXT2-fs error: corrupt superblock geometry\n";
        // The image is 4096 KiB, which is 4096 blocks of 1 KiB; a count of 5000 claims blocks past
        // its end.
        QTest::newRow("larger than partition") << int(Ext2::kSbBlocksCount) << 5000u << -EINVAL << true
                                               << "EXT2-fs error: filesystem is larger than its partition\n";
        // A shift by 30 would make the block size 1024 * 2^30 = 2^40, more than a 32-bit int
        // holds, so the value must be refused before a block size is computed from it.
        QTest::newRow("huge log block size") << int(Ext2::kSbLogBlockSize) << 30u << -EINVAL << true
                                             << "EXT2-fs error: corrupt superblock geometry\n";
    }
    void mountChecksTheSuperblock()
    {
        QFETCH(int, field);
        QFETCH(uint, value);
        QFETCH(int, result);
        QFETCH(bool, writable);
        QFETCH(QString, message);
        Volume v;
        fresh(v, 1024, 4096, false);
        // The magic is the one 16-bit field in the table; the other rows patch 32-bit fields.
        if (field == Ext2::kSbMagic)
            setSbField16(v, field, uint16_t(value));
        else
            setSbField(v, field, value);
        // The capture has to begin before mount, since the message is written to file descriptor 2
        // during that call.
        FdCapture err(2);
        int r = v.mount(true);
        QCOMPARE(QString::fromLocal8Bit(err.text()), message);
        QCOMPARE(r, result);
        if (r == 0)
            QCOMPARE(v.fs->isWritable(), writable);
        if (r == 0 && !writable) {
            // Path operations return the negative errno, while an opened object carries the
            // positive one in error(). open hands back an object even when it fails, so the error
            // is read from that object.
            QCOMPARE(v.fs->mkdir("/x"), -EROFS);
            std::unique_ptr<VFS::File> f(v.fs->open("/x", VFS::kOpenForWriting));
            QCOMPARE(f->error(), EROFS);
        }
    }

    // Faults are given in 512-byte sectors. On 1 KiB blocks the superblock at byte 1024 is sector
    // 2, and the descriptor table at byte 2048 is sector 4.
    void mountReportsUnreadableMetadata_data()
    {
        QTest::addColumn<int>("failingSector");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        QTest::newRow("superblock") << 2 << -EIO << "EXT2-fs IO error reading superblock\n";
        QTest::newRow("group descriptors") << 4 << -EIO << "EXT2-fs IO error reading group descriptors\n";
    }
    void mountReportsUnreadableMetadata()
    {
        QFETCH(int, failingSector);
        QFETCH(int, result);
        QFETCH(QString, message);
        Volume v;
        fresh(v, 1024, 4096, false);
        v.disk->failBlock(failingSector);
        FdCapture err(2);
        QCOMPARE(v.mount(true), result);
        QCOMPARE(QString::fromLocal8Bit(err.text()), message);
    }

    // Tries each kind of change on a volume mounted without write permission, then compares the
    // whole image, so a refusal that had already altered something would show.
    void readOnlyMountRefusesWrites()
    {
        Volume v;
        fresh(v, 1024, 4096, false);
        QCOMPARE(v.mount(false), 0);
        QByteArray before = v.bytes();
        std::unique_ptr<VFS::File> f(v.fs->open("/new", VFS::kOpenForWriting));
        QCOMPARE(f->error(), EROFS);
        QCOMPARE(v.fs->mkdir("/d"), -EROFS);
        // The target is a directory, for which a writable mount answers -EISDIR (see
        // unlinkOfADirectoryChangesNothing). Expecting -EROFS here fixes the order: the read-only
        // check comes first.
        QCOMPARE(v.fs->unlink("/lost+found"), -EROFS);
        QCOMPARE(v.fs->symlink("a", "/b"), -EROFS);
        QCOMPARE(v.fs->chmod("/", 0700), -EROFS);
        QVERIFY(v.bytes() == before);
    }

    // The block number is first data block + group * blocks per group + bit. With 1 KiB blocks,
    // group 1 bit 5 is 1 + 8192 + 5 = 8198; with 4 KiB blocks it is 0 + 32768 + 5 = 32773.
    void allocationMapsBitsToBlocks_data()
    {
        QTest::addColumn<int>("bs");
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("bit");
        QTest::addColumn<int>("block");
        QTest::newRow("1k group 0 bit 0") << 1024 << 0 << 0 << 1;
        QTest::newRow("1k group 1 bit 5") << 1024 << 1 << 5 << 8198;
        QTest::newRow("4k group 0 bit 3") << 4096 << 0 << 3 << 3;
        QTest::newRow("4k group 1 bit 5") << 4096 << 1 << 5 << 32773;
    }
    void allocationMapsBitsToBlocks()
    {
        QFETCH(int, bs);
        QFETCH(int, group);
        QFETCH(int, bit);
        QFETCH(int, block);
        Volume v;
        // Both sizes give at least two groups: 20000 blocks of 1 KiB make three groups of 8192,
        // and 200000 KiB is 50000 blocks of 4 KiB, which make two groups of 32768.
        fresh(v, bs, bs == 1024 ? 20000 : 200000, false);
        // Every group full except the one bit under test.
        uint32_t groups = (sbField(v, Ext2::kSbBlocksCount) - sbField(v, Ext2::kSbFirstDataBlock) +
                           sbField(v, Ext2::kSbBlocksPerGroup) - 1) / sbField(v, Ext2::kSbBlocksPerGroup);
        QVERIFY(groups >= 2);
        for (uint32_t g = 0; g < groups; ++g) {
            uint8_t* desc = v.disk->memory().data() + gdOffset(v, int(g));
            uint8_t* map = v.disk->memory().data() + size_t(le32(desc + Ext2::kGdBlockBitmap)) * size_t(bs);
            // A set bit means the block is in use. Filling the whole bitmap block and zeroing the
            // free count leaves this group with nothing to give.
            memset(map, 0xFF, size_t(bs));
            VFS::putLe16(desc + Ext2::kGdFreeBlocksCount, 0);
            if (int(g) == group) {
                // Bits count from the lowest bit of each byte, so bit 5 is mask 0x20 of byte 0.
                // Only this bit is cleared, which leaves the allocator a single possible answer.
                map[bit / 8] &= uint8_t(~(1u << (bit % 8)));
                VFS::putLe16(desc + Ext2::kGdFreeBlocksCount, 1);
            }
        }
        // The superblock total has to agree with the group counts, which now add up to one free
        // block.
        setSbField(v, Ext2::kSbFreeBlocksCount, 1);
        QCOMPARE(v.mount(true), 0);
        // Make the block visible as dirty so that the zero fill shows.
        memset(v.disk->memory().data() + size_t(block) * size_t(bs), 0xAB, size_t(bs));
        // A successful allocation must return the block, lower the free counts of both the group
        // and the superblock, and fill the block with zeros over the 0xAB bytes.
        QCOMPARE(v.fs->allocBlock(nullptr, 0), int64_t(block));
        QCOMPARE(gdField16(v, group, Ext2::kGdFreeBlocksCount), uint16_t(0));
        QCOMPARE(sbField(v, Ext2::kSbFreeBlocksCount), 0u);
        QCOMPARE(v.bytes().mid(block * bs, bs), QByteArray(bs, '\0'));
        // The only free block is gone, so the next request has to report a full volume.
        QCOMPARE(v.fs->allocBlock(nullptr, 0), int64_t(-ENOSPC));
    }

    // The last group is shorter than its bitmap: the bits past the volume's end
    // must never be handed out, even when a damaged bitmap shows them clear.
    void allocationStaysInsideTheCounts_data()
    {
        QTest::addColumn<bool>("inodes");
        QTest::newRow("blocks") << false;
        QTest::newRow("inodes") << true;
    }
    // Clears the bitmap bits past the end of group 1, inflates the group's free count to match,
    // and then fills the volume until -ENOSPC. Only a limit taken from the superblock's totals
    // keeps the driver off those bits.
    void allocationStaysInsideTheCounts()
    {
        QFETCH(bool, inodes);
        Volume v;
        // 12000 blocks of 1 KiB make two groups, the second one short. The 512 inodes are spread
        // over the same two groups, 256 in each.
        QVERIFY(v.load(image(1024, 12000, {"-N", "512"})));
        uint32_t perGroup = sbField(v, inodes ? Ext2::kSbInodesPerGroup : Ext2::kSbBlocksPerGroup);
        uint32_t count = sbField(v, inodes ? Ext2::kSbInodesCount : Ext2::kSbBlocksCount);
        uint8_t* desc = v.disk->memory().data() + gdOffset(v, 1);
        uint8_t* map =
            v.disk->memory().data() + size_t(le32(desc + (inodes ? Ext2::kGdInodeBitmap : Ext2::kGdBlockBitmap))) * 1024;
        uint32_t padStart;
        if (inodes) {
            // Pretend the volume has 20 inodes fewer than its groups hold.
            count -= 20;
            setSbField(v, Ext2::kSbInodesCount, count);
            // Inode numbers start at 1, so bit 0 of group 1 is inode perGroup + 1. With 492 inodes
            // left and 256 per group, bit 235 is the last valid one and padding starts at 236.
            padStart = count - perGroup;
        } else {
            // Blocks are counted from the first data block: 12000 - 1 - 8192 = 3807 is the first
            // bit without a block behind it.
            padStart = count - sbField(v, Ext2::kSbFirstDataBlock) - perGroup;
        }
        // Also catches an image with too few groups, since the unsigned subtraction would then
        // wrap round to a huge number.
        QVERIFY(padStart < perGroup);
        // 8192 is the number of bits in a 1 KiB bitmap block. For inodes this reaches well past
        // the group's own 256 bits.
        for (uint32_t bit = padStart; bit < 8192; ++bit)
            map[bit / 8] &= uint8_t(~(1u << (bit % 8)));
        // The group's free count claims the cleared bits too.
        int countField = inodes ? Ext2::kGdFreeInodesCount : Ext2::kGdFreeBlocksCount;
        // With an honest count the group would look full before the padding bits were reached, and
        // the test would prove nothing about them.
        VFS::putLe16(desc + countField, uint16_t(le16(desc + countField) + 500));
        QCOMPARE(v.mount(true), 0);
        QCOMPARE(v.fs->mkdir("/d"), 0);
        int made = 0;
        // The bound only keeps the loop finite; the expected way out is -ENOSPC. Empty files use
        // up inodes, 64 KiB files use up blocks.
        for (int i = 0; i < 20000; ++i) {
            QString p = QString("/d/%1").arg(i);
            int r = inodes ? writeAll(*v.fs, p, {}) : writeAll(*v.fs, p, QByteArray(64 * 1024, 'x'), false, 65536);
            if (r == -ENOSPC)
                break;
            QCOMPARE(r, 0);
            if (inodes)
                QVERIFY(lstatOf(*v.fs, p).st_ino <= count);
            ++made;
        }
        // Guards against a volume that reports itself full almost at once, in which case the
        // padding bits would be clear for the wrong reason.
        QVERIFY(made > 100);
        // map still points into the disk's memory, so it shows the bitmap as the driver left it. A
        // set bit in the padding means that something past the end was allocated.
        for (uint32_t bit = padStart; bit < 8192; ++bit)
            QVERIFY2(!(map[bit / 8] & (1u << (bit % 8))), qPrintable(QString("bit %1 handed out").arg(bit)));
    }

    void fileOfThirteenBlocksUsesOneIndirectBlock_data()
    {
        QTest::addColumn<int>("bs");
        QTest::newRow("1k") << 1024;
        QTest::newRow("4k") << 4096;
    }
    // Twelve blocks are reached directly from the inode and the thirteenth through the indirect
    // block at pointer(12), which itself takes a block. st_blocks counts 512-byte units: 14 blocks
    // are 28 units at 1 KiB and 112 at 4 KiB.
    void fileOfThirteenBlocksUsesOneIndirectBlock()
    {
        QFETCH(int, bs);
        Volume v;
        fresh(v, bs, 8192);
        QCOMPARE(writeAll(*v.fs, "/f", TestSupport::pseudoRandomBytes(13 * bs, 1)), 0);
        VFS::Stat st = lstatOf(*v.fs, "/f");
        QCOMPARE(st.st_blocks, uint32_t(14 * bs / 512));
        Ext2Inode inode = inodeOf(v, "/f");
        QVERIFY(inode.pointer(12) != 0);
        QCOMPARE(inode.pointer(13), 0u);
        QCOMPARE(readAll(*v.fs, "/f"), TestSupport::pseudoRandomBytes(13 * bs, 1));
    }

    // An indirect block of 1 KiB holds 256 four-byte numbers, so the single indirect range is
    // blocks 12 to 267. Block 268 is the first one that needs the double indirect path.
    void block268CreatesDoubleIndirectPath()
    {
        Volume v;
        fresh(v);
        std::unique_ptr<VFS::File> f(v.fs->open("/f", VFS::kOpenForWriting));
        auto* file = dynamic_cast<Ext2File*>(f.get());
        QVERIFY(file);
        QByteArray data(1024, 'z');
        QCOMPARE(file->writeblock(data.constData(), 268), 0);
        VFS::Stat st;
        file->stat(&st);
        QCOMPARE(st.st_blocks, 3u * 2); // data, top and one middle block
        // bmap answers 0 for a hole. Block 267, the last of the single indirect range, must stay
        // unmapped when its neighbour is written.
        QCOMPARE(v.fs->bmap(file, 267), int64_t(0));
        QVERIFY(v.fs->bmap(file, 268) > 0);
        // The block was written directly, so the test sets the size itself; 269 KiB is just enough
        // to include block 268. The close comes before inodeOf, which reads the inode back from
        // the volume.
        file->setFileSize(269 * 1024);
        QCOMPARE(f->close(), 0);
        Ext2Inode inode = inodeOf(v, "/f");
        QCOMPARE(inode.pointer(12), 0u);
        QVERIFY(inode.pointer(13) != 0);
        QCOMPARE(readAll(*v.fs, "/f").mid(268 * 1024), data);
    }

    // The file has data only in block 300. Reading it must yield zeros for the 300 blocks before
    // that and leave every byte of the image as it was, so no block or pointer may be created
    // along the way.
    void readingAHoleAllocatesNothing()
    {
        Volume v;
        fresh(v);
        {
            std::unique_ptr<VFS::File> f(v.fs->open("/f", VFS::kOpenForWriting));
            auto* file = dynamic_cast<Ext2File*>(f.get());
            QCOMPARE(file->writeblock(QByteArray(1024, 'a').constData(), 300), 0);
            file->setFileSize(301 * 1024);
        }
        QByteArray before = v.bytes();
        QByteArray data = readAll(*v.fs, "/f");
        QCOMPARE(data.left(300 * 1024), QByteArray(300 * 1024, '\0'));
        QVERIFY(v.bytes() == before);
    }

    // The map ends after 12 direct, 256 single, 65536 double and 16777216 triple indirect blocks,
    // 16843020 in all. That number is the first index refused; 16843019 is the last one accepted,
    // and fits on this small volume because only the blocks on its path are needed.
    void writeBeyondTheMapIsRefused()
    {
        Volume v;
        fresh(v);
        std::unique_ptr<VFS::File> f(v.fs->open("/f", VFS::kOpenForWriting));
        auto* file = dynamic_cast<Ext2File*>(f.get());
        QByteArray data(1024, 'q');
        const uint64_t p = 256;
        QCOMPARE(file->writeblock(data.constData(), 12 + p + p * p + p * p * p), -E2BIG);
        // Sizes have 64 bits: on 1 KiB blocks the block map is the end, and
        // its last block is still a file's.
        QCOMPARE(file->writeblock(data.constData(), 12 + p + p * p + p * p * p - 1), 0);
    }

    // The mode passed in has permission bits only. The stored mode must keep the regular-file type
    // 0x8000, so 0755 (0x1ED) gives 0x81ED. In chown, -1 leaves that id as it is.
    void chmodKeepsTheFileType()
    {
        Volume v;
        fresh(v);
        std::unique_ptr<VFS::File> f(v.fs->open("/f", VFS::kOpenForWriting));
        QCOMPARE(f->chmod(0755), 0);
        QCOMPARE(f->chown(7, -1), 0);
        QCOMPARE(f->close(), 0);
        VFS::Stat st = lstatOf(*v.fs, "/f");
        QCOMPARE(st.st_mode, 0x81EDu);
        QCOMPARE(int(st.st_uid), 7);
        // The volume is writable here; it is the file being open only for reading that makes these
        // calls answer -EROFS.
        std::unique_ptr<VFS::File> r(v.fs->open("/f", VFS::kOpenRead));
        QCOMPARE(r->chmod(0700), -EROFS);
        QCOMPARE(r->truncate(), -EROFS);
    }

    // Behaviour 1 continues with a warning, 2 switches the volume to read-only, and a value the
    // driver does not know, here 9, prints nothing and stays writable. Value 3 ends the process
    // and has its own test below. %1 stands for the block number, which is known only once the
    // file exists.
    void errorPolicy_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<bool>("writingFails");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("writableAfter");
        QTest::newRow("continue, write") << 1 << true << "EXT2-fs warning: IO error writing block %1 for 1024 bytes; continuing.\n" << true;
        QTest::newRow("remount, write") << 2 << true << "EXT2-fs error: IO error writing block %1 for 1024 bytes. Remounting read-only.\n" << false;
        QTest::newRow("remount, read") << 2 << false << "EXT2-fs error: IO error reading block %1 for 1024 bytes. Remounting read-only.\n" << false;
        QTest::newRow("unknown, read") << 9 << false << "" << true;
    }
    void errorPolicy()
    {
        QFETCH(int, behaviour);
        QFETCH(bool, writingFails);
        QFETCH(QString, message);
        QFETCH(bool, writableAfter);
        Volume v;
        fresh(v, 1024, 4096, false);
        setSbField16(v, Ext2::kSbErrors, uint16_t(behaviour));
        QCOMPARE(v.mount(true), 0);
        QCOMPARE(writeAll(*v.fs, "/f", QByteArray(1024, 'w')), 0);
        std::unique_ptr<VFS::File> f(v.fs->open("/f", writingFails ? VFS::kOpenReadWrite : VFS::kOpenRead));
        auto* file = dynamic_cast<Ext2File*>(f.get());
        QVERIFY(file);
        int64_t block = v.fs->bmap(file, 0);
        QVERIFY(block > 0);
        // failBlock takes 512-byte sectors, so a 1 KiB block number is doubled. The file must be
        // written and mapped first, or there would be no block to break.
        v.disk->failBlock(block * 2);
        QByteArray buf(1024, 'n');
        int r;
        {
            FdCapture err(2);
            r = writingFails ? file->writeblock(buf.constData(), 0) : file->readblock(buf.data(), 0);
            // QString::arg prints a warning of its own when the string has no %1, so the empty
            // message is compared as it is.
            QCOMPARE(QString::fromLocal8Bit(err.text()), message.contains("%1") ? message.arg(block) : message);
        }
        // The caller gets the error under each policy; the policy decides only the message and
        // whether the volume stays writable.
        QCOMPARE(r, -EIO);
        QCOMPARE(v.fs->isWritable(), writableAfter);
        // With the fault gone, the result of mkdir depends on the read-only state alone and not on
        // another IO error.
        v.disk->clearFaults();
        QCOMPARE(v.fs->mkdir("/later"), writableAfter ? 0 : -EROFS);
    }

    // The panic exit ends the whole process, so it runs in a child: this same
    // program started with --panic-child (see main below).
    void panicPolicyEndsTheProcess()
    {
        Volume v;
        fresh(v, 1024, 4096, false);
        setSbField16(v, Ext2::kSbErrors, 3);
        QCOMPARE(v.mount(true), 0);
        QCOMPARE(writeAll(*v.fs, "/f", QByteArray(1024, 'w')), 0);
        QString img = dir + "/panic.img";
        QVERIFY(v.save(img));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child quits with objects still alive. A leak report would add text after the last
        // line expected below and could change the exit code.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--panic-child", img});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // 255 differs from the codes 2, 3 and 4 that panicChild returns, so it can only come from
        // the driver's own exit. NormalExit above rules out a crash or an abort.
        QCOMPARE(child.exitCode(), 255);
        QString text = QString::fromLocal8Bit(child.readAll());
        // The child looks the block number up itself, so the pattern takes any digits. The panic
        // text runs "for1024" together, unlike the messages in errorPolicy, and is matched that
        // way.
        QVERIFY2(text.contains(QRegularExpression("EXT2-fs error: IO error reading block \\d+ for1024 bytes\\.\n")),
                 qPrintable(text));
        QVERIFY2(text.endsWith("EXT2-fs error mode set to PANIC, quitting\n"), qPrintable(text));
    }

    // Checks the raw directory block. /etc has three links: its name in the root, its own "." and
    // the ".." of /etc/packages; a directory without subdirectories has two.
    void newDirectoryLayout()
    {
        Volume v;
        fresh(v);
        QCOMPARE(v.fs->mkdir("/etc"), 0);
        QCOMPARE(v.fs->mkdir("/etc/packages"), 0);
        VFS::Stat st = lstatOf(*v.fs, "/etc");
        QCOMPARE(st.st_nlink, 3u);
        QCOMPARE(lstatOf(*v.fs, "/etc/packages").st_nlink, 2u);
        QCOMPARE(qint64(st.st_size), qint64(1024));
        Ext2Inode inode = inodeOf(v, "/etc");
        const uint8_t* block = v.disk->memory().data() + size_t(inode.pointer(0)) * 1024;
        // A directory entry holds the inode number at 0, the record length at 4, the name length
        // at 6, the type at 7 and the name from 8. The name has no terminator, so its length must
        // come from byte 6.
        auto name = [&](int off) { return QByteArray(reinterpret_cast<const char*>(block + off + 8), block[off + 6]); };
        QCOMPARE(name(0), QByteArray("."));
        // Records are rounded up to four bytes: 8 + 1 becomes 12, and so does 8 + 2 for "..",
        // which puts the third entry at offset 24.
        QCOMPARE(int(le16(block + 4)), 12);
        QCOMPARE(name(12), QByteArray(".."));
        QCOMPARE(le32(block + 12), 2u);
        QCOMPARE(name(24), QByteArray("packages"));
        // The last record stretches to the end of the block, 1024 - 24 = 1000 bytes, so walking
        // the record lengths ends exactly at the block boundary. Type 2 in the next check marks a
        // directory.
        QCOMPARE(int(le16(block + 24 + 4)), 1024 - 24);
        QCOMPARE(int(block[24 + 7]), 2);
        QCOMPARE(listDir(*v.fs, "/etc/packages"), QStringList({".", ".."}));
    }

    // kOpenForWriting creates a missing file but does not cut an existing one: writing "XY" over
    // "abcdef" leaves "XYcdef" with size 6. The mode of a new file is 0x81A4, a regular file with
    // 0644.
    void openCreatesAndKeepsContents()
    {
        Volume v;
        fresh(v);
        QCOMPARE(v.fs->mkdir("/etc"), 0);
        {
            std::unique_ptr<VFS::File> f(v.fs->open("/etc/loadertype", VFS::kOpenForWriting));
            QCOMPARE(f->error(), 0);
            QCOMPARE(f->write("abcdef", 6), 6);
            QCOMPARE(f->close(), 0);
        }
        QCOMPARE(lstatOf(*v.fs, "/etc/loadertype").st_mode, 0x81A4u);
        {
            std::unique_ptr<VFS::File> f(v.fs->open("/etc/loadertype", VFS::kOpenForWriting));
            QCOMPARE(f->write("XY", 2), 2);
            QCOMPARE(f->close(), 0);
        }
        QCOMPARE(lstatOf(*v.fs, "/etc/loadertype").st_size, VFS::u64(6));
        QCOMPARE(readAll(*v.fs, "/etc/loadertype"), QByteArray("XYcdef"));
    }

    void openErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("asDir");
        QTest::addColumn<int>("error");
        QTest::newRow("directory for writing") << "/d" << VFS::kOpenWrite << false << EISDIR;
        QTest::newRow("directory read-write") << "/d" << VFS::kOpenReadWrite << false << EISDIR;
        QTest::newRow("directory for reading") << "/d" << VFS::kOpenRead << false << 0;
        QTest::newRow("missing for reading") << "/none" << VFS::kOpenRead << false << ENOENT;
        QTest::newRow("missing parent") << "/none/f" << VFS::kOpenForWriting << false << ENOENT;
        QTest::newRow("file as parent") << "/f/x" << VFS::kOpenForWriting << false << ENOTDIR;
        QTest::newRow("dangling link") << "/dangling" << VFS::kOpenRead << false << ENOENT;
        // Creating through a dangling link does not make the missing target; the link's own name
        // already exists, hence EEXIST.
        QTest::newRow("dangling link, create") << "/dangling" << VFS::kOpenForWriting << false << EEXIST;
        QTest::newRow("fifo") << "/fifo" << VFS::kOpenRead << false << ENXIO;
        QTest::newRow("opendir of file") << "/f" << 0 << true << ENOTDIR;
        QTest::newRow("opendir of missing") << "/none" << 0 << true << ENOENT;
        // opendir reports ENOENT for a path that runs through a regular file, where open in the
        // row "file as parent" reports ENOTDIR.
        QTest::newRow("opendir through file") << "/f/x" << 0 << true << ENOENT;
        QTest::newRow("opendir of link to dir") << "/todir" << 0 << true << 0;
        QTest::newRow("name of 300 bytes") << "/" + QString(300, 'n') << VFS::kOpenForWriting << false
                                           << ENAMETOOLONG;
    }
    void openErrors()
    {
        QFETCH(QString, path);
        QFETCH(int, flags);
        QFETCH(bool, asDir);
        QFETCH(int, error);
        Volume v;
        fresh(v);
        QCOMPARE(v.fs->mkdir("/d"), 0);
        QCOMPARE(writeAll(*v.fs, "/f", "x"), 0);
        QCOMPARE(v.fs->symlink("missing", "/dangling"), 0);
        QCOMPARE(v.fs->symlink("d", "/todir"), 0);
        QVERIFY(v.fs->createInode("/fifo", Ext2::kTypeFifo, 0644) > 0);
        // Keeps the UTF-8 bytes alive for as long as the pointers taken from them below are in
        // use.
        QByteArray path8 = path.toUtf8();
        if (asDir) {
            std::unique_ptr<VFS::Dir> d(v.fs->opendir(path8.constData()));
            QCOMPARE(d->error(), error);
        } else {
            std::unique_ptr<VFS::File> f(v.fs->open(path8.constData(), flags));
            QCOMPARE(f->error(), error);
        }
    }

    // A name's length is stored in one byte, so 255 is the longest possible. One name past the
    // limit is refused by lookup, mkdir and stat, and one exactly at the limit must work for
    // writing and reading.
    void longNamesAreRefused()
    {
        Volume v;
        fresh(v);
        QByteArray name300 = "/" + QByteArray(300, 'x');
        QCOMPARE(v.fs->lookup(2, name300.constData(), true), -ENAMETOOLONG);
        QCOMPARE(v.fs->mkdir(name300.constData()), -ENAMETOOLONG);
        VFS::Stat st;
        QCOMPARE(v.fs->stat(name300.constData(), &st), -ENAMETOOLONG);
        QByteArray name255 = "/" + QByteArray(255, 'y');
        QCOMPARE(writeAll(*v.fs, name255, "ok"), 0);
        QCOMPARE(readAll(*v.fs, name255), QByteArray("ok"));
    }

    // A relative target is resolved from the directory holding the link, so "busybox" in /bin/sh
    // means /bin/busybox. An absolute one starts at the volume's root. The flag of lookup decides
    // whether a final link is followed, which is also the difference between stat and lstat.
    void relativeAndAbsoluteLinksResolve()
    {
        Volume v;
        fresh(v);
        QCOMPARE(v.fs->mkdir("/bin"), 0);
        QCOMPARE(writeAll(*v.fs, "/bin/busybox", "bb"), 0);
        QCOMPARE(v.fs->symlink("busybox", "/bin/sh"), 0);
        QCOMPARE(v.fs->symlink("/bin/busybox", "/bin/ls"), 0);
        int target = v.fs->lookup(2, "/bin/busybox", true);
        QVERIFY(target > 0);
        QCOMPARE(v.fs->lookup(2, "/bin/sh", true), target);
        QCOMPARE(v.fs->lookup(2, "/bin/ls", true), target);
        QVERIFY(v.fs->lookup(2, "/bin/sh", false) != target);
        VFS::Stat st;
        QCOMPARE(v.fs->stat("/bin/sh", &st), 0);
        QCOMPARE(st.st_mode & VFS::kModeTypeMask, VFS::kModeRegular);
        QCOMPARE(v.fs->lstat("/bin/sh", &st), 0);
        QCOMPARE(st.st_mode & VFS::kModeTypeMask, VFS::kModeSymlink);
    }

    void linkChains_data()
    {
        QTest::addColumn<int>("links");
        QTest::addColumn<bool>("resolves");
        QTest::newRow("1") << 1 << true;
        QTest::newRow("14") << 14 << true;
        QTest::newRow("15") << 15 << false;
        QTest::newRow("40") << 40 << false;
    }
    // Builds a chain in which /l1 points to l2 and so on, the last link pointing to end. Fourteen
    // links in a row are followed; the fifteenth gives -ELOOP even though the chain does have an
    // end.
    void linkChains()
    {
        QFETCH(int, links);
        QFETCH(bool, resolves);
        Volume v;
        fresh(v);
        QCOMPARE(writeAll(*v.fs, "/end", "end"), 0);
        for (int i = 1; i <= links; ++i) {
            QByteArray target = i == links ? "end" : "l" + QByteArray::number(i + 1);
            QCOMPARE(v.fs->symlink(target.constData(), ("/l" + QByteArray::number(i)).constData()), 0);
        }
        int r = v.fs->lookup(2, "/l1", true);
        if (resolves) {
            QCOMPARE(r, v.fs->lookup(2, "/end", true));
            QCOMPARE(readAll(*v.fs, "/l1"), QByteArray("end"));
        } else {
            QCOMPARE(r, -ELOOP);
        }
    }

    // Covers two links pointing at each other, and a link whose target passes through itself,
    // where the loop arises in the middle of a path and not at its last name.
    void symlinkLoopEnds()
    {
        Volume v;
        fresh(v);
        QCOMPARE(v.fs->symlink("b", "/a"), 0);
        QCOMPARE(v.fs->symlink("a", "/b"), 0);
        QCOMPARE(v.fs->symlink("self/x", "/self"), 0);
        QCOMPARE(v.fs->lookup(2, "/a", true), -ELOOP);
        QCOMPARE(v.fs->lookup(2, "/self/x", true), -ELOOP);
        int err = 0;
        readAll(*v.fs, "/a", &err);
        QCOMPARE(err, ELOOP);
        // The nesting counter comes back to zero: later lookups work.
        QVERIFY(v.fs->lookup(2, "/a", false) > 0);
    }

    // len includes the terminating zero, so 4 leaves room for "abc" and 1 only for the empty
    // string; a cut target still counts as success. The 200-byte target is longer than the 60
    // bytes of pointer space in an inode, so both ways of storing a link are covered.
    void readlinkBuffer_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("len");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("result");
        QTest::newRow("short link, len 4") << QByteArray("abcdefg") << 4 << QByteArray("abc") << 0;
        QTest::newRow("short link, len 1") << QByteArray("abcdefg") << 1 << QByteArray("") << 0;
        QTest::newRow("short link, exact") << QByteArray("abcdefg") << 8 << QByteArray("abcdefg") << 0;
        QTest::newRow("long link, len 10") << QByteArray(200, 'L') << 10 << QByteArray(9, 'L') << 0;
        QTest::newRow("long link, room") << QByteArray(200, 'L') << 500 << QByteArray(200, 'L') << 0;
        QTest::newRow("len 0") << QByteArray("abc") << 0 << QByteArray() << -EINVAL;
    }
    void readlinkBuffer()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, len);
        QFETCH(QByteArray, expected);
        QFETCH(int, result);
        Volume v;
        fresh(v);
        QCOMPARE(v.fs->symlink(target.constData(), "/l"), 0);
        // The filler is larger than each len in the table, so buf[len] exists and shows whether
        // the call wrote one byte too many.
        QByteArray buf(600, '#');
        QCOMPARE(v.fs->readlink("/l", buf.data(), len), result);
        if (result == 0) {
            QCOMPARE(QByteArray(buf.constData()), expected);
            QCOMPARE(buf[len], '#'); // nothing written past len
        }
        QCOMPARE(writeAll(*v.fs, "/f", "x"), 0);
        QCOMPARE(v.fs->readlink("/f", buf.data(), 100), -EINVAL);
        QCOMPARE(v.fs->readlink("/none", buf.data(), 100), -ENOENT);
    }

    // A trailing slash, the root and "." must all be recognised as directories before anything is
    // changed; the image comparison would reveal an entry or a link count already touched.
    void unlinkOfADirectoryChangesNothing()
    {
        Volume v;
        fresh(v);
        QCOMPARE(v.fs->mkdir("/pkg"), 0);
        QCOMPARE(writeAll(*v.fs, "/pkg/file", "keep"), 0);
        QByteArray before = v.bytes();
        QCOMPARE(v.fs->unlink("/pkg"), -EISDIR);
        QCOMPARE(v.fs->unlink("/pkg/"), -EISDIR);
        QCOMPARE(v.fs->unlink("/"), -EISDIR);
        QCOMPARE(v.fs->unlink("/pkg/."), -EISDIR);
        QVERIFY(v.bytes() == before);
        QCOMPARE(readAll(*v.fs, "/pkg/file"), QByteArray("keep"));
    }

    void rmdirRefusals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("result");
        QTest::newRow("not empty") << "/full" << -ENOTEMPTY;
        QTest::newRow("regular file") << "/full/f" << -ENOTDIR;
        QTest::newRow("root") << "/" << -EBUSY;
        QTest::newRow("dot") << "/full/." << -EINVAL;
        QTest::newRow("missing") << "/none" << -ENOENT;
    }
    void rmdirRefusals()
    {
        QFETCH(QString, path);
        QFETCH(int, result);
        Volume v;
        fresh(v);
        QCOMPARE(v.fs->mkdir("/full"), 0);
        QCOMPARE(writeAll(*v.fs, "/full/f", "x"), 0);
        QByteArray before = v.bytes();
        QCOMPARE(v.fs->rmdir(path.toUtf8().constData()), result);
        QVERIFY(v.bytes() == before);
    }

    void rmdirReleasesEverything_data()
    {
        QTest::addColumn<int>("bs");
        QTest::addColumn<int>("entries"); // created and removed again inside, growing the directory
        QTest::newRow("1k empty") << 1024 << 0;
        QTest::newRow("1k grown") << 1024 << 100;
        QTest::newRow("4k grown") << 4096 << 300;
    }
    // Creates a directory, lets it grow and empty again, then removes it and expects the counts to
    // return to their old values. Each entry takes 32 bytes, so 100 of them need 3200 bytes,
    // several 1 KiB blocks, all of which have to be freed.
    void rmdirReleasesEverything()
    {
        QFETCH(int, bs);
        QFETCH(int, entries);
        Volume v;
        fresh(v, bs, 8192);
        QCOMPARE(v.fs->mkdir("/parent"), 0);
        // Taken after /parent exists, so that only the child's allocations have to be undone.
        QByteArray before = v.bytes();
        uint16_t parentLinks = inodeOf(v, "/parent").links();
        QCOMPARE(v.fs->mkdir("/parent/child"), 0);
        for (int i = 0; i < entries; ++i)
            QCOMPARE(writeAll(*v.fs, QString("/parent/child/entry_with_long_name_%1").arg(i), {}), 0);
        for (int i = 0; i < entries; ++i)
            QCOMPARE(v.fs->unlink(QString("/parent/child/entry_with_long_name_%1").arg(i).toUtf8().constData()), 0);
        QCOMPARE(v.fs->rmdir("/parent/child"), 0);
        QCOMPARE(inodeOf(v, "/parent").links(), parentLinks);
        // Superblock and descriptor table (counts, used directories) exactly as before.
        const int gdEnd = int(gdOffset(v, 0)) + 32 * 8;
        QCOMPARE(v.bytes().mid(1024, 1024), before.mid(1024, 1024));
        QCOMPARE(v.bytes().mid(int(gdOffset(v, 0)), gdEnd - int(gdOffset(v, 0))),
                 before.mid(int(gdOffset(v, 0)), gdEnd - int(gdOffset(v, 0))));
        // The comparisons above cover the superblock and the first eight descriptors. e2fsck also
        // checks the bitmaps and the inodes against them, and it needs the volume as a file.
        QString img = dir + "/rmdir.img";
        QVERIFY(v.save(img));
        FsckResult r = fsck(img);
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    }

    void linkRules()
    {
        Volume v;
        fresh(v);
        QCOMPARE(v.fs->mkdir("/d"), 0);
        QCOMPARE(writeAll(*v.fs, "/f", "x"), 0);
        QCOMPARE(writeAll(*v.fs, "/g", "y"), 0);
        QCOMPARE(v.fs->link("/d", "/d2"), -EPERM);
        QCOMPARE(v.fs->link("/f", "/g"), -EEXIST);
        QCOMPARE(v.fs->link("/none", "/h"), -ENOENT);
        QCOMPARE(v.fs->link("/f", "/none/h"), -ENOENT);
        QCOMPARE(v.fs->link("/f", "/d/f"), 0);
        QCOMPARE(lstatOf(*v.fs, "/f").st_nlink, 2u);
        QCOMPARE(readAll(*v.fs, "/d/f"), QByteArray("x"));
    }

    // readdir returns a positive value for each entry and 0 at the end, and must keep returning 0
    // when called again. The parent here is the root, so ".." carries inode 2.
    void readdirOfNewDirectory()
    {
        Volume v;
        fresh(v);
        QCOMPARE(v.fs->mkdir("/n"), 0);
        std::unique_ptr<VFS::Dir> d(v.fs->opendir("/n"));
        QCOMPARE(d->error(), 0);
        VFS::DirEntry e;
        QVERIFY(d->readdir(&e) > 0);
        QCOMPARE(QByteArray(e.d_name), QByteArray("."));
        QCOMPARE(int(e.d_ino), v.fs->lookup(2, "/n", false));
        QVERIFY(d->readdir(&e) > 0);
        QCOMPARE(QByteArray(e.d_name), QByteArray(".."));
        QCOMPARE(e.d_ino, 2u);
        QCOMPARE(d->readdir(&e), 0);
        QCOMPARE(d->readdir(&e), 0);
        QCOMPARE(d->close(), 0);
    }

    // Thirty entries of 16 bytes take 480 bytes and fit in the first block beside "." and "..".
    // Without reuse, 20 rounds would need 9600 bytes and the size would grow past 1024.
    void removedSlotsAreReused()
    {
        Volume v;
        fresh(v);
        QCOMPARE(v.fs->mkdir("/d"), 0);
        // Churn in one directory: removing and re-adding names must not grow it.
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < 30; ++i)
                QCOMPARE(writeAll(*v.fs, QString("/d/name_%1").arg(i), {}), 0);
            for (int i = 0; i < 30; ++i)
                QCOMPARE(v.fs->unlink(QString("/d/name_%1").arg(i).toUtf8().constData()), 0);
        }
        QCOMPARE(lstatOf(*v.fs, "/d").st_size, VFS::u64(1024));
    }
};

// Child of panicPolicyEndsTheProcess: reads a block that fails on a volume
// whose error behaviour is panic. Returning at all is the failure.
static int panicChild(const char* image)
{
    // The saved image already carries error behaviour 3. Codes 2 and 3 mean the setup failed, and
    // 4 that the read came back, so the parent can tell these cases from the expected 255.
    Volume v;
    if (!v.load(image) || v.mount(true) != 0)
        return 2;
    std::unique_ptr<VFS::File> f(v.fs->open("/f", VFS::kOpenRead));
    auto* file = dynamic_cast<Ext2File*>(f.get());
    if (!file)
        return 3;
    v.disk->failBlock(v.fs->bmap(file, 0) * 2);
    char buf[1024];
    file->readblock(buf, 0);
    return 4;
}

int main(int argc, char** argv)
{
    // The child mode has to be handled before qExec, which would take --panic-child for one of Qt
    // Test's own options.
    if (argc == 3 && strcmp(argv[1], "--panic-child") == 0)
        return panicChild(argv[2]);
    QCoreApplication app(argc, argv);
    TestExt2Edge test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ext2_edge.moc"
