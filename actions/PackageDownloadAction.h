#pragma once
// Fetches one package from a web server into the download folder, so that the
// install action can read it as a local file. A complete copy already there
// is kept; on success the package's url names the local copy.
//
// Nothing a server sends is trusted further than it can be checked: the body
// may not pass the package's declared size (else the room it can take on the
// iPod, else kDefaultMaxBytes), a package whose line carries a sha256 must
// match it, and a copy without one is reused only when the sha256 stored
// beside it (NAME.sha256) still matches. All of it happens before the first
// write to the iPod, as the downloads run first.
#include "actions/PackageAction.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>

class HttpClient;
struct PodSession;
struct HttpResult;

class PackageDownloadAction : public PackageAction {
    Q_OBJECT
public:
    QList<PlanLine> describe() const override;
    ProgressUnit progressUnit() const override { return ProgressUnit::Bytes; }
    // folder: the download folder (created 0700 when missing). localName: the
    // file name inside it; empty = the URL's last path component.
    // The room the package may take is judged on session's partitions and plan.
    PackageDownloadAction(PodSession& session, Package* package, const QString& verb, const QString& folder,
                          const QString& localName = QString());
    // session's tempDir + "/dl_packages".
    static QString defaultFolder(const PodSession& session);
    // The limit for a package that declares no size where the iPod's room is unknown.
    static constexpr qint64 kDefaultMaxBytes = qint64(2) * 1024 * 1024 * 1024;
    // Suffix of the file that holds a download's sha256 beside it.
    static const QLatin1String kChecksumSuffix;
    // Local names for one run's downloads, in the order given: the URL's last
    // path component when it is unique among them, otherwise made distinct
    // (stable for the same URL). Empty for a URL that gives no usable name.
    static QStringList localNames(const QList<QUrl>& urls);
    // For tests: the no-data timeout of the transfer (default 60 s).
    void setTransferTimeout(int ms);
    // The most bytes the download may take, and the words that name that
    // limit in a message.
    struct SizeLimit {
        qint64 bytes;
        QString text;
    };
    SizeLimit sizeLimit() const;

    // From any thread: ends the transfer at once. Nothing of it is kept (the
    // partial file is removed), the package's url is left as it was, and the
    // action ends without an error. Safe before, during and after run().
    void cancelTransfer();
    bool transferCancelled() const { return cancelled.load(); }

    // Set before the action starts: a transfer that fails (the server, the
    // network, a cut or wrong body) ends the action with transferFailed
    // instead of a fatal error, so that the page can offer to try again.
    void setRetryOffered(bool on) { retryOffered = on; }
    // The same download as a new action, for another try.
    PackageDownloadAction* again() const;

signals:
    // text: what went wrong; url: the full address, without credentials.
    void transferFailed(const QString& text, const QString& url);

protected:
    void run() override;

private:
    // The folder opened without following a symlink, after the checks that
    // make it safe to write in; returns its descriptor.
    int openFolder();
    // Length of the file at name in the folder, -1 when there is none.
    // Refuses a symlink or anything but a regular file.
    qint64 localCopyLength(int dir, const QString& name, const QString& path);
    void refuseSymlink(int dir, const QString& name, const QString& path);
    // Fatal error for a failed or unacceptable response.
    void checkResponse(const HttpResult& result, const QString& requestPath, const SizeLimit& limit);
    // Whether the copy of length bytes at name may be used as it is.
    bool copyIsTrusted(int dir, const QString& name, qint64 length);
    // GET into name.part, renamed over name once it is complete and checked.
    // False when the transfer was cancelled (the partial file is gone).
    bool fetch(HttpClient& client, const QUrl& url, int dir, const QString& name, qint64 announced,
               const SizeLimit& limit);
    // Stores the sha256 of a download beside it; a failure only costs a new download later.
    void storeChecksum(int dir, const QString& name, const QByteArray& hex);
    void verifyLocalPackage();
    [[noreturn]] void discardAndAbort(int dir, const QString& partName, const QString& text);
    // A failure of the transfer itself: thrown to run() when a retry is
    // offered, else fatal.
    [[noreturn]] void failTransfer(const QString& text);
    void transfer();
    struct TransferFailure {
        QString text;
    };
    bool retryOffered = false;
    int openedFolder = -1;

    // Once set, the thread's event loops (the client's included) end at once.
    std::atomic<bool> cancelled{false};
    PodSession& session;
    const QString folder;
    const QString localName;
    int transferTimeoutMs;
};
