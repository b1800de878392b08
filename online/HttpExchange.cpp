// The HTTP client's sockets: a request spoken over QTcpSocket or QSslSocket.
#include "online/Entries.h"
#include "packages/HttpTransport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QIODevice>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <deque>

namespace {

// Read from the socket at most this much at a time; the socket itself holds
// no more than kSocketBufferBytes, so a fast server waits for the disk.
constexpr qint64 kReadPieceBytes = 64 * 1024;
constexpr qint64 kSocketBufferBytes = 256 * 1024;
// A chunk-size line is a hex number and perhaps extensions.
constexpr int kMaxChunkLineBytes = 4096;
// How often the rate window is looked at.
constexpr int kRateSamples = 20;

// Error texts from sockets and TLS may quote what was asked for; nothing
// with a password may reach a message or a log.
QString withoutUserInfo(QString text, const QUrl& url)
{
    if (url.userInfo().isEmpty())
        return text;
    for (QUrl::ComponentFormattingOptions form : {QUrl::FullyEncoded, QUrl::PrettyDecoded})
        text.remove(url.userInfo(form) + QLatin1Char('@'));
    text.remove(url.userName(QUrl::FullyDecoded) + QLatin1Char(':') + url.password(QUrl::FullyDecoded) + QLatin1Char('@'));
    for (QUrl::ComponentFormattingOptions form : {QUrl::FullyDecoded, QUrl::FullyEncoded}) {
        const QString password = url.password(form);
        if (!password.isEmpty())
            text.replace(password, QStringLiteral("****"));
    }
    return text;
}

QString seconds(int ms)
{
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'f', 1);
}

QByteArray basicCredentials(const QString& user, const QString& password)
{
    return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

QByteArray hostHeader(const QUrl& url)
{
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() > 0 && url.port() != (https ? 443 : 80))
        host += ':' + QByteArray::number(url.port());
    return host;
}

// The response as it streams in: status line, headers, then the body in
// whatever framing the headers chose.
struct ResponseParser {
    enum class State { StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Done };
    enum class Framing { None, Length, Chunked, UntilClose };

    State state = State::StatusLine;
    Framing framing = Framing::UntilClose;
    QByteArray pending;     // bytes of a line not yet complete
    qint64 headerBytes = 0;
    qint64 bodyLeft = 0;    // Length: bytes of the body to come; ChunkData: of the chunk
    int status = 0;
    QString reason;
    QList<QPair<QByteArray, QByteArray>> headers;
    QString failure;        // set when the response cannot be read

    QByteArray header(const char* name) const
    {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return {};
    }
};

// One request on its own connection ("Connection: close"), from connecting
// to the end of the body.
class Exchange {
public:
    explicit Exchange(const HttpExchangeRequest& request)
        : url(request.url), shown(request.shown), isHead(request.isHead), out(request.out),
          progress(request.progress), proxy(request.proxy), maxBody(request.maxBody),
          https(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
    {
    }

    HttpResult run(int idleMs, int rateWindowMs);

private:
    bool viaProxy() const { return proxy.type() == NetworkProxy::HttpProxy; }
    void connected();
    void sendRequest();
    void readAvailable();
    void feed(const char* data, qint64 length);
    bool feedHeaderLine(const char*& data, qint64& length);
    bool feedChunkLine(const char*& data, qint64& length);
    void feedBody(const char*& data, qint64& length);
    // Consumes one line into parser.pending; true when a whole line is there.
    bool takeLine(const char*& data, qint64& length, qint64 cap);
    bool headerLine(const QByteArray& line);
    void headersDone();
    void tunnelHeadersDone();
    void deliver(const char* data, qint64 length);
    void malformedChunk()
    {
        finish(HttpResult::Outcome::TransportError, QStringLiteral("%1: the server sent a malformed chunked body").arg(shown));
    }
    void closed();
    void socketError(QAbstractSocket::SocketError error);
    void checkRate();
    void finish(HttpResult::Outcome outcome, const QString& text = QString());

    const QUrl url;
    const QString shown;
    const bool isHead;
    QIODevice* const out;
    const HttpClient::Progress* const progress;
    const NetworkProxy proxy;
    const qint64 maxBody;
    const bool https;

    QSslSocket socket;
    QEventLoop loop;
    QTimer idle;
    QTimer rate;
    QElapsedTimer clock;
    int rateWindowMs = 0;
    std::deque<std::pair<qint64, qint64>> samples; // (ms since start, bytes read)
    qint64 bytesRead = 0;
    bool tunnelling = false; // reading the proxy's answer to CONNECT
    bool finished = false;
    ResponseParser parser;
    HttpResult result;
};

HttpResult Exchange::run(int idleMs, int windowMs)
{
    rateWindowMs = windowMs;
    socket.setReadBufferSize(kSocketBufferBytes);
    socket.setProxy(QNetworkProxy::NoProxy); // a proxy is spoken to here, not by the socket
    QObject::connect(&socket, &QAbstractSocket::connected, &loop, [this] { connected(); });
    QObject::connect(&socket, &QSslSocket::encrypted, &loop, [this] { sendRequest(); });
    QObject::connect(&socket, &QIODevice::readyRead, &loop, [this] { readAvailable(); });
    QObject::connect(&socket, &QAbstractSocket::disconnected, &loop, [this] { closed(); });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop,
                     [this](QAbstractSocket::SocketError error) { socketError(error); });
    idle.setSingleShot(true);
    idle.setInterval(idleMs);
    QObject::connect(&idle, &QTimer::timeout, &loop, [this, idleMs] {
        finish(HttpResult::Outcome::Timeout,
               QStringLiteral("No data from %1 for %2 seconds").arg(shown, seconds(idleMs)));
    });
    rate.setInterval(std::max(1, rateWindowMs / kRateSamples));
    QObject::connect(&rate, &QTimer::timeout, &loop, [this] { checkRate(); });

    clock.start();
    samples.emplace_back(0, 0);
    const int port = url.port(https ? 443 : 80);
    if (viaProxy())
        socket.connectToHost(proxy.hostName(), proxy.port());
    else if (https)
        socket.connectToHostEncrypted(url.host(), quint16(port));
    else
        socket.connectToHost(url.host(), quint16(port));
    idle.start();
    rate.start();
    if (!finished)
        loop.exec();
    idle.stop();
    rate.stop();
    // The thread was told to quit (its owner is going away).
    if (!finished)
        finish(HttpResult::Outcome::TransportError, QStringLiteral("%1: the transfer was cancelled").arg(shown));
    socket.abort();
    return result;
}

void Exchange::connected()
{
    idle.start();
    if (!viaProxy()) {
        if (!https)
            sendRequest();
        return; // encrypted() sends it
    }
    if (!https) {
        sendRequest();
        return;
    }
    // A TLS connection through the proxy: a tunnel first, then the handshake.
    const QByteArray authority = url.host(QUrl::FullyEncoded).toLatin1() + ':' + QByteArray::number(url.port(443));
    QByteArray request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!proxy.user().isEmpty())
        request += "Proxy-Authorization: " + basicCredentials(proxy.user(), proxy.password()) + "\r\n";
    tunnelling = true;
    socket.write(request + "\r\n");
}

void Exchange::sendRequest()
{
    QUrl target = url;
    target.setUserInfo(QString());
    target.setFragment(QString());
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    // A plain proxy takes the whole URL; through a tunnel the server sees the path.
    const QByteArray requestTarget = viaProxy() && !https ? target.toEncoded() : path;

    QByteArray request = (isHead ? "HEAD " : "GET ") + requestTarget + " HTTP/1.1\r\n";
    request += "Host: " + hostHeader(url) + "\r\n";
    // The caller compares lengths with Content-Length: the body must come as stored.
    request += "Accept-Encoding: identity\r\n";
    request += "Connection: close\r\n";
    request += "User-Agent: Harrowfen-Installer\r\n";
    if (!url.userName().isEmpty())
        request += "Authorization: "
            + basicCredentials(url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded)) + "\r\n";
    if (viaProxy() && !https && !proxy.user().isEmpty())
        request += "Proxy-Authorization: " + basicCredentials(proxy.user(), proxy.password()) + "\r\n";
    socket.write(request + "\r\n");
}

void Exchange::readAvailable()
{
    char piece[kReadPieceBytes];
    while (!finished) {
        const qint64 n = socket.read(piece, sizeof piece);
        if (n <= 0)
            break;
        bytesRead += n;
        idle.start();
        feed(piece, n);
    }
}

bool Exchange::takeLine(const char*& data, qint64& length, qint64 cap)
{
    const char* end = static_cast<const char*>(memchr(data, '\n', size_t(length)));
    const qint64 used = end ? end - data + 1 : length;
    if (parser.pending.size() + used > cap) {
        parser.pending.clear();
        data += used;
        length -= used;
        parser.failure = QStringLiteral("the response headers from %1 are larger than %2 KiB")
                             .arg(shown)
                             .arg(HttpClient::kMaxHeaderBytes / 1024);
        return false;
    }
    parser.pending.append(data, used);
    data += used;
    length -= used;
    return end != nullptr;
}

// Each step consumes what it can of data and says whether to go on.
void Exchange::feed(const char* data, qint64 length)
{
    using State = ResponseParser::State;
    bool more = true;
    while (more && length > 0 && !finished) {
        switch (parser.state) {
        case State::StatusLine:
        case State::Headers:
        case State::Trailers:
            more = feedHeaderLine(data, length);
            break;
        case State::ChunkSize:
        case State::ChunkEnd:
            more = feedChunkLine(data, length);
            break;
        case State::Body:
        case State::ChunkData:
            feedBody(data, length);
            break;
        case State::Done:
            return;
        }
    }
}

bool Exchange::feedHeaderLine(const char*& data, qint64& length)
{
    // Status line, headers and trailers share the one cap.
    const qint64 room = HttpClient::kMaxHeaderBytes - parser.headerBytes + parser.pending.size();
    const qint64 had = length;
    const bool whole = takeLine(data, length, room);
    parser.headerBytes += had - length;
    if (!parser.failure.isEmpty()) {
        finish(HttpResult::Outcome::TransportError, parser.failure);
        return false;
    }
    if (!whole)
        return false;
    const QByteArray line = parser.pending.trimmed();
    parser.pending.clear();
    return headerLine(line);
}

bool Exchange::feedChunkLine(const char*& data, qint64& length)
{
    using State = ResponseParser::State;
    if (!takeLine(data, length, kMaxChunkLineBytes)) {
        if (!parser.failure.isEmpty())
            malformedChunk();
        return false;
    }
    const QByteArray line = parser.pending.trimmed();
    parser.pending.clear();
    if (parser.state == State::ChunkEnd) {
        // The blank line that closes a chunk's data.
        parser.state = State::ChunkSize;
        if (!line.isEmpty()) {
            malformedChunk();
            return false;
        }
        return true;
    }
    bool ok = false;
    const int extensions = line.indexOf(';');
    const qint64 size = (extensions < 0 ? line : line.left(extensions)).trimmed().toLongLong(&ok, 16);
    if (!ok || size < 0) {
        malformedChunk();
        return false;
    }
    parser.bodyLeft = size;
    parser.state = size == 0 ? State::Trailers : State::ChunkData;
    return true;
}

void Exchange::feedBody(const char*& data, qint64& length)
{
    const bool untilClose = parser.framing == ResponseParser::Framing::UntilClose;
    const qint64 take = untilClose ? length : std::min(length, parser.bodyLeft);
    deliver(data, take);
    data += take;
    length -= take;
    if (finished || untilClose)
        return;
    parser.bodyLeft -= take;
    if (parser.bodyLeft > 0)
        return;
    if (parser.state == ResponseParser::State::ChunkData)
        parser.state = ResponseParser::State::ChunkEnd;
    else
        finish(HttpResult::Outcome::Response);
}

// false when the response ended or failed with this line.
bool Exchange::headerLine(const QByteArray& line)
{
    using State = ResponseParser::State;
    if (parser.state == State::StatusLine) {
        if (line.isEmpty())
            return true; // stray blank lines before a status line are tolerated
        const QList<QByteArray> parts = line.split(' ');
        bool ok = false;
        const int status = parts.size() >= 2 ? parts[1].toInt(&ok) : 0;
        if (!line.startsWith("HTTP/") || !ok || status < 100 || status > 999) {
            finish(HttpResult::Outcome::TransportError, QStringLiteral("%1: the server's answer is no HTTP response").arg(shown));
            return false;
        }
        parser.status = status;
        parser.reason = QString::fromLatin1(line.mid(parts[0].size() + parts[1].size() + 2)).trimmed();
        parser.headers.clear();
        parser.state = State::Headers;
        return true;
    }
    if (!line.isEmpty()) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            parser.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        return true;
    }
    if (parser.state == State::Trailers) {
        finish(HttpResult::Outcome::Response);
        return false;
    }
    if (tunnelling)
        tunnelHeadersDone();
    else
        headersDone();
    return !finished;
}

void Exchange::tunnelHeadersDone()
{
    tunnelling = false;
    if (parser.status < 200 || parser.status >= 300) {
        finish(HttpResult::Outcome::TransportError,
               QStringLiteral("%1: the proxy refused the connection: %2 %3").arg(shown).arg(parser.status).arg(parser.reason));
        return;
    }
    parser = ResponseParser();
    socket.startClientEncryption();
}

void Exchange::headersDone()
{
    using State = ResponseParser::State;
    using Framing = ResponseParser::Framing;
    // 1xx answers come before the real one (101 is never asked for).
    if (parser.status < 200) {
        parser.state = State::StatusLine;
        return;
    }
    result.status = parser.status;
    result.reason = parser.reason;
    bool ok = false;
    const qint64 length = parser.header("Content-Length").toLongLong(&ok);
    result.contentLength = ok && length >= 0 ? length : HttpResult::kUnknownLength;
    const QByteArray location = parser.header("Location");
    if (!location.isEmpty())
        result.location = url.resolved(QUrl::fromEncoded(location));

    if (isHead || parser.status == 204 || parser.status == 304) {
        finish(HttpResult::Outcome::Response);
        return;
    }
    if (parser.header("Transfer-Encoding").toLower().contains("chunked")) {
        parser.framing = Framing::Chunked;
        parser.state = State::ChunkSize;
        result.contentLength = HttpResult::kUnknownLength;
        return;
    }
    if (maxBody >= 0 && result.contentLength > maxBody) {
        finish(HttpResult::Outcome::TooLarge,
               QStringLiteral("%1 announces %2 bytes, more than the %3 allowed")
                   .arg(shown)
                   .arg(result.contentLength)
                   .arg(maxBody));
        return;
    }
    parser.state = State::Body;
    if (result.contentLength >= 0) {
        parser.framing = Framing::Length;
        parser.bodyLeft = result.contentLength;
        if (parser.bodyLeft == 0)
            finish(HttpResult::Outcome::Response);
    }
}

void Exchange::deliver(const char* data, qint64 length)
{
    if (length <= 0)
        return;
    if (maxBody >= 0 && result.received + length > maxBody) {
        finish(HttpResult::Outcome::TooLarge,
               QStringLiteral("%1 sent more than the %2 bytes allowed").arg(shown).arg(maxBody));
        return;
    }
    if (!out || out->write(data, length) != length) {
        finish(HttpResult::Outcome::OutputError,
               QStringLiteral("Could not store the data from %1: %2")
                   .arg(shown, out ? out->errorString() : QStringLiteral("no output device")));
        return;
    }
    result.received += length;
    if (progress && *progress)
        (*progress)(result.received, result.contentLength);
}

void Exchange::closed()
{
    if (finished)
        return;
    readAvailable(); // what arrived before the end
    if (finished)
        return;
    using State = ResponseParser::State;
    switch (parser.state) {
    case State::Body:
        if (parser.framing == ResponseParser::Framing::UntilClose) {
            finish(HttpResult::Outcome::Response);
            return;
        }
        finish(HttpResult::Outcome::Truncated, QStringLiteral("Transfer from %1 ended after %2 of %3 bytes")
                                                   .arg(shown)
                                                   .arg(result.received)
                                                   .arg(result.contentLength));
        return;
    case State::ChunkSize:
    case State::ChunkData:
    case State::ChunkEnd:
    case State::Trailers:
        finish(HttpResult::Outcome::Truncated,
               QStringLiteral("Transfer from %1 ended after %2 bytes, before the end of its body")
                   .arg(shown)
                   .arg(result.received));
        return;
    default:
        finish(HttpResult::Outcome::TransportError,
               QStringLiteral("%1: the server closed the connection without a complete answer").arg(shown));
    }
}

void Exchange::socketError(QAbstractSocket::SocketError error)
{
    if (finished)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        closed();
        return;
    }
    const QString text = withoutUserInfo(socket.errorString(), url);
    if (parser.state == ResponseParser::State::Body && parser.framing == ResponseParser::Framing::Length) {
        finish(HttpResult::Outcome::Truncated, QStringLiteral("Transfer from %1 ended after %2 of %3 bytes (%4)")
                                                   .arg(shown)
                                                   .arg(result.received)
                                                   .arg(result.contentLength)
                                                   .arg(text));
        return;
    }
    finish(HttpResult::Outcome::TransportError, QStringLiteral("%1: %2").arg(shown, text));
}

void Exchange::checkRate()
{
    const qint64 now = clock.elapsed();
    samples.emplace_back(now, bytesRead);
    // The latest sample at least a whole window old: the bytes since then
    // were moved in a window or more.
    while (samples.size() > 1 && samples[1].first <= now - rateWindowMs)
        samples.pop_front();
    if (samples.front().first > now - rateWindowMs)
        return;
    if (bytesRead - samples.front().second < HttpClient::kMinimumRateBytes)
        finish(HttpResult::Outcome::TooSlow, QStringLiteral("Transfer from %1 is too slow").arg(shown));
}

void Exchange::finish(HttpResult::Outcome outcome, const QString& text)
{
    if (finished)
        return;
    finished = true;
    parser.state = ResponseParser::State::Done;
    result.outcome = outcome;
    result.errorText = text;
    loop.quit();
}

HttpResult exchange(const HttpExchangeRequest& request)
{
    Exchange exchange(request);
    return exchange.run(request.idleMs, request.rateWindowMs);
}

} // namespace

const HttpTransport kHttpTransport{exchange};
