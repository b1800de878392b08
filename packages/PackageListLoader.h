#pragma once
// Reads the package list (over HTTP or from a file), follows its includes,
// checks its versions, resolves the placeholders of package names and hands
// everything to a PackageListSink. HTTP runs off the caller's thread; the sink
// is only ever called on the loader's own thread.
#include "state/LoaderType.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class ListFetcher;
class Package;
class PackageListLine;
class PackageListSink;
struct ListFetch;

class PackageListLoader : public QObject {
    Q_OBJECT
public:
    // Lists included from lists, the first one counting as 0.
    static constexpr int kMaxIncludeDepth = 16;

    explicit PackageListLoader(PackageListSink* sink, QObject* parent = nullptr);
    ~PackageListLoader() override;

    // The arrangement whose loader requirements the lines are judged by
    // (Unknown until set).
    void setLoaderType(LoaderType type) { loaderType = type; }

    // Applies the override file (tempDir + "/packages.hfl"), then reads
    // source: an http(s) URL, or a local file path. Returns at once; the sink
    // hears everything from the event loop.
    void start(const QString& source, const QString& tempDir);
    // A list the user loads later (extra marks its packages). False when it
    // cannot be opened; the sink got the "Error opening package list" box.
    bool loadListFile(const QString& path, bool extra);

    // The list could not be used; the sink got listFailed (or the
    // unsupported-provide stop) and never gets listDone.
    bool failed() const { return hasFailed; }
    // listDone was sent at least once.
    bool isDone() const { return wasDone; }

    // The list failed because a request did (a 404, a server that is down):
    // retry() asks again, and reading goes on where it stopped.
    bool canRetry() const { return hasFailed && bool(retryRequest); }
    void retry();

    // Included lists that could not be fetched while the sink was asked what
    // to do (includeFailed returned true): the list waits for one of these.
    QStringList failedIncludes() const;
    void retryIncludes();
    // Goes on without them; what they would have added is missing.
    void skipIncludes();

    // The path start() reads instead of source when the override file exists.
    static QString overrideFile(const QString& tempDir);
    // Why the override file at path may not replace the configured list
    // (empty when it may): the installer runs as root, and a list planted by
    // someone else in a shared folder would choose what it installs.
    static QString overrideRefusal(const QString& path);
    // A local list must show a list line among this many non-blank lines;
    // anything else (a password file...) is refused unread and unprinted.
    static constexpr int kListLinesLookedAt = 20;

private:
    LoaderType loaderType = LoaderType::Unknown;

    // Where a line comes from: what its relative references resolve
    // against, and what it may name.
    struct Origin {
        bool remote = false;
        QUrl url;        // remote: the list's URL
        QString baseDir; // local: the list's directory, absolute
        bool extra = false;
        int depth = 0;
        // The lists one read has met so far, so that each is read once.
        std::shared_ptr<QSet<QString>> seen;
        // Part of start(): a version mismatch fails the whole list.
        bool strict = false;
    };

    void readSource(const QString& source);
    bool readLocalList(const QString& path, const Origin& from);
    void readRemoteList(const ListFetch& fetch, const Origin& from);
    void handleLine(const PackageListLine& line, const Origin& from);
    void include(const QString& target, const Origin& from);
    // line: the whole line, comment included.
    void packageLine(const QString& line, const Origin& from);
    bool makeUrlAbsolute(Package& record, const Origin& from) const;
    void resolvePlaceholders(Package* record);

    // Remote lists and indexes: one outstanding request per call.
    void requestList(const QUrl& url, const Origin& from);
    void requestIndex(const QUrl& url, Package* record);
    void request(const QUrl& url, std::function<void(const ListFetch&)> handle);

    // Whether the list at key was met before in this read (then logged);
    // otherwise remembers it.
    bool alreadyRead(const QString& key, const QString& shown, const Origin& from);
    // Reports the first failure only: message goes after "Error: ".
    void fail(const QString& message);
    // A failed request: the reason and the address it was asked at; again
    // repeats it.
    void failRequest(const ListFetch& fetch, std::function<void()> again);
    // An include that could not be fetched.
    void includeFailed(const ListFetch& fetch, const Origin& from);
    // Sends the end of a batch once nothing is outstanding.
    void finishIfIdle();

    PackageListSink* sink;
    std::unique_ptr<ListFetcher> fetcher;
    int outstanding = 0;
    bool hasFailed = false;
    bool wasDone = false;

    // For the batch start() began: packages the sink kept, and a version
    // mismatch of a local list, reported once the list is read.
    bool firstBatch = false;
    int accepted = 0;
    QString deferredFailure;
    // A remote list was read since the last end of a batch.
    bool remoteListRead = false;
    std::function<void()> retryRequest;
    struct FailedInclude {
        QUrl url;
        Origin from;
    };
    QList<FailedInclude> pendingIncludes;
};
