#include "actions/PackageDownloadAction.h"

#include "packages/HttpClient.h"
#include "packages/Package.h"
#include "state/Settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLatin1String kPartSuffix(".part");
// A progress line more often than this only floods the GUI thread's queue.
constexpr int kProgressIntervalMs = 50;

// What the request line asks for: path and query, without scheme, user
// information, host and port.
QString requestPath(const QUrl& url)
{
    QString path = url.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    if (url.hasQuery())
        path += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    return path;
}

bool isUsableName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The last component of the path, decoded; empty when it could not name a
// file inside the folder ("", ".", "..", or an encoded "/").
QString lastComponent(const QUrl& url)
{
    const QString path = url.path(QUrl::FullyEncoded);
    const QString name = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toUtf8());
    return isUsableName(name) ? name : QString();
}

// The same URL with other credentials is the same file.
QString urlKey(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveFragment | QUrl::FullyEncoded);
}

QString distinctName(const QUrl& url, const QString& component)
{
    const QByteArray hash = QCryptographicHash::hash(urlKey(url).toUtf8(), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(hash.left(12)) + QLatin1Char('-') + component;
}

QByteArray encoded(const QString& name)
{
    return QFile::encodeName(name);
}

// Writes straight to a descriptor, whole or not at all: a short write (a
// full disk) is an error with the system's reason, which QFile would not give.
class DescriptorWriter : public QIODevice {
public:
    using ErrorText = QString (*)(int err);
    DescriptorWriter(int fd, ErrorText errorText) : fd(fd), errorText(errorText)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        qint64 done = 0;
        while (done < length) {
            const ssize_t n = ::write(fd, data + done, size_t(length - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                setErrorString(errorText(n < 0 ? errno : EIO));
                return -1;
            }
            done += n;
        }
        return done;
    }

private:
    int fd;
    ErrorText errorText;
};

} // namespace

PackageDownloadAction::PackageDownloadAction(Package* package, const QString& verb, const QString& folder,
                                             const QString& localName)
    : PackageAction(package, verb), folder(folder), localName(localName),
      transferTimeoutMs(HttpClient::kDefaultTransferTimeoutMs)
{
}

QString PackageDownloadAction::defaultFolder()
{
    return tempDir + QLatin1String("/dl_packages");
}

void PackageDownloadAction::setTransferTimeout(int ms)
{
    transferTimeoutMs = ms;
}

QStringList PackageDownloadAction::localNames(const QList<QUrl>& urls)
{
    // Which distinct URLs claim each plain name.
    QHash<QString, QSet<QString>> claimants;
    QStringList plain;
    for (const QUrl& url : urls) {
        plain.append(lastComponent(url));
        if (!plain.last().isEmpty())
            claimants[plain.last()].insert(urlKey(url));
    }
    QStringList names;
    for (int i = 0; i < urls.size(); ++i) {
        const QString& name = plain[i];
        // "x.part" would be the temporary file of another package's "x".
        const bool clashes = claimants.value(name).size() > 1
            || (name.endsWith(kPartSuffix) && claimants.contains(name.chopped(kPartSuffix.size())));
        names.append(name.isEmpty() || !clashes ? name : distinctName(urls[i], name));
    }
    return names;
}

void PackageDownloadAction::run()
{
    std::printf("Downloading %s.\n", package->name.toLocal8Bit().constData());
    std::fflush(stdout);
    if (!package->url.contains(QLatin1String("://")))
        return;

    const QUrl url(package->url);
    const QString shown = HttpClient::displayUrl(url);
    const QString name = localName.isEmpty() ? lastComponent(url) : localName;
    if (!isUsableName(name)) {
        const QString path = url.path(QUrl::FullyEncoded);
        const QString given = localName.isEmpty() ? path.mid(path.lastIndexOf(QLatin1Char('/')) + 1) : localName;
        abortWithError(QStringLiteral("Package %1 cannot be downloaded from %2: \"%3\" is not a file name to "
                                      "store it under in the download folder.")
                           .arg(package->name, shown, given));
    }

    const int dir = openFolder();
    const QString localPath = folder + QLatin1Char('/') + name;
    const qint64 localLength = localCopyLength(dir, name, localPath);
    // An empty copy is never complete, whatever the list or the server says.
    if (localLength > 0 && package->hasSize && package->size > 0 && localLength == package->size) {
        package->url = localPath;
        ::close(dir);
        return;
    }
    refuseSymlink(dir, name + kPartSuffix, localPath + kPartSuffix);

    HttpClient client;
    client.setTransferTimeout(transferTimeoutMs);
    emit setTaskDescription(taskText() + QLatin1String("..."));
    emit setTotalProgress(0);
    emit setCurrentProgress(0);
    emit setCurrentAction(QStringLiteral("Initializing..."));
    emit setCurrentAction(tr("Connecting to %1...").arg(url.host()));

    // Checked before anything is opened for writing: a failed HEAD must not
    // touch a good copy from an earlier run.
    const HttpResult head = client.head(url);
    checkResponse(head, requestPath(url));
    if (localLength > 0 && head.contentLength == localLength) {
        package->url = localPath;
        emit setCurrentAction(tr("Done."));
        ::close(dir);
        return;
    }

    fetch(client, url, dir, name, head.contentLength);
    package->url = localPath;
    emit setCurrentAction(tr("Done."));
    ::close(dir);
}

int PackageDownloadAction::openFolder()
{
    const QByteArray path = encoded(folder);
    const QString parent = QFileInfo(folder).path();
    QDir().mkpath(parent); // a failure shows in mkdir below
    bool created = false;
    if (::mkdir(path.constData(), 0700) == 0)
        created = true;
    else if (errno != EEXIST)
        abortWithError(QStringLiteral("Could not create the download folder %1: %2").arg(folder, systemText(errno)));

    struct stat st;
    if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        abortWithError(QStringLiteral("The download folder %1 is a symbolic link; it is not used.").arg(folder));
    // O_NOFOLLOW again: the check above must not be raced by a new link.
    const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        const int err = errno;
        if (err == ENOTDIR)
            abortWithError(QStringLiteral("The download folder %1 is not a folder.").arg(folder));
        if (err == ELOOP)
            abortWithError(QStringLiteral("The download folder %1 is a symbolic link; it is not used.").arg(folder));
        abortWithError(QStringLiteral("Could not open the download folder %1: %2").arg(folder, systemText(err)));
    }
    // The installer runs as root and tempDir may be shared: a folder someone
    // else owns could hold anything they put there.
    if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid())
        abortWithError(QStringLiteral("The download folder %1 belongs to another user; it is not used.").arg(folder));
    if (created)
        ::fchmod(dir, 0700); // the umask may have taken bits; never added any
    return dir;
}

qint64 PackageDownloadAction::localCopyLength(int dir, const QString& name, const QString& path)
{
    struct stat st;
    if (::fstatat(dir, encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return -1;
        abortWithError(QStringLiteral("Could not open %1 for writing. Check permissions.").arg(path));
    }
    if (S_ISLNK(st.st_mode))
        abortWithError(QStringLiteral("%1 is a symbolic link; package %2 is not written through it.")
                           .arg(path, package->name));
    if (!S_ISREG(st.st_mode))
        abortWithError(QStringLiteral("Could not open %1 for writing. Check permissions.").arg(path));
    return st.st_size;
}

void PackageDownloadAction::refuseSymlink(int dir, const QString& name, const QString& path)
{
    struct stat st;
    if (::fstatat(dir, encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        abortWithError(QStringLiteral("%1 is a symbolic link; package %2 is not written through it.")
                           .arg(path, package->name));
}

void PackageDownloadAction::checkResponse(const HttpResult& result, const QString& path)
{
    if (result.outcome != HttpResult::Outcome::Response)
        abortWithError(QStringLiteral("Package %1 could not be downloaded from %2: %3")
                           .arg(package->name, path, result.errorText));
    if (result.isRedirect())
        abortWithError(QStringLiteral("Redirects not supported"));
    if (result.status != 200)
        abortWithError(QStringLiteral("Error fetching %1 for package %2: %3")
                           .arg(path, package->name,
                                result.reason.isEmpty() ? QString::number(result.status) : result.reason));
}

void PackageDownloadAction::fetch(HttpClient& client, const QUrl& url, int dir, const QString& name,
                                  qint64 announced)
{
    const QString path = requestPath(url);
    const QString partName = name + kPartSuffix;
    const QByteArray part = encoded(partName);
    const QString cannotOpen = QStringLiteral("Could not open %1 for writing. Check permissions.")
                                   .arg(folder + QLatin1Char('/') + name);
    // A leftover of an interrupted run is replaced, never written into: with
    // O_EXCL nothing planted since the checks is opened either.
    if (::unlinkat(dir, part.constData(), 0) != 0 && errno != ENOENT)
        abortWithError(cannotOpen);
    const int fd = ::openat(dir, part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        abortWithError(cannotOpen);
    DescriptorWriter file(fd, &Action::systemText);
    QElapsedTimer sinceUpdate;
    auto report = [this](qint64 done, qint64 total) {
        const QString amount = total >= 0 ? formatSizePair(done, total) : formatSize(done);
        emit setCurrentAction(tr("Transferring data... %1").arg(amount));
        emit setTotalProgress(total >= 0 ? total : 0);
        emit setCurrentProgress(done);
    };
    emit setCurrentAction(tr("Sending request..."));
    const HttpResult get = client.get(url, &file, [&](qint64 done, qint64 total) {
        if (sinceUpdate.isValid() && sinceUpdate.elapsed() < kProgressIntervalMs)
            return;
        sinceUpdate.start();
        report(done, total);
    });
    file.close();
    // Written means on the disk: the copy is kept and trusted by later runs.
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    const bool closed = ::close(fd) == 0 || errno == EINTR;
    const int closeError = errno;

    if (get.outcome != HttpResult::Outcome::Response || get.status != 200) {
        ::unlinkat(dir, part.constData(), 0);
        checkResponse(get, path);
    }
    const QString failedFrom = QStringLiteral("Package %1 could not be downloaded from %2: ").arg(package->name, path);
    if (!synced || !closed)
        discardAndAbort(dir, partName,
                        failedFrom + QStringLiteral("could not write %1: %2")
                                         .arg(folder + QLatin1Char('/') + partName,
                                              systemText(synced ? closeError : syncError)));
    // The client checks the GET's own Content-Length; without one, the HEAD's
    // length and the list's size are all there is to tell a cut transfer.
    const qint64 expected = get.contentLength >= 0 ? get.contentLength : announced;
    if (expected >= 0 && get.received < expected)
        discardAndAbort(dir, partName,
                        failedFrom + QStringLiteral("the transfer ended after %1 of %2 bytes.")
                                         .arg(get.received)
                                         .arg(expected));
    if (package->hasSize && package->size > 0 && get.received < package->size)
        discardAndAbort(dir, partName,
                        failedFrom + QStringLiteral("the server sent %1 bytes, but the package list gives its "
                                                    "size as %2.")
                                         .arg(get.received)
                                         .arg(package->size));
    report(get.received, get.contentLength >= 0 ? get.contentLength : get.received);

    if (::renameat(dir, part.constData(), dir, encoded(name).constData()) != 0)
        discardAndAbort(dir, partName,
                        QStringLiteral("Could not store package %1 as %2: %3")
                            .arg(package->name, folder + QLatin1Char('/') + name, systemText(errno)));
}

void PackageDownloadAction::discardAndAbort(int dir, const QString& partName, const QString& text)
{
    ::unlinkat(dir, encoded(partName).constData(), 0);
    abortWithError(text);
}
