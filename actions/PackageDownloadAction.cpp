/*
 * Fetches one package into the download folder and points package->url at the local file, or keeps
 * a copy already there whose length and sha256 match. run() wraps transfer(), which fixes name and
 * size limit, opens the folder, asks the server with a HEAD and leaves the body to fetch(). The
 * data goes to a ".part" file that is renamed after the checks, with a ".sha256" file beside it
 * for later runs. File work in the folder goes through one directory descriptor. Failures end in
 * abortWithError(), or in a TransferFailure that run() reports when a retry is offered.
 */
#include "actions/PackageDownloadAction.h"

#include "packages/HttpClient.h"
#include "packages/Package.h"
#include "state/InstallPlan.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "fs/ext2/Ext2Defs.h"
#include "vfs/Endian.h"
#include "vfs/Partition.h"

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
#include <vector>

namespace {

// Added to the final name while the data is arriving; localNames() keeps other packages off such
// names.
const QLatin1String kPartSuffix(".part");
constexpr qint64 kSectorBytes = 512;
// More than a line of hex and a newline is no checksum file of ours.
constexpr qint64 kChecksumFileMax = 256;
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
    // The name is handed to openat() and its kin as a C string relative to the folder: a slash
    // would lead out of it, and a NUL would cut the name short.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The last component of the path, decoded; empty when it could not name a
// file inside the folder ("", ".", "..", or an encoded "/").
QString lastComponent(const QUrl& url)
{
    // The path is split while still encoded and decoded afterwards. "dir/a%2Fb" thus yields "a/b",
    // which is refused; decoding first would quietly turn it into "b".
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
    // The prefix depends on the URL alone, so a later run arrives at the same name and finds its
    // earlier copy. Twelve hex digits are 48 bits of the hash, enough to keep the few packages of
    // a list apart.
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
    // The descriptor is borrowed: closing this device leaves it open, and fetch() still needs it
    // for fsync() and close(). Unbuffered mode sends the data straight to writeData(), so the hash
    // and the file do not lag behind what the client has written.
    DescriptorWriter(int fd, ErrorText errorText) : fd(fd), errorText(errorText), hash(QCryptographicHash::Sha256)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    // The sha256 of everything written, in lower-case hex.
    QByteArray writtenSha256() const { return hash.result().toHex(); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // A short write is carried on from where it stopped, and the hash takes in just the bytes the
    // system accepted. A write that returns 0 sets no errno, so it is reported as EIO instead of
    // looping forever.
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
            hash.addData(QByteArrayView(data + done, n));
            done += n;
        }
        return done;
    }

private:
    int fd;
    ErrorText errorText;
    QCryptographicHash hash;
};

// The free bytes of the ext2 volume on dev, as its superblock counts them;
// -1 when it holds no superblock that reads as one.
qint64 ext2FreeBytes(VFS::Device* dev)
{
    unsigned char sb[Ext2::kSuperblockSize];
    if (dev->readAt(sb, int(sizeof sb), Ext2::kSuperblockOffset) != int(sizeof sb))
        return -1;
    // The block size is 1024 shifted left by this value. The upper bound of 6 (64 KiB blocks)
    // rejects nonsense and keeps the shift below small: a 32-bit block count shifted by at most 16
    // fits a qint64. With a value of 2 and 1000 free blocks the result is 1000 << 12, or 4096000
    // bytes.
    const uint32_t logBlockSize = VFS::le32(sb + Ext2::kSbLogBlockSize);
    if (VFS::le16(sb + Ext2::kSbMagic) != Ext2::kMagic || logBlockSize > 6)
        return -1;
    return qint64(VFS::le32(sb + Ext2::kSbFreeBlocksCount)) << (10 + logBlockSize);
}

// The sha256 of the regular file at name in dir, in lower-case hex; empty
// when it cannot be read to its end.
QByteArray fileSha256(int dir, const QByteArray& name)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, which then counts as unreadable. Callers
    // have to take the empty result as a failure and not as a hash to compare with another empty
    // one.
    const int fd = ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return {};
        }
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer.data(), n));
    }
    ::close(fd);
    return hash.result().toHex();
}

// The checksum stored in the file at name, empty when there is none that reads as one.
QByteArray storedSha256(int dir, const QByteArray& name)
{
    const int fd = ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[kChecksumFileMax];
    ssize_t n;
    do
        n = ::read(fd, text, sizeof text);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return {};
    // Our own file holds 65 bytes, 64 hex digits and a newline. Surrounding blanks and upper case
    // are tolerated, but a line with a file name after the digits fails the length test. The
    // caller then has no checksum and downloads again.
    const QByteArray value = QByteArray(text, int(n)).trimmed().toLower();
    if (value.size() != 64)
        return {};
    for (char c : value)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return {};
    return value;
}

} // namespace

PackageDownloadAction::PackageDownloadAction(PodSession& session, Package* package, const QString& verb,
                                             const QString& folder, const QString& localName)
    : PackageAction(package, verb), session(session), folder(folder), localName(localName),
      transferTimeoutMs(HttpClient::kDefaultTransferTimeoutMs)
{
}

const QLatin1String PackageDownloadAction::kChecksumSuffix(".sha256");

QString PackageDownloadAction::defaultFolder(const PodSession& session)
{
    return session.tempDir + QLatin1String("/dl_packages");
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
        // "x.part" would be the temporary file of another package's "x",
        // "x.sha256" its checksum.
        const bool clashes = claimants.value(name).size() > 1
            || (name.endsWith(kPartSuffix) && claimants.contains(name.chopped(kPartSuffix.size())))
            || (name.endsWith(kChecksumSuffix) && claimants.contains(name.chopped(kChecksumSuffix.size())));
        // An unusable name stays empty. Given to an action as localName, it makes transfer()
        // derive the name from the URL again and refuse it there with a message. In a clash over a
        // suffix it is the "x.part" or "x.sha256" package that is renamed; "x" keeps its name
        // unless another URL claims it too.
        names.append(name.isEmpty() || !clashes ? name : distinctName(urls[i], name));
    }
    return names;
}

// Picks the tightest bound known for the body, together with the words that name it in an error.
// The order matters: a declared size comes first, then the room at the package's destination, and
// the fixed maximum when neither is known. A kernel or loader is measured against the firmware
// partition, other packages against the Linux partition.
PackageDownloadAction::SizeLimit PackageDownloadAction::sizeLimit() const
{
    // A declared size of 0 counts as no size at all, here and in the later comparisons.
    if (package->hasSize && package->size > 0)
        return {package->size, QStringLiteral("its declared size of %1 bytes").arg(package->size)};
    const bool intoFirmware = package->type == PackageType::Kernel || package->type == PackageType::Loader;
    if (intoFirmware && session.firmwarePartition)
        return {qint64(session.firmwarePartition->sectorCount()) * kSectorBytes,
                QStringLiteral("the %1 bytes of the firmware partition")
                    .arg(qint64(session.firmwarePartition->sectorCount()) * kSectorBytes)};
    if (!intoFirmware) {
        // A new partition replaces whatever Linux partition there is now.
        const bool planned = (session.installMode == Install || session.installMode == AdvancedInstall) &&
                             session.linuxPartitionSize > 0;
        // The sector count is widened before it is multiplied: 8388608 sectors of 512 bytes are
        // 4294967296 bytes, one more than 32 bits can hold.
        if (planned)
            return {qint64(session.linuxPartitionSize) * kSectorBytes,
                    QStringLiteral("the %1 bytes of the planned Linux partition")
                        .arg(qint64(session.linuxPartitionSize) * kSectorBytes)};
        // The package goes into the filesystem there: only its free room counts.
        const qint64 free = session.linuxPartition ? ext2FreeBytes(session.linuxPartition) : -1;
        if (free >= 0)
            return {free, QStringLiteral("the %1 bytes free on the Linux partition").arg(free)};
        // Reached when the partition has no readable ext2 superblock; its full length is then the
        // best bound left.
        if (session.linuxPartition)
            return {qint64(session.linuxPartition->sectorCount()) * kSectorBytes,
                    QStringLiteral("the %1 bytes of the Linux partition")
                        .arg(qint64(session.linuxPartition->sectorCount()) * kSectorBytes)};
    }
    // The words have to be changed along with kDefaultMaxBytes.
    return {kDefaultMaxBytes, QStringLiteral("2 GiB")};
}

void PackageDownloadAction::cancelTransfer()
{
    // Set before quit(): transfer() and fetch() read the flag once the client's call returns, and
    // would otherwise report the interrupted request as a failure.
    cancelled.store(true);
    // Ends the client's event loop now, and every later one on this thread
    // at once: a cancel before the request started stops it too.
    quit();
}

PackageDownloadAction* PackageDownloadAction::again() const
{
    // The copy starts with its own cancel flag, so a cancelled action does not stop its successor.
    // It can use the same package because package->url is replaced only on success and still holds
    // the remote address after a failure.
    auto* copy = new PackageDownloadAction(session, package, verb, folder, localName);
    copy->transferTimeoutMs = transferTimeoutMs;
    copy->retryOffered = retryOffered;
    return copy;
}

void PackageDownloadAction::failTransfer(const QString& text)
{
    // Transfer faults come through here and can be retried. Faults of the folder or of existing
    // files call abortWithError() directly and end the action even when a retry is offered.
    // Callers rely on this not returning.
    if (retryOffered)
        throw TransferFailure{text};
    abortWithError(text);
}

void PackageDownloadAction::run()
{
    try {
        transfer();
    } catch (const TransferFailure& failure) {
        // The exception skips the close() calls in transfer(), so the folder's descriptor is
        // released here. On its normal returns transfer() has closed it itself.
        if (openedFolder >= 0)
            ::close(openedFolder);
        std::fprintf(stderr, "%s\n", failure.text.toLocal8Bit().constData());
        std::fflush(stderr);
        emit transferFailed(failure.text, HttpClient::displayUrl(QUrl(package->url)));
    }
}

void PackageDownloadAction::transfer()
{
    std::fprintf(stderr, "Downloading %s.\n", package->name.toLocal8Bit().constData());
    std::fflush(stdout);
    // A URL without a scheme is a path on this computer. That is also what a finished download
    // leaves in package->url, so another action on the same package checks the file instead of
    // fetching it again.
    if (!package->url.contains(QLatin1String("://"))) {
        verifyLocalPackage();
        return;
    }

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

    const SizeLimit limit = sizeLimit();
    const int dir = openFolder();
    // Kept in the object as well, so that run() can close it after a TransferFailure.
    openedFolder = dir;
    const QString localPath = folder + QLatin1Char('/') + name;
    // The first chance to do without the network: the length must equal the list's size and the
    // hash must match. The hash comes last because it reads the whole file. A missing copy has
    // length -1 and fails the first test.
    const qint64 localLength = localCopyLength(dir, name, localPath);
    // An empty copy is never complete, whatever the list or the server says.
    if (localLength > 0 && package->hasSize && package->size > 0 && localLength == package->size
        && copyIsTrusted(dir, name, localLength)) {
        package->url = localPath;
        ::close(dir);
        return;
    }
    // The two side files get the same test as the copy itself, before the first request goes out.
    refuseSymlink(dir, name + kPartSuffix, localPath + kPartSuffix);
    refuseSymlink(dir, name + kChecksumSuffix, localPath + kChecksumSuffix);

    HttpClient client;
    client.setTransferTimeout(transferTimeoutMs);
    client.setMaxBodyBytes(limit.bytes);
    emit setTaskDescription(taskText() + QLatin1String("..."));
    emit setTotalProgress(0);
    emit setCurrentProgress(0);
    emit setCurrentAction(QStringLiteral("Initializing..."));
    emit setCurrentAction(tr("Connecting to %1...").arg(url.host()));

    // Checked before anything is opened for writing: a failed HEAD must not
    // touch a good copy from an earlier run.
    const HttpResult head = client.head(url);
    // Looked at before the response, since a cancelled HEAD has no usable answer and would be
    // reported as an error. package->url stays remote.
    if (cancelled.load()) {
        emit setCurrentAction(tr("Cancelled."));
        ::close(dir);
        return;
    }
    checkResponse(head, requestPath(url), limit);
    // Stops an oversized package before its body is requested. A negative length means the server
    // gave none and passes; the client's own limit then has to catch it during the GET.
    if (head.contentLength > limit.bytes)
        failTransfer(QStringLiteral("Package %1 could not be downloaded from %2: the server gives its length as "
                                      "%3 bytes, more than %4.")
                           .arg(package->name, requestPath(url))
                           .arg(head.contentLength)
                           .arg(limit.text));
    // The second chance to keep the copy, for lists that declare no size: the server's length
    // takes the place of the declared one. A copy of 5000 bytes with a HEAD of 5000 and a matching
    // hash saves the GET.
    if (localLength > 0 && head.contentLength == localLength && copyIsTrusted(dir, name, localLength)) {
        package->url = localPath;
        emit setCurrentAction(tr("Done."));
        ::close(dir);
        return;
    }

    // False means cancelled and nothing else; failures do not come back from fetch().
    if (!fetch(client, url, dir, name, head.contentLength, limit)) {
        emit setCurrentAction(tr("Cancelled."));
        ::close(dir);
        return;
    }
    package->url = localPath;
    emit setCurrentAction(tr("Done."));
    ::close(dir);
}

bool PackageDownloadAction::copyIsTrusted(int dir, const QString& name, qint64 length)
{
    const QByteArray actual = fileSha256(dir, encoded(name));
    // The list's checksum takes precedence over the one an earlier run stored. It is compared byte
    // for byte with lower-case hex, so it has to be in that form already.
    const QByteArray expected = package->sha256.isEmpty() ? storedSha256(dir, encoded(name + kChecksumSuffix))
                                                           : package->sha256.toLatin1();
    // The test for empty matters when the file cannot be read and no checksum is known either: two
    // empty values would compare equal. A readable copy without a known checksum does not match
    // and is downloaded again.
    if (!actual.isEmpty() && actual == expected)
        return true;
    std::fprintf(stderr, "The copy of %s in %s (%lld bytes) does not match its sha256; it is downloaded again.\n",
                package->name.toLocal8Bit().constData(), folder.toLocal8Bit().constData(),
                static_cast<long long>(length));
    std::fflush(stdout);
    return false;
}

void PackageDownloadAction::verifyLocalPackage()
{
    // A local package without a checksum in the list is accepted as it is.
    if (package->sha256.isEmpty())
        return;
    const QByteArray path = encoded(package->url);
    // AT_FDCWD resolves a relative path against the current directory. A missing or unreadable
    // file, or a symbolic link, gives an empty hash and so ends in the mismatch error below.
    const QByteArray actual = fileSha256(AT_FDCWD, path);
    if (actual != package->sha256.toLatin1())
        abortWithError(QStringLiteral("Package %1: %2 does not match the sha256 its package list gives.")
                           .arg(package->name, package->url));
}

// Failure here is not reported, because the package itself is already in place. Without a stored
// checksum the next run merely downloads again, unless the list supplies one. The old file is
// unlinked first since O_EXCL refuses an existing name.
void PackageDownloadAction::storeChecksum(int dir, const QString& name, const QByteArray& hex)
{
    const QByteArray file = encoded(name + kChecksumSuffix);
    ::unlinkat(dir, file.constData(), 0);
    const int fd = ::openat(dir, file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const QByteArray line = hex + '\n';
    const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size() && ::fsync(fd) == 0;
    ::close(fd);
    // A partly written checksum is of no use to a later run, so it is removed.
    if (!written)
        ::unlinkat(dir, file.constData(), 0);
}

// Returns a descriptor the caller closes. Later steps name files relative to it, so they stay in
// the folder that was checked here even if its path is pointed elsewhere meanwhile.
int PackageDownloadAction::openFolder()
{
    const QByteArray path = encoded(folder);
    const QString parent = QFileInfo(folder).path();
    QDir().mkpath(parent); // a failure shows in mkdir below
    // Remembers whether the folder is new, as the mode of an existing one is left alone.
    bool created = false;
    if (::mkdir(path.constData(), 0700) == 0)
        created = true;
    else if (errno != EEXIST)
        abortWithError(QStringLiteral("Could not create the download folder %1: %2").arg(folder, systemText(errno)));

    // Looked at first for the sake of the message: on Linux the open below can answer a symbolic
    // link with ENOTDIR, which would be reported as "not a folder".
    struct stat st;
    if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        abortWithError(QStringLiteral("The download folder %1 is a symbolic link; it is not used.").arg(folder));
    // O_NOFOLLOW again: the check above must not be raced by a new link.
    const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        // Saved at once, since building the messages may change errno.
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

// Gives -1 when there is no copy and 0 for an empty one, two cases transfer() treats alike. Any
// other error, a symbolic link (even a dangling one) or something that is not a regular file ends
// the action here, before the server is contacted.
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
    // A file that is missing or cannot be examined passes; the later unlink and exclusive create
    // deal with those cases.
    struct stat st;
    if (::fstatat(dir, encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        abortWithError(QStringLiteral("%1 is a symbolic link; package %2 is not written through it.")
                           .arg(path, package->name));
}

// Judges the HEAD and the GET alike. The order picks the message: an oversized body is named with
// its limit, a failed request with the client's reason, and a redirect is told apart before the
// general test for 200. An answer of 404 without a reason phrase is shown as "404".
void PackageDownloadAction::checkResponse(const HttpResult& result, const QString& path, const SizeLimit& limit)
{
    if (result.outcome == HttpResult::Outcome::TooLarge)
        failTransfer(QStringLiteral("Package %1 could not be downloaded from %2: it is larger than %3.")
                           .arg(package->name, path, limit.text));
    if (result.outcome != HttpResult::Outcome::Response)
        failTransfer(QStringLiteral("Package %1 could not be downloaded from %2: %3")
                           .arg(package->name, path, result.errorText));
    if (result.isRedirect())
        failTransfer(QStringLiteral("Redirects not supported"));
    if (result.status != 200)
        failTransfer(QStringLiteral("Error fetching %1 for package %2: %3")
                           .arg(path, package->name,
                                result.reason.isEmpty() ? QString::number(result.status) : result.reason));
}

// Writes the body to the ".part" file, checks it and then renames it over the final name, so an
// earlier copy stays untouched until the new one has passed. A cancel, a bad response or a failed
// check removes the temporary file.
bool PackageDownloadAction::fetch(HttpClient& client, const QUrl& url, int dir, const QString& name,
                                  qint64 announced, const SizeLimit& limit)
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
    // A negative total means the length is unknown: the text then shows just the amount received,
    // and the total is sent as 0.
    auto report = [this](qint64 done, qint64 total) {
        const QString amount = total >= 0 ? formatSizePair(done, total) : formatSize(done);
        emit setCurrentAction(tr("Transferring data... %1").arg(amount));
        emit setTotalProgress(total >= 0 ? total : 0);
        emit setCurrentProgress(done);
    };
    emit setCurrentAction(tr("Sending request..."));
    // The timer is invalid until the first call, so the first progress shows at once. Later ones
    // are dropped until 50 ms have passed, which may swallow the last; the report after the checks
    // makes up for it.
    const HttpResult get = client.get(url, &file, [&](qint64 done, qint64 total) {
        if (sinceUpdate.isValid() && sinceUpdate.elapsed() < kProgressIntervalMs)
            return;
        sinceUpdate.start();
        report(done, total);
    });
    file.close();
    // Written means on the disk: the copy is kept and trusted by later runs.
    const bool synced = ::fsync(fd) == 0;
    // Each errno is saved right after its call, because close() may overwrite the one from
    // fsync(). EINTR from close() counts as closed: Linux has released the descriptor by then, and
    // a second close() could hit another file.
    const int syncError = errno;
    const bool closed = ::close(fd) == 0 || errno == EINTR;
    const int closeError = errno;

    // Comes before the result is judged, so even a transfer that had just completed is thrown away
    // once cancelled.
    if (cancelled.load()) {
        ::unlinkat(dir, part.constData(), 0);
        return false;
    }
    // The temporary file goes first because checkResponse() does not return for such a result.
    if (get.outcome != HttpResult::Outcome::Response || get.status != 200) {
        ::unlinkat(dir, part.constData(), 0);
        checkResponse(get, path, limit);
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
    // Too few bytes are tested for here; too many are the client's to stop, as sizeLimit() makes
    // the declared size its maximum.
    if (package->hasSize && package->size > 0 && get.received < package->size)
        discardAndAbort(dir, partName,
                        failedFrom + QStringLiteral("the server sent %1 bytes, but the package list gives its "
                                                    "size as %2.")
                                         .arg(get.received)
                                         .arg(package->size));
    // Gathered while writing, which saves reading the file back.
    const QByteArray received = file.writtenSha256();
    if (!package->sha256.isEmpty() && received != package->sha256.toLatin1())
        discardAndAbort(dir, partName,
                        QStringLiteral("Package %1 downloaded from %2 does not match the sha256 its package list "
                                       "gives (it has %3).")
                            .arg(package->name, path, QString::fromLatin1(received)));
    report(get.received, get.contentLength >= 0 ? get.contentLength : get.received);

    // The old checksum must not vouch for the new file, even for a moment.
    ::unlinkat(dir, encoded(name + kChecksumSuffix).constData(), 0);
    // Both names are in the same folder, so the rename replaces the old copy in one step. Should
    // the run end before the checksum is stored, the new file has none beside it and is not reused
    // on the strength of an old one.
    if (::renameat(dir, part.constData(), dir, encoded(name).constData()) != 0)
        discardAndAbort(dir, partName,
                        QStringLiteral("Could not store package %1 as %2: %3")
                            .arg(package->name, folder + QLatin1Char('/') + name, systemText(errno)));
    storeChecksum(dir, name, received);
    return true;
}

// The text arrives complete, so the unlink cannot alter the errno a message was built from.
void PackageDownloadAction::discardAndAbort(int dir, const QString& partName, const QString& text)
{
    ::unlinkat(dir, encoded(partName).constData(), 0);
    failTransfer(text);
}
