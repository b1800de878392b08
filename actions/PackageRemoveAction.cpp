#include "actions/PackageRemoveAction.h"

#include "packages/Package.h"
#include "packages/PackingList.h"
#include "vfs/VFS.h"

#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The lists record dest + "/" + member, so one file may be written
// "/usr//bin/x", "/usr/./bin/x" or "/usr/bin/x"; all three are one path.
QString normalised(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList kept;
    for (const QString& part : parts)
        if (part != QLatin1String("."))
            kept.append(part);
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

} // namespace

PackageRemoveAction::PackageRemoveAction(Package* package, const QString& verb, QSet<QString> keptPaths,
                                         LinuxFilesystemSource fs)
    : PackageAction(package, verb), filesystem(std::move(fs))
{
    for (const QString& path : keptPaths)
        kept.insert(normalised(path));
}

void PackageRemoveAction::failedOnDisk(const QString& path, int error)
{
    abortWithError(tr("Cannot remove %1: %2").arg(path, QString::fromLocal8Bit(strerror(-error))));
}

void PackageRemoveAction::run()
{
    fprintf(stderr, "Removing %s.\n", package->name.toLatin1().constData());
    fflush(stdout);
    emit setTaskDescription(taskText());
    const QStringList paths = package->packingList;
    emit setTotalProgress(paths.size());

    VFS::Filesystem* fs = filesystem ? filesystem() : nullptr;
    if (!fs)
        abortWithError(tr("Cannot remove %1: the iPod's Linux partition is not mounted.").arg(package->name));

    for (int n = 0; n < paths.size(); ++n) {
        emit setCurrentProgress(n);
        emit setCurrentAction(paths[n]);
        const QString path = normalised(paths[n]);
        if (kept.contains(path))
            continue;
        // Directories stay: other packages may have files in them. The list
        // holds each path's bytes as Latin-1 characters.
        const QByteArray local = path.toLatin1();
        VFS::Stat st;
        const int l = fs->lstat(local.constData(), &st);
        if (l == -EIO)
            failedOnDisk(paths[n], l);
        if (l != 0 || (st.st_mode & VFS::kModeTypeMask) == VFS::kModeDirectory)
            continue;
        // A file that cannot be removed is left; the package is gone all the
        // same. A failing disk is another matter: the list stays, so that the
        // package still shows and its removal can be tried again.
        if (const int u = fs->unlink(local.constData()); u == -EIO)
            failedOnDisk(paths[n], u);
    }

    emit setCurrentProgress(paths.size());
    emit setCurrentAction(tr("Removing package metadata..."));
    const QString list = PackingList::pathOf(package->installedName.isEmpty() ? package->name : package->installedName);
    const int r = fs->unlink(list.toLatin1().constData());
    // Left behind, the list would show the package as installed with its files gone.
    if (r < 0 && r != -ENOENT)
        abortWithError(tr("Cannot remove the packing list %1: %2")
                           .arg(list, QString::fromLocal8Bit(strerror(-r))));
    // Done means on the disk: the cache may otherwise hold the removal until
    // the end of the run, and a pulled cable would bring the package back.
    if (const int s = fs->sync(); s < 0)
        abortWithError(tr("Error writing to the iPod: %1").arg(QString::fromLocal8Bit(strerror(-s))));
    emit setCurrentAction(QStringLiteral("Done."));
}
