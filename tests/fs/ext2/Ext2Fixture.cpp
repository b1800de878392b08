/*
 * Builds ext2 images with mke2fs, loads them into memory for the driver, and reads images back
 * through e2fsck and debugfs, so a test can set the driver's view against theirs. A Volume stacks
 * a memory disk, a partition window and a filesystem, each working on the one before it. Load or
 * loadBytes must come before mount, and save writes out the disk's current bytes for the tools to
 * read.
 */
#include "tests/fs/ext2/Ext2Fixture.h"

#include "tests/common/TestSupport.h"

#include <QFile>
#include <QRegularExpression>

namespace Ext2Test {

QString makeImage(const QString& path, int blockSize, int sizeKiB, const QString& srcDir, const QStringList& extra)
{
    QFile::remove(path);
    QStringList args{"-q", "-F", "-t", "ext2", "-b", QString::number(blockSize)};
    args += extra;
    if (!srcDir.isEmpty())
        args += {"-d", srcDir};
    // With -b given, mke2fs counts a bare size in blocks; the k suffix keeps it in KiB, so 16384k
    // at 4096-byte blocks makes 4096 blocks, not 16384.
    args += {path, QString::number(sizeKiB) + "k"};
    TestSupport::RunResult r = TestSupport::run(TestSupport::toolPath("mke2fs"), args);
    if (r.exitCode == 0)
        return {};
    // A tool that never started may print nothing, and an empty string would read as success.
    return QString::fromLocal8Bit(r.out + r.err) + (r.started ? "" : "mke2fs did not start");
}

FsckResult fsck(const QString& image)
{
    TestSupport::RunResult r = TestSupport::run(TestSupport::toolPath("e2fsck"), {"-fn", image});
    return FsckResult{r.exitCode, QString::fromLocal8Bit(r.out + r.err)};
}

QByteArray debugfsCat(const QString& image, const QString& path)
{
    // The quotes keep a path with spaces as one argument. Stderr is left out because debugfs
    // prints its banner there.
    return TestSupport::run(TestSupport::toolPath("debugfs"), {"-R", "cat \"" + path + "\"", image}).out;
}

QString debugfs(const QString& image, const QString& request)
{
    return QString::fromLocal8Bit(TestSupport::run(TestSupport::toolPath("debugfs"), {"-R", request, image}).out);
}

QList<ListedEntry> debugfsLs(const QString& image, const QString& dir)
{
    QList<ListedEntry> entries;
    // "  12  100644 (1)  0  0  2  2-Jan-2027 10:39 name"; ids print signed.
    static const QRegularExpression line(
        "^\\s*(\\d+)\\s+([0-7]+)\\s+\\(\\d+\\)\\s+-?\\d+\\s+-?\\d+\\s+(\\d+)\\s+\\S+\\s+\\S+ (.+)$");
    for (const QString& text : debugfs(image, "ls -l \"" + dir + "\"").split('\n')) {
        QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            continue;
        // The mode is parsed as octal: "100644" becomes 33188.
        entries.append({m.captured(1).toUInt(), m.captured(2).toUInt(nullptr, 8), m.captured(3).toULongLong(),
                        m.captured(4)});
    }
    return entries;
}

bool Volume::load(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    loadBytes(f.readAll());
    return true;
}

void Volume::loadBytes(const QByteArray& bytes)
{
    // Torn down from the top, since the filesystem may still write through the partition to the
    // disk as it goes.
    fs.reset();
    part.reset();
    // Whole sectors only: 1300 bytes give 2 sectors, and the last 276 bytes are not copied.
    uint64_t sectors = uint64_t(bytes.size()) / 512;
    disk.reset(new TestSupport::FaultDevice(sectors));
    memcpy(disk->memory().data(), bytes.constData(), size_t(sectors) * 512);
    part.reset(new PartitionDevice(disk.get(), 0, sectors));
}

int Volume::mount(bool writable)
{
    fs.reset(new Ext2FS(part.get()));
    if (!writable)
        fs->setReadOnly();
    return fs->init();
}

QByteArray Volume::bytes() const
{
    return QByteArray(reinterpret_cast<const char*>(disk->memory().data()), int(disk->memory().size()));
}

bool Volume::save(const QString& path) const
{
    return TestSupport::writeFile(path, bytes());
}

QByteArray readAll(VFS::Filesystem& fs, const QString& path, int* error)
{
    std::unique_ptr<VFS::File> f(fs.open(path.toUtf8().constData(), VFS::kOpenRead));
    if (error)
        *error = f->error();
    if (f->error())
        return {};
    QByteArray out;
    QByteArray buf(65536, Qt::Uninitialized);
    int n;
    while ((n = f->read(buf.data(), buf.size())) > 0)
        out.append(buf.constData(), n);
    // Bytes read before the failure are still returned, so only *error tells a cut-off file from a
    // whole one.
    if (n < 0 && error)
        *error = n;
    f->close();
    return out;
}

int writeAll(VFS::Filesystem& fs, const QString& path, const QByteArray& data, bool truncate, int piece)
{
    std::unique_ptr<VFS::File> f(fs.open(path.toUtf8().constData(), VFS::kOpenForWriting));
    if (f->error())
        return -f->error();
    int r = truncate ? f->truncate() : 0;
    // piece must be above zero or the loop never advances; 10000 bytes at 4096 go out as 4096,
    // 4096 and 1808.
    for (int at = 0; r >= 0 && at < data.size(); at += piece) {
        int n = qMin(piece, int(data.size()) - at);
        int w = f->write(data.constData() + at, n);
        if (w < 0)
            r = w;
    }
    // Close runs even after a failed write, but the earlier error is the one returned.
    int c = f->close();
    return r < 0 ? r : c;
}

QStringList listDir(VFS::Filesystem& fs, const QString& path, int* error)
{
    std::unique_ptr<VFS::Dir> d(fs.opendir(path.toUtf8().constData()));
    if (error)
        *error = d->error();
    if (d->error())
        return {};
    QStringList names;
    VFS::DirEntry e;
    int r;
    while ((r = d->readdir(&e)) > 0)
        names << QString::fromUtf8(e.d_name);
    if (r < 0 && error)
        *error = r;
    d->close();
    return names;
}

VFS::Stat lstatOf(VFS::Filesystem& fs, const QString& path, int* result)
{
    VFS::Stat st;
    int r = fs.lstat(path.toUtf8().constData(), &st);
    if (result)
        *result = r;
    return st;
}

} // namespace Ext2Test
