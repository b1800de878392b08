/*
 * Reads a package list from a file or over HTTP, follows its includes and hands categories,
 * selections and packages to the sink as they are met. Each list travels with an Origin that says
 * where it came from, how deep it is nested and which lists were seen, and relative names are
 * resolved against it. Local files are read at once, while HTTP lists and directory indexes go
 * through request(), which counts them in outstanding. finishIfIdle() ends the read when nothing
 * is outstanding and no failed include awaits an answer. Once hasFailed is set, late replies are
 * ignored until retry() clears it.
 */
#include "packages/PackageListLoader.h"

#include "packages/HttpClient.h"
#include "packages/ListFetcher.h"
#include "packages/Package.h"
#include "packages/PackageListLine.h"
#include "packages/PackageListSink.h"
#include "packages/PackagePlaceholders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLatin1String kSchemeMark("://");

bool isHttpUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString remoteKey(const QUrl& url)
{
    return url.adjusted(QUrl::NormalizePathSegments | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

// The same file reached by another spelling of its path is the same list.
QString localKey(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist, so the cleaned absolute path
    // stands in; otherwise all missing files would share one empty key.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Lines are 8-bit text; a zero byte ends what is read of them.
QString latin1UpToZero(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? bytes : bytes.left(zero));
}

QString formatMismatch(const PackageListLine& line)
{
    return QStringLiteral("Invalid package list version (need %1, got %2).")
        .arg(PackageListLine::kAcceptedFormatVersion)
        .arg(line.version);
}

QString installerMismatch(const PackageListLine& line)
{
    return QStringLiteral("Out-of date installer (this is %1, current is %2). Please update.")
        .arg(PackageListLine::acceptedInstallerVersion(), line.version);
}

// A list target or package url as it may be logged: URLs without their user information.
QString shown(const QString& target)
{
    return target.contains(kSchemeMark) ? HttpClient::displayUrl(QUrl(target)) : target;
}

bool isVersionLine(const PackageListLine& line)
{
    return line.kind == PackageListLine::Kind::FormatVersion || line.kind == PackageListLine::Kind::InstallerVersion;
}

// A line only a package list has: the catch-all package kind counts only
// when it has the form of a package line.
bool isListLine(const PackageListLine& line)
{
    switch (line.kind) {
    case PackageListLine::Kind::Blank:
        return false;
    case PackageListLine::Kind::Package:
        return Package::hasPackageForm(line.text);
    default:
        return true;
    }
}

// Longer lines are looked at in pieces of this size while deciding, and no
// more lines than this are held to decide.
constexpr qint64 kMaxLookedAtLineBytes = 64 * 1024;
constexpr int kMaxLookedAtLines = 10000;

} // namespace

PackageListLoader::PackageListLoader(PackageListSink* sink, QObject* parent) : QObject(parent), sink(sink) {}

PackageListLoader::~PackageListLoader() = default;

QString PackageListLoader::overrideFile(const QString& tempDir)
{
    return tempDir + QStringLiteral("/packages.hfl");
}

// Returns an empty string when the file may be used, otherwise a reason worded to follow "is not
// used, as". lstat looks at the link itself, not at what it points to; with stat the symbolic link
// test could never be true.
QString PackageListLoader::overrideRefusal(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("it cannot be read");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is not a regular file");
    // Files of the user the program runs as and files of root are accepted.
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return QStringLiteral("it belongs to another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("others may change it");
    return QString();
}

void PackageListLoader::start(const QString& source, const QString& tempDir)
{
    QString chosen = source;
    const QString override = overrideFile(tempDir);
    struct stat st;
    // A dangling symbolic link counts as present here, so it gets a warning rather than being
    // passed over in silence.
    const bool present = ::lstat(QFile::encodeName(override).constData(), &st) == 0;
    const QString refusal = present ? overrideRefusal(override) : QString();
    if (present && !refusal.isEmpty()) {
        std::fprintf(stderr, "Warning: the package list %s is not used, as %s; using %s\n", qPrintable(override),
                     qPrintable(refusal), qPrintable(shown(source)));
        std::fflush(stderr);
    } else if (present) {
        chosen = override;
        std::fprintf(stderr, "Using the package list %s instead of %s\n", qPrintable(override), qPrintable(shown(source)));
        std::fflush(stdout);
    }
    // Together these let finishIfIdle() fail a first read that brought no package, while later
    // batches may add none.
    firstBatch = true;
    accepted = 0;
    // The sink is usually still being built when it starts the loader.
    QTimer::singleShot(0, this, [this, chosen] { readSource(chosen); });
}

void PackageListLoader::readSource(const QString& source)
{
    Origin origin;
    // The set is shared through the pointer: every Origin copied for an include sees the same one,
    // so a list that includes itself through several others is still noticed.
    origin.seen = std::make_shared<QSet<QString>>();
    origin.strict = true;
    if (source.contains(kSchemeMark)) {
        requestList(QUrl(source), origin);
    } else {
        // requestList() enters the key of a remote source itself; a local source is entered here,
        // because readLocalList() does not do it.
        origin.seen->insert(localKey(source));
        readLocalList(source, origin);
    }
    // A purely local list makes no request whose completion would end the read. If requests were
    // started, this call returns without effect and the last of them finishes.
    finishIfIdle();
}

// The Origin is not strict, so an unreadable file or a wrong version is shown in a box without
// failing the load. The result tells only whether this file was read; HTTP lists it includes may
// still be on their way.
bool PackageListLoader::loadListFile(const QString& path, bool extra)
{
    Origin origin;
    origin.seen = std::make_shared<QSet<QString>>();
    origin.seen->insert(localKey(path));
    origin.extra = extra;
    return readLocalList(path, origin);
}

bool PackageListLoader::readLocalList(const QString& path, const Origin& from)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString text = QStringLiteral("Could not open %1 for reading: %2").arg(path, file.errorString());
        sink->criticalBox(QStringLiteral("Error opening package list"), text, QStringLiteral("Cancel"));
        if (from.strict)
            fail(text);
        return false;
    }
    Origin here = from;
    here.remote = false;
    here.baseDir = QFileInfo(path).absolutePath();

    // The first lines are read ahead and kept, so that a pipe works as well.
    QList<QByteArray> ahead;
    int nonBlank = 0;
    bool looksLikeList = false;
    // Looking ahead stops at the first line that only a list would have, after kListLinesLookedAt
    // lines that are not blank, after kMaxLookedAtLines reads, or at the end of the file.
    while (nonBlank < kListLinesLookedAt && ahead.size() < kMaxLookedAtLines && !file.atEnd() && !looksLikeList) {
        QByteArray bytes = file.readLine(kMaxLookedAtLineBytes);
        // Stored before the newline is cut, since the main loop below takes these bytes as if they
        // came fresh from the file.
        ahead.append(bytes);
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        // Comments and blank lines say nothing either way.
        const PackageListLine line(latin1UpToZero(bytes));
        if (line.kind == PackageListLine::Kind::Blank)
            continue;
        ++nonBlank;
        looksLikeList = isListLine(line);
    }
    // A file with nothing but blank lines and comments passes as an empty list. A read error is
    // not judged here but reported after the main loop.
    if (!looksLikeList && nonBlank > 0 && file.error() == QFileDevice::NoError) {
        const QString text = QStringLiteral("%1 is not a package list").arg(path);
        sink->criticalBox(QStringLiteral("Error opening package list"), text, QStringLiteral("Cancel"));
        if (from.strict)
            fail(text);
        return false;
    }

    // The lines read ahead are used up before the file is read further, which keeps the order. A
    // strict list stops as soon as something in it, such as a local include that cannot be opened,
    // has failed the load.
    while ((!ahead.isEmpty() || !file.atEnd()) && !(from.strict && hasFailed)) {
        QByteArray bytes = ahead.isEmpty() ? file.readLine() : ahead.takeFirst();
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        const PackageListLine line(latin1UpToZero(bytes));
        if (!isVersionLine(line)) {
            handleLine(line, here);
            continue;
        }
        if (line.isAcceptedVersion())
            continue;
        // Only the first mismatch of a strict read is kept in deferredFailure; finishIfIdle()
        // raises it once everything has been read.
        const bool format = line.kind == PackageListLine::Kind::FormatVersion;
        const QString need = format ? QString::number(PackageListLine::kAcceptedFormatVersion)
                                    : PackageListLine::acceptedInstallerVersion();
        sink->criticalBox(QStringLiteral("Version mismatch"),
                          QStringLiteral("%1 version mismatch (need %2, got %3)")
                              .arg(format ? QStringLiteral("Package format") : QStringLiteral("Installer"), need,
                                   line.version),
                          QStringLiteral("Cancel"));
        // Reading goes on so that the user sees the whole list, but a list
        // for another format or installer is not installed from.
        if (from.strict && deferredFailure.isEmpty())
            deferredFailure = format ? formatMismatch(line) : installerMismatch(line);
    }
    if (file.error() != QFileDevice::NoError) {
        const QString text = QStringLiteral("Could not read %1: %2").arg(path, file.errorString());
        sink->criticalBox(QStringLiteral("Error opening package list"), text, QStringLiteral("Cancel"));
        if (from.strict)
            fail(text);
        return false;
    }
    return true;
}

void PackageListLoader::readRemoteList(const ListFetch& fetch, const Origin& from)
{
    if (hasFailed)
        return;
    if (!fetch.ok) {
        // A nested list that fails is put to the sink, which may go on without it. The top list
        // has no such choice: its failure ends the load, with a retry kept ready.
        if (from.depth > 0) {
            includeFailed(fetch, from);
            return;
        }
        // The retry calls request() directly. The address is already in the seen set, so
        // requestList() would skip it as read.
        const QUrl url = fetch.requested;
        failRequest(fetch, [this, url, from] {
            request(url, [this, from](const ListFetch& again) { readRemoteList(again, from); });
        });
        return;
    }
    // A redirect may lead to a list this read has already seen.
    if (fetch.url != fetch.requested && alreadyRead(remoteKey(fetch.url), HttpClient::displayUrl(fetch.url), from))
        return;
    Origin here = from;
    here.remote = true;
    here.url = fetch.url;
    // Unlike in a local list, a version mismatch ends the reading at once. Lines before it have
    // already reached the sink.
    for (const QString& text : latin1UpToZero(fetch.body).split(QLatin1Char('\n'))) {
        const PackageListLine line(text);
        if (!isVersionLine(line)) {
            handleLine(line, here);
            continue;
        }
        if (!line.isAcceptedVersion()) {
            fail(line.kind == PackageListLine::Kind::FormatVersion ? formatMismatch(line) : installerMismatch(line));
            return;
        }
    }
    // Tells finishIfIdle() to ask the sink for provides that are still missing.
    remoteListRead = true;
}

// Version lines are dealt with by the callers, because local and remote lists answer a mismatch
// differently; here they are passed over.
void PackageListLoader::handleLine(const PackageListLine& line, const Origin& from)
{
    switch (line.kind) {
    case PackageListLine::Kind::Category:
        sink->categoryLine(line.categoryKey, line.categoryTitle);
        break;
    case PackageListLine::Kind::Selection:
        sink->selectionLine(line.name, line.deselect);
        break;
    case PackageListLine::Kind::Include:
        include(line.target, from);
        break;
    case PackageListLine::Kind::Package:
        packageLine(line.raw, from);
        break;
    case PackageListLine::Kind::FormatVersion:
    case PackageListLine::Kind::InstallerVersion:
    case PackageListLine::Kind::Blank:
        break;
    }
}

// A list fetched over HTTP names only other HTTP lists: the installer runs as
// root, and a local include would read any file of the host.
void PackageListLoader::include(const QString& target, const Origin& from)
{
    // The top list has depth 0, so a list at depth kMaxIncludeDepth is still read but its own
    // includes are skipped.
    if (from.depth >= kMaxIncludeDepth) {
        qWarning("Include of %s skipped: lists nest deeper than %d", qPrintable(Package::shownLine(shown(target))), kMaxIncludeDepth);
        return;
    }
    // The copy keeps strict, extra and the seen set. A local include that cannot be opened
    // therefore fails the whole load when the top list was strict.
    Origin next = from;
    ++next.depth;
    if (target.contains(kSchemeMark) || from.remote) {
        if (from.remote && !target.contains(kSchemeMark) && target.startsWith(QLatin1Char('/'))) {
            qWarning("Include of %s refused: a list fetched over HTTP may not name a local file", qPrintable(Package::shownLine(target)));
            return;
        }
        const QUrl url = from.remote ? from.url.resolved(QUrl(target)) : QUrl(target);
        if (!url.isValid()) {
            qWarning("Invalid URL in package list: |%s|", qPrintable(Package::shownLine(target)));
            return;
        }
        if (from.remote && !isHttpUrl(url)) {
            qWarning("Include of %s refused: a list fetched over HTTP may name only http and https lists",
                     qPrintable(HttpClient::displayUrl(url)));
            return;
        }
        requestList(url, next);
        return;
    }
    // The characters of target stand for the list's raw bytes. toLatin1() restores those bytes and
    // decodeName() reads them as a file name. An absolute target ignores baseDir.
    const QString path = QDir::cleanPath(QDir(from.baseDir).absoluteFilePath(QFile::decodeName(target.toLatin1())));
    if (!alreadyRead(localKey(path), path, next))
        readLocalList(path, next);
}

void PackageListLoader::packageLine(const QString& line, const Origin& from)
{
    // A line that could not be parsed still goes to the sink as an invalid record. A valid one
    // whose url is refused is dropped here, and the sink never hears of it.
    auto record = std::make_unique<Package>(line, loaderType);
    if (record->valid && !makeUrlAbsolute(*record, from))
        return;
    // Ownership leaves the loader with release(). From here on only the returned pointer may be
    // used, as the record passed in is no longer the loader's; null means there is nothing to
    // follow up, and the line is not counted as accepted.
    Package* shown = sink->addPackage(record.release(), from.extra);
    if (!shown)
        return;
    ++accepted;
    // The url is absolute by now: reading the installed state and listing the
    // directory both depend on it.
    if (!shown->url.contains(kSchemeMark))
        sink->initPackageState(shown);
    if (PackagePlaceholders::containsPlaceholder(shown->url))
        resolvePlaceholders(shown);
}

// Local lists name host files relative to their own directory. An HTTP list
// names its packages relative to its URL and may not name a host file: the
// package would be copied onto the iPod as it is, /etc/shadow included.
bool PackageListLoader::makeUrlAbsolute(Package& record, const Origin& from) const
{
    const bool hasScheme = record.url.contains(kSchemeMark);
    if (!from.remote) {
        if (!hasScheme)
            // The list's bytes (Latin-1 characters here) name the file; the folder is a host name.
            record.url = QString::fromLatin1(QFile::encodeName(QDir::cleanPath(
                QDir(from.baseDir).absoluteFilePath(QFile::decodeName(record.url.toLatin1())))));
        return true;
    }
    if (!hasScheme && record.url.startsWith(QLatin1Char('/'))) {
        qWarning("Package %s refused: a list fetched over HTTP may not name the local file %s",
                 qPrintable(record.name), qPrintable(record.url));
        return false;
    }
    // For a url with its own scheme, resolving gives that url back, so the one check below covers
    // relative and absolute names alike.
    const QUrl resolved = from.url.resolved(QUrl(record.url));
    if (!isHttpUrl(resolved)) {
        qWarning("Package %s refused: a list fetched over HTTP may name only http and https URLs, not %s",
                 qPrintable(record.name), qPrintable(shown(record.url)));
        return false;
    }
    // A url that came with a scheme stays exactly as the list wrote it.
    if (!hasScheme)
        record.url = resolved.toString();
    return true;
}

// A local directory is listed and the record updated before this returns. For a URL the index must
// be fetched first, so the record keeps its placeholders until the reply arrives.
void PackageListLoader::resolvePlaceholders(Package* record)
{
    PackagePlaceholders names(record->url);
    if (!names.usable()) {
        qWarning("Package %s: placeholders outside the file name of %s are not resolved", qPrintable(record->name),
                 qPrintable(shown(record->url)));
        return;
    }
    if (names.directory().contains(kSchemeMark)) {
        requestIndex(QUrl(names.directory()), record);
        return;
    }
    const QDir dir(names.directory());
    // Hidden and system entries are offered as well, but not "." and "..". Unsorted means the
    // names come in no fixed order.
    const auto filter = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QString& name : dir.entryList(filter, QDir::Unsorted))
        names.offerName(name);
    if (names.apply(*record))
        sink->packageChanged(record);
    else
        qWarning("Package %s: no entry of %s matches %s", qPrintable(record->name), qPrintable(names.directory()),
                 qPrintable(record->url));
}

// The key is entered when the request is made, not when the reply comes, so two lists naming the
// same include at about the same time cause one fetch.
void PackageListLoader::requestList(const QUrl& url, const Origin& from)
{
    if (alreadyRead(remoteKey(url), HttpClient::displayUrl(url), from))
        return;
    request(url, [this, from](const ListFetch& fetch) { readRemoteList(fetch, from); });
}

// The callback keeps the bare record pointer, so the record must live until the reply has been
// handled, and through a retry as well. No seen check is made: several packages may need the same
// directory.
void PackageListLoader::requestIndex(const QUrl& url, Package* record)
{
    request(url, [this, url, record](const ListFetch& fetch) {
        if (hasFailed)
            return;
        if (!fetch.ok) {
            // An index that cannot be fetched fails the whole load, unlike one that merely has no
            // matching link, which costs only a warning.
            failRequest(fetch, [this, url, record] { requestIndex(url, record); });
            return;
        }
        // The record may have been declared again meanwhile; what counts is its url now.
        if (!PackagePlaceholders::containsPlaceholder(record->url))
            return;
        // Built again from the current url rather than kept from resolvePlaceholders(), as the url
        // may have changed while the request ran.
        PackagePlaceholders names(record->url);
        names.offerIndex(fetch.body);
        if (names.apply(*record))
            sink->packageChanged(record);
        else
            qWarning("Package %s: no link of %s matches %s", qPrintable(record->name),
                     qPrintable(HttpClient::displayUrl(fetch.url)), qPrintable(shown(record->url)));
    });
}

void PackageListLoader::request(const QUrl& url, std::function<void(const ListFetch&)> handle)
{
    // Created on the first request. finishIfIdle() takes its existence as the sign that a transfer
    // state was shown and has to be reset.
    if (!fetcher)
        fetcher = std::make_unique<ListFetcher>(this);
    ++outstanding;
    // Shared with the progress callback, which may run many times: the first call announces
    // Reading, and later ones report only the numbers.
    auto reading = std::make_shared<bool>(false);
    fetcher->fetch(
        url,
        [this](const QString& host) {
            if (!hasFailed)
                sink->transferState(PackageListSink::TransferState::Connecting, host);
        },
        [this, reading, host = url.host()](qint64 done, qint64 total) {
            if (hasFailed)
                return;
            if (!*reading) {
                *reading = true;
                sink->transferState(PackageListSink::TransferState::Reading, host);
            }
            sink->transferProgress(done, total);
        },
        [this, handle](const ListFetch& fetch) {
            // The order matters. With one request open, the count drops to 0, and a handler that
            // starts two includes raises it to 2, so finishIfIdle() sees that work is left.
            // Checking before handle() would end the read too early.
            --outstanding;
            handle(fetch);
            finishIfIdle();
        });
}

// Not a plain query: a key that is new is entered, so a second call with the same key returns
// true.
bool PackageListLoader::alreadyRead(const QString& key, const QString& shown, const Origin& from)
{
    if (from.seen->contains(key)) {
        qWarning("Include of %s skipped: that list was read already", qPrintable(shown));
        return true;
    }
    from.seen->insert(key);
    return false;
}

void PackageListLoader::fail(const QString& message)
{
    // Reason phrases come from the server and go into rich text.
    if (hasFailed)
        return;
    // Only the first failure reaches the sink. Setting the flag also silences the callbacks of
    // requests still running and keeps finishIfIdle() from reporting success.
    hasFailed = true;
    sink->listFailed(QStringLiteral("<b><font color=\"red\">Error: %1</font></b>").arg(message.toHtmlEscaped()));
}

namespace {

// The reason with the address it was asked at (never its credentials),
// unless the reason names it already.
QString reasonWithAddress(const ListFetch& fetch)
{
    const QString address = HttpClient::displayUrl(fetch.url.isEmpty() ? fetch.requested : fetch.url);
    return fetch.error.contains(address) ? fetch.error : QStringLiteral("%1 (%2)").arg(fetch.error, address);
}

} // namespace

void PackageListLoader::failRequest(const ListFetch& fetch, std::function<void()> again)
{
    if (hasFailed)
        return;
    // Stored before fail() so that the retry is already in place when the sink hears of the
    // failure.
    retryRequest = std::move(again);
    fail(reasonWithAddress(fetch));
}

// When the sink returns true, the failed lists stay in pendingIncludes and hold up finishIfIdle()
// until retryIncludes() or skipIncludes() is called. When it returns false, the load fails.
void PackageListLoader::includeFailed(const ListFetch& fetch, const Origin& from)
{
    const QString address = HttpClient::displayUrl(fetch.requested);
    // The address a redirect led to is said as well.
    const QString text = QStringLiteral("The included package list %1 could not be read: %2")
                             .arg(address, fetch.url != fetch.requested ? reasonWithAddress(fetch) : fetch.error);
    // Added before the sink is asked, so that failedIncludes() already names this list at that
    // moment.
    pendingIncludes.append({fetch.requested, from});
    // Asked once per batch of failures; the rest wait with the first.
    if (pendingIncludes.size() > 1)
        return;
    if (!sink->includeFailed(address, QStringLiteral("<b><font color=\"red\">Error: %1</font></b>")
                                          .arg(text.toHtmlEscaped()))) {
        pendingIncludes.clear();
        fail(text);
    }
}

QStringList PackageListLoader::failedIncludes() const
{
    QStringList list;
    for (const FailedInclude& include : pendingIncludes)
        list << HttpClient::displayUrl(include.url);
    return list;
}

void PackageListLoader::retry()
{
    if (!canRetry())
        return;
    // Has to be cleared before the request is repeated, or its callbacks would drop the reply.
    hasFailed = false;
    // Moved out and reset before the call, so that a new failure during again() can store its own
    // retry without having it wiped afterwards.
    const std::function<void()> again = std::move(retryRequest);
    retryRequest = nullptr;
    again();
}

void PackageListLoader::retryIncludes()
{
    // Taken out first, because a list that fails again is added to pendingIncludes anew and forms
    // a fresh batch. Each is requested directly, its key being in the seen set already, with the
    // Origin it had.
    const QList<FailedInclude> again = std::move(pendingIncludes);
    pendingIncludes.clear();
    for (const FailedInclude& include : again) {
        const Origin from = include.from;
        request(include.url, [this, from](const ListFetch& fetch) { readRemoteList(fetch, from); });
    }
}

void PackageListLoader::skipIncludes()
{
    for (const FailedInclude& include : pendingIncludes)
        qWarning("Included package list %s left out", qPrintable(HttpClient::displayUrl(include.url)));
    pendingIncludes.clear();
    // All requests may have ended while the answer was awaited, in which case no callback is left
    // to finish the read.
    finishIfIdle();
}

// Called after every reply and after each step that could be the last. The checks run in order: a
// version mismatch put off earlier, then an empty first batch, then missing provides, and only
// then success.
void PackageListLoader::finishIfIdle()
{
    if (outstanding > 0 || hasFailed || !pendingIncludes.isEmpty())
        return;
    if (!deferredFailure.isEmpty()) {
        fail(deferredFailure);
        return;
    }
    if (firstBatch && accepted == 0) {
        fail(QStringLiteral("The package list holds no package for this iPod"));
        return;
    }
    firstBatch = false;
    if (remoteListRead) {
        // Reset so that a later batch asks about provides only if it reads a remote list itself.
        remoteListRead = false;
        const QStringList missing = sink->unsatisfiedProvides();
        if (!missing.isEmpty()) {
            // Set here directly instead of through fail(), because the sink is told through
            // unsupportedRequiredProvide() and should not get listFailed() as well. Only the first
            // missing name is passed on.
            hasFailed = true;
            sink->unsupportedRequiredProvide(missing.first());
            return;
        }
    }
    if (fetcher)
        sink->transferState(PackageListSink::TransferState::Unconnected, QString());
    wasDone = true;
    sink->listDone();
}
