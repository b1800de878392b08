// Large directories and the per-directory name index: lookups, additions and
// removals in directories of 100,000 names stay right (judged by debugfs and
// e2fsck), the index is kept across changes instead of being rebuilt, and its
// memory stays inside its budget.
#include "tests/fs/ext2/Ext2Fixture.h"
#include "tests/common/TestSupport.h"
#include "fs/ext2/Ext2Dir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QTest>

using namespace Ext2Test;

namespace {

QString nameOf(int i) { return QString("entry-%1.dat").arg(i, 6, 10, QChar('0')); }

// name -> inode of a directory as debugfs lists it.
QHash<QString, uint> debugfsListing(const QString& image, const QString& dir)
{
    QHash<QString, uint> names;
    for (const ListedEntry& e : debugfsLs(image, dir))
        names.insert(e.name, e.ino);
    return names;
}

} // namespace

class TestExt2DirIndex : public QObject {
    Q_OBJECT

    QString dir;

    // A fresh 4 KiB-block volume with room for `inodes` files.
    void freshVolume(Volume& v, int sizeMiB, int inodes)
    {
        const QString img = dir + "/fresh.img";
        const QString err = makeImage(img, 4096, sizeMiB * 1024, {}, {"-N", QString::number(inodes)});
        QVERIFY2(err.isEmpty(), qPrintable(err));
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(true), 0);
    }

    // Files path/entry-NNNNNN.dat for i in [first, first + count).
    void createFiles(Ext2FS& fs, const QString& path, int first, int count)
    {
        for (int i = first; i < first + count; ++i) {
            const QByteArray p = (path + "/" + nameOf(i)).toUtf8();
            const int ino = fs.createInode(p.constData(), Ext2::kTypeRegular, 0644);
            if (ino <= 0)
                QFAIL(qPrintable(QString("%1: %2").arg(QString::fromUtf8(p)).arg(strerror(-ino))));
        }
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("mke2fs");
        REQUIRE_TOOL("e2fsck");
        REQUIRE_TOOL("debugfs");
        dir = TestSupport::scratchDir("ext2-dir-index");
    }

    // 100,000 names made here, every tenth removed and replaced by a new one:
    // each lookup answers what debugfs reads, the index was built once per
    // directory (kept up to date on every change), and e2fsck is content.
    void hugeDirectory_data()
    {
        QTest::addColumn<size_t>("budget");
        QTest::addColumn<bool>("indexed");
        QTest::newRow("indexed") << Ext2::NameIndex::kDefaultBudgetBytes << true;
        // A budget below one table: the same answers by walking the directory.
        QTest::newRow("past the budget, walked") << size_t(64 * 1024) << false;
    }
    void hugeDirectory()
    {
        QFETCH(size_t, budget);
        QFETCH(bool, indexed);
        const int n = indexed ? 100000 : 8000;
        Volume v;
        freshVolume(v, 96, n + 2000);
        v.fs->setNameIndexBudget(budget);
        QCOMPARE(v.fs->mkdir("/d"), 0);
        QElapsedTimer t;
        t.start();
        createFiles(*v.fs, "/d", 0, n);
        const qint64 createMs = t.elapsed();
        for (int i = 0; i < n; i += 10)
            QCOMPARE(v.fs->unlink(("/d/" + nameOf(i)).toUtf8().constData()), 0);
        createFiles(*v.fs, "/d", n, n / 10);
        // The root's table and /d's (past the budget it is dropped and walked).
        const quint64 builds = v.fs->nameIndexBuilds();
        QVERIFY2(builds <= 2, qPrintable(QString::number(builds)));
        QVERIFY(v.fs->nameIndexBytes() <= budget);
        const QString out = dir + "/huge-out.img";
        QVERIFY(v.save(out));
        const QHash<QString, uint> listed = debugfsListing(out, "/d");
        QVERIFY(listed.size() > n / 2); // the listing was read at all
        t.restart();
        for (int i = 0; i < n + n / 10; ++i) {
            const QString name = nameOf(i);
            const int ino = v.fs->lookup(2, ("/d/" + name).toUtf8().constData(), false);
            const bool removed = i < n && i % 10 == 0;
            if (removed) {
                QVERIFY2(ino == -ENOENT && !listed.contains(name), qPrintable(name));
                continue;
            }
            QVERIFY2(ino > 0 && listed.value(name) == uint(ino), qPrintable(name));
        }
        const qint64 lookupMs = t.elapsed();
        QCOMPARE(v.fs->nameIndexBuilds(), builds);
        QCOMPARE(v.fs->lookup(2, "/d/entry-missing.dat", false), -ENOENT);
        FsckResult fr = fsck(out);
        QVERIFY2(fr.exitCode == 0, qPrintable(fr.output.left(2000)));
        qInfo("%d names: created in %lld ms, every name looked up in %lld ms", n, createMs, lookupMs);
    }

    // Two large directories in turn: each index is built once and kept.
    void alternatingDirectoriesKeepTheirIndex()
    {
        Volume v;
        freshVolume(v, 64, 84000);
        QCOMPARE(v.fs->mkdir("/a"), 0);
        QCOMPARE(v.fs->mkdir("/b"), 0);
        createFiles(*v.fs, "/a", 0, 40000);
        createFiles(*v.fs, "/b", 0, 40000);
        const quint64 builds = v.fs->nameIndexBuilds();
        for (int i = 0; i < 2000; ++i) {
            const QString name = nameOf(i * 19 % 40000);
            const int a = v.fs->lookup(2, ("/a/" + name).toUtf8().constData(), false);
            const int b = v.fs->lookup(2, ("/b/" + name).toUtf8().constData(), false);
            QVERIFY(a > 0 && b > 0 && a != b);
        }
        QCOMPARE(v.fs->nameIndexBuilds(), builds);
    }

    // A budget for one table only: the least recently used goes, the answers
    // stay right, and what is held never passes the budget.
    void budgetEvictsTheLeastRecentlyUsed()
    {
        Volume v;
        freshVolume(v, 16, 10000);
        QCOMPARE(v.fs->mkdir("/a"), 0);
        QCOMPARE(v.fs->mkdir("/b"), 0);
        createFiles(*v.fs, "/a", 0, 3000);
        createFiles(*v.fs, "/b", 0, 3000);
        // 3000 names take 8192 slots of 8 bytes: one table fits, two do not.
        const size_t budget = 100 * 1024;
        v.fs->setNameIndexBudget(budget);
        QVERIFY(v.fs->nameIndexBytes() <= budget);
        const quint64 before = v.fs->nameIndexBuilds();
        for (int round = 0; round < 3; ++round) {
            for (const char* d : {"/a/", "/b/"}) {
                for (int i = 0; i < 3000; i += 7) {
                    const int ino = v.fs->lookup(2, (d + nameOf(i)).toUtf8().constData(), false);
                    QVERIFY(ino > 0);
                }
                QVERIFY(v.fs->nameIndexBytes() <= budget);
            }
        }
        // Each switch rebuilt the other directory's table (the root's stays).
        QVERIFY(v.fs->nameIndexBuilds() >= before + 6);
        // Same lookups grouped by directory: one build each.
        const quint64 grouped = v.fs->nameIndexBuilds();
        for (int i = 0; i < 3000; i += 7)
            QVERIFY(v.fs->lookup(2, ("/b/" + nameOf(i)).toUtf8().constData(), false) > 0);
        QVERIFY(v.fs->nameIndexBuilds() <= grouped + 1);
    }

    // A directory of mke2fs -d: every name found through the index, removed
    // ones gone, and a name added into the room of a removed one found.
    void indexOverAForeignDirectory()
    {
        const QString tree = dir + "/tree";
        QDir(tree).removeRecursively();
        QVERIFY(QDir().mkpath(tree + "/d"));
        for (int i = 0; i < 3000; ++i)
            QVERIFY(TestSupport::writeFile(tree + "/d/" + nameOf(i), QByteArray()));
        const QString img = dir + "/foreign.img";
        const QString err = makeImage(img, 1024, 16384, tree);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        const QHash<QString, uint> listed = debugfsListing(img, "/d");
        Volume v;
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(true), 0);
        for (int i = 0; i < 3000; ++i) {
            const int ino = v.fs->lookup(2, ("/d/" + nameOf(i)).toUtf8().constData(), false);
            QVERIFY2(ino > 0 && uint(ino) == listed.value(nameOf(i)), qPrintable(nameOf(i)));
        }
        for (int i = 100; i < 200; ++i)
            QCOMPARE(v.fs->unlink(("/d/" + nameOf(i)).toUtf8().constData()), 0);
        QCOMPARE(writeAll(*v.fs, "/d/a-new-name-in-old-room", "new"), 0);
        QCOMPARE(v.fs->lookup(2, "/d/entry-000150.dat", false), -ENOENT);
        QCOMPARE(readAll(*v.fs, "/d/a-new-name-in-old-room"), QByteArray("new"));
        QCOMPARE(v.fs->nameIndexBuilds(), quint64(2));
        const QString out = dir + "/foreign-out.img";
        QVERIFY(v.save(out));
        QCOMPARE(debugfsCat(out, "/d/a-new-name-in-old-room"), QByteArray("new"));
        FsckResult fr = fsck(out);
        QVERIFY2(fr.exitCode == 0, qPrintable(fr.output.left(2000)));
    }
};

QTEST_GUILESS_MAIN(TestExt2DirIndex)
#include "tst_ext2_dir_index.moc"
