// FAT32 directories larger than one cluster, fragmented ones, logical sectors
// past 512 bytes and damaged chains, on volumes made by mkfs.fat and filled
// with mtools; what the reader returns is held against mtype.
#include "tests/fs/fat32/FatTestDevices.h"
#include "tests/common/TestSupport.h"

#include "fs/fat32/FATFS.h"
#include "vfs/Endian.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace TestSupport;
using FatTest::SparseDevice;

namespace {

bool tool(const QString& name, const QStringList& args, QByteArray* out = nullptr)
{
    RunResult r = run(toolPath(name), args);
    if (r.exitCode != 0)
        qWarning("%s %s: %s", qPrintable(name), qPrintable(args.join(' ').left(200)), r.err.constData());
    if (out)
        *out = r.out;
    return r.exitCode == 0;
}

// The clusters of a file or directory in chain order, from the runs mshowfat
// prints ("<3> <68-71>"); runs.size() tells how many pieces the chain has.
QList<quint32> clusterChain(const QString& image, const QString& path, int* runs = nullptr)
{
    QByteArray out;
    tool("mshowfat", {"-i", image, path}, &out);
    QList<quint32> chain;
    auto it = QRegularExpression("<(\\d+)(?:-(\\d+))?>").globalMatch(QString::fromLatin1(out));
    int pieces = 0;
    while (it.hasNext()) {
        auto m = it.next();
        const quint32 first = m.captured(1).toUInt();
        const quint32 last = m.captured(2).isEmpty() ? first : m.captured(2).toUInt();
        for (quint32 c = first; c <= last; ++c)
            chain.append(c);
        ++pieces;
    }
    if (runs)
        *runs = pieces;
    return chain;
}

struct Opened {
    int error = 0;
    QByteArray data;
};

Opened readThrough(FATFS& fs, const QString& path)
{
    Opened o;
    std::unique_ptr<VFS::File> f(fs.open(path.toLatin1().constData(), VFS::kOpenRead));
    o.error = f->error();
    if (o.error)
        return o;
    QByteArray buf(65536, 0);
    int n;
    while ((n = f->read(buf.data(), buf.size())) > 0)
        o.data.append(buf.constData(), n);
    if (n < 0)
        o.error = -n;
    return o;
}

QString fileName(int i) { return QString("F%1.TXT").arg(i); }

} // namespace

class FatDirectoriesTest : public QObject {
    Q_OBJECT

    QString dir;

    // A FAT32 volume of mkfs.fat in a sparse file.
    QString makeVolume(const QString& name, int spc, int sectorSize, int mib)
    {
        const QString image = dir + "/" + name + ".img";
        QFile::remove(image);
        if (!makeSparseFile(image, qint64(mib) << 20))
            return {};
        if (!tool("mkfs.fat", {"-F", "32", "-s", QString::number(spc), "-S", QString::number(sectorSize), image}))
            return {};
        return image;
    }

    // Host files F<first>.TXT .. F<first+count-1>.TXT, each with its own text,
    // copied by one mcopy into `target` (a directory of the volume).
    bool copyFiles(const QString& image, const QString& target, int first, int count)
    {
        const QString src = dir + "/src";
        QDir(src).removeRecursively();
        QDir().mkpath(src);
        QStringList args{"-i", image};
        for (int i = first; i < first + count; ++i) {
            const QString host = src + "/" + fileName(i);
            if (!writeFile(host, QString("file %1 of the directory, %2\n").arg(i).arg(QString(i % 7 + 1, 'x')).toLatin1()))
                return false;
            args << host;
        }
        args << target + "/";
        return tool("mcopy", args);
    }

    std::unique_ptr<SparseDevice> deviceOver(const QString& image, int& fd)
    {
        fd = ::open(QFile::encodeName(image).constData(), O_RDONLY | O_CLOEXEC);
        return std::make_unique<SparseDevice>(quint64(QFileInfo(image).size() / 512), fd);
    }

private slots:
    void initTestCase()
    {
        for (const char* t : {"mkfs.fat", "mmd", "mcopy", "mtype", "mshowfat"})
            REQUIRE_TOOL(t);
        qputenv("MTOOLS_SKIP_CHECK", "1");
        dir = scratchDir("fat32-directories");
    }

    // Every file of a directory that spans several clusters is found and
    // reads as mtype reads it.
    void directoriesFollowTheirChain_data()
    {
        QTest::addColumn<int>("spc");
        QTest::addColumn<int>("sectorSize");
        QTest::addColumn<int>("mib");
        QTest::addColumn<QString>("where"); // "" for the root
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("fragmented");
        QTest::newRow("-s 1, 60 files in the root") << 1 << 512 << 64 << "" << 60 << false;
        QTest::newRow("-s 8, 300 files in a subdirectory") << 8 << 512 << 300 << "SUB" << 300 << false;
        QTest::newRow("-s 1, fragmented subdirectory") << 1 << 512 << 64 << "SUB" << 80 << true;
        QTest::newRow("-s 1, fragmented root") << 1 << 512 << 64 << "" << 80 << true;
        QTest::newRow("-S 4096, subdirectory") << 1 << 4096 << 300 << "SUB" << 300 << true;
        QTest::newRow("-S 4096, root") << 1 << 4096 << 300 << "" << 200 << false;
        QTest::newRow("-S 2048, subdirectory") << 1 << 2048 << 150 << "SUB" << 150 << true;
        QTest::newRow("-S 1024, root") << 1 << 1024 << 80 << "" << 100 << true;
        QTest::newRow("-S 4096 -s 2, subdirectory") << 2 << 4096 << 600 << "SUB" << 400 << false;
    }
    void directoriesFollowTheirChain()
    {
        QFETCH(int, spc);
        QFETCH(int, sectorSize);
        QFETCH(int, mib);
        QFETCH(QString, where);
        QFETCH(int, files);
        QFETCH(bool, fragmented);
        const QString image = makeVolume("chain", spc, sectorSize, mib);
        QVERIFY(!image.isEmpty());
        const QString target = where.isEmpty() ? "::" : "::/" + where;
        if (!where.isEmpty())
            QVERIFY(tool("mmd", {"-i", image, target}));
        // Fragmented: a large file after the first half takes the clusters the
        // directory would have grown into.
        const int firstPart = fragmented ? files / 2 : files;
        QVERIFY(copyFiles(image, target, 0, firstPart));
        if (fragmented) {
            const QString filler = dir + "/FILLER.BIN";
            QVERIFY(writeFile(filler, pseudoRandomBytes(20 * spc * sectorSize, 9)));
            QVERIFY(tool("mcopy", {"-i", image, filler, "::/FILLER.BIN"}));
            QVERIFY(copyFiles(image, target, firstPart, files - firstPart));
            int pieces = 0;
            if (!where.isEmpty()) {
                clusterChain(image, target, &pieces);
                QVERIFY2(pieces > 1, "the directory is not fragmented");
            }
        }
        if (!where.isEmpty())
            QVERIFY2(clusterChain(image, target).size() > 1, "the directory holds one cluster only");
        int fd = -1;
        auto dev = deviceOver(image, fd);
        FATFS fs(dev.get());
        QCOMPARE(fs.init(), 0);
        QCOMPARE(fs.sectorSize(), quint32(sectorSize));
        QCOMPARE(fs.clusterSize(), quint32(spc * sectorSize));
        // Enough files that the directory needs more than one cluster.
        QVERIFY(quint64(files + 2) * 32 > fs.clusterSize());
        for (int i = 0; i < files; ++i) {
            const QString path = (where.isEmpty() ? "" : "/" + where) + "/" + fileName(i);
            QByteArray expected;
            QVERIFY(tool("mtype", {"-i", image, "::" + path}, &expected));
            const Opened got = readThrough(fs, path);
            QVERIFY2(got.error == 0, qPrintable(path + ": " + strerror(got.error)));
            QVERIFY2(got.data == expected, qPrintable(path));
        }
        // A name past every entry is missing, not an error of the chain.
        QCOMPARE(readThrough(fs, (where.isEmpty() ? "" : "/" + where) + "/NOSUCH.TXT").error, ENOENT);
        ::close(fd);
    }

    // A directory chain that comes back onto itself ends the lookup with an
    // error instead of going round for ever.
    void cyclicDirectoryChainEnds_data()
    {
        QTest::addColumn<int>("from"); // the cluster of the chain (0-based) whose link is bent
        QTest::addColumn<int>("to");   // ... back to this one
        QTest::addColumn<QString>("path");
        QTest::newRow("first cluster onto itself") << 0 << 0 << "/SUB/F40.TXT";
        QTest::newRow("second onto the first") << 1 << 0 << "/SUB/F40.TXT";
        QTest::newRow("third onto the second, missing name") << 2 << 1 << "/SUB/NOSUCH.TXT";
    }
    void cyclicDirectoryChainEnds()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, path);
        const QString image = makeVolume("cycle", 1, 512, 64);
        QVERIFY(!image.isEmpty());
        QVERIFY(tool("mmd", {"-i", image, "::/SUB"}));
        QVERIFY(copyFiles(image, "::/SUB", 0, 64)); // 66 entries: 5 clusters of 16
        const QList<quint32> chain = clusterChain(image, "::/SUB");
        QCOMPARE(chain.size(), 5);
        // The link of the chain's cluster `from` points back at its cluster `to`, in the first FAT.
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QByteArray boot = f.read(512);
        const quint32 reserved = VFS::le16(reinterpret_cast<const uint8_t*>(boot.constData()) + 14);
        QVERIFY(f.seek(qint64(reserved) * 512 + qint64(chain[from]) * 4));
        uint8_t link[4];
        VFS::putLe32(link, chain[to]);
        QCOMPARE(f.write(reinterpret_cast<const char*>(link), 4), qint64(4));
        f.close();
        int fd = -1;
        auto dev = deviceOver(image, fd);
        FATFS fs(dev.get());
        QCOMPARE(fs.init(), 0);
        QElapsedTimer t;
        t.start();
        QCOMPARE(readThrough(fs, path).error, EIO);
        QVERIFY(t.elapsed() < 5000);
        // Names before the bend are still found.
        QCOMPARE(readThrough(fs, "/SUB/F0.TXT").error, 0);
        ::close(fd);
    }

    // Detection reads SysInfo through this reader: an iPod_Control entry
    // behind more than one cluster of root entries still gives the model.
    void detectionFindsSysInfoPastTheFirstCluster()
    {
        const QString image = dir + "/pod.img";
        QFile::remove(image);
        RunResult made = makeImage(image, 5, 200);
        QVERIFY2(made.exitCode == 0, made.err.constData());
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray mbr = f.read(512);
        f.close();
        const quint32 start = VFS::le32(reinterpret_cast<const uint8_t*>(mbr.constData()) + 446 + 16 + 8);
        QVERIFY(start > 0);
        const QString music = image + "@@" + QString::number(quint64(start) * 512);
        QByteArray sysInfo;
        QVERIFY(tool("mtype", {"-i", music, "::/iPod_Control/Device/SysInfo"}, &sysInfo));
        const QString sysInfoHost = dir + "/SysInfo";
        QVERIFY(writeFile(sysInfoHost, sysInfo));
        // iPod_Control again, after more root entries than one cluster holds.
        RunResult info = podtool({"-i", image, "fat", "info"});
        QCOMPARE(info.exitCode, 0);
        QRegularExpressionMatch m = QRegularExpression("cluster-size: (\\d+)").match(QString::fromLatin1(info.out));
        QVERIFY(m.hasMatch());
        const int entries = m.captured(1).toInt() / 32 + 8;
        QVERIFY(tool("mdeltree", {"-i", music, "::/iPod_Control"}));
        QVERIFY(copyFiles(music, "::", 0, entries));
        QVERIFY(tool("mmd", {"-i", music, "::/iPod_Control", "::/iPod_Control/Device"}));
        QVERIFY(tool("mcopy", {"-i", music, sysInfoHost, "::/iPod_Control/Device/SysInfo"}));
        RunResult d = podtool({"-i", image, "detect"});
        QVERIFY2(d.exitCode == 0, d.err.constData());
        QVERIFY2(d.out.contains("generation: 5\n"), d.out.constData());
        RunResult cat = podtool({"-i", image, "fat", "cat", "/IPOD_C~1/DEVICE/SYSINFO"});
        QCOMPARE(cat.exitCode, 0);
        QCOMPARE(cat.out, sysInfo);
    }
};

QTEST_GUILESS_MAIN(FatDirectoriesTest)
#include "tst_fat_directories.moc"
