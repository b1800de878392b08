#pragma once
// A small blocking HTTP client over QNetworkAccessManager. Each call runs its
// own event loop until the request ends, so the client lives and is used on
// one thread only (an action's worker thread has its own client): its signals
// never reach objects of another thread.
#include <QNetworkProxy>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

struct HttpResult {
    enum class Outcome {
        Response,       // a complete response arrived (any status)
        TransportError, // no usable response: refused, reset, bad host, TLS...
        Timeout,        // no data for the transfer timeout
        Truncated,      // the body ended before the announced Content-Length
        OutputError,    // the body could not be written to the output device
    };
    static constexpr qint64 kUnknownLength = -1;

    Outcome outcome = Outcome::TransportError;
    int status = 0;         // 0 when no status line arrived
    QString reason;         // reason phrase of the status line
    qint64 contentLength = kUnknownLength; // announced length; unknown when absent
    qint64 received = 0;    // body bytes delivered to the output
    QUrl location;          // the Location header, resolved against the request URL
    // Empty exactly when ok(); never contains user information of a URL.
    QString errorText;

    bool ok() const { return outcome == Outcome::Response && status >= 200 && status < 300; }
    bool isRedirect() const { return outcome == Outcome::Response && status >= 300 && status < 400; }
};

class HttpClient {
public:
    // done bytes of total (total HttpResult::kUnknownLength when not announced).
    using Progress = std::function<void(qint64 done, qint64 total)>;
    static constexpr int kDefaultTransferTimeoutMs = 60000;

    // Takes the proxy from proxyFromSettings().
    HttpClient();
    explicit HttpClient(const QNetworkProxy& proxy);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // A request ends with Outcome::Timeout when no data moves for this long.
    void setTransferTimeout(int ms) { transferTimeoutMs = ms; }
    int transferTimeout() const { return transferTimeoutMs; }
    const QNetworkProxy& proxy() const { return usedProxy; }

    HttpResult head(const QUrl& url);
    // Writes the body into out (opened for writing by the caller).
    HttpResult get(const QUrl& url, QIODevice* out, const Progress& progress = {});
    // Writes the body into the file at path, created or emptied first.
    HttpResult getFile(const QUrl& url, const QString& path, const Progress& progress = {});

    // The URL as it may be shown or logged: without user name and password.
    static QString displayUrl(const QUrl& url);
    // The proxy setting (-p, "user:pass@host:port", "http://" assumed), else
    // HTTP_PROXY, else http_proxy; no proxy when the chosen text is no valid URL.
    static QNetworkProxy proxyFromSettings();
    static QNetworkProxy proxyFromText(const QString& text, bool assumeHttpScheme);

private:
    HttpResult run(const QUrl& url, bool isHead, QIODevice* out, const Progress& progress);
    QNetworkRequest makeRequest(const QUrl& url) const;

    std::unique_ptr<QNetworkAccessManager> manager;
    QNetworkProxy usedProxy;
    int transferTimeoutMs = kDefaultTransferTimeoutMs;
};
