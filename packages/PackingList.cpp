#include "packages/PackingList.h"

#include "fs/ext2/Ext2FS.h"
#include "packages/Package.h"
#include "state/PodSession.h"
#include "vfs/VFS.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QtDebug>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// A name that stays inside "/etc/packages" as one entry.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QByteArray contents(const Package& package)
{
    QByteArray out = "Version " + package.version.toLatin1() + '\n';
    // What it provides stays known after a later list stops naming the
    // package. Paths are absolute, so this line is never taken for one.
    if (!package.provides.isEmpty())
        out += "Provides " + package.provides.join(QLatin1Char(' ')).toLatin1() + '\n';
    for (const QString& path : package.packingList)
        out += path.toLatin1() + '\n';
    return out;
}

// The whole buffer or the negative errno; a write that moves nothing is an I/O error.
int writeWhole(VFS::File& file, const QByteArray& bytes)
{
    for (int at = 0; at < bytes.size();) {
        const int n = file.write(bytes.constData() + at, int(bytes.size()) - at);
        if (n < 0)
            return n;
        if (n == 0)
            return -EIO;
        at += n;
    }
    return 0;
}

const QRegularExpression& providesLinePattern()
{
    static const QRegularExpression rx(
        QRegularExpression::anchoredPattern(QStringLiteral(R"rx(\s*[Pp]rovides\s+(.*\S)\s*)rx")));
    return rx;
}

const QRegularExpression& versionLinePattern()
{
    static const QRegularExpression rx(
        QRegularExpression::anchoredPattern(QStringLiteral(R"rx(\s*[Vv]ersion\s+([0-9A-Za-z.-]+)\s*)rx")),
        QRegularExpression::UseUnicodePropertiesOption);
    return rx;
}

// Up to limit + 1 bytes of the file, so that a longer file shows; -errno on failure.
int readUpTo(VFS::File& file, QByteArray& out, int limit)
{
    QByteArray buf(65536, Qt::Uninitialized);
    while (out.size() <= limit) {
        const int want = qMin(int(buf.size()), limit + 1 - int(out.size()));
        const int n = file.read(buf.data(), want);
        if (n < 0)
            return n;
        if (n == 0)
            break;
        out.append(buf.constData(), n);
    }
    return 0;
}

// Lines ended by "\n" ("\r" before it removed); an unterminated last piece
// is no line. The version line sets upgrade, the provides line what the
// package provides, every other non-empty line is
// an installed path (an empty one would name the root to the remover).
void applyLines(Package& package, const QByteArray& bytes, QString* installedVersion)
{
    package.packingList.clear();
    int start = 0;
    for (int end; (end = bytes.indexOf('\n', start)) >= 0; start = end + 1) {
        int len = end - start;
        if (len > 0 && bytes[end - 1] == '\r')
            --len;
        const QString line = QString::fromLatin1(bytes.constData() + start, len);
        const QRegularExpressionMatch m = versionLinePattern().match(line);
        if (m.hasMatch()) {
            package.upgrade = m.captured(1) != package.version;
            if (installedVersion)
                *installedVersion = m.captured(1);
        }
        else if (const QRegularExpressionMatch p = providesLinePattern().match(line); p.hasMatch()) {
            // The list's own record of the package knows better.
            if (package.provides.isEmpty())
                package.provides = p.captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        }
        else if (!line.isEmpty())
            package.packingList.append(line);
    }
}

void readListFile(Package& package, VFS::Filesystem& fs, QString* installedVersion)
{
    const QByteArray name = package.name.toLatin1();
    const QByteArray path = PackingList::pathOf(package.name).toLatin1();
    std::unique_ptr<VFS::File> file(fs.open(path.constData(), VFS::kOpenRead));
    if (const int e = file->error()) {
        qWarning("/etc/packages/%s: %s", name.constData(), strerror(e));
        file->close();
        return;
    }
    QByteArray bytes;
    const int r = readUpTo(*file, bytes, PackingList::kMaxBytes);
    file->close();
    if (r < 0) {
        qWarning("Reading packing list for %s: %s", name.constData(), strerror(-r));
        return;
    }
    if (bytes.isEmpty()) {
        qWarning("Packing list for %s is empty", name.constData());
        return;
    }
    if (bytes.size() > PackingList::kMaxBytes) {
        qWarning("Packing list for %s too big; truncated", name.constData());
        bytes.truncate(PackingList::kMaxBytes);
    }
    applyLines(package, bytes, installedVersion);
    package.installedName = package.name;
    package.installed = true;
    package.selected = true;
}

} // namespace

QString PackingList::pathOf(const QString& name)
{
    return QLatin1String(kDirectory) + QLatin1Char('/') + name;
}

int PackingList::write(VFS::Filesystem& fs, const Package& package)
{
    const QByteArray path = pathOf(package.name).toLatin1();
    auto fail = [&](int error) {
        fprintf(stderr, "Error writing packing list: %s: %s\n", path.constData(), strerror(-error));
        return error;
    };
    if (!isPlainName(package.name))
        return fail(-EINVAL);
    // The directories usually exist; any other failure would only show later
    // as a misleading ENOENT from the open.
    for (const char* dir : {"/etc", kDirectory}) {
        const int r = fs.mkdir(dir);
        if (r < 0 && r != -EEXIST)
            return fail(r);
    }
    std::unique_ptr<VFS::File> file(fs.open(path.constData(), VFS::kOpenForWriting));
    if (const int e = file->error()) {
        file->close();
        return fail(-e);
    }
    // The driver keeps an existing file's contents on open: a shorter list
    // would otherwise end in the tail of the older one.
    int r = file->truncate();
    if (r >= 0)
        r = writeWhole(*file, contents(package));
    // Closed in every case: close writes the inode, which must cover the blocks already written.
    const int c = file->close();
    if (r >= 0 && c < 0)
        r = c;
    return r < 0 ? fail(r) : 0;
}

int PackingList::write(const PodSession& session, const Package& package)
{
    if (!session.linuxFilesystem) {
        fprintf(stderr, "Error writing packing list: %s: %s\n", pathOf(package.name).toLatin1().constData(),
                strerror(ENODEV));
        return -ENODEV;
    }
    return write(*session.linuxFilesystem, package);
}

void PackingList::read(Package& package, PartitionDevice* linuxDevice)
{
    if (!linuxDevice)
        return;
    Ext2FS fs(linuxDevice);
    fs.setReadOnly();
    if (fs.init() < 0) {
        qWarning("Could not open ext2 filesystem to read packing list.");
        return;
    }
    read(package, fs, nullptr);
}

void PackingList::read(Package& package, VFS::Filesystem& fs, QString* installedVersion)
{
    std::unique_ptr<VFS::Dir> dir(fs.opendir(kDirectory));
    const int e = dir ? dir->error() : ENOENT;
    if (e) {
        qWarning("/etc/packages: %s", strerror(e));
        if (dir)
            dir->close();
        return;
    }
    package.upgrade = false;
    package.selected = false;
    package.installed = false;
    package.installedName.clear();
    const QByteArray wanted = package.name.toLatin1();
    VFS::DirEntry entry;
    int r;
    while ((r = dir->readdir(&entry)) > 0) {
        if (wanted != entry.d_name)
            continue;
        qDebug("Found packing list for %s", wanted.constData());
        readListFile(package, fs, installedVersion);
    }
    if (r < 0)
        qWarning("/etc/packages: %s", strerror(-r));
    dir->close();
}
