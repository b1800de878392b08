/*
 * Turns HEAD and GET calls into one request each for the transport table of the online module, and
 * words the outcome for the user. The public calls meet in run(), which checks the URL, looks up
 * the transport, picks the proxy, fills in the limits and then blocks in exchange(). The proxy is
 * either fixed at construction or chosen per URL from the setting and the environment. Redirects
 * are reported, not followed.
 */
#include "packages/HttpClient.h"

#include "packages/HttpTransport.h"
#include "state/Settings.h"
#include "vfs/OnlineModule.h"

#include <QFile>

#include <cstdio>

namespace {

int configuredRateWindow()
{
    // Unset, non-numeric, zero and negative values all fall back to the default.
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("HF_TEST_RATE_WINDOW_MS", &ok);
    return ok && ms > 0 ? ms : HttpClient::kDefaultRateWindowMs;
}

QString environmentValue(const char* upper, const char* lower)
{
    // The upper-case variable wins as soon as it is set, even to an empty value; the lower-case
    // one is then not read.
    return qEnvironmentVariable(qEnvironmentVariableIsSet(upper) ? upper : lower);
}

} // namespace

// The setting is copied here, so later changes to it don't reach this client. The :: is needed
// because the member function proxy() hides the global.
HttpClient::HttpClient() : proxySetting(::proxy), rateWindowMs(configuredRateWindow()) {}

HttpClient::HttpClient(const NetworkProxy& proxy) : fixedProxy(proxy), rateWindowMs(configuredRateWindow()) {}

HttpClient::~HttpClient() = default;

QString HttpClient::displayUrl(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

NetworkProxy HttpClient::proxyFromText(const QString& text, bool assumeHttpScheme)
{
    QString address = text;
    if (assumeHttpScheme && !address.contains(QLatin1String("://")))
        address.prepend(QLatin1String("http://"));
    const QUrl url(address);
    if (!url.isValid() || url.host().isEmpty())
        return NetworkProxy(NetworkProxy::NoProxy);
    return NetworkProxy(NetworkProxy::HttpProxy, url.host(), quint16(url.port(8080)), url.userName(),
                         url.password());
}

NetworkProxy HttpClient::proxyFromSettings()
{
    return proxyFromSettings(QUrl(QStringLiteral("http://localhost/")));
}

NetworkProxy HttpClient::proxyFromSettings(const QUrl& url)
{
    // Reads the global setting at the time of the call, unlike proxyFor(), which uses the client's
    // copy.
    return proxyFromSettings(url, ::proxy);
}

NetworkProxy HttpClient::proxyFromSettings(const QUrl& url, const QString& setting)
{
    // An explicit setting returns before the exemption list is read, so it applies to exempt hosts
    // as well.
    if (!setting.isEmpty())
        return proxyFromText(setting, true);
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const QString text = https ? environmentValue("HTTPS_PROXY", "https_proxy")
                               : environmentValue("HTTP_PROXY", "http_proxy");
    if (text.isEmpty() || hostIsExempt(url.host(), environmentValue("NO_PROXY", "no_proxy")))
        return NetworkProxy(NetworkProxy::NoProxy);
    return proxyFromText(text, false);
}

bool HttpClient::hostIsExempt(const QString& host, const QString& noProxyList)
{
    const QString name = host.toLower();
    for (QString entry : noProxyList.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = entry.trimmed().toLower();
        if (entry == QLatin1String("*"))
            return true;
        // "host:port" and "[v6]:port": the port does not narrow the exemption.
        if (entry.startsWith(QLatin1Char('['))) {
            // The brackets are dropped because QUrl::host() gives an IPv6 address without them.
            entry = entry.mid(1, entry.indexOf(QLatin1Char(']')) - 1);
        } else if (entry.count(QLatin1Char(':')) == 1) {
            // Exactly one colon means a port follows; a bare IPv6 address such as "::1" has more
            // and is kept whole.
            entry = entry.section(QLatin1Char(':'), 0, 0);
        }
        // ".example.org" and "*.example.org" both shrink to "example.org", which then names the
        // domain itself and its subdomains.
        while (entry.startsWith(QLatin1Char('.')) || entry.startsWith(QLatin1String("*.")))
            entry.remove(0, entry.startsWith(QLatin1Char('.')) ? 1 : 2);
        // An entry like "." has nothing left by now, and an empty one would match an empty host or
        // any name ending in a dot.
        if (entry.isEmpty())
            continue;
        if (name == entry || name.endsWith(QLatin1Char('.') + entry))
            return true;
    }
    return false;
}

NetworkProxy HttpClient::proxyFor(const QUrl& url) const
{
    return fixedProxy ? *fixedProxy : proxyFromSettings(url, proxySetting);
}

HttpResult HttpClient::head(const QUrl& url)
{
    return run(url, true, nullptr, {});
}

HttpResult HttpClient::get(const QUrl& url, QIODevice* out, const Progress& progress)
{
    return run(url, false, out, progress);
}

HttpResult HttpClient::getFile(const QUrl& url, const QString& path, const Progress& progress)
{
    // The file is emptied before the request starts and is not removed on failure, so the caller
    // may find it empty or partly written.
    QFile file(path);
    // Unbuffered, so that a full disk fails the write with the system's reason.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        HttpResult result;
        result.outcome = HttpResult::Outcome::OutputError;
        result.errorText = QStringLiteral("Could not open %1 for writing: %2").arg(path, file.errorString());
        return result;
    }
    HttpResult result = run(url, false, &file, progress);
    // An OutputError from the transfer keeps its own text, which tells of the earlier failure.
    if (!file.flush() && result.outcome != HttpResult::Outcome::OutputError) {
        result.outcome = HttpResult::Outcome::OutputError;
        result.errorText = QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
    }
    file.close();
    return result;
}

void HttpClient::announce(const NetworkProxy& proxy)
{
    // Only the last proxy is remembered, so switching between two announces each switch. User name
    // and password stay out of the message.
    const QString key = proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());
    if (key == announcedProxy)
        return;
    announcedProxy = key;
    std::fprintf(stderr, "Using proxy '%s' on port %d\n", proxy.hostName().toLocal8Bit().constData(), int(proxy.port()));
    std::fflush(stdout);
}

HttpResult HttpClient::run(const QUrl& url, bool isHead, QIODevice* out, const Progress& progress)
{
    HttpResult result;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // The outcome is still the default TransportError with status 0, here and when the module
        // can't be loaded.
        result.errorText = QStringLiteral("Unsupported URL %1").arg(displayUrl(url));
        return result;
    }
    std::string unavailable;
    const auto* transport = static_cast<const HttpTransport*>(OnlineModule::entry(kHttpTransportEntry, &unavailable));
    if (!transport) {
        result.errorText = QStringLiteral("%1: %2").arg(displayUrl(url), QString::fromLocal8Bit(unavailable.c_str()));
        return result;
    }
    HttpExchangeRequest request;
    request.url = url;
    request.shown = displayUrl(url);
    request.isHead = isHead;
    request.out = out;
    // Only a pointer is passed on; the caller's callback outlives it because exchange() returns
    // once the request has ended.
    request.progress = &progress;
    request.proxy = proxyFor(url);
    // The body limit set for the client applies to GET alone.
    request.maxBody = isHead ? kNoLimit : maxBodyBytes;
    request.idleMs = transferTimeoutMs;
    request.rateWindowMs = rateWindowMs;
    if (request.proxy.type() == NetworkProxy::HttpProxy)
        announce(request.proxy);
    result = transport->exchange(request);
    if (result.outcome == HttpResult::Outcome::Response && !result.ok()) {
        result.errorText = QStringLiteral("%1: %2 %3").arg(request.shown).arg(result.status).arg(result.reason);
        if (result.isRedirect() && result.location.isValid())
            result.errorText += QStringLiteral(" (to %1)").arg(displayUrl(result.location));
    }
    return result;
}
