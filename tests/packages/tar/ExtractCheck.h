/*
 * Builds host files and ext2 images for extraction tests and turns a folder tree into a map of
 * text lines, so that two trees can be compared with one equality check. Images are formatted by
 * podtool and looked into with debugfs.
 */
#pragma once
// What the tar tests judge an extraction onto an ext2 image by: the tree
// host tar made against the one debugfs dumps from the image.
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>

#include <sys/stat.h>
#include <unistd.h>

namespace TarCheck {

using namespace TestSupport;

inline bool isRoot() { return geteuid() == 0; }

inline bool mkdirs(const QString& path) { return QDir().mkpath(path); }

// The explicit chmod sets the exact mode, which the umask could otherwise narrow.
inline bool makeFile(const QString& path, const QByteArray& data, int mode)
{
    return writeFile(path, data) && ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// Relative path -> type, permissions, owner, size and contents (or link target).
inline QMap<QString, QString> describeTree(const QString& root, bool skipSpecial)
{
    QMap<QString, QString> out;
    // Hidden brings in dot files; System brings in FIFOs, devices and dangling links.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString path = it.next();
        struct stat st;
        if (lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        if (skipSpecial && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)))
            continue;
        // A file of 5 bytes with mode 0644 owned by root gives "100000 644 0:0", then size and
        // hash.
        QString d = QString("%1 %2 %3:%4")
                        .arg(st.st_mode & S_IFMT, 0, 8)
                        .arg(S_ISLNK(st.st_mode) ? 0 : st.st_mode & 07777, 0, 8)
                        .arg(st.st_uid)
                        .arg(st.st_gid);
        if (S_ISREG(st.st_mode))
            d += QString(" %1 %2").arg(st.st_size).arg(QString(fileSha256(path).toHex()));
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            ssize_t n = readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
            // Replaces the whole text, so links are compared by target alone. readlink adds no
            // NUL, hence the length.
            d = QString("link -> %1").arg(QString::fromUtf8(buf, int(qMax<ssize_t>(n, 0))));
        }
        // The + 1 drops the slash, so root must not end in one.
        out.insert(path.mid(root.size() + 1), d);
    }
    return out;
}

inline QByteArray debugfsRaw(const QString& image, const QString& request)
{
    return run(toolPath("debugfs"), {"-R", request, image}).out;
}

inline QString debugfs(const QString& image, const QString& request)
{
    return QString::fromUtf8(debugfsRaw(image, request));
}

// Returns an empty string on failure.
inline QString freshImage(const QString& dir, qint64 size = 64 * 1024 * 1024)
{
    QString image = dir + "/ext2.img";
    if (!makeSparseFile(image, size))
        return QString();
    RunResult r = podtool({"mkfs", "ext2", "--fs-image", image});
    return r.exitCode == 0 ? image : QString();
}

} // namespace TarCheck
