// Reading volumes that mke2fs built from a host tree: every byte, every name,
// symlinks, holes and large (also hash-indexed) directories.
#include "tests/fs/ext2/Ext2Fixture.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>

using namespace Ext2Test;

// initTestCase builds one host tree and lets mke2fs turn it into two images; the tests after it
// mount those images without write access and compare them with the tree or with literal values.
// The images are shared, so a test that needs a changed volume works on a copy.
class TestExt2Read : public QObject {
    Q_OBJECT

    QString src;
    QMap<int, QString> images; // block size -> image
    // Its 70 letters make the target of /slow 78 bytes long, too long for the 60-byte area in an
    // ext2 inode, so that target has to live in a data block.
    QString longDir;

    void mountImage(Volume& v, int bs)
    {
        QVERIFY(v.load(images.value(bs)));
        QCOMPARE(v.mount(false), 0);
    }

    // Pieces are written at their own offsets and the gaps between them are not touched, which
    // lets the host file system keep them as holes. The size must reach at least the end of the
    // last piece, since the final resize can also cut.
    static bool writeSparse(const QString& path, const QList<QPair<qint64, QByteArray>>& pieces, qint64 size)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        for (const auto& p : pieces) {
            f.seek(p.first);
            f.write(p.second);
        }
        return f.resize(size);
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("mke2fs");
        QString base = TestSupport::scratchDir("ext2-read");
        src = base + "/src";
        QDir().mkpath(src + "/dir/deep");
        QDir().mkpath(src + "/many");
        auto put = [&](const QString& rel, const QByteArray& data) {
            QVERIFY(TestSupport::writeFile(src + "/" + rel, data));
        };
        put("empty", {});
        put("one", "1");
        int seed = 1;
        // The sizes sit around block edges. 1023, 1024 and 1025 bytes surround one 1 KiB block; 12
        // * 1024 fills exactly the 12 direct blocks and 13 * 1024 + 5 goes past them; 49152 + 7
        // does the same for 4 KiB blocks, as 12 * 4096 is 49152. Each size has its own seed, so
        // mixed-up contents would differ.
        for (int n : {1023, 1024, 1025, 12 * 1024, 13 * 1024 + 5, 49152 + 7, 300000})
            put(QString("size_%1").arg(n), TestSupport::pseudoRandomBytes(n, quint32(seed++)));
        // 5 MiB reaches the double-indirect tree on 1 KiB blocks.
        put("big", TestSupport::pseudoRandomBytes(5 * 1024 * 1024, 77));
        put("dir/deep/file", "deep file\n");
        put("with space", "spaced\n");
        // The literal is split before the e because that is a hex digit and would otherwise be
        // read as part of the escape before it.
        put(QString::fromUtf8("gr\xc3\xbc\xc3\x9f" "e"), "utf8\n");
        put(QString(255, 'n'), "longest name\n");
        QVERIFY(writeSparse(src + "/sparse_mid",
                            {{0, TestSupport::pseudoRandomBytes(4096, 5)},
                             {1024 * 1024 + 4096, TestSupport::pseudoRandomBytes(4096, 6)}},
                            1024 * 1024 + 8192));
        QVERIFY(writeSparse(src + "/sparse_lead", {{200000, "tail bytes"}}, 200010));
        QVERIFY(writeSparse(src + "/sparse_tail", {{0, "head"}}, 3 * 1024 * 1024));
        // Data past 64.3 MiB sits in the triple-indirect tree on 1 KiB blocks.
        QVERIFY(writeSparse(src + "/sparse_far",
                            {{100, "near"}, {66 * 1024 * 1024 + 3, TestSupport::pseudoRandomBytes(5000, 9)}},
                            70 * 1024 * 1024));
        longDir = QString(70, 'L');
        QDir().mkpath(src + "/" + longDir);
        put(longDir + "/target", "slow link target\n");
        // The first argument is the text stored in the link, the second the link to create.
        // Absolute targets are meant from the root of the volume, so on the host they do not lead
        // into src.
        QVERIFY(QFile::link("../one", src + "/dir/fast"));
        QVERIFY(QFile::link("/dir/deep/file", src + "/abslink"));
        QVERIFY(QFile::link("/" + longDir + "/target", src + "/slow"));
        QVERIFY(QFile::link("dir", src + "/todir"));
        QVERIFY(QFile::link("missing", src + "/dangling"));
        for (int i = 0; i < 3000; ++i)
            put(QString("many/entry_%1").arg(i), i % 100 == 0 ? QByteArray::number(i) : QByteArray());
        for (int bs : {1024, 4096}) {
            QString img = base + QString("/vol%1.img").arg(bs);
            // The image is 48 MiB while sparse_far alone is 70 MiB long, so it fits only because
            // holes take no blocks.
            QString err = makeImage(img, bs, 48 * 1024, src);
            QVERIFY2(err.isEmpty(), qPrintable(err));
            images[bs] = img;
        }
    }

    // Qt Test takes a slot ending in _data as the row source of the test named before the suffix.
    // There is no test called blockSizes; another _data slot calls this one to use its rows.
    void blockSizes_data()
    {
        QTest::addColumn<int>("bs");
        QTest::newRow("1k blocks") << 1024;
        QTest::newRow("4k blocks") << 4096;
    }

    void everyFileReadsBackIdentically_data() { blockSizes_data(); }
    void everyFileReadsBackIdentically()
    {
        QFETCH(int, bs);
        Volume v;
        mountImage(v, bs);
        int files = 0;
        // QDir::System keeps dangling links in the walk. Links to directories are listed but not
        // entered, as FollowSymlinks is not given.
        QDirIterator it(src, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QString host = it.next();
            QString rel = host.mid(src.size());
            QFileInfo info(host);
            int r = 0;
            VFS::Stat st = lstatOf(*v.fs, rel, &r);
            QVERIFY2(r == 0, qPrintable(rel));
            // Links come first because QFileInfo::isDir follows them: /todir would pass for a
            // directory, while lstatOf reports the link itself.
            if (info.isSymLink()) {
                QCOMPARE(st.st_mode & VFS::kModeTypeMask, VFS::kModeSymlink);
            } else if (info.isDir()) {
                QCOMPARE(st.st_mode & VFS::kModeTypeMask, VFS::kModeDirectory);
                QStringList names = listDir(*v.fs, rel, &r);
                QCOMPARE(r, 0);
                QStringList hostNames = QDir(host).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                                             QDir::NoDotAndDotDot);
                names.removeAll(".");
                names.removeAll("..");
                names.sort();
                hostNames.sort();
                QCOMPARE(names, hostNames);
            } else {
                QCOMPARE(st.st_mode & VFS::kModeTypeMask, VFS::kModeRegular);
                QCOMPARE(qint64(st.st_size), info.size());
                QByteArray data = readAll(*v.fs, rel, &r);
                QVERIFY2(r == 0, qPrintable(rel));
                QVERIFY2(data == TestSupport::readFile(host), qPrintable(rel));
                ++files;
            }
        }
        // The directory /many alone gives 3000 regular files, so the walk must also have met
        // others; an empty or cut-short walk cannot pass.
        QVERIFY(files > 3000);
    }

    void holesReadAsZerosWithoutBlocks_data()
    {
        QTest::addColumn<int>("bs");
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("holeStart");
        QTest::addColumn<qint64>("holeEnd");
        for (int bs : {1024, 4096}) {
            QString b = QString::number(bs);
            // The ranges lie on 4096-byte boundaries to suit both block sizes. For sparse_lead the
            // data starts at 200000, inside the 4 KiB block that begins at 48 * 4096 = 196608, so
            // the hole is tested up to there.
            QTest::newRow(qPrintable("middle " + b)) << bs << "/sparse_mid" << qint64(8192) << qint64(1024 * 1024);
            QTest::newRow(qPrintable("leading " + b)) << bs << "/sparse_lead" << qint64(0) << qint64(196608);
            QTest::newRow(qPrintable("trailing " + b)) << bs << "/sparse_tail" << qint64(4096)
                                                        << qint64(3 * 1024 * 1024);
            QTest::newRow(qPrintable("far " + b)) << bs << "/sparse_far" << qint64(4096)
                                                   << qint64(66 * 1024 * 1024);
        }
    }
    void holesReadAsZerosWithoutBlocks()
    {
        QFETCH(int, bs);
        QFETCH(QString, path);
        QFETCH(qint64, holeStart);
        QFETCH(qint64, holeEnd);
        Volume v;
        mountImage(v, bs);
        int r = 0;
        QByteArray data = readAll(*v.fs, path, &r);
        QCOMPARE(r, 0);
        QVERIFY(data.size() >= holeEnd);
        QCOMPARE(data.mid(int(holeStart), int(holeEnd - holeStart)), QByteArray(int(holeEnd - holeStart), '\0'));
        VFS::Stat st = lstatOf(*v.fs, path);
        // st_blocks counts 512-byte units. The limit is the bytes outside the hole plus 16384 for
        // pointer blocks and rounding: sparse_tail must use less than 4096 + 16384 = 20480 bytes,
        // against 3 MiB if its hole were stored.
        QVERIFY2(qint64(st.st_blocks) * 512 < qint64(st.st_size) - (holeEnd - holeStart) + 4 * 4096,
                 "holes must not be allocated");
    }

    void symlinksResolve_data()
    {
        QTest::addColumn<int>("bs");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("content");
        for (int bs : {1024, 4096}) {
            QString b = QString::number(bs);
            QTest::newRow(qPrintable("fast relative " + b)) << bs << "/dir/fast" << QByteArray("1");
            QTest::newRow(qPrintable("absolute " + b)) << bs << "/abslink" << QByteArray("deep file\n");
            QTest::newRow(qPrintable("slow " + b)) << bs << "/slow" << QByteArray("slow link target\n");
            QTest::newRow(qPrintable("through dir link " + b)) << bs << "/todir/deep/file"
                                                                << QByteArray("deep file\n");
            QTest::newRow(qPrintable("link inside linked dir " + b)) << bs << "/todir/fast" << QByteArray("1");
        }
    }
    void symlinksResolve()
    {
        QFETCH(int, bs);
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        Volume v;
        mountImage(v, bs);
        int r = -1;
        QCOMPARE(readAll(*v.fs, path, &r), content);
        QCOMPARE(r, 0);
    }

    void readlinkGivesTargets_data()
    {
        QTest::addColumn<int>("bs");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("target");
        for (int bs : {1024, 4096}) {
            QString b = QString::number(bs);
            QTest::newRow(qPrintable("fast " + b)) << bs << "/dir/fast" << "../one";
            QTest::newRow(qPrintable("slow " + b)) << bs << "/slow" << "/" + QString(70, 'L') + "/target";
            QTest::newRow(qPrintable("dangling " + b)) << bs << "/dangling" << "missing";
        }
    }
    void readlinkGivesTargets()
    {
        QFETCH(int, bs);
        QFETCH(QString, path);
        QFETCH(QString, target);
        Volume v;
        mountImage(v, bs);
        char buf[512];
        // Success is 0 here, not the length as in POSIX, and the next line needs the target to end
        // in a zero byte.
        QCOMPARE(v.fs->readlink(path.toUtf8().constData(), buf, int(sizeof buf)), 0);
        QCOMPARE(QString::fromUtf8(buf), target);
        int err = 0;
        readAll(*v.fs, "/dangling", &err);
        QCOMPARE(err, ENOENT);
    }

    void largeDirectoryListsCompletely_data()
    {
        QTest::addColumn<int>("bs");
        QTest::addColumn<bool>("hashIndexed");
        QTest::newRow("1k linear") << 1024 << false;
        QTest::newRow("4k linear") << 4096 << false;
        QTest::newRow("1k hash-indexed") << 1024 << true;
        QTest::newRow("4k hash-indexed") << 4096 << true;
    }
    void largeDirectoryListsCompletely()
    {
        QFETCH(int, bs);
        QFETCH(bool, hashIndexed);
        QString img = images.value(bs);
        if (hashIndexed) {
            REQUIRE_TOOL("e2fsck");
            QString copy = img + ".indexed";
            QFile::remove(copy);
            QVERIFY(TestSupport::copySparse(img, copy));
            // With -D, e2fsck rebuilds directories with a hash index. It also exits non-zero when
            // it has changed something, so the htree dump on the next line is the proof, not the
            // exit code.
            TestSupport::run(TestSupport::toolPath("e2fsck"), {"-fyD", copy});
            QVERIFY(debugfs(copy, "htree /many").contains("Root node dump"));
            img = copy;
        }
        Volume v;
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(false), 0);
        int r = 0;
        QStringList names = listDir(*v.fs, "/many", &r);
        QCOMPARE(r, 0);
        // 3000 entries plus "." and "..". The set having the same size rules out names listed
        // twice.
        QCOMPARE(names.size(), 3002);
        QSet<QString> set(names.begin(), names.end());
        QCOMPARE(set.size(), 3002);
        for (int i = 0; i < 3000; ++i)
            QVERIFY(set.contains(QString("entry_%1").arg(i)));
        QCOMPARE(readAll(*v.fs, "/many/entry_2900"), QByteArray("2900"));
        QCOMPARE(readAll(*v.fs, "/many/entry_0"), QByteArray("0"));
    }
};

QTEST_GUILESS_MAIN(TestExt2Read)
#include "tst_ext2_read.moc"
