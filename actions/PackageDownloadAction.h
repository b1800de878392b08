#pragma once
// Fetches one package from a web server into the download folder, so that the
// install action can read it as a local file. A complete copy already there
// is kept; on success the package's url names the local copy.
#include "actions/PackageAction.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class HttpClient;
struct HttpResult;

class PackageDownloadAction : public PackageAction {
    Q_OBJECT
public:
    ProgressUnit progressUnit() const override { return ProgressUnit::Bytes; }
    // folder: the download folder (created 0700 when missing). localName: the
    // file name inside it; empty = the URL's last path component.
    PackageDownloadAction(Package* package, const QString& verb, const QString& folder,
                          const QString& localName = QString());
    // tempDir (settings) + "/dl_packages".
    static QString defaultFolder();
    // Local names for one run's downloads, in the order given: the URL's last
    // path component when it is unique among them, otherwise made distinct
    // (stable for the same URL). Empty for a URL that gives no usable name.
    static QStringList localNames(const QList<QUrl>& urls);
    // For tests: the no-data timeout of the transfer (default 60 s).
    void setTransferTimeout(int ms);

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
    void checkResponse(const HttpResult& result, const QString& requestPath);
    // GET into name.part, renamed over name once it is complete.
    void fetch(HttpClient& client, const QUrl& url, int dir, const QString& name, qint64 announced);
    [[noreturn]] void discardAndAbort(int dir, const QString& partName, const QString& text);

    const QString folder;
    const QString localName;
    int transferTimeoutMs;
};
