// podtool ext2 ls and ls -R against debugfs: each line's inode, type and size
// come from the directory entry's inode, and -R walks the tree depth first.
#include "tests/fs/ext2/Ext2Fixture.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Ext2Test;
using TestSupport::podtool;

namespace {

char typeLetter(uint mode)
{
    switch (mode & 0xF000) {
    case 0x4000: return 'd';
    case 0x8000: return 'f';
    case 0xA000: return 'l';
    case 0x2000: return 'c';
    case 0x6000: return 'b';
    case 0x1000: return 'p';
    case 0xC000: return 's';
    default: return '?';
    }
}

QString lineOf(const ListedEntry& e, const QString& name)
{
    return QString("%1 %2 %3 %4\n").arg(e.ino).arg(typeLetter(e.mode)).arg(e.size).arg(name);
}

QString joined(const QString& dir, const QString& name) { return (dir.endsWith('/') ? dir : dir + "/") + name; }

// What ls -R must print for dir, rebuilt from debugfs listings of every
// directory met (a directory's entries right after its own line).
QString expectedTree(const QString& image, const QString& dir, int depth = 0)
{
    QString out;
    for (const ListedEntry& e : debugfsLs(image, dir)) {
        if (e.name == "." || e.name == ".." || depth > 12)
            continue;
        const QString path = joined(dir, e.name);
        out += lineOf(e, path);
        if (typeLetter(e.mode) == 'd')
            out += expectedTree(image, path, depth + 1);
    }
    return out;
}

} // namespace

class TestPodtoolExt2Ls : public QObject {
    Q_OBJECT

    QString dir;
    QString image;
    QString hashed; // the same tree after e2fsck -D: directories with a hash index, entries in hash order

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("mke2fs");
        REQUIRE_TOOL("debugfs");
        QVERIFY2(!TestSupport::podtoolPath().isEmpty(), "PODTOOL is not set");
        dir = TestSupport::scratchDir("podtool-ext2-ls");
        const QString src = dir + "/src";
        for (const char* d : {"/etc", "/bin", "/usr/share/empty", "/usr/lib", "/deep/a/b/c/d"})
            QVERIFY(QDir().mkpath(src + d));
        QVERIFY(TestSupport::writeFile(src + "/etc/loadertype", "2\n"));
        QVERIFY(TestSupport::writeFile(src + "/bin/busybox", TestSupport::pseudoRandomBytes(30000, 8)));
        QVERIFY(QFile::link("busybox", src + "/bin/sh"));
        QVERIFY(QFile::link("/usr", src + "/bin/usr-link")); // not followed by -R
        QVERIFY(TestSupport::writeFile(src + "/deep/a/b/c/d/leaf", "leaf"));
        for (int i = 0; i < 1500; ++i)
            QVERIFY(TestSupport::writeFile(src + QString("/usr/lib/lib%1.so").arg(i), QByteArray(i % 5000, 'l')));
        image = dir + "/tree.img";
        const QString err = makeImage(image, 1024, 16384, src);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        hashed = dir + "/hashed.img";
        QFile::remove(hashed);
        QVERIFY(QFile::copy(image, hashed));
        TestSupport::RunResult d = TestSupport::run(TestSupport::toolPath("e2fsck"), {"-fyD", hashed});
        QVERIFY2(d.exitCode == 0 || d.exitCode == 1, d.out.constData());
    }

    void recursiveListing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("hashOrder");
        QTest::newRow("root") << "/" << false;
        QTest::newRow("subtree") << "/usr" << false;
        QTest::newRow("deep chain") << "/deep/a" << false;
        QTest::newRow("empty directory") << "/usr/share/empty" << false;
        QTest::newRow("trailing slash") << "/deep/" << false;
        QTest::newRow("root, hash order") << "/" << true;
    }
    void recursiveListing()
    {
        QFETCH(QString, path);
        QFETCH(bool, hashOrder);
        const QString img = hashOrder ? hashed : image;
        TestSupport::RunResult r = podtool({"ext2", "--fs-image", img, "ls", "-R", path});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(QString::fromUtf8(r.err), QString());
        QCOMPARE(QString::fromUtf8(r.out), expectedTree(img, path));
    }

    // Plain ls of a directory of 1,500 entries: the very lines debugfs gives.
    void listingMatchesDebugfs_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("hashOrder");
        QTest::newRow("many entries") << "/usr/lib" << false;
        QTest::newRow("root") << "/" << false;
        QTest::newRow("symlinks and files") << "/bin" << false;
        // Inode numbers in no order along the directory.
        QTest::newRow("many entries, hash order") << "/usr/lib" << true;
    }
    void listingMatchesDebugfs()
    {
        QFETCH(QString, path);
        QFETCH(bool, hashOrder);
        const QString img = hashOrder ? hashed : image;
        QString expected;
        for (const ListedEntry& e : debugfsLs(img, path))
            expected += lineOf(e, e.name);
        TestSupport::RunResult r = podtool({"ext2", "--fs-image", img, "ls", path});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(QString::fromUtf8(r.out), expected);
    }

    // A directory of more entries than ls holds at once (it lists them a
    // batch at a time), with inode numbers out of order along it: the very
    // lines debugfs gives, in its order.
    void listingPastOneBatch()
    {
        const QString big = dir + "/batch.img";
        const QString err = makeImage(big, 4096, 160 * 1024, {}, {"-N", "150000"});
        QVERIFY2(err.isEmpty(), qPrintable(err));
        Volume v;
        QVERIFY(v.load(big));
        QCOMPARE(v.mount(true), 0);
        QCOMPARE(v.fs->mkdir("/big"), 0);
        auto name = [](int i) { return QString("/big/n%1").arg(i).toUtf8(); };
        for (int i = 0; i < 140000; ++i)
            QVERIFY(v.fs->createInode(name(i).constData(), Ext2::kTypeRegular, 0644) > 0);
        // Freed records in the first blocks take new, higher inode numbers.
        for (int i = 0; i < 3000; i += 2)
            QCOMPARE(v.fs->unlink(name(i).constData()), 0);
        for (int i = 140000; i < 141500; ++i)
            QVERIFY(v.fs->createInode(name(i).constData(), Ext2::kTypeRegular, 0644) > 0);
        QCOMPARE(writeAll(*v.fs, "/big/n7", "seven"), 0);
        QVERIFY(v.save(big));
        QString expected;
        for (const ListedEntry& e : debugfsLs(big, "/big"))
            expected += lineOf(e, e.name);
        QVERIFY(expected.contains(" f 5 n7\n"));
        TestSupport::RunResult r = podtool({"ext2", "--fs-image", big, "ls", "/big"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(QString::fromUtf8(r.out) == expected);
    }

    // Not a directory: its own line with the path, as plain ls gives it.
    void recursiveListingOfAFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
        QTest::newRow("file") << "/deep/a/b/c/d/leaf" << "f";
        QTest::newRow("symlink") << "/bin/sh" << "l";
    }
    void recursiveListingOfAFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, type);
        TestSupport::RunResult r = podtool({"ext2", "--fs-image", image, "ls", "-R", path});
        QCOMPARE(r.exitCode, 0);
        TestSupport::RunResult plain = podtool({"ext2", "--fs-image", image, "ls", path});
        QCOMPARE(r.out, plain.out);
        const int slash = path.lastIndexOf('/');
        QString expected;
        for (const ListedEntry& e : debugfsLs(image, path.left(slash)))
            if (e.name == path.mid(slash + 1))
                expected = lineOf(e, path);
        QCOMPARE(QString::fromUtf8(r.out), expected);
        QVERIFY(expected.contains(QString(" %1 ").arg(type)));
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing path") << QStringList{"ls", "-R", "/none"} << "podtool: /none: No such file or directory";
        QTest::newRow("no path") << QStringList{"ls", "-R"} << "podtool: ext2 ls takes 1 argument(s)";
        QTest::newRow("two paths") << QStringList{"ls", "-R", "/a", "/b"} << "podtool: ext2 ls takes 1 argument(s)";
    }
    void errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        TestSupport::RunResult r = podtool(QStringList{"ext2", "--fs-image", image} + args);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(QString::fromUtf8(r.err).trimmed(), message);
    }

    // A damaged volume whose directory holds a link back to its ancestor: the
    // loop is reported and not entered, the rest is listed, the status is 1.
    void directoryLoopIsReported()
    {
        const QString damaged = dir + "/loop.img";
        QFile::remove(damaged);
        QVERIFY(QFile::copy(image, damaged));
        TestSupport::run(TestSupport::toolPath("debugfs"), {"-w", "-R", "ln /deep/a /deep/a/b/back", damaged});
        const QList<ListedEntry> b = debugfsLs(damaged, "/deep/a/b");
        bool linked = false;
        for (const ListedEntry& e : b)
            linked |= e.name == "back";
        QVERIFY2(linked, "debugfs did not make the link");
        TestSupport::RunResult r = podtool({"ext2", "--fs-image", damaged, "ls", "-R", "/deep"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(QString::fromUtf8(r.err), QString("podtool: /deep/a/b/back: Too many levels of symbolic links\n"));
        // The expected tree, with the link's own line and nothing below it.
        QString expected;
        for (const QString& line : expectedTree(damaged, "/deep").split('\n', Qt::SkipEmptyParts))
            if (!line.contains("/deep/a/b/back/"))
                expected += line + "\n";
        QCOMPARE(QString::fromUtf8(r.out), expected);
    }
};

QTEST_GUILESS_MAIN(TestPodtoolExt2Ls)
#include "tst_podtool_ext2_ls.moc"
