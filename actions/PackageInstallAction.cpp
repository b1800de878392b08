#include "actions/PackageInstallAction.h"

#include "fs/gzip/CompressedFile.h"
#include "packages/Package.h"
#include "packages/PackingList.h"
#include "packages/tar/TarCheck.h"
#include "packages/tar/TarExtractor.h"
#include "vfs/VFS.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kPieceBytes = 4096;
constexpr int kSizePassBytes = 64 * 1024;
constexpr qint64 kProgressIntervalMs = 50;
// A plain or gzip-compressed file carries no permission bits, so a single file gets rwxr-xr-x
// whatever it holds.
constexpr int kSingleFileMode = 0755;

// zlib's own description of what went wrong in the stream. A cut stream
// reads as a clean end (0), so the end of the data must be asked too.
bool streamFailed(gzFile stream, const QString& path, QString* text)
{
    int code = Z_OK;
    const char* message = gzerror(stream, &code);
    // zlib sets Z_BUF_ERROR when the data ends in the middle of a stream. That is neither of these
    // two codes, so a cut file counts as failed.
    if (code == Z_OK || code == Z_STREAM_END)
        return false;
    // With Z_ERRNO the cause is in errno, not in zlib's message. EIO stands in for 0, which would
    // read as a success.
    if (code == Z_ERRNO) {
        *text = QString::fromLocal8Bit(strerror(errno ? errno : EIO));
        return true;
    }
    // zlib puts the path in front; the caller names the file itself.
    *text = QString::fromLocal8Bit(message && *message ? message : "damaged compressed data");
    const QString prefix = path + QLatin1String(": ");
    if (text->startsWith(prefix))
        text->remove(0, prefix.size());
    return true;
}

QString errorText(int error) { return QString::fromLocal8Bit(strerror(error < 0 ? -error : error)); }

} // namespace

// The package file on the host. A path the list gives is its bytes read as
// Latin-1 characters; a copy the download action stored has a file name of
// this system (its folder comes from the command line), tried when the
// list's bytes name nothing.
QByteArray PackageInstallAction::hostFileName(const QString& url)
{
    const QByteArray listed = url.toLatin1();
    const QByteArray local = QFile::encodeName(url);
    if (QString::fromLatin1(listed) != url)
        return local; // characters no list holds
    struct stat st;
    if (listed == local || ::stat(listed.constData(), &st) == 0 || errno != ENOENT)
        return listed;
    return ::stat(local.constData(), &st) == 0 ? local : listed;
}

// fs is stored, not called: the filesystem is looked up when run() starts, so it need not be
// mounted when the action is created.
PackageInstallAction::PackageInstallAction(Package* package, const QString& verb, LinuxFilesystemSource fs)
    : PackageAction(package, verb), filesystem(std::move(fs))
{
}

bool PackageInstallAction::archiveMode(const Package& package)
{
    switch (package.type) {
    case PackageType::Archive:
        return true;
    case PackageType::Kernel:
    case PackageType::Loader:
        return package.url.contains(QLatin1String(".tar."));
    case PackageType::File:
        break;
    }
    return false;
}

bool PackageInstallAction::wholeArchive(const Package& package)
{
    return archiveMode(package) && package.subfile == QLatin1String(".");
}

QString PackageInstallAction::destination(const Package& package)
{
    // A whole archive without a destination unpacks below the root.
    if (!package.destination.isEmpty() || wholeArchive(package))
        return package.destination;
    if (package.type == PackageType::Kernel)
        return QLatin1String(kDefaultKernelPath);
    if (package.type == PackageType::Loader)
        return QLatin1String(kDefaultLoaderPath);
    return package.destination;
}

// Counted by reading: a forward gzseek is lazy, and gztell reports the
// requested offset until something is read. 0 when unknown.
qint64 PackageInstallAction::decompressedSize() const
{
    gzFile stream = gzopen(packageFile.constData(), "rb");
    if (!stream)
        return 0;
    qint64 total = 0;
    if (gzdirect(stream)) {
        total = QFileInfo(QFile::decodeName(packageFile)).size();
    } else {
        std::vector<char> buffer(kSizePassBytes);
        for (int n; (n = gzread(stream, buffer.data(), unsigned(buffer.size()))) > 0;)
            total += n;
    }
    gzclose(stream);
    return total;
}

void PackageInstallAction::reportProgress(qint64 done, bool force)
{
    // The timer is invalid before the first call, so that one is always emitted. Calls at 0, 30
    // and 60 ms emit at 0 and 60.
    if (!force && sinceProgress.isValid() && sinceProgress.elapsed() < kProgressIntervalMs)
        return;
    sinceProgress.start();
    emit setCurrentProgress(done);
}

void PackageInstallAction::recordPackage(VFS::Filesystem& fs)
{
    const int r = PackingList::write(fs, *package);
    if (r < 0)
        abortWithError(QStringLiteral("Error writing packing list: %1: %2")
                           .arg(PackingList::pathOf(package->name), errorText(r)));
}

void PackageInstallAction::failInstall(VFS::Filesystem& fs, const QString& text)
{
    if (!package->packingList.isEmpty()) {
        const int r = PackingList::write(fs, *package);
        if (r < 0)
            abortWithError(text + QStringLiteral("\nError writing packing list: %1: %2")
                                      .arg(PackingList::pathOf(package->name), errorText(r)));
        // What was extracted stays removable after a pulled cable too.
        fs.sync();
    }
    abortWithError(text);
}

void PackageInstallAction::run()
{
    fprintf(stderr, "Installing %s.\n", package->name.toLatin1().constData());
    fflush(stdout);
    emit setTaskDescription(taskText());
    emit setTotalProgress(0);
    emit setCurrentAction(tr("Initializing..."));

    VFS::Filesystem* fs = filesystem ? filesystem() : nullptr;
    if (!fs)
        abortWithError(tr("Cannot install %1: the iPod's Linux partition is not mounted.").arg(package->name));

    packageFile = hostFileName(package->url);
    const qint64 total = decompressedSize();
    emit setTotalProgress(total);

    errno = 0;
    auto input = std::make_unique<CompressedFile>(gzopen(packageFile.constData(), "rb"));
    if (const int e = input->error())
        abortWithError(tr("Cannot open %1: %2").arg(package->url, errorText(e)));

    package->packingList.clear();
    if (archiveMode(*package))
        extractArchive(*fs, input.get());
    else
        copySingleFile(*fs, input.get());
    input.reset();

    recordPackage(*fs);
    // Done means on the disk: the cache may otherwise hold the files until
    // the end of the run, and a pulled cable would lose a package reported
    // installed.
    if (const int r = fs->sync(); r < 0)
        abortWithError(tr("Error writing to the iPod: %1").arg(errorText(r)));
    reportProgress(total, true);
    emit setCurrentAction(QStringLiteral("Done."));
}

void PackageInstallAction::extractArchive(VFS::Filesystem& fs, CompressedFile* input)
{
    // Names are bytes on both sides: the list's characters are its bytes
    // read as Latin-1, and so are the packing list's lines.
    const bool whole = wholeArchive(*package);
    const std::string dest = destination(*package).toLatin1().toStdString();
    const std::string wanted = package->subfile.toLatin1().toStdString();

    TarHandle* tar = nullptr;
    errno = 0;
    if (tarOpenInput(&tar, input, packageFile.constData(), &tarVfsFileIo(), kTarCheckMagic | kTarRefuseUnsafe) != 0)
        abortWithError(tr("Cannot initialize libtar handle from %1: %2").arg(package->url, errorText(errno)));
    std::unique_ptr<TarHandle, int (*)(TarHandle*)> closer(tar, tarClose);
    tar->progress = [this, input](TarHandle*) { reportProgress(input->lseek(0, SEEK_CUR)); };
    tar->progressContext = this;

    bool found = false;
    int r;
    while ((errno = 0, r = tarReadHeader(tar)) == 0) {
        reportProgress(input->lseek(0, SEEK_CUR));
        const std::string rawEntry = tarEntryPathString(tar);
        const QString entry = QString::fromLatin1(rawEntry.data(), int(rawEntry.size()));
        const bool take = whole || (tarSameMember(rawEntry, wanted) && tarEntryPathIsSafe(tar)
                                    && !tarEntryCreatesNothing(tar));
        if (!take) {
            // A skip that fails leaves the reader in the middle of data.
            const int s = tarIsRegularEntry(tar) ? tarSkipEntry(tar) : 0;
            if (s < 0)
                failInstall(fs, tr("Error reading %1: %2").arg(package->url, errorText(s)));
            continue;
        }
        emit setCurrentAction(tr("Extracting %1...").arg(QFile::decodeName(QByteArray::fromStdString(rawEntry))));
        int x;
        if (whole) {
            std::string extracted;
            x = tarExtractBelow(tar, &fs, dest, &extracted);
            if (!extracted.empty())
                package->packingList.append(QString::fromLatin1(extracted.data(), int(extracted.size())));
        } else {
            x = tarExtractEntry(tar, &fs, dest.c_str());
            if (x == 0 && !found) {
                found = true;
                package->packingList.append(QString::fromLatin1(dest.data(), int(dest.size())));
            }
        }
        if (x < 0 && !tar->refusal.empty())
            failInstall(fs, tr("Refusing %1 in %2: %3")
                                .arg(entry, package->url, QString::fromLatin1(tar->refusal.c_str())));
        if (x < 0)
            failInstall(fs, errorText(x));
        if (x > 0)
            failInstall(fs, QStringLiteral("error extracting"));
    }
    if (r < 0)
        failInstall(fs, errorText(errno ? errno : EIO));
    closer.reset();
    if (!whole && !found)
        abortWithError(tr("Cannot find %1 in %2").arg(package->subfile, package->url));
}

void PackageInstallAction::copySingleFile(VFS::Filesystem& fs, CompressedFile* input)
{
    const QString dest = destination(*package);
    const QByteArray destPath = dest.toLatin1();
    std::unique_ptr<VFS::File> out(fs.open(destPath.constData(), VFS::kOpenForWriting));
    if (const int e = out->error()) {
        out->close();
        abortWithError(tr("Unable to open %1 for writing on the iPod: %2").arg(dest, errorText(e)));
    }
    package->packingList.append(dest);
    auto writeFailed = [&](const QString& why) {
        out->close();
        failInstall(fs, tr("Error writing to %1: %2").arg(dest, why));
    };
    // The driver keeps an existing file's bytes on open: a shorter new copy
    // would end in the old one's tail.
    if (const int t = out->truncate(); t < 0)
        writeFailed(errorText(t));
    emit setCurrentAction(tr("Extracting..."));

    std::vector<char> piece(kPieceBytes);
    for (;;) {
        const int n = input->read(piece.data(), kPieceBytes);
        QString why;
        if (n < 0 || (n == 0 && streamFailed(input->handle(), package->url, &why))) {
            if (why.isEmpty() && !streamFailed(input->handle(), package->url, &why))
                why = errorText(n == -1 ? EIO : n);
            out->close();
            failInstall(fs, tr("Error reading %1: %2").arg(package->url, why));
        }
        if (n == 0)
            break;
        reportProgress(input->lseek(0, SEEK_CUR));
        const int w = out->write(piece.data(), n);
        if (w < 0)
            writeFailed(errorText(w));
        if (w != n)
            writeFailed(QStringLiteral("short write"));
    }
    if (const int c = out->chmod(kSingleFileMode); c < 0)
        writeFailed(errorText(c));
    if (const int c = out->close(); c < 0)
        failInstall(fs, tr("Error writing to %1: %2").arg(dest, errorText(c)));
}
