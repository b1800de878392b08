// Name lookups stay right while directories change: a random run of creates,
// links, renames, unlinks and rmdirs, with remounts and a second volume object
// changing the same device in between. After every step each name the model
// holds (and each it has lost) is looked up; at checkpoints e2fsck and
// debugfs judge the saved image.
#include "tests/fs/ext2/Ext2Fixture.h"
#include "tests/common/TestSupport.h"

#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace Ext2Test;

namespace {

QString parentOf(const QString& path)
{
    int slash = path.lastIndexOf('/');
    return slash <= 0 ? QString("/") : path.left(slash);
}

QString join(const QString& dir, const QString& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

// The model of the tree: path -> inode, and which paths are directories.
struct Model {
    QMap<QString, uint32_t> entries;
    QSet<QString> dirs{"/"};
    QSet<QString> gone; // paths that once existed and do not now

    QStringList childrenOf(const QString& dir) const
    {
        QStringList out;
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (parentOf(it.key()) == dir)
                out << it.key();
        return out;
    }
    QStringList files() const
    {
        QStringList out;
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (!dirs.contains(it.key()))
                out << it.key();
        return out;
    }
    void remove(const QString& path)
    {
        entries.remove(path);
        dirs.remove(path);
        gone.insert(path);
    }
    void add(const QString& path, uint32_t ino, bool dir)
    {
        entries[path] = ino;
        if (dir)
            dirs.insert(path);
        gone.remove(path);
    }
    // Moves path and everything below it.
    void move(const QString& from, const QString& to)
    {
        QMap<QString, uint32_t> moved;
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it.key() == from || it.key().startsWith(from + "/"))
                moved[to + it.key().mid(from.size())] = it.value();
        for (auto it = moved.begin(); it != moved.end(); ++it) {
            QString old = from + it.key().mid(to.size());
            bool wasDir = dirs.contains(old);
            remove(old);
            add(it.key(), it.value(), wasDir);
        }
    }
};

class Walker {
public:
    Walker(Volume& v, quint32 seed) : v(v), rnd(seed) {}

    Volume& v;
    Model model;
    QRandomGenerator rnd;

    QString pick(const QStringList& list) { return list.at(int(rnd.bounded(quint32(list.size())))); }

    // Names of many lengths, so records split, merge and leave holes of every size.
    QString freshName()
    {
        int len = 1 + int(rnd.bounded(40u));
        QString name;
        for (int i = 0; i < len; ++i)
            name += QChar('a' + int(rnd.bounded(26u)));
        return name;
    }

    QString absentPathIn(const QString& dir)
    {
        // Sometimes a name used before, so a lookup of an old name meets a new inode.
        QStringList old;
        for (const QString& g : model.gone)
            if (parentOf(g) == dir)
                old << g;
        old.sort(); // a run is repeatable for its seed
        if (!old.isEmpty() && rnd.bounded(3u) == 0) {
            QString p = pick(old);
            if (!model.entries.contains(p))
                return p;
        }
        QString p;
        do
            p = join(dir, freshName());
        while (model.entries.contains(p));
        return p;
    }

    uint32_t inoOf(Ext2FS& fs, const QString& path)
    {
        int r = -1;
        VFS::Stat st = lstatOf(fs, path, &r);
        return r == 0 ? st.st_ino : 0;
    }

    // One random change through fs; a description of it, empty when none applied.
    QString change(Ext2FS& fs)
    {
        QStringList dirs = model.dirs.values();
        dirs.sort();
        QStringList files = model.files();
        quint32 op = rnd.bounded(100u);
        if (op < 40 || files.isEmpty()) {
            QString p = absentPathIn(pick(dirs));
            int r = writeAll(fs, p, "x");
            if (r != 0)
                return QString("create %1 failed: %2").arg(p).arg(r);
            model.add(p, inoOf(fs, p), false);
            return "create " + p;
        }
        if (op < 48 && dirs.size() < 8) {
            QString p = absentPathIn(pick(dirs));
            if (fs.mkdir(p.toUtf8().constData()) != 0)
                return "mkdir failed " + p;
            model.add(p, inoOf(fs, p), true);
            return "mkdir " + p;
        }
        if (op < 65) {
            QString p = pick(files);
            if (fs.unlink(p.toUtf8().constData()) != 0)
                return "unlink failed " + p;
            model.remove(p);
            return "unlink " + p;
        }
        if (op < 72) {
            QString p = pick(files);
            QString to = absentPathIn(pick(dirs));
            if (fs.link(p.toUtf8().constData(), to.toUtf8().constData()) != 0)
                return "link failed " + to;
            model.add(to, model.entries[p], false);
            return "link " + p + " " + to;
        }
        if (op < 90) {
            QStringList all = model.entries.keys();
            QString from = pick(all);
            QStringList targets;
            for (const QString& d : dirs)
                if (d != from && !d.startsWith(from + "/"))
                    targets << d;
            QString to = absentPathIn(pick(targets));
            if (fs.rename(from.toUtf8().constData(), to.toUtf8().constData()) != 0)
                return "rename failed " + from;
            model.move(from, to);
            return "rename " + from + " " + to;
        }
        QStringList empty;
        for (const QString& d : dirs)
            if (d != "/" && model.childrenOf(d).isEmpty())
                empty << d;
        if (empty.isEmpty())
            return {};
        QString p = pick(empty);
        if (fs.rmdir(p.toUtf8().constData()) != 0)
            return "rmdir failed " + p;
        model.remove(p);
        return "rmdir " + p;
    }

    // Empty when every name of the model (and none it lost) is found through fs.
    QString lookupProblems(Ext2FS& fs)
    {
        for (auto it = model.entries.begin(); it != model.entries.end(); ++it) {
            uint32_t got = inoOf(fs, it.key());
            if (got != it.value())
                return QString("%1: inode %2, expected %3").arg(it.key()).arg(got).arg(it.value());
        }
        // ".." too: a directory number given back and taken again must not
        // answer with the parent of its earlier life.
        for (const QString& d : model.dirs) {
            uint32_t up = inoOf(fs, join(d, ".."));
            uint32_t parent = d == "/" ? model.entries.value("/", 2) : model.entries.value(parentOf(d), 2);
            if (up != parent)
                return QString("%1/..: inode %2, expected %3").arg(d).arg(up).arg(parent);
        }
        for (const QString& g : model.gone) {
            int r = 0;
            lstatOf(fs, g, &r);
            if (r != -ENOENT)
                return QString("%1 is gone but lstat gives %2").arg(g).arg(r);
        }
        return {};
    }

    // Empty when debugfs lists exactly the model's names in every directory.
    QString diskProblems(const QString& img)
    {
        if (!v.save(img))
            return "cannot save";
        FsckResult f = fsck(img);
        if (f.exitCode != 0)
            return "e2fsck: " + f.output;
        static const QRegularExpression line("^/(\\d+)/\\d+/\\d+/\\d+/([^/]*)/");
        for (const QString& d : model.dirs) {
            QMap<QString, uint32_t> listed;
            for (const QString& l : debugfs(img, "ls -p \"" + d + "\"").split('\n')) {
                QRegularExpressionMatch m = line.match(l);
                // An unused record shows as inode 0 with an empty name.
                if (m.hasMatch() && m.captured(1) != "0" && m.captured(2) != "." && m.captured(2) != ".." &&
                    !(d == "/" && m.captured(2) == "lost+found"))
                    listed[join(d, m.captured(2))] = m.captured(1).toUInt();
            }
            QMap<QString, uint32_t> expected;
            for (const QString& c : model.childrenOf(d))
                expected[c] = model.entries[c];
            if (listed != expected)
                return QString("debugfs lists %1 in %2, the model %3")
                    .arg(QStringList(listed.keys()).join(' '))
                    .arg(d)
                    .arg(QStringList(expected.keys()).join(' '));
        }
        return {};
    }
};

} // namespace

class TestExt2Names : public QObject {
    Q_OBJECT
    QString dir;

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("mke2fs");
        REQUIRE_TOOL("e2fsck");
        REQUIRE_TOOL("debugfs");
        dir = TestSupport::scratchDir("ext2-names");
    }

    void randomChangesKeepLookupsRight_data()
    {
        QTest::addColumn<int>("bs");
        QTest::addColumn<quint32>("seed");
        QTest::newRow("1k blocks, seed 1") << 1024 << 1u;
        QTest::newRow("1k blocks, seed 2") << 1024 << 2u;
        QTest::newRow("4k blocks, seed 3") << 4096 << 3u;
    }

    void randomChangesKeepLookupsRight()
    {
        QFETCH(int, bs);
        QFETCH(quint32, seed);
        QString img = dir + "/names.img";
        QString err = makeImage(img, bs, 8192);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        Volume v;
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(true), 0);
        Walker w(v, seed);
        QStringList history;
        for (int step = 0; step < 700; ++step) {
            quint32 event = w.rnd.bounded(100u);
            QString did;
            if (event == 0) {
                QCOMPARE(v.fs->init(), 0);
                did = "remount";
            } else if (event == 1) {
                // Another volume object over the same device changes names the
                // first has looked up; the first must see the change. The first
                // writes what it holds back before, and mounts again after.
                QCOMPARE(v.fs->init(), 0);
                QVERIFY(w.lookupProblems(*v.fs).isEmpty());
                Ext2FS other(v.part.get());
                QCOMPARE(other.init(), 0);
                did = "second volume: " + w.change(other);
                QVERIFY2(w.lookupProblems(other).isEmpty(), qPrintable(did));
            } else {
                did = w.change(*v.fs);
            }
            if (did.contains("failed"))
                QFAIL(qPrintable(history.join('\n') + '\n' + did));
            history << did;
            QString p = w.lookupProblems(*v.fs);
            QVERIFY2(p.isEmpty(), qPrintable(history.join('\n') + "\n" + p));
            if (did.startsWith("second volume"))
                QCOMPARE(v.fs->init(), 0); // its superblock copy is stale now; names are not
            if (step % 100 == 99) {
                p = w.diskProblems(img);
                QVERIFY2(p.isEmpty(), qPrintable(QString("after step %1: %2").arg(step).arg(p)));
            }
        }
        QVERIFY(w.model.entries.size() > 50);
    }

    // Another program changes the image between two mounts of the same volume
    // object, in blocks whose place in the directory stays the same.
    void changesMadeElsewhereSeenAfterRemount()
    {
        QString img = dir + "/elsewhere.img";
        QString err = makeImage(img, 1024, 4096);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        Volume v;
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(true), 0);
        Walker w(v, 11);
        QCOMPARE(v.fs->mkdir("/d"), 0);
        w.model.add("/d", w.inoOf(*v.fs, "/d"), true);
        for (const char* n : {"/d/a", "/d/b", "/d/c"}) {
            QCOMPARE(writeAll(*v.fs, n, "a"), 0);
            w.model.add(n, w.inoOf(*v.fs, n), false);
        }
        QString p = w.lookupProblems(*v.fs);
        QVERIFY2(p.isEmpty(), qPrintable(p));
        QVERIFY(v.save(img));
        TestSupport::RunResult r =
            TestSupport::run(TestSupport::toolPath("debugfs"), {"-w", "-R", "rm /d/b", img});
        QCOMPARE(r.exitCode, 0);
        r = TestSupport::run(TestSupport::toolPath("debugfs"), {"-w", "-R", "mkdir /d/e", img});
        QCOMPARE(r.exitCode, 0);
        QByteArray changed = TestSupport::readFile(img);
        QCOMPARE(size_t(changed.size()), v.disk->memory().size());
        memcpy(v.disk->memory().data(), changed.constData(), v.disk->memory().size());
        QCOMPARE(v.fs->init(), 0);
        w.model.remove("/d/b");
        uint32_t e = uint32_t(debugfs(img, "stat /d/e").section("Inode: ", 1).section(' ', 0, 0).toUInt());
        QVERIFY(e != 0);
        w.model.add("/d/e", e, true);
        p = w.lookupProblems(*v.fs);
        QVERIFY2(p.isEmpty(), qPrintable(p));
        // And writing goes on from what is on disk now.
        QCOMPARE(writeAll(*v.fs, "/d/b", "again"), 0);
        w.model.add("/d/b", w.inoOf(*v.fs, "/d/b"), false);
        p = w.diskProblems(img);
        QVERIFY2(p.isEmpty(), qPrintable(p));
    }

    void manyNamesInOneDirectory_data()
    {
        QTest::addColumn<int>("bs");
        QTest::newRow("1k blocks") << 1024;
        QTest::newRow("4k blocks") << 4096;
    }

    // Enough names for many directory blocks; every other one removed and the
    // holes filled again, then the same through a fresh mount.
    void manyNamesInOneDirectory()
    {
        QFETCH(int, bs);
        QString img = dir + "/many.img";
        QString err = makeImage(img, bs, 8192, {}, {"-N", "4096"});
        QVERIFY2(err.isEmpty(), qPrintable(err));
        Volume v;
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(true), 0);
        Walker w(v, 7);
        QCOMPARE(v.fs->mkdir("/d"), 0);
        w.model.add("/d", w.inoOf(*v.fs, "/d"), true);
        auto name = [](int i) { return QString("/d/entry-%1").arg(i, 5, 10, QChar('0')); };
        for (int i = 0; i < 1500; ++i) {
            QCOMPARE(writeAll(*v.fs, name(i), "y"), 0);
            w.model.add(name(i), w.inoOf(*v.fs, name(i)), false);
        }
        for (int i = 0; i < 1500; i += 2) {
            QCOMPARE(v.fs->unlink(name(i).toUtf8().constData()), 0);
            w.model.remove(name(i));
        }
        QString p = w.lookupProblems(*v.fs);
        QVERIFY2(p.isEmpty(), qPrintable(p));
        int size = int(lstatOf(*v.fs, "/d").st_size);
        // Shorter names fit the holes: the directory does not grow.
        for (int i = 0; i < 1500; i += 2) {
            QString n = QString("/d/e%1").arg(i);
            QCOMPARE(writeAll(*v.fs, n, "z"), 0);
            w.model.add(n, w.inoOf(*v.fs, n), false);
        }
        QCOMPARE(int(lstatOf(*v.fs, "/d").st_size), size);
        p = w.diskProblems(img);
        QVERIFY2(p.isEmpty(), qPrintable(p));
        QCOMPARE(v.mount(true), 0);
        p = w.lookupProblems(*v.fs);
        QVERIFY2(p.isEmpty(), qPrintable(p));
    }
};

QTEST_GUILESS_MAIN(TestExt2Names)
#include "tst_ext2_names.moc"
