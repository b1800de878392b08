/*
 * Turns the asynchronous QNetworkAccessManager into calls that return one finished HttpResult.
 * head, get and getFile all end in run, which starts the request, spins a local event loop until
 * the reply finishes, passes body chunks to the output device and then sorts the ending into one
 * Outcome. The constructor fixes the proxy for the client's whole life, taken from the settings or
 * the environment unless the caller hands one over. Messages show the URL without its user
 * information, and Qt's own error texts are scrubbed before they are added.
 */
#include "packages/HttpClient.h"

#include "state/Settings.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cstdio>

namespace {

// Qt's own error texts may quote the request URL in full; nothing with a
// password may reach a message or a log.
QString withoutUserInfo(QString text, const QUrl& url)
{
    if (url.userInfo().isEmpty())
        return text;
    for (QUrl::ComponentFormattingOptions form : {QUrl::FullyEncoded, QUrl::PrettyDecoded})
        text.remove(url.userInfo(form) + QLatin1Char('@'));
    // QUrl::userInfo does not accept FullyDecoded, so that form is put together from its two
    // parts.
    text.remove(url.userName(QUrl::FullyDecoded) + QLatin1Char(':') + url.password(QUrl::FullyDecoded) + QLatin1Char('@'));
    // What may remain is the password quoted on its own, decoded or percent-encoded. An empty one
    // is skipped, because replacing an empty string would put the mask between all characters.
    for (QUrl::ComponentFormattingOptions form : {QUrl::FullyDecoded, QUrl::FullyEncoded}) {
        const QString password = url.password(form);
        if (!password.isEmpty())
            text.replace(password, QStringLiteral("****"));
    }
    return text;
}

// Whole seconds print without a fraction, others with one decimal: 60000 gives "60", 1500 gives
// "1.5".
QString seconds(int ms)
{
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'f', 1);
}

} // namespace

HttpClient::HttpClient() : HttpClient(proxyFromSettings()) {}

HttpClient::HttpClient(const QNetworkProxy& proxy)
    : manager(std::make_unique<QNetworkAccessManager>()), usedProxy(proxy)
{
    // NoProxy is explicit so that no system configuration decides instead.
    manager->setProxy(usedProxy);
    if (usedProxy.type() == QNetworkProxy::HttpProxy) {
        // Only host and port are printed; the proxy's user name and password stay out of the
        // output.
        std::printf("Using proxy '%s' on port %d\n", usedProxy.hostName().toLocal8Bit().constData(),
                    int(usedProxy.port()));
        std::fflush(stdout);
    }
}

// Defined here because the header only forward-declares QNetworkAccessManager, and unique_ptr
// needs the complete type to delete it.
HttpClient::~HttpClient() = default;

QString HttpClient::displayUrl(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

QNetworkProxy HttpClient::proxyFromText(const QString& text, bool assumeHttpScheme)
{
    QString address = text;
    // Without a scheme QUrl takes "localhost:3128" for scheme "localhost" and path "3128", which
    // leaves the host empty and so yields NoProxy below. With the prefix the same text gives host
    // "localhost" and port 3128.
    if (assumeHttpScheme && !address.contains(QLatin1String("://")))
        address.prepend(QLatin1String("http://"));
    const QUrl url(address);
    if (!url.isValid() || url.host().isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return QNetworkProxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port(8080)), url.userName(),
                         url.password());
}

QNetworkProxy HttpClient::proxyFromSettings()
{
    if (!::proxy.isEmpty())
        return proxyFromText(::proxy, true);
    // Only presence is tested, so HTTP_PROXY wins over http_proxy whenever it is set, even to a
    // text that yields no proxy.
    const char* name = qEnvironmentVariableIsSet("HTTP_PROXY") ? "HTTP_PROXY" : "http_proxy";
    return proxyFromText(qEnvironmentVariable(name), false);
}

QNetworkRequest HttpClient::makeRequest(const QUrl& url) const
{
    QNetworkRequest request(url);
    // The caller compares lengths with Content-Length, so the body must come
    // as stored: the manager would otherwise ask for gzip and inflate it.
    request.setRawHeader("Accept-Encoding", "identity");
    // A 3xx answer is handed back as it is, with its location, so that the caller decides whether
    // to follow it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    return request;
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
    QFile file(path);
    // Unbuffered, so that a full disk fails the write with the system's reason.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        HttpResult result;
        result.outcome = HttpResult::Outcome::OutputError;
        result.errorText = QStringLiteral("Could not open %1 for writing: %2").arg(path, file.errorString());
        return result;
    }
    HttpResult result = run(url, false, &file, progress);
    // A failed flush overrides any other outcome, but not an earlier OutputError, whose text
    // already names the first cause. After a failed transfer the bytes written so far stay in the
    // file.
    if (!file.flush() && result.outcome != HttpResult::Outcome::OutputError) {
        result.outcome = HttpResult::Outcome::OutputError;
        result.errorText = QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
    }
    file.close();
    return result;
}

HttpResult HttpClient::run(const QUrl& url, bool isHead, QIODevice* out, const Progress& progress)
{
    // A fresh result already has the outcome TransportError, so the early return for a bad URL
    // sets only the text.
    HttpResult result;
    const QString shown = displayUrl(url);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        result.errorText = QStringLiteral("Unsupported URL %1").arg(shown);
        return result;
    }

    const QNetworkRequest request = makeRequest(url);
    std::unique_ptr<QNetworkReply> reply(isHead ? manager->head(request) : manager->get(request));
    // The loop is also the context object of the connections below. Being declared after reply, it
    // is destroyed first, which cuts the connections before the reply goes away and can no longer
    // call lambdas that refer to dead locals.
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(transferTimeoutMs);
    bool timedOut = false;
    bool outputFailed = false;
    QString outputError;

    auto drain = [&] {
        // An aborted reply is closed: reading it again only warns.
        if (outputFailed)
            return;
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        // A short write counts as a failure too, and received grows only by chunks stored whole. A
        // null out fails here once body bytes arrive; an answer without a body passes.
        if (!out || out->write(chunk) != chunk.size()) {
            outputFailed = true;
            outputError = out ? out->errorString() : QStringLiteral("no output device");
            reply->abort();
            return;
        }
        result.received += chunk.size();
    };
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    // Each sign of activity restarts the timer, so it limits the silence between events and not
    // the length of the whole transfer.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] { idle.start(); });
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &loop, [&] { idle.start(); });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        idle.start();
        drain();
    });
    // The total is the announced length: the manager reports the received
    // count as total at the end of a body without Content-Length.
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&] {
        idle.start();
        if (!progress || isHead)
            return;
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        progress(result.received, announced.isValid() ? announced.toLongLong() : HttpResult::kUnknownLength);
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit finished again, so waiting for it would
    // never end.
    if (!reply->isFinished()) {
        idle.start();
        loop.exec();
    }
    idle.stop();
    // Fetches bytes that are still buffered in the reply when the loop ends. After an abort the
    // reply is closed and there is nothing to read.
    if (!timedOut && !outputFailed)
        drain();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = status.isValid() ? status.toInt() : 0;
    result.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    result.contentLength = length.isValid() ? length.toLongLong() : HttpResult::kUnknownLength;
    // The parsed LocationHeader drops relative references; the raw one keeps them.
    const QByteArray location = reply->rawHeader("Location").trimmed();
    if (!location.isEmpty())
        result.location = url.resolved(QUrl::fromEncoded(location));

    const QNetworkReply::NetworkError error = reply->error();
    // Errors below 200 are the connection's own; above, they only echo the status.
    const bool transportFailed = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    // The order of these tests matters. abort() sets an error on the reply as well, so the two
    // flags come first, or a timeout would look like a transport error. Truncated precedes
    // transportFailed because a connection closed early also reports an error: 700 of 1000
    // announced bytes gives Truncated. HEAD is exempt, since it announces a length but carries no
    // body.
    if (timedOut) {
        result.outcome = HttpResult::Outcome::Timeout;
        result.errorText = QStringLiteral("No data from %1 for %2 seconds").arg(shown, seconds(transferTimeoutMs));
    } else if (outputFailed) {
        result.outcome = HttpResult::Outcome::OutputError;
        result.errorText = QStringLiteral("Could not store the data from %1: %2").arg(shown, outputError);
    } else if (result.status == 0) {
        result.outcome = HttpResult::Outcome::TransportError;
        result.errorText = QStringLiteral("%1: %2").arg(shown, withoutUserInfo(reply->errorString(), url));
    } else if (!isHead && result.contentLength != HttpResult::kUnknownLength
               && result.received < result.contentLength) {
        result.outcome = HttpResult::Outcome::Truncated;
        result.errorText = QStringLiteral("Transfer from %1 ended after %2 of %3 bytes")
                               .arg(shown)
                               .arg(result.received)
                               .arg(result.contentLength);
    } else if (transportFailed) {
        result.outcome = HttpResult::Outcome::TransportError;
        result.errorText = QStringLiteral("%1: %2").arg(shown, withoutUserInfo(reply->errorString(), url));
    } else {
        // Any status counts as a response here, so a 404 or a redirect still gets an error text
        // although its transfer succeeded.
        result.outcome = HttpResult::Outcome::Response;
        if (!result.ok()) {
            result.errorText = QStringLiteral("%1: %2 %3").arg(shown).arg(result.status).arg(result.reason);
            if (result.isRedirect() && result.location.isValid())
                result.errorText += QStringLiteral(" (to %1)").arg(displayUrl(result.location));
        }
    }
    return result;
}
