#pragma once
// A small blocking HTTP/1.1 client over a TCP (or TLS) socket. Each call runs
// its own event loop until the request ends, so the client lives and is used
// on one thread only (an action's worker thread has its own client).
//
// It speaks the protocol itself instead of going through the network access
// manager, because a server must never decide how much memory or time a
// request takes: the response headers are capped, the body streams through a
// bounded socket buffer into the output, a body may be limited in size, and a
// transfer that crawls ends like one that stalls.
//
// The sockets themselves are in the online module (packages/HttpTransport.h),
// loaded on the first request where it is not linked in; when it cannot be
// loaded, a request ends with a TransportError that names the module and why.
#include "packages/NetworkProxy.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QIODevice;

struct HttpResult {
    enum class Outcome {
        Response,       // a complete response arrived (any status)
        TransportError, // no usable response: refused, reset, bad host, TLS, bad headers...
        Timeout,        // no data for the transfer timeout
        TooSlow,        // less than the minimum amount of data in a rate window
        TooLarge,       // the body passed the body limit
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
    // Status line and headers together; a server sending more is no server to trust.
    static constexpr qint64 kMaxHeaderBytes = 64 * 1024;
    // A transfer must move at least this much in every rate window.
    static constexpr qint64 kMinimumRateBytes = 4 * 1024;
    static constexpr int kDefaultRateWindowMs = 60000;
    static constexpr qint64 kNoLimit = -1;

    // Chooses the proxy for each URL from the settings (proxyFor()), with the
    // proxy setting as it is now.
    HttpClient();
    // Sends every request through this proxy (NoProxy: straight to the server).
    explicit HttpClient(const NetworkProxy& proxy);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // A request ends with Outcome::Timeout when no data moves for this long.
    void setTransferTimeout(int ms) { transferTimeoutMs = ms; }
    int transferTimeout() const { return transferTimeoutMs; }
    // A request ends with Outcome::TooSlow when less than kMinimumRateBytes
    // arrive within any window of this length. The default is
    // kDefaultRateWindowMs, or HF_TEST_RATE_WINDOW_MS from the environment
    // (only tests set it, so that they need not wait a minute).
    void setRateWindow(int ms) { rateWindowMs = ms; }
    int rateWindow() const { return rateWindowMs; }
    // A GET ends with Outcome::TooLarge once its body would pass this many
    // bytes (or announces more); kNoLimit for none. Nothing past it is written.
    void setMaxBodyBytes(qint64 bytes) { maxBodyBytes = bytes; }

    // The proxy a request for an http URL takes (what the list retrieval
    // announces and the tests inspect).
    NetworkProxy proxy() const { return proxyFor(QUrl(QStringLiteral("http://localhost/"))); }
    NetworkProxy proxyFor(const QUrl& url) const;

    HttpResult head(const QUrl& url);
    // Writes the body into out (opened for writing by the caller).
    HttpResult get(const QUrl& url, QIODevice* out, const Progress& progress = {});
    // Writes the body into the file at path, created or emptied first.
    HttpResult getFile(const QUrl& url, const QString& path, const Progress& progress = {});

    // The URL as it may be shown or logged: without user name and password.
    static QString displayUrl(const QUrl& url);
    // The proxy for an http URL from the settings: the proxy setting (-p,
    // "user:pass@host:port", "http://" assumed), else HTTP_PROXY, else
    // http_proxy; no proxy when the chosen text is no valid URL.
    static NetworkProxy proxyFromSettings();
    // The same for any URL: https URLs take HTTPS_PROXY, else https_proxy
    // when the proxy setting is empty, and a host that no_proxy (or NO_PROXY)
    // names goes straight to the server past an environment proxy.
    static NetworkProxy proxyFromSettings(const QUrl& url);
    static NetworkProxy proxyFromSettings(const QUrl& url, const QString& setting);
    static NetworkProxy proxyFromText(const QString& text, bool assumeHttpScheme);
    // Whether a no_proxy list ("host,.domain,*", ports ignored) names host.
    static bool hostIsExempt(const QString& host, const QString& noProxyList);

private:
    HttpResult run(const QUrl& url, bool isHead, QIODevice* out, const Progress& progress);

    // Prints "Using proxy ..." the first time a request goes through proxy.
    void announce(const NetworkProxy& proxy);

    std::optional<NetworkProxy> fixedProxy;
    QString proxySetting; // the proxy setting when the client was made
    QString announcedProxy;
    int transferTimeoutMs = kDefaultTransferTimeoutMs;
    int rateWindowMs;
    qint64 maxBodyBytes = kNoLimit;
};
