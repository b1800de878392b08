// Writing through the driver, judged by e2fsprogs: after every scenario e2fsck
// finds nothing to fix and debugfs reads back exactly what was written.
#include "tests/fs/ext2/Ext2Fixture.h"
#include "tests/common/TestSupport.h"
#include "fs/ext2/Ext2Dir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace Ext2Test;

namespace {

// Empty when e2fsck -fn is content with the saved volume, else its report.
QString fsckProblems(const Volume& v, const QString& img)
{
    // Saving comes first because e2fsck reads the image file, not the volume in memory. The file
    // stays behind, so a caller can hand the same path to dumpFiles, debugfsCat or freeBlocks
    // right after this check.
    if (!v.save(img))
        return "cannot save " + img;
    FsckResult r = fsck(img);
    // Exit status 0 is the one good result. With -n e2fsck repairs nothing, so damage shows as a
    // non-zero status, and its output becomes the failure text.
    return r.exitCode == 0 ? QString() : QString("e2fsck exit %1:\n%2").arg(r.exitCode).arg(r.output);
}

// Regular files of the saved volume as debugfs dumps them (lost+found left out).
QMap<QString, QByteArray> dumpFiles(const QString& img)
{
    // The scratch directory's own path is later cut from the front of each dumped path. For
    // example, out + "/d0/file_1.txt" becomes "/d0/file_1.txt", the same form the tests use as
    // keys in their expected maps.
    QString out = TestSupport::scratchDir("ext2-write-dump");
    TestSupport::run(TestSupport::toolPath("debugfs"), {"-R", "rdump / " + out, img});
    QMap<QString, QByteArray> files;
    // Directories are not listed, so an empty directory leaves no trace in the map and has to be
    // checked with debugfs ls. Names that begin with a dot are missed too, since QDir::Hidden is
    // not set.
    QDirIterator it(out, QDir::Files | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString p = it.next();
        QString rel = p.mid(out.size());
        // Symbolic links are dropped because reading one here would follow it on the host, not
        // inside the volume.
        if (!rel.startsWith("/lost+found/") && !QFileInfo(p).isSymLink())
            files[rel] = TestSupport::readFile(p);
    }
    return files;
}

// The superblock's count of free blocks as debugfs reads it. When debugfs
// gives none, twice, the test fails with what it said.
uint32_t freeBlocks(const QString& img)
{
    QRegularExpression re("Free blocks:\\s+(\\d+)");
    QString said;
    // The second attempt runs the same command again, and a match on either attempt ends the loop
    // at once. The text kept in said for the failure message is therefore that of the last
    // attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        said = debugfs(img, "stats");
        const QRegularExpressionMatch m = re.match(said);
        if (m.hasMatch())
            return m.captured(1).toUInt();
    }
    // qFail records the failure but does not leave the calling test, so a value still has to be
    // returned. The caller goes on with 0.
    QTest::qFail(qPrintable("debugfs stats gave no free-block count: " + said.left(400)), __FILE__, __LINE__);
    return 0;
}

} // namespace

// This is a macro because QVERIFY2 returns from the function it stands in, which must be the test
// itself for a failure to end it. It also has a lasting effect: img is rewritten with the current
// volume, so a debugfs or freeBlocks call that should see new changes must come after it.
#define EXPECT_CLEAN(v, img)                                                                                     \
    do {                                                                                                         \
        QString why_ = fsckProblems(v, img);                                                                     \
        QVERIFY2(why_.isEmpty(), qPrintable(why_));                                                              \
    } while (0)

// Each test loads an image into a Volume, changes it through the driver, and saves it with
// EXPECT_CLEAN so that the external tools can read the result. Driver calls report 0 or a count on
// success and a negative errno value on failure, which is why the checks compare with values such
// as -EEXIST. Qt Test runs a slot once for each row of the slot with the same name plus _data.
class TestExt2Write : public QObject {
    Q_OBJECT

    QString dir;

    // A fresh, empty volume mounted writable.
    void freshVolume(Volume& v, int bs, int sizeKiB, const QStringList& extra = {})
    {
        // Every call overwrites the same fresh.img. The tests save under names from image(), none
        // of which is "fresh", so a saved result is not replaced by the next new volume.
        QString img = dir + "/fresh.img";
        QString err = makeImage(img, bs, sizeKiB, {}, extra);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(true), 0);
    }

    QString image(const char* name) const { return dir + "/" + name + ".img"; }

private slots:
    // Qt Test runs this once before the first test. It must set dir, since image() and
    // freshVolume() build their paths from it.
    void initTestCase()
    {
        REQUIRE_TOOL("mke2fs");
        REQUIRE_TOOL("e2fsck");
        REQUIRE_TOOL("debugfs");
        dir = TestSupport::scratchDir("ext2-write");
    }

    // Slots whose names end in _data are not run as tests, so this one acts as a shared table that
    // other _data slots call. Its single column, bs, must match the QFETCH in those tests.
    void blockSizes_data()
    {
        QTest::addColumn<int>("bs");
        QTest::newRow("1k blocks") << 1024;
        QTest::newRow("4k blocks") << 4096;
    }

    void manySmallFiles_data()
    {
        // An ext2 inode has 128 bytes of classic fields, and a 256-byte one has further room after
        // them. The rows cover both layouts with both block sizes.
        QTest::addColumn<int>("bs");
        QTest::addColumn<int>("inodeSize");
        QTest::newRow("1k blocks") << 1024 << 256;
        QTest::newRow("4k blocks") << 4096 << 256;
        QTest::newRow("1k blocks, 128-byte inodes") << 1024 << 128;
        QTest::newRow("4k blocks, 128-byte inodes") << 4096 << 128;
    }
    void manySmallFiles()
    {
        QFETCH(int, bs);
        QFETCH(int, inodeSize);
        Volume v;
        freshVolume(v, bs, 16 * 1024, {"-I", QString::number(inodeSize)});
        QMap<QString, QByteArray> expected;
        for (int d = 0; d < 8; ++d) {
            QString sub = QString("/d%1").arg(d);
            QCOMPARE(v.fs->mkdir(sub.toUtf8().constData()), 0);
            for (int i = 0; i < 60; ++i) {
                QString path = sub + QString("/file_%1.txt").arg(i);
                // Sizes run from 0 to 2999 bytes, so a file takes at most three 1 KiB blocks and
                // needs no indirect block. File 0 of /d0 is empty, and file 9 wraps round: 9 * 337
                // = 3033 gives 33 bytes. The seed d * 100 + i + 1 differs for every file because i
                // stays below 60, so swapped contents would show.
                QByteArray data = TestSupport::pseudoRandomBytes((i * 337 + d * 71) % 3000, quint32(d * 100 + i + 1));
                QCOMPARE(writeAll(*v.fs, path, data, true, 512), 0);
                expected[path] = data;
            }
        }
        EXPECT_CLEAN(v, image("small"));
        // Comparing whole maps catches a missing or an extra file as well as changed contents.
        QCOMPARE(dumpFiles(image("small")), expected);
    }

    // Blocks reached through the level-1, -2 and -3 trees, written far apart.
    void indirectLevelsWrittenSparsely()
    {
        Volume v;
        // The file will be about 68 MiB long on this 8 MiB volume. That works because only the
        // written blocks and the indirect blocks leading to them take space.
        freshVolume(v, 1024, 8 * 1024);
        // A 1 KiB block holds 256 four-byte block numbers, so direct blocks are 0 to 11, level 1
        // covers 12 to 267, level 2 covers 268 to 65803, and level 3 starts at 65804. The list
        // takes both ends of the first three ranges. Block 70000 is 4196 past the start of level
        // 3, and 4196 / 256 = 16, so it needs a different lowest block from 65804 but shares the
        // middle one.
        const QList<quint64> blocks{0, 11, 12, 267, 268, 65803, 65804, 70000};
        {
            std::unique_ptr<VFS::File> f(v.fs->open("/sparse", VFS::kOpenForWriting));
            QCOMPARE(f->error(), 0);
            // The cast gives access to writeblock, which takes a block number within the file, and
            // to setFileSize. Writing single blocks by number leaves the gaps between them as
            // holes.
            auto* file = dynamic_cast<Ext2File*>(f.get());
            QVERIFY(file);
            for (quint64 k : blocks) {
                QByteArray data = TestSupport::pseudoRandomBytes(1024, quint32(k + 1));
                QCOMPARE(file->writeblock(data.constData(), k), 0);
            }
            // The size becomes 70001 * 1024 = 71681024 bytes, so the highest block written is the
            // last one inside the file.
            file->setFileSize((blocks.last() + 1) * 1024);
            VFS::Stat st;
            QCOMPARE(file->stat(&st), 0);
            // 8 data blocks; level 1: 1; level 2: top + 2 middle; level 3: top + middle + 2 lower.
            QCOMPARE(st.st_blocks, 16u * 2);
            QCOMPARE(f->close(), 0);
        }
        EXPECT_CLEAN(v, image("sparse"));
        QByteArray got = debugfsCat(image("sparse"), "/sparse");
        QCOMPARE(qint64(got.size()), qint64(blocks.last() + 1) * 1024);
        // The expected contents start as zeros because holes must read back as zeros. The written
        // blocks are then laid over them with the same seeds as before.
        QByteArray want(got.size(), '\0');
        for (quint64 k : blocks)
            want.replace(int(k * 1024), 1024, TestSupport::pseudoRandomBytes(1024, quint32(k + 1)));
        QVERIFY(got == want);
        QCOMPARE(readAll(*v.fs, "/sparse"), want);
        // Truncating releases the whole tree again.
        uint32_t before = freeBlocks(image("sparse"));
        {
            std::unique_ptr<VFS::File> f(v.fs->open("/sparse", VFS::kOpenForWriting));
            // The file keeps its name and inode here and loses only its contents, so no directory
            // space plays a part in the count below.
            QCOMPARE(f->truncate(), 0);
            QCOMPARE(f->close(), 0);
        }
        EXPECT_CLEAN(v, image("sparse"));
        // The 16 blocks are the 8 data blocks and the 8 indirect blocks counted above. A smaller
        // gain would mean that part of the tree had not been released.
        QCOMPARE(freeBlocks(image("sparse")), before + 16);
    }

    void directoryTree_data() { blockSizes_data(); }
    void directoryTree()
    {
        QFETCH(int, bs);
        Volume v;
        freshVolume(v, bs, 8 * 1024);
        QMap<QString, QByteArray> expected;
        // Parents stand before their children because mkdir does not create missing ones, as the
        // /nope/sub case below shows.
        for (const char* d : {"/usr", "/usr/lib", "/usr/lib/x", "/usr/share", "/usr/share/doc", "/etc", "/etc/packages",
                              "/empty", "/gone", "/gone/deeper"})
            QCOMPARE(v.fs->mkdir(d), 0);
        QCOMPARE(v.fs->mkdir("/usr/lib"), -EEXIST);
        QCOMPARE(v.fs->mkdir("/nope/sub"), -ENOENT);
        for (int i = 0; i < 40; ++i) {
            // Each name has 27 or 28 characters, which makes a directory entry of 36 bytes. Forty
            // of them need 1440 bytes, so /usr/share/doc outgrows one block at 1 KiB but still
            // fits in one at 4 KiB.
            QString p = QString("/usr/share/doc/readme_with_a_longer_name_%1").arg(i);
            expected[p] = QByteArray::number(i).repeated(i + 1);
            QCOMPARE(writeAll(*v.fs, p, expected[p]), 0);
        }
        expected["/etc/packages/base"] = "/usr/lib/x\n";
        QCOMPARE(writeAll(*v.fs, "/etc/packages/base", expected["/etc/packages/base"]), 0);
        // The order matters: /gone is refused while it holds /gone/deeper, and the same call
        // succeeds once the inner directory is removed.
        QCOMPARE(v.fs->rmdir("/gone"), -ENOTEMPTY);
        QCOMPARE(v.fs->rmdir("/gone/deeper"), 0);
        QCOMPARE(v.fs->rmdir("/gone"), 0);
        EXPECT_CLEAN(v, image("tree"));
        QCOMPARE(dumpFiles(image("tree")), expected);
        // dumpFiles sees regular files only, so the listing is what shows that /empty exists and
        // /gone does not.
        QString ls = debugfs(image("tree"), "ls -l /");
        QVERIFY(ls.contains(" usr") && ls.contains(" empty") && !ls.contains(" gone"));
        VFS::Stat st = lstatOf(*v.fs, "/usr");
        // The four links are the entry in the root, the directory's own ".", and the ".." of lib
        // and share. The refused second mkdir of /usr/lib must not have added a fifth.
        QCOMPARE(st.st_nlink, 4u);
    }

    void fileWithTwoLinksUnlinkedTwice_data() { blockSizes_data(); }
    void fileWithTwoLinksUnlinkedTwice()
    {
        QFETCH(int, bs);
        Volume v;
        freshVolume(v, bs, 8 * 1024);
        QCOMPARE(v.fs->mkdir("/a"), 0);
        QCOMPARE(v.fs->mkdir("/b"), 0);
        EXPECT_CLEAN(v, image("links"));
        // The baseline is taken after both directories exist, so their blocks are not counted as
        // space the file should give back.
        uint32_t empty = freeBlocks(image("links"));
        // 200 KiB is 200 blocks of 1 KiB or 50 of 4 KiB. Both exceed the 12 direct blocks, so the
        // last unlink has an indirect block to free as well.
        QByteArray data = TestSupport::pseudoRandomBytes(200 * 1024, 3);
        QCOMPARE(writeAll(*v.fs, "/a/file", data), 0);
        QCOMPARE(v.fs->link("/a/file", "/b/other"), 0);
        QCOMPARE(lstatOf(*v.fs, "/b/other").st_nlink, 2u);
        QCOMPARE(v.fs->unlink("/a/file"), 0);
        EXPECT_CLEAN(v, image("links"));
        // Removing one of two names must not free the data, so there are still fewer free blocks
        // than before the file was written.
        QVERIFY(freeBlocks(image("links")) < empty);
        QVERIFY(debugfsCat(image("links"), "/b/other") == data);
        QCOMPARE(lstatOf(*v.fs, "/b/other").st_nlink, 1u);
        QCOMPARE(v.fs->unlink("/b/other"), 0);
        QCOMPARE(v.fs->unlink("/b/other"), -ENOENT);
        EXPECT_CLEAN(v, image("links"));
        // Exact equality is expected because both short names fit in the blocks the directories
        // already had, so neither directory grew.
        QCOMPARE(freeBlocks(image("links")), empty);
    }

    // The firmware library calls init on a mounted volume before each open.
    void initAgainOnAMountedVolume()
    {
        Volume v;
        freshVolume(v, 1024, 4 * 1024);
        // At 300 and 500 blocks both files go past block 267, the end of level 1, so they also use
        // the level-2 tree.
        QByteArray first = TestSupport::pseudoRandomBytes(300 * 1024, 11);
        QByteArray second = TestSupport::pseudoRandomBytes(500 * 1024, 12);
        QCOMPARE(writeAll(*v.fs, "/first", first), 0);
        QCOMPARE(v.fs->init(), 0);
        // The unlink must find a file written before init ran, so init may not lose changes made
        // since the mount.
        QCOMPARE(v.fs->unlink("/first"), 0);
        QCOMPARE(v.fs->init(), 0);
        QCOMPARE(writeAll(*v.fs, "/second", second), 0);
        QCOMPARE(v.fs->init(), 0);
        QVERIFY(readAll(*v.fs, "/second") == second);
        EXPECT_CLEAN(v, image("reinit"));
        QVERIFY(debugfsCat(image("reinit"), "/second") == second);
    }

    void rename_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("result");
        QTest::newRow("file in place") << "/src/file" << "/src/renamed" << 0;
        QTest::newRow("file to other dir") << "/src/file" << "/dst/file" << 0;
        QTest::newRow("symlink to other dir") << "/src/link" << "/dst/link" << 0;
        QTest::newRow("directory to other dir") << "/src/sub" << "/dst/sub" << 0;
        QTest::newRow("directory in place") << "/src/sub" << "/src/moved" << 0;
        // An existing target is refused and not replaced, unlike POSIX rename().
        QTest::newRow("onto existing name") << "/src/file" << "/dst/taken" << -EEXIST;
        // A directory moved beneath itself would be cut off from the root, hence -EINVAL.
        QTest::newRow("directory into itself") << "/src/sub" << "/src/sub/inner/x" << -EINVAL;
        QTest::newRow("missing source") << "/src/none" << "/dst/none" << -ENOENT;
        QTest::newRow("into missing dir") << "/src/file" << "/nodir/file" << -ENOENT;
    }
    void rename()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, result);
        Volume v;
        freshVolume(v, 1024, 4 * 1024);
        for (const char* d : {"/src", "/dst", "/src/sub", "/src/sub/inner"})
            QCOMPARE(v.fs->mkdir(d), 0);
        QCOMPARE(writeAll(*v.fs, "/src/file", "file data"), 0);
        QCOMPARE(writeAll(*v.fs, "/src/sub/inner/deep", "deep data"), 0);
        QCOMPARE(writeAll(*v.fs, "/dst/taken", "taken"), 0);
        QCOMPARE(v.fs->symlink("file", "/src/link"), 0);
        // The snapshot is taken after the setup and just before the rename. A refused rename must
        // leave every byte of the volume as it was, timestamps included.
        QByteArray before = v.bytes();
        QCOMPARE(v.fs->rename(from.toUtf8().constData(), to.toUtf8().constData()), result);
        if (result != 0) {
            QVERIFY(v.bytes() == before);
            return;
        }
        // The start value differs from both 0 and -ENOENT, so the check fails if lstatOf leaves r
        // alone.
        int r = -1;
        lstatOf(*v.fs, from, &r);
        QCOMPARE(r, -ENOENT);
        EXPECT_CLEAN(v, image("rename"));
        if (from.endsWith("/file"))
            QCOMPARE(debugfsCat(image("rename"), to), QByteArray("file data"));
        if (from.endsWith("/sub")) {
            QCOMPARE(debugfsCat(image("rename"), to + "/inner/deep"), QByteArray("deep data"));
            // ".." of the moved directory leads to its new parent.
            bool inDst = to.startsWith("/dst/");
            // For /dst/sub the path is /dst/sub/inner/../../taken: the first ".." leads back to
            // /dst/sub and the second to /dst. For /src/moved the same steps end in /src, where
            // "file" lies. A stale parent entry would lead to a directory without the wanted name.
            QCOMPARE(readAll(*v.fs, to + "/inner/../../" + (inDst ? "taken" : "file")),
                     QByteArray(inDst ? "taken" : "file data"));
        }
        // The link's text is checked without following it, because "file" is relative and /dst has
        // no such name after the move.
        if (from.endsWith("/link"))
            QVERIFY(debugfs(image("rename"), "stat " + to).contains("Fast link dest: \"file\""));
    }

    void symlinks_data()
    {
        QTest::addColumn<int>("bs");
        QTest::addColumn<int>("length");
        // An inode has 60 bytes of block numbers, which hold a short target directly. A target of
        // up to 59 bytes goes there and one of 60 gets a block of its own, so the 59 and 60 rows
        // test both sides of that border.
        QTest::newRow("1k short") << 1024 << 20;
        QTest::newRow("1k 59 bytes") << 1024 << 59;
        QTest::newRow("1k 60 bytes") << 1024 << 60;
        QTest::newRow("1k long") << 1024 << 900;
        QTest::newRow("4k shortest") << 4096 << 7;
        QTest::newRow("4k long") << 4096 << 3000;
    }
    void symlinks()
    {
        QFETCH(int, bs);
        QFETCH(int, length);
        Volume v;
        freshVolume(v, bs, 4 * 1024);
        QCOMPARE(v.fs->mkdir("/t"), 0);
        // A target of the wanted length that names /t/file: "/t/./././...file".
        QByteArray target = "/t/" + QByteArray("./").repeated((length - 7) / 2);
        // The "./" pairs add an even number of bytes, so some lengths need one more slash. For 20,
        // six pairs give 3 + 12 = 15 bytes, and 15 + 4 is one short of 20. For 59, 26 pairs give
        // 55 and no slash is added. The doubled slash does not change which file is named.
        if (target.size() + 4 < length)
            target += "/";
        target += "file";
        QCOMPARE(target.size(), length);
        QCOMPARE(writeAll(*v.fs, "/t/file", "linked"), 0);
        QCOMPARE(v.fs->symlink(target.constData(), "/t/link"), 0);
        QCOMPARE(v.fs->symlink("x", "/t/link"), -EEXIST);
        QCOMPARE(readAll(*v.fs, "/t/link"), QByteArray("linked"));
        VFS::Stat st = lstatOf(*v.fs, "/t/link");
        // 0xA1FF is octal 120777: the symbolic link type with all nine permission bits set.
        QCOMPARE(st.st_mode, 0xA1FFu);
        QCOMPARE(qint64(st.st_size), qint64(length));
        EXPECT_CLEAN(v, image("symlink"));
        QString info = debugfs(image("symlink"), "stat /t/link");
        // debugfs prints a target held in the inode as a fast link. A longer target is the content
        // of the link's data block, so it is read like a file.
        if (length < 60)
            QVERIFY2(info.contains("Fast link dest: \"" + QString::fromLatin1(target) + "\""), qPrintable(info));
        else
            QCOMPARE(debugfsCat(image("symlink"), "/t/link"), target);
        QCOMPARE(v.fs->unlink("/t/link"), 0);
        // Unlinking must remove the link itself and not the file it leads to.
        QCOMPARE(readAll(*v.fs, "/t/file"), QByteArray("linked"));
        EXPECT_CLEAN(v, image("symlink"));
    }

    void chmodAndChown()
    {
        Volume v;
        freshVolume(v, 1024, 2048);
        QCOMPARE(writeAll(*v.fs, "/f", "x"), 0);
        QCOMPARE(v.fs->mkdir("/d"), 0);
        QCOMPARE(v.fs->chmod("/f", 0600), 0);
        QCOMPARE(v.fs->chown("/f", 1000, 100), 0);
        // 01750 includes the sticky bit, so more than the nine permission bits must be stored. The
        // stat checks below also show that the file type survives the change of mode.
        QCOMPARE(v.fs->chmod("/d", 01750), 0);
        // An id of -1 means "leave it as it is", so the group stays 0 while the owner becomes 5.
        QCOMPARE(v.fs->chown("/d", 5, -1), 0);
        QCOMPARE(v.fs->chmod("/none", 0600), -ENOENT);
        EXPECT_CLEAN(v, image("chmod"));
        QString f = debugfs(image("chmod"), "stat /f");
        QVERIFY2(f.contains("Type: regular    Mode:  0600"), qPrintable(f));
        QVERIFY2(QRegularExpression("User:\\s+1000\\s+Group:\\s+100\\b").match(f).hasMatch(), qPrintable(f));
        QString d = debugfs(image("chmod"), "stat /d");
        QVERIFY2(d.contains("Type: directory    Mode:  01750"), qPrintable(d));
        QVERIFY2(QRegularExpression("User:\\s+5\\s+Group:\\s+0\\b").match(d).hasMatch(), qPrintable(d));
    }

    void fillUntilFullThenEmptyAndRefill_data()
    {
        QTest::addColumn<int>("bs");
        QTest::addColumn<int>("fileSize");
        // A 50000-byte file needs 49 data blocks and 1 indirect block, so about 60 would fill 3000
        // KiB, well before 256 inodes are used. The 70000-byte row needs 18 + 1 blocks per file
        // and likewise runs out of blocks first. Empty files use inodes only, and 4097 bytes is
        // one byte over a 4 KiB block.
        QTest::newRow("1k blocks run out") << 1024 << 50000;
        QTest::newRow("4k blocks run out") << 4096 << 70000;
        QTest::newRow("1k inodes run out") << 1024 << 0;
        QTest::newRow("4k odd sizes") << 4096 << 4097;
    }
    void fillUntilFullThenEmptyAndRefill()
    {
        QFETCH(int, bs);
        QFETCH(int, fileSize);
        Volume v;
        // 3000 KiB: the last group is shorter than the others on 1 KiB blocks.
        freshVolume(v, bs, bs == 1024 ? 3000 : 9000, {"-N", "256"});
        QCOMPARE(v.fs->mkdir("/fill"), 0);
        EXPECT_CLEAN(v, image("fill"));
        uint32_t emptyFree = freeBlocks(image("fill"));
        // The lambda adds the names in the order they were tried. The last entry is the one that
        // met -ENOSPC, and every earlier one was written completely.
        auto fill = [&](QStringList& names) {
            for (int i = 0;; ++i) {
                QString p = QString("/fill/f%1").arg(i);
                int r = writeAll(*v.fs, p, TestSupport::pseudoRandomBytes(fileSize, quint32(i + 1)));
                if (r == -ENOSPC) {
                    names << p; // possibly created, possibly partly written
                    return;
                }
                QCOMPARE(r, 0);
                names << p;
                // The loop has no end condition of its own, so this bound stops it if -ENOSPC
                // never comes.
                QVERIFY(i < 100000);
            }
        };
        // The second round shows that the space and inodes given back by the unlinks can be used
        // again.
        for (int round = 0; round < 2; ++round) {
            QStringList names;
            fill(names);
            QVERIFY(names.size() > 2);
            EXPECT_CLEAN(v, image("fill"));
            QMap<QString, QByteArray> dumped = dumpFiles(image("fill"));
            // The last name is left out because its contents are not known. For the same reason
            // the unlink loop accepts -ENOENT for that name alone.
            for (int i = 0; i + 1 < names.size(); ++i)
                QVERIFY2(dumped.value(names[i]) == TestSupport::pseudoRandomBytes(fileSize, quint32(i + 1)),
                         qPrintable(names[i]));
            for (const QString& p : names) {
                int r = v.fs->unlink(p.toUtf8().constData());
                QVERIFY(r == 0 || (r == -ENOENT && p == names.last()));
            }
            EXPECT_CLEAN(v, image("fill"));
            // The directory may have grown while full; everything else is free again.
            uint32_t nowFree = freeBlocks(image("fill"));
            // Up to 64 blocks may stay with the directory. The allowance is added on the left
            // because the counts are unsigned and a subtraction could wrap round.
            QVERIFY2(nowFree <= emptyFree && nowFree + 64 >= emptyFree,
                     qPrintable(QString("%1 free of %2").arg(nowFree).arg(emptyFree)));
        }
    }

    // A file passes 4 GiB (sizes have 64 bits), and a file past 2 GiB - 1
    // marks the volume with the large-file feature; a revision-0 one ends there. The files are sparse: the size is set
    // through the open file, then a few bytes are written near the end.
    void fileSizeLimits_data()
    {
        QTest::addColumn<QStringList>("mke2fsOptions");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("result");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("largeFile");
        // mke2fs sets the feature whatever it is told (its resize inode is "large"): without
        // that inode, the feature is cleared afterwards.
        const QStringList noLargeFile{"-O", "^resize_inode", "large_file-off"};
        const qint64 g4 = qint64(1) << 32, g2 = qint64(1) << 31;
        QTest::newRow("last byte below 4 GiB") << noLargeFile << g4 - 2 << 1 << 1 << g4 - 1 << true;
        QTest::newRow("at 4 GiB - 1") << noLargeFile << g4 - 1 << 1 << 1 << g4 << true;
        QTest::newRow("across 4 GiB") << noLargeFile << g4 - 100 << 200 << 200 << g4 + 100 << true;
        QTest::newRow("across 2 GiB") << noLargeFile << g2 - 10 << 20 << 20 << g2 + 10 << true;
        // The write ends at 2 GiB - 30 + 29 = 2 GiB - 1, the largest size that does not need the
        // feature, so the volume must stay unmarked.
        QTest::newRow("ends at 2 GiB - 1") << noLargeFile << g2 - 30 << 29 << 29 << g2 - 1 << false;
        // Nine of the 20 bytes would still fit below the limit, but the whole write is refused.
        // The size stays at 2 GiB - 10, as set before the write.
        QTest::newRow("revision 0, across 2 GiB") << QStringList{"-r", "0"} << g2 - 10 << 20 << -EFBIG << g2 - 10
                                                  << false;
    }
    void fileSizeLimits()
    {
        QFETCH(QStringList, mke2fsOptions);
        QFETCH(qint64, start);
        QFETCH(int, count);
        QFETCH(int, result);
        QFETCH(qint64, size);
        QFETCH(bool, largeFile);
        const bool clearFeature = mke2fsOptions.removeAll("large_file-off") > 0;
        QString img = image("big");
        QString err = makeImage(img, 4096, 8192, {}, mke2fsOptions);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        if (clearFeature)
            TestSupport::run(TestSupport::toolPath("debugfs"), {"-w", "-R", "feature -large_file", img});
        Volume v;
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(true), 0);
        // The feature must be absent at the start. Otherwise the rows that expect it would pass
        // even if the driver never set it.
        QVERIFY(!QString::fromLocal8Bit(TestSupport::run(TestSupport::toolPath("dumpe2fs"), {"-h", img}).out)
                     .contains("large_file"));
        {
            std::unique_ptr<VFS::File> f(v.fs->open("/big", VFS::kOpenForWriting));
            QCOMPARE(f->error(), 0);
            // Setting the size first puts the write position at the end of a file that is one
            // large hole. The tested bytes lie in blocks reached through level 2, since with 4 KiB
            // blocks that level ends at block 1049611 and 4 GiB is block 1048576. A few blocks are
            // therefore enough on this 8 MiB volume.
            static_cast<Ext2File*>(f.get())->setFileSize(VFS::u64(start));
            QCOMPARE(f->lseek(start, 0), VFS::s64(start));
            QByteArray data = TestSupport::pseudoRandomBytes(count, 7);
            QCOMPARE(f->write(data.constData(), count), result);
            QCOMPARE(f->close(), 0);
        }
        EXPECT_CLEAN(v, image("big"));
        QString st = debugfs(image("big"), "stat /big");
        // The line break in the pattern prevents a match on a longer number that begins with the
        // same digits.
        QVERIFY2(st.contains(QString("Size: %1\n").arg(size)), qPrintable(st));
        QString features = QString::fromLocal8Bit(
            TestSupport::run(TestSupport::toolPath("dumpe2fs"), {"-h", image("big")}).out);
        QVERIFY2(features.contains("large_file") == largeFile, qPrintable(features));
        VFS::Stat stat = lstatOf(*v.fs, "/big");
        QCOMPARE(stat.st_size, VFS::u64(size));
    }

    // Fills the volume with one file until no block is left.
    void fillBlocks(Volume& v, const char* path)
    {
        // Qt Test does not run this as a test because it takes parameters, although it stands
        // among the slots.
        std::unique_ptr<VFS::File> f(v.fs->open(path, VFS::kOpenForWriting));
        QCOMPARE(f->error(), 0);
        QByteArray chunk(65536, 'F');
        int r;
        // A short count above zero keeps the loop going, so the blocks left after a partly fitting
        // chunk are still used. The check after the loop accepts -ENOSPC and not a plain 0.
        while ((r = f->write(chunk.constData(), chunk.size())) > 0) {
        }
        QCOMPARE(r, -ENOSPC);
        QCOMPARE(f->close(), 0);
    }

    // What fails for want of space leaves no half-made inode or block behind.
    void namesOnAFullVolume_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("many empty files") << "files";
        QTest::newRow("directory") << "mkdir";
        QTest::newRow("long symlink") << "symlink";
        QTest::newRow("block needing an indirect block") << "indirect";
        QTest::newRow("block needing two indirect blocks") << "double";
    }
    void namesOnAFullVolume()
    {
        QFETCH(QString, what);
        Volume v;
        freshVolume(v, 1024, 2048);
        QCOMPARE(v.fs->mkdir("/d"), 0);
        // These two files are later removed to free a known number of blocks: one for a single
        // byte and two for 2048 bytes. They have to exist before /fill takes the rest.
        QCOMPARE(writeAll(*v.fs, "/one", "1"), 0);
        QCOMPARE(writeAll(*v.fs, "/two", QByteArray(2048, '2')), 0);
        fillBlocks(v, "/fill");
        // Exactly one block free now (two for the double-indirect case).
        QCOMPARE(v.fs->unlink(what == "double" ? "/two" : "/one"), 0);
        int r = 0;
        // Empty files need no data blocks, so space runs out when the directory must grow. An
        // entry takes 36 bytes: at most 27 fit beside "." and ".." in the first block and 28 in
        // the free one.
        if (what == "files") {
            for (int i = 0; i < 5000 && r == 0; ++i)
                r = writeAll(*v.fs, QString("/d/a_rather_long_file_name_%1").arg(i), {});
        } else if (what == "mkdir") {
            QCOMPARE(v.fs->mkdir("/d/first"), 0); // takes the last block
            r = v.fs->mkdir("/d/second");
            int err = 0;
            lstatOf(*v.fs, "/d/second", &err);
            QCOMPARE(err, -ENOENT);
        } else if (what == "symlink") {
            // A target of 100 bytes is too long for the inode, so the first link takes the free
            // block and the second finds none.
            QCOMPARE(v.fs->symlink(QByteArray(100, 'a').constData(), "/d/first"), 0);
            r = v.fs->symlink(QByteArray(100, 'b').constData(), "/d/second");
        } else {
            std::unique_ptr<VFS::File> f(v.fs->open("/d/new", VFS::kOpenForWriting));
            auto* file = dynamic_cast<Ext2File*>(f.get());
            QByteArray block(1024, 'n');
            // Block 12 needs its data block and one indirect block with one block free. Block 268
            // needs its data block and two indirect blocks with two free. Each case is thus one
            // block short, after some of the needed blocks could already have been taken.
            r = file->writeblock(block.constData(), what == "double" ? 268 : 12);
            QCOMPARE(r, -ENOSPC);
            QCOMPARE(file->writeblock(block.constData(), 0), 0); // the free block is still there
            // Only block 0 holds data, so the size is set to that one block for e2fsck to find
            // size and blocks in agreement.
            file->setFileSize(1024);
            QCOMPARE(f->close(), 0);
        }
        QCOMPARE(r, -ENOSPC);
        EXPECT_CLEAN(v, image("full"));
    }

    // Files that mke2fs -d or debugfs gave an extended-attribute block.
    void filesWithAttributeBlocks_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("rewritten") << "rewrite";
        QTest::newRow("unlinked") << "unlink";
        QTest::newRow("directory removed") << "rmdir";
    }
    void filesWithAttributeBlocks()
    {
        QFETCH(QString, action);
        QString img = image("xattr");
        QString err = makeImage(img, 1024, 4096);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        QString host = dir + "/xattr-host";
        QVERIFY(TestSupport::writeFile(host, "with attributes"));
        QString value(300, 'v'); // too large for the inode: goes into a block
        TestSupport::run(TestSupport::toolPath("debugfs"), {"-w", "-R", "write " + host + " f", img});
        TestSupport::run(TestSupport::toolPath("debugfs"), {"-w", "-R", "mkdir d", img});
        for (const char* p : {"f", "d"})
            TestSupport::run(TestSupport::toolPath("debugfs"), {"-w", "-R", QString("ea_set %1 user.big %2").arg(p, value), img});
        // These two checks cover the starting point: f really has an attribute block, and the
        // image is sound before the driver touches it.
        QVERIFY(!debugfs(img, "stat f").contains("File ACL: 0\n"));
        QCOMPARE(fsck(img).exitCode, 0);
        Volume v;
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(true), 0);
        if (action == "rewrite") {
            QCOMPARE(writeAll(*v.fs, "/f", TestSupport::pseudoRandomBytes(20000, 4)), 0);
        } else if (action == "unlink") {
            QCOMPARE(v.fs->unlink("/f"), 0);
        } else {
            QCOMPARE(v.fs->rmdir("/d"), 0);
        }
        // The volume is saved over the image it was loaded from, so the debugfs calls below see
        // the driver's result. An attribute block left allocated after an unlink or rmdir would
        // show up here.
        EXPECT_CLEAN(v, img);
        if (action == "rewrite") {
            QCOMPARE(debugfsCat(img, "/f"), TestSupport::pseudoRandomBytes(20000, 4));
            // Replacing a file's contents must keep its attributes.
            QVERIFY(debugfs(img, "ea_get f user.big").contains(value));
        }
    }

    void writingIntoHashIndexedDirectoryDropsTheIndex()
    {
        QString src = TestSupport::scratchDir("ext2-write-hashed-src");
        for (int i = 0; i < 800; ++i)
            QVERIFY(TestSupport::writeFile(src + QString("/name_%1").arg(i), "x"));
        QString img = image("hashed");
        QString err = makeImage(img, 1024, 8192, src);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        // -D makes e2fsck rebuild directories, which gives a large one its hash index. -f is
        // needed because it would otherwise skip a file system marked clean. The htree check below
        // makes sure the index exists.
        TestSupport::run(TestSupport::toolPath("e2fsck"), {"-fyD", img});
        QVERIFY(debugfs(img, "htree /").contains("Root node dump"));
        Volume v;
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(true), 0);
        QCOMPARE(writeAll(*v.fs, "/added_name", "new"), 0);
        QCOMPARE(v.fs->unlink("/name_7"), 0);
        // An index that no longer matched the changed entries would be reported here.
        EXPECT_CLEAN(v, img);
        QCOMPARE(debugfsCat(img, "/added_name"), QByteArray("new"));
        QCOMPARE(debugfsCat(img, "/name_799"), QByteArray("x"));
    }
};

// This main creates no GUI application, so the tests need no display. The .moc include must follow
// the class because Q_OBJECT is used in a source file and not in a header.
QTEST_GUILESS_MAIN(TestExt2Write)
#include "tst_ext2_write.moc"
