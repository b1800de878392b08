// Archives in the dialects real tools write (v7, old GNU and pax sparse
// members, bsdtar, busybox, Python tarfile with signed checksums, Solaris
// 'X' headers and base-256 owners), extracted by podtool onto an ext2 image
// and judged against host tar extracting the same archive; debugfs tells
// whether sparse files kept their holes.
#include "tests/packages/tar/ExtractCheck.h"
#include "tests/common/TestSupport.h"

#include <QRegularExpression>
#include <QTest>
#include <QVector>

#include <sys/stat.h>

using namespace TestSupport;
using namespace TarCheck;

namespace {

constexpr const char* kDest = "/opt/pkg";
constexpr qint64 kMiB = 1024 * 1024;
// Indirect blocks and rounding to the image's blocks, beyond the host's allocation.
constexpr qint64 kAllocationSlack = 16 * 1024;

struct Region {
    qint64 offset;
    int length;
};

// A file of size bytes with data in the regions and holes everywhere else.
bool makeSparse(const QString& path, qint64 size, const QVector<Region>& regions, quint32 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (const Region& r : regions)
        if (!f.seek(r.offset) || f.write(pseudoRandomBytes(r.length, seed++)) != r.length)
            return false;
    return f.resize(size);
}

const QStringList kSparseFiles{"holes/middle", "holes/many", "holes/nothing"};

// Plain files, directories and a link; sparse files with data amid holes and
// a hole at the end, with so many regions that an old GNU header needs
// extension blocks (4 in the header, 21 in each extension), and with no data.
bool buildTree(const QString& src)
{
    bool ok = mkdirs(src + "/etc/conf.d") && mkdirs(src + "/holes");
    ok = ok && makeFile(src + "/etc/motd", "hello\n", 0644);
    ok = ok && makeFile(src + "/etc/conf.d/run", pseudoRandomBytes(3000, 7), 0755);
    ok = ok && QFile::link("motd", src + "/etc/issue");
    ok = ok && makeSparse(src + "/holes/middle", 3 * kMiB, {{0, 5000}, {kMiB, 8192}, {2 * kMiB + 7, 100}}, 1);
    QVector<Region> many;
    for (int i = 0; i < 30; ++i)
        many.append({i * 65536 + 61440, 4096});
    ok = ok && makeSparse(src + "/holes/many", 30 * 65536, many, 10);
    ok = ok && makeSparse(src + "/holes/nothing", kMiB, {}, 0);
    return ok;
}

qint64 allocatedOnHost(const QString& path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

qint64 allocatedOnImage(const QString& image, const QString& path)
{
    QRegularExpressionMatch m = QRegularExpression("Blockcount: (\\d+)").match(debugfs(image, "stat " + path));
    return m.hasMatch() ? m.captured(1).toLongLong() * 512 : -1;
}

// Host tar and podtool extract the archive; the trees must agree and the
// image must be sound. Returns podtool's result.
RunResult extractBoth(const QString& dir, const QString& archive, QString* image)
{
    QString host = dir + "/host";
    if (!mkdirs(host))
        return {};
    RunResult hostX = run(toolPath("tar"), {"-x", "-f", archive, "-C", host});
    if (hostX.exitCode != 0) {
        qWarning("host tar: %s", hostX.err.constData());
        return {};
    }
    *image = freshImage(dir);
    if (image->isEmpty())
        return {};
    return podtool({"tar-extract", archive, kDest, "--fs-image", *image});
}

// Compares the image's tree below kDest with host tar's; empty when equal.
QString treeDifference(const QString& dir, const QString& image)
{
    QString dumped = dir + "/dumped";
    mkdirs(dumped);
    run(toolPath("debugfs"), {"-R", QString("rdump %1 %2").arg(kDest, dumped), image});
    QMap<QString, QString> want = describeTree(dir + "/host", true);
    QMap<QString, QString> got = describeTree(dumped + "/pkg", false);
    if (want.isEmpty())
        return "host tar extracted nothing";
    for (auto it = want.begin(); it != want.end(); ++it)
        if (got.value(it.key()) != it.value())
            return it.key() + ": want " + it.value() + ", got " + got.value(it.key());
    if (got.keys() != want.keys())
        return "extra entries: " + QStringList(got.keys()).join(' ');
    return QString();
}

QString fsckProblem(const QString& image)
{
    RunResult check = run(toolPath("e2fsck"), {"-fn", image});
    return check.exitCode == 0 ? QString() : QString::fromUtf8(check.out);
}

// Python tarfile with helpers: build(format, members) gives the archive's
// bytes, headers(raw) the offset of each header, checksum(raw, at, signed)
// recomputes one, save(raw) writes the archive.
const char kPythonHelpers[] =
    "import io, sys, tarfile\n"
    "def build(fmt, members):\n"
    "    b = io.BytesIO()\n"
    "    with tarfile.open(fileobj=b, mode='w', format=fmt) as t:\n"
    "        for name, data, kw in members:\n"
    "            i = tarfile.TarInfo(name); i.size = len(data); i.mode = 0o644\n"
    "            for k, v in kw.items(): setattr(i, k, v)\n"
    "            t.addfile(i, io.BytesIO(data))\n"
    "    return bytearray(b.getvalue())\n"
    "def headers(raw):\n"
    "    at = 0\n"
    "    while at + 512 <= len(raw) and raw[at] != 0:\n"
    "        yield at\n"
    "        size = int(bytes(raw[at + 124:at + 136]).strip(b'\\0 ') or b'0', 8)\n"
    "        at += 512 * (1 + (size + 511) // 512)\n"
    "def checksum(raw, at, signed=False):\n"
    "    h = raw[at:at + 512]\n"
    "    h[148:156] = b' ' * 8\n"
    "    s = sum(x - 256 if signed and x > 127 else x for x in h)\n"
    "    raw[at + 148:at + 156] = b'%06o\\0 ' % s\n"
    "def save(raw): open(sys.argv[1], 'wb').write(raw)\n";

qint64 ownerOnImage(const QString& image, const QString& path)
{
    QRegularExpressionMatch m = QRegularExpression("User: +(\\d+)").match(debugfs(image, "stat " + path));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

} // namespace

class TestTarDialects : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("tar");
        REQUIRE_TOOL("e2fsck");
        REQUIRE_TOOL("debugfs");
        REQUIRE_TOOL("python3");
    }

    void toolArchives_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("holes"); // the archive keeps holes, so must the image
        QTest::newRow("GNU tar v7 (no magic)") << "tar" << QStringList{"--format=v7"} << false;
        QTest::newRow("GNU tar old GNU sparse (type S, extension blocks)")
            << "tar" << QStringList{"--format=gnu", "--sparse"} << true;
        for (const char* version : {"0.0", "0.1", "1.0"})
            QTest::newRow(qPrintable(QString("GNU tar pax sparse %1").arg(version)))
                << "tar" << QStringList{"--format=pax", "--sparse", QString("--sparse-version=%1").arg(version)}
                << true;
        // Their sparse handling depends on the version: contents are judged.
        QTest::newRow("bsdtar pax") << "bsdtar" << QStringList{"--format=pax"} << false;
        QTest::newRow("busybox tar") << "busybox" << QStringList{"tar"} << false;
    }

    void toolArchives()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, options);
        QFETCH(bool, holes);
        if (!haveTool(tool))
            QSKIP(qPrintable(tool + " is not installed"));
        QString dir = scratchDir("tar-dialect-" + QString(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "_"));
        QString src = dir + "/src";
        QVERIFY(buildTree(src));
        QString archive = dir + "/a.tar";
        QStringList create = options;
        if (tool == "tar")
            create << "--sort=name";
        create << "-c" << "-f" << archive << "-C" << src << ".";
        RunResult made = run(toolPath(tool), create);
        QVERIFY2(made.exitCode == 0, made.err.constData());

        QString image;
        RunResult x = extractBoth(dir, archive, &image);
        QVERIFY(!image.isEmpty());
        QVERIFY2(x.exitCode == 0, x.err.constData());
        QVERIFY2(!x.out.contains("GNUSparseFile"), x.out.constData());
        QString difference = treeDifference(dir, image);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QString fsck = fsckProblem(image);
        QVERIFY2(fsck.isEmpty(), qPrintable(fsck));

        if (!holes)
            return;
        for (const QString& rel : kSparseFiles) {
            const qint64 size = QFileInfo(src + "/" + rel).size();
            const qint64 onImage = allocatedOnImage(image, QString(kDest) + "/" + rel);
            const qint64 onHost = allocatedOnHost(src + "/" + rel);
            QVERIFY(onImage >= 0 && onHost >= 0);
            QVERIFY2(onImage <= onHost + kAllocationSlack && onImage < size / 2,
                     qPrintable(QString("%1: %2 bytes allocated on the image, %3 on the host, size %4")
                                    .arg(rel)
                                    .arg(onImage)
                                    .arg(onHost)
                                    .arg(size)));
        }
    }

    // Archives Python writes and then edits the way other tars write them.
    void pythonArchives_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("wideOwner"); // a file whose owner passes 16 bits, or empty
        QTest::newRow("checksums summed as signed bytes")
            << "raw = build(tarfile.USTAR_FORMAT, [('caf\\u00e9-\\u00fcber', b'signed', {}),\n"
               "                                   ('plain', b'p', {'mode': 0o600})])\n"
               "for at in headers(raw): checksum(raw, at, signed=True)\n"
               "save(raw)\n"
            << "";
        QTest::newRow("Solaris type-X extended headers")
            << "raw = build(tarfile.PAX_FORMAT, [('n' * 150, b'long name', {}), ('after', b'a', {})])\n"
               "for at in headers(raw):\n"
               "    if raw[at + 156] == ord('x'):\n"
               "        raw[at + 156] = ord('X')\n"
               "        checksum(raw, at)\n"
               "save(raw)\n"
            << "";
        QTest::newRow("base-256 owners")
            << "save(build(tarfile.GNU_FORMAT, [('owned', b'o', {'uid': 3000000000, 'gid': 4294967294}),\n"
               "                                 ('small', b's', {'uid': 70000, 'gid': 70001})]))\n"
            << "owned";
        // Base-256 times are negative before 1970; the time is not kept, the member is.
        QTest::newRow("base-256 negative modification time")
            << "save(build(tarfile.GNU_FORMAT, [('old', b'1901', {'mtime': -2**35}), ('new', b'n', {})]))\n"
            << "";
    }

    void pythonArchives()
    {
        QFETCH(QString, script);
        QFETCH(QString, wideOwner);
        if (!wideOwner.isEmpty() && !isRoot())
            QSKIP("host tar sets owners only as root");
        QString dir = scratchDir("tar-python-" + QString(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "_"));
        QString archive = dir + "/a.tar";
        RunResult made = run(toolPath("python3"), {"-c", QString(kPythonHelpers) + script, archive});
        QVERIFY2(made.exitCode == 0, made.err.constData());

        QString image;
        RunResult x = extractBoth(dir, archive, &image);
        QVERIFY(!image.isEmpty());
        QVERIFY2(x.exitCode == 0, x.err.constData());
        QString fsck = fsckProblem(image);
        QVERIFY2(fsck.isEmpty(), qPrintable(fsck));
        if (!wideOwner.isEmpty()) {
            const qint64 uid = ownerOnImage(image, QString(kDest) + "/" + wideOwner);
            if (uid >= 0 && uid <= 0xFFFF)
                QSKIP("this ext2 driver keeps only the low 16 bits of owners");
        }
        QString difference = treeDifference(dir, image);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
};

QTEST_GUILESS_MAIN(TestTarDialects)
#include "tst_tar_dialects.moc"
