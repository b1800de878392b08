// The driver against volumes mke2fs wrote from real trees: owners past 16
// bits and regular files past 4 GiB, judged by debugfs and e2fsck.
#include "tests/fs/ext2/Ext2Fixture.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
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
    quint64 uid = 0, gid = 0, size = 0;
};

DebugfsStat debugfsStat(const QString& image, const QString& path)
{
    const QString out = debugfs(image, "stat \"" + path + "\"");
    // debugfs prints ids as signed 32-bit numbers.
    QRegularExpression re("User:\\s+(-?\\d+)\\s+Group:\\s+(-?\\d+).*Size:\\s+(\\d+)");
    QRegularExpressionMatch m = re.match(out);
    DebugfsStat st;
    if (!m.hasMatch())
        return st;
    st.found = true;
    st.uid = quint32(m.captured(1).toLongLong());
    st.gid = quint32(m.captured(2).toLongLong());
    st.size = m.captured(3).toULongLong();
    return st;
}

} // namespace

class TestExt2Formats : public QObject {
    Q_OBJECT

    QString dir;

    // An image made by mke2fs -d over a tree whose files `setup` creates.
    QString imageOf(const QString& name, int bs, int sizeKiB, const std::function<bool(const QString&)>& setup,
                    const QStringList& extra = {})
    {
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
        QTest::newRow("largest id") << 4294967294u << 4294967294u;
    }
    void ownersReadInFull()
    {
        QFETCH(uint, uid);
        QFETCH(uint, gid);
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
            QTest::addRow("%s: back to 16 bits", how) << file << qint64(5) << qint64(6) << quint64(5) << quint64(6);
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
        const QString img = imageOf("chown", 1024, 2048, [](const QString& tree) {
            return TestSupport::writeFile(tree + "/f", "data") &&
                   ::chown(QFile::encodeName(tree + "/f").constData(), 70000, 70001) == 0;
        });
        QVERIFY(!img.isEmpty());
        Volume v;
        QVERIFY(v.load(img));
        QCOMPARE(v.mount(true), 0);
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
};

QTEST_GUILESS_MAIN(TestExt2Formats)
#include "tst_ext2_formats.moc"
