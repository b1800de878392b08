// The tree writer beside the formatter: what it lays onto a fresh volume is
// judged by fsck.fat and read back by mtools and by the installer's reader.
#include "tests/fs/fat32/FatTestDevices.h"
#include "tests/common/Capture.h"
#include "tests/common/TestSupport.h"

#include "fs/fat32/FATFS.h"
#include "fs/fat32/FatDefs.h"
#include "fs/fat32/FatTreeWriter.h"
#include "fs/fat32/MkDosFs.h"
#include "vfs/CacheDevice.h"
#include "vfs/DeviceFactory.h"

#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace TestSupport;
using Fat::shortName;
using Fat::TreeNode;

namespace {

// Puts a small tree of files and directories onto a newly formatted FAT volume and checks it from
// the outside. formatAndWrite takes a tree through one device stack into a sparse image and syncs
// it; after that the tools and the FATFS reader open the same image by its path, so they depend on
// that sync. The first test compares names and contents, the second expects a refusal. Cluster
// size matters to both: at one 512-byte sector per cluster, 100000 bytes take 196 clusters and a
// directory cluster has room for 16 entries of 32 bytes.
constexpr qint64 kVolumeMiB = 100; // one sector per cluster: files span many clusters

// mkdosfs and the writer through the real disk stack into a sparse image file.
int formatAndWrite(const QString& image, const std::vector<TreeNode>& tree)
{
    if (!makeSparseFile(image, kVolumeMiB << 20))
        return -EIO;
    const QByteArray path = QFile::encodeName(image);
    std::unique_ptr<CacheDevice> device = DeviceFactory().buildStack(path.toStdString(), true);
    // An openStatus of 1 means the device is open; anything else becomes -EIO, and the two steps
    // below are then skipped.
    int r = device->openStatus() == 1 ? 0 : -EIO;
    if (r == 0) {
        // Descriptor 1 is captured while mkdosfs runs, and the captured text is dropped.
        FdCapture quiet(1);
        r = mkdosfs(device.get()) == 0 ? 0 : -EIO;
        quiet.text();
    }
    // The date is packed as years since 1980, month and day: 30 << 9 | 5 << 5 | 4 is 15524, 4 May
    // 2010. The time 0 is midnight.
    if (r == 0)
        r = Fat::writeTreeOnFreshVolume(device.get(), tree, Fat::TreeStamp{((2010 - 1980) << 9) | (5 << 5) | 4, 0});
    // The sync runs even after a failure, but an earlier error wins over its result.
    const int synced = device->sync(); // writes back what rests in the cache
    return r != 0 ? r : synced;
}

TreeNode file(const char* longName, const std::string& shortName11, const QByteArray& data)
{
    return TreeNode{longName, shortName11, Fat::kAttrArchive, data.toStdString(), {}};
}

} // namespace

class FatTreeWriterTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("fsck.fat");
        REQUIRE_TOOL("mtype");
        REQUIRE_TOOL("mdir");
        qputenv("MTOOLS_SKIP_CHECK", "1");
    }

    void treeReadsBack_data()
    {
        QTest::addColumn<QString>("longName");
        QTest::addColumn<int>("size");
        QTest::newRow("short long name, one cluster") << "Notes.txt" << 100;
        // A long-name entry holds 13 characters, so this name fills one entry exactly and leaves
        // no room for a terminator.
        QTest::newRow("13 characters, many clusters") << "ThirteenChars" << 100000;
        // 29 characters split into 13 + 13 + 3.
        QTest::newRow("three long-name entries") << "a name of twenty-nine letters" << 5000;
        QTest::newRow("empty file") << "Empty file" << 0;
    }
    void treeReadsBack()
    {
        QFETCH(QString, longName);
        QFETCH(int, size);
        const QString dir = scratchDir("fat-tree-writer");
        const QString image = dir + "/volume.img";
        const QByteArray data = pseudoRandomBytes(size, quint32(size + 1));
        const QByteArray name = longName.toLatin1();
        TreeNode inner{"A Long Directory", shortName("ALONGD~1"), Fat::kAttrDirectory, {},
                       {file(name.constData(), shortName("FILE~1", "BIN"), data)}};
        // Follows the directory in the root, so the writer must come back to the parent's entries
        // after descending.
        TreeNode second = file("Second", shortName("SECOND"), "after the directory");
        QCOMPARE(formatAndWrite(image, {inner, second}), 0);

        RunResult r = run(toolPath("fsck.fat"), {"-n", image});
        QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
        QVERIFY2(!r.out.contains("Free cluster summary wrong"), r.out.constData());
        r = run(toolPath("mtype"), {"-i", image, "::/A Long Directory/" + longName});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out == data);
        QCOMPARE(run(toolPath("mtype"), {"-i", image, "::/Second"}).out, QByteArray("after the directory"));

        // The installer's reader finds the short names.
        const int fd = ::open(QFile::encodeName(image).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // 2048 sectors of 512 bytes make one MiB, so the reader sees 204800 sectors, the size of
        // the image.
        FatTest::SparseDevice reader(quint64(kVolumeMiB) * 2048, fd);
        FATFS fs(&reader);
        QCOMPARE(fs.init(), 0);
        std::unique_ptr<VFS::File> f(fs.open("/ALONGD~1/FILE~1.BIN", VFS::kOpenRead));
        QCOMPARE(f->error(), 0);
        // The buffer is 10 bytes longer than the file: a read has to stop at the file's length,
        // not at the end of its last cluster.
        QByteArray got(size + 10, 0);
        QCOMPARE(f->read(got.data(), got.size()), size);
        QCOMPARE(got.left(size), data);
        ::close(fd);
    }

    // A directory with more entries than one cluster holds is refused.
    void directoryLargerThanACluster()
    {
        const QString dir = scratchDir("fat-tree-writer-full");
        std::vector<TreeNode> many;
        // Twenty nodes need at least twenty entries, more than the 16 that fit.
        for (int i = 0; i < 20; ++i) {
            QByteArray shortBase = QString("F%1").arg(i).toLatin1();
            many.push_back(file("file", shortName(shortBase.constData()), "x"));
        }
        QCOMPARE(formatAndWrite(dir + "/volume.img", many), -EINVAL);
    }
};

QTEST_GUILESS_MAIN(FatTreeWriterTest)
#include "tst_fat_tree_writer.moc"
