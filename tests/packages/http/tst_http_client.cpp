// The HTTP client against a real local server (test_server.py on 127.0.0.1).
#include "packages/HttpClient.h"
#include "packages/ListFetcher.h"
#include "state/Settings.h"
#include "tests/common/EnvGuard.h"
#include "tests/common/HttpTestServer.h"
#include "tests/common/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <cstring>

namespace {

// Byte i is i % 251, so byte 250 is 250 and byte 251 starts again at 0. The period is odd and
// matches no power-of-two buffer, so a lost, repeated or shifted 256 or 4096 byte block changes
// the data. The server has to produce the same sequence for its size parameter, because the tests
// compare whole bodies with this one. Size 0 gives an empty array.
QByteArray patternBody(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char(i % 251);
    return data;
}

// Restores an environment variable when the test ends.

} // namespace

// One server serves every test here. QtTest calls init() before each test function and again
// before each data row, so requests() returns just the lines of the current row. The proxy setting
// is global state shared with the client code, which is why init() and the proxy tests clear it.
class TestHttpClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void headAndGet_data();
    void headAndGet();
    void redirectIsNotFollowed();
    void notFoundReasonWithoutCredentials();
    void transportErrorWithoutCredentials_data();
    void transportErrorWithoutCredentials();
    void stallEndsAtTimeout();
    void slowSteadyTransferOutlastsTimeout();
    void truncatedBodyIsAnError();
    void getFileUnwritableSendsNothing();
    void worksOnWorkerThread();
    void proxySelection_data();
    void proxySelection();
    void requestsGoThroughProxy_data();
    void requestsGoThroughProxy();
    void chunkedBodyIsDecoded();
    void hostileServers_data();
    void hostileServers();
    void proxyPerUrl_data();
    void proxyPerUrl();
    void httpsGoesThroughItsProxy();
    void listFetchIsBounded_data();
    void listFetchIsBounded();

private:
    // Usable only after initTestCase() has started the server. The query part carries parameters
    // for the server, such as size, and does not show up in the logged request lines.
    QUrl url(const QString& pathAndQuery) const
    {
        return QUrl(server.url(pathAndQuery));
    }
    // Request lines logged by the server since the last init(); waits for at least n.
    QStringList requests(int n = 0);
    // For tests that need a connection to fail, or need proof that an answer came from somewhere
    // else than the target.
    static int closedPort() { return HttpTestServer::closedPort(); }

    HttpTestServer server;
    // Stays 0 until initTestCase() copies it from the running server; used to build proxy
    // addresses and expected error texts.
    int port = 0;
};

void TestHttpClient::initTestCase()
{
    // A failed check in initTestCase() makes QtTest skip all the test functions, so none of them
    // has to deal with a server that did not start.
    QVERIFY2(server.start(QStringLiteral(HF_HTTP_TEST_SERVER)), qPrintable(server.error()));
    port = server.port();
}

void TestHttpClient::cleanupTestCase() { server.stop(); }

void TestHttpClient::init()
{
    // The mark has to be set before the test sends anything, or lines of the previous row would
    // count as its own.
    server.mark();
    proxy.clear();
}

QStringList TestHttpClient::requests(int n)
{
    // The log line may arrive later than the answer, hence the wait. On a timeout the QTRY macro
    // runs a plain return, which does not fit a function returning QStringList; the lambda gives
    // it a void function to leave. Control then still reaches the return below, and the caller
    // gets whatever lines exist.
    if (n > 0)
        [&] { QTRY_VERIFY_WITH_TIMEOUT(server.linesSinceMark().size() >= n, 10000); }();
    return server.linesSinceMark();
}

void TestHttpClient::headAndGet_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");
    // The length the client must report, apart from the bytes really sent: the last row sends 1234
    // bytes but must report kUnknownLength, not 0 and not 1234.
    QTest::addColumn<qint64>("announced");
    QTest::newRow("with length") << "/files/pkg.tar.gz?size=70000" << 70000 << qint64(70000);
    QTest::newRow("empty file") << "/files/empty?size=0" << 0 << qint64(0);
    QTest::newRow("no length header") << "/nolength?size=1234" << 1234 << HttpResult::kUnknownLength;
}

void TestHttpClient::headAndGet()
{
    QFETCH(QString, path);
    QFETCH(int, size);
    QFETCH(qint64, announced);
    HttpClient client;

    const HttpResult head = client.head(url(path));
    QVERIFY2(head.ok(), qPrintable(head.errorText));
    QCOMPARE(head.status, 200);
    QCOMPARE(head.reason, QStringLiteral("OK"));
    QCOMPARE(head.contentLength, announced);
    QVERIFY(head.errorText.isEmpty());

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // Start values that no expected result equals: if the progress callback never ran, lastDone
    // would still be -1 and the comparison with 70000 below would fail.
    qint64 lastDone = -1, lastTotal = -2;
    const HttpResult get = client.get(url(path), &buffer, [&](qint64 done, qint64 total) {
        lastDone = done;
        lastTotal = total;
    });
    QVERIFY2(get.ok(), qPrintable(get.errorText));
    QCOMPARE(get.contentLength, announced);
    QCOMPARE(get.received, qint64(size));
    QCOMPARE(buffer.data(), patternBody(size));
    // For an empty body the test leaves open whether progress is reported at all.
    if (size > 0) {
        QCOMPARE(lastDone, qint64(size));
        QCOMPARE(lastTotal, announced);
    }

    // The log holds the path without its query: "/files/pkg.tar.gz?size=70000" is compared as
    // "/files/pkg.tar.gz".
    const QString plainPath = path.section(QLatin1Char('?'), 0, 0);
    const QStringList seen = requests(2);
    // Compares the whole list, so order and number count too: a GET that sent a HEAD of its own
    // first would add a line and fail.
    QCOMPARE(seen, QStringList({QStringLiteral("REQ HEAD %1 via=direct ae=identity").arg(plainPath),
                                QStringLiteral("REQ GET %1 via=direct ae=identity").arg(plainPath)}));
}

void TestHttpClient::redirectIsNotFollowed()
{
    HttpClient client;
    const QUrl target = url(QStringLiteral("/files/moved"));
    const HttpResult head = client.head(url(QStringLiteral("/redirect")));
    // A redirect is an answer that arrived, so the outcome is Response and not an error kind; ok()
    // must still be false, which keeps callers from taking the 301 page for the file.
    QCOMPARE(head.outcome, HttpResult::Outcome::Response);
    QCOMPARE(head.status, 301);
    QVERIFY(head.isRedirect());
    QVERIFY(!head.ok());
    // The location must come back as a complete URL with host and port, so a caller can request it
    // as it stands.
    QCOMPARE(head.location, target);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const HttpResult get = client.get(url(QStringLiteral("/redirect")), &buffer);
    QCOMPARE(get.status, 301);
    QCOMPARE(get.location, target);
    QVERIFY(get.errorText.contains(QLatin1String("301")));

    // This is the proof that nothing was followed: a request for /files/moved would appear as a
    // further line.
    QCOMPARE(requests(2), QStringList({QStringLiteral("REQ HEAD /redirect via=direct ae=identity"),
                                       QStringLiteral("REQ GET /redirect via=direct ae=identity")}));
}

void TestHttpClient::notFoundReasonWithoutCredentials()
{
    HttpClient client;
    QUrl secretUrl = url(QStringLiteral("/missing"));
    // The credentials are added to a URL that url() built, so the same address without them is at
    // hand for the displayUrl() check below.
    secretUrl.setUserName(QStringLiteral("podder"));
    secretUrl.setPassword(QStringLiteral("s3cretpw"));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const HttpResult result = client.get(secretUrl, &buffer);
    QCOMPARE(result.outcome, HttpResult::Outcome::Response);
    QCOMPARE(result.status, 404);
    QCOMPARE(result.reason, QStringLiteral("No Such Package Here"));
    QVERIFY(!result.ok());
    // The server's own reason phrase must reach the user, not a standard text for 404.
    QVERIFY2(result.errorText.contains(QLatin1String("No Such Package Here")), qPrintable(result.errorText));
    QVERIFY2(result.errorText.contains(QStringLiteral("127.0.0.1:%1/missing").arg(port)), qPrintable(result.errorText));
    QVERIFY2(!result.errorText.contains(QLatin1String("s3cretpw")), qPrintable(result.errorText));
    QVERIFY2(!result.errorText.contains(QLatin1String("podder")), qPrintable(result.errorText));
    // displayUrl() must remove the user name and password and leave host, port and path as they
    // were.
    QCOMPARE(HttpClient::displayUrl(secretUrl), url(QStringLiteral("/missing")).toString());
    QCOMPARE(requests(1), QStringList(QStringLiteral("REQ GET /missing via=direct ae=identity")));
}

void TestHttpClient::transportErrorWithoutCredentials_data()
{
    QTest::addColumn<QString>("scheme");
    // True where the client must turn the scheme down, with a text beginning "Unsupported URL".
    // The http and https rows get past that check and fail because nothing listens on the port.
    // All three end as TransportError.
    QTest::addColumn<bool>("unsupported");
    QTest::newRow("http") << "http" << false;
    QTest::newRow("https") << "https" << false;
    QTest::newRow("ftp") << "ftp" << true;
}

void TestHttpClient::transportErrorWithoutCredentials()
{
    QFETCH(QString, scheme);
    QFETCH(bool, unsupported);
    const int nobody = closedPort();
    QVERIFY(nobody > 0);
    const QUrl secretUrl(QStringLiteral("%1://podder:s3cretpw@127.0.0.1:%2/pkg.tgz").arg(scheme).arg(nobody));
    HttpClient client;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const HttpResult result = client.get(secretUrl, &buffer);
    QCOMPARE(result.outcome, HttpResult::Outcome::TransportError);
    // Status 0 means that no HTTP answer was read, which tells this case from an error status such
    // as 404.
    QCOMPARE(result.status, 0);
    QVERIFY(!result.ok());
    QVERIFY(!result.errorText.isEmpty());
    QCOMPARE(result.errorText.startsWith(QLatin1String("Unsupported URL")), unsupported);
    QVERIFY2(result.errorText.contains(QStringLiteral("127.0.0.1:%1/pkg.tgz").arg(nobody)), qPrintable(result.errorText));
    QVERIFY2(!result.errorText.contains(QLatin1String("s3cretpw")), qPrintable(result.errorText));
    QVERIFY2(!result.errorText.contains(QLatin1String("podder")), qPrintable(result.errorText));
}

void TestHttpClient::stallEndsAtTimeout()
{
    HttpClient client;
    // Checks the default of 60000 ms before the next line replaces it; in the other order the
    // default would go untested.
    QCOMPARE(client.transferTimeout(), 60000);
    client.setTransferTimeout(300);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const HttpResult result = client.get(url(QStringLiteral("/stall?size=100")), &buffer);
    QCOMPARE(result.outcome, HttpResult::Outcome::Timeout);
    QVERIFY(!result.ok());
    // The 10 bytes that arrived before the silence still count as received, although the transfer
    // as a whole failed.
    QCOMPARE(result.received, qint64(10));
    // The text is built from the timeout in force: 300 ms must read as 0.3 seconds, not be rounded
    // to 0.
    QVERIFY2(result.errorText.contains(QLatin1String("0.3 seconds")), qPrintable(result.errorText));
    QVERIFY2(result.errorText.contains(QLatin1String("/stall")), qPrintable(result.errorText));
    QCOMPARE(requests(1), QStringList(QStringLiteral("REQ GET /stall via=direct ae=identity")));
}

// The timeout counts time without data, not the whole transfer.
void TestHttpClient::slowSteadyTransferOutlastsTimeout()
{
    HttpClient client;
    // The test proves something only while the server spreads the 4000 bytes over more than 400 ms
    // in total and keeps each pause shorter than that. Change this value and the server's pace
    // together.
    client.setTransferTimeout(400);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const HttpResult result = client.get(url(QStringLiteral("/dribble?size=4000")), &buffer);
    QVERIFY2(result.ok(), qPrintable(result.errorText));
    QCOMPARE(buffer.data(), patternBody(4000));
    QCOMPARE(requests(1), QStringList(QStringLiteral("REQ GET /dribble via=direct ae=identity")));
}

void TestHttpClient::truncatedBodyIsAnError()
{
    HttpClient client;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const HttpResult result = client.get(url(QStringLiteral("/truncated?size=1000")), &buffer);
    // Status 200 is not enough for success: 1000 bytes were announced and 500 came before the end,
    // so ok() must also weigh the outcome.
    QCOMPARE(result.outcome, HttpResult::Outcome::Truncated);
    QVERIFY(!result.ok());
    QCOMPARE(result.status, 200);
    QCOMPARE(result.contentLength, qint64(1000));
    QCOMPARE(result.received, qint64(500));
    QVERIFY2(result.errorText.contains(QLatin1String("500 of 1000")), qPrintable(result.errorText));
    QCOMPARE(requests(1), QStringList(QStringLiteral("REQ GET /truncated via=direct ae=identity")));
}

void TestHttpClient::getFileUnwritableSendsNothing()
{
    const QString dir = TestSupport::scratchDir(QStringLiteral("http-getfile"));
    QVERIFY(!dir.isEmpty());
    HttpClient client;
    // A directory cannot be opened for writing, so the output fails first. That no request went
    // out is proved further down, where the log holds the line for pkg.bin and none for /files/x.
    const HttpResult refused = client.getFile(url(QStringLiteral("/files/x?size=10")), dir);
    QCOMPARE(refused.outcome, HttpResult::Outcome::OutputError);
    QVERIFY(refused.errorText.contains(dir));

    const QString file = dir + QStringLiteral("/pkg.bin");
    // The old content is 24 bytes long; a client that appended to the file would leave 3024 bytes
    // and fail the comparison with the 3000 byte pattern.
    QVERIFY(TestSupport::writeFile(file, "old content that must go"));
    const HttpResult fetched = client.getFile(url(QStringLiteral("/files/pkg.bin?size=3000")), file);
    QVERIFY2(fetched.ok(), qPrintable(fetched.errorText));
    QFile check(file);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), patternBody(3000));
    // Has to be checked before the next fetch, which adds a log line of its own.
    QCOMPARE(requests(1), QStringList(QStringLiteral("REQ GET /files/pkg.bin via=direct ae=identity")));

    // A device that takes nothing: the failure names the system's reason.
    const HttpResult full = client.getFile(url(QStringLiteral("/files/big?size=200000")), QStringLiteral("/dev/full"));
    // On Linux /dev/full opens without error and refuses each write with ENOSPC, so this failure
    // comes during the transfer, unlike the directory above, which fails on opening.
    QCOMPARE(full.outcome, HttpResult::Outcome::OutputError);
    // strerror() answers in the local 8-bit encoding, hence fromLocal8Bit for the comparison.
    QVERIFY2(full.errorText.contains(QString::fromLocal8Bit(strerror(ENOSPC))), qPrintable(full.errorText));
}

void TestHttpClient::worksOnWorkerThread()
{
    HttpResult result;
    QByteArray body;
    // The client and its buffer are created inside the worker, so that their Qt objects belong to
    // the thread that uses them. Only result and body are shared with the test.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        HttpClient client;
        QBuffer buffer(&body);
        buffer.open(QIODevice::WriteOnly);
        result = client.get(url(QStringLiteral("/files/threaded?size=5000")), &buffer);
    }));
    worker->start();
    // A finished wait() orders the worker's writes to result and body before the reads below, so
    // no lock is needed. The checks stand out here because a QCOMPARE in the worker would only
    // leave the lambda.
    QVERIFY(worker->wait(60000));
    QVERIFY2(result.ok(), qPrintable(result.errorText));
    QCOMPARE(body, patternBody(5000));
    QCOMPARE(requests(1), QStringList(QStringLiteral("REQ GET /files/threaded via=direct ae=identity")));
}

void TestHttpClient::proxySelection_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QByteArray>("upper");
    QTest::addColumn<QByteArray>("lower");
    QTest::addColumn<bool>("used");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    const QByteArray unset; // a null value leaves the variable unset
    QTest::newRow("setting, usage example form")
        << "user:pass@10.1.2.3:3128" << QByteArray("http://9.9.9.9:1") << unset << true << "10.1.2.3" << 3128
        << "user" << "pass";
    // A setting without a port gets 8080.
    QTest::newRow("setting without port") << "proxy.example" << unset << unset << true << "proxy.example" << 8080
                                          << "" << "";
    QTest::newRow("HTTP_PROXY before http_proxy") << "" << QByteArray("http://a:b@10.0.0.1:81")
                                                  << QByteArray("http://10.0.0.2:82") << true << "10.0.0.1" << 81
                                                  << "a" << "b";
    QTest::newRow("http_proxy when HTTP_PROXY unset") << "" << unset << QByteArray("http://10.0.0.2:82") << true
                                                      << "10.0.0.2" << 82 << "" << "";
    QTest::newRow("nothing") << "" << unset << unset << false << "" << 0 << "" << "";
    QTest::newRow("environment taken unchanged, no scheme")
        << "" << QByteArray("10.0.0.1:81") << unset << false << "" << 0 << "" << "";
}

void TestHttpClient::proxySelection()
{
    QFETCH(QString, setting);
    QFETCH(QByteArray, upper);
    QFETCH(QByteArray, lower);
    QFETCH(bool, used);
    // Created before the loop below changes the variables, so the earlier values come back even
    // when a failed check returns early.
    EnvGuard keepUpper("HTTP_PROXY"), keepLower("http_proxy");
    proxy = setting;
    for (auto [name, value] : {std::pair{"HTTP_PROXY", upper}, std::pair{"http_proxy", lower}}) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    const NetworkProxy chosen = HttpClient::proxyFromSettings();
    // Cleared before the first check, because a failing QCOMPARE returns at once and would skip a
    // later cleanup.
    proxy.clear();
    QCOMPARE(chosen.type() == NetworkProxy::HttpProxy, used);
    // The remaining columns are only fillers when no proxy is expected, so they are not compared.
    if (!used)
        return;
    QTEST(chosen.hostName(), "host");
    QTEST(int(chosen.port()), "port");
    QTEST(chosen.user(), "user");
    QTEST(chosen.password(), "password");
}

void TestHttpClient::requestsGoThroughProxy_data()
{
    QTest::addColumn<bool>("viaSetting");
    QTest::newRow("HTTP_PROXY") << false;
    QTest::newRow("-p setting") << true;
}

void TestHttpClient::requestsGoThroughProxy()
{
    QFETCH(bool, viaSetting);
    EnvGuard keepUpper("HTTP_PROXY"), keepLower("http_proxy");
    // With http_proxy gone, and HTTP_PROXY too in the setting row, just one source can supply the
    // proxy, and the row shows which one worked.
    qunsetenv("http_proxy");
    if (viaSetting) {
        qunsetenv("HTTP_PROXY");
        proxy = QStringLiteral("user:pass@127.0.0.1:%1").arg(port);
    } else {
        qputenv("HTTP_PROXY", QStringLiteral("http://127.0.0.1:%1").arg(port).toLatin1());
    }
    HttpClient client;
    // The setting is cleared right after the client is built and the checks below still expect the
    // proxy, so the client has to choose it in its constructor and keep it.
    proxy.clear();
    QCOMPARE(client.proxy().type(), NetworkProxy::HttpProxy);
    QCOMPARE(int(client.proxy().port()), port);

    // Nothing listens on the target port: only the proxy can answer.
    const QUrl target(QStringLiteral("http://127.0.0.1:%1/files/proxied.tgz?size=2000").arg(closedPort()));
    const HttpResult head = client.head(target);
    QVERIFY2(head.ok(), qPrintable(head.errorText));
    QCOMPARE(head.contentLength, qint64(2000));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const HttpResult get = client.get(target, &buffer);
    QVERIFY2(get.ok(), qPrintable(get.errorText));
    QCOMPARE(buffer.data(), patternBody(2000));
    // The path is logged as via=proxy for both methods, so HEAD and GET must take the same route.
    QCOMPARE(requests(2), QStringList({QStringLiteral("REQ HEAD /files/proxied.tgz via=proxy ae=identity"),
                                       QStringLiteral("REQ GET /files/proxied.tgz via=proxy ae=identity")}));
}

void TestHttpClient::chunkedBodyIsDecoded()
{
    HttpClient client;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const HttpResult result = client.get(url(QStringLiteral("/chunked/c?size=10000&piece=777")), &buffer);
    QVERIFY2(result.ok(), qPrintable(result.errorText));
    // A chunked answer has no length to announce, yet it must end as ok(). The count of 10000 is
    // of decoded bytes, without the chunk framing. Pieces of 777 do not divide it evenly: 12 make
    // 9324, and 676 remain for the last.
    QCOMPARE(result.contentLength, HttpResult::kUnknownLength);
    QCOMPARE(result.received, qint64(10000));
    QCOMPARE(buffer.data(), patternBody(10000));
}

// Each ends with its own outcome, well before the server would give up, and
// without taking the memory the server offers.
void TestHttpClient::hostileServers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("maxBody");
    // 0 leaves the client's own rate window in place.
    QTest::addColumn<int>("rateWindowMs");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("text"); // a part of the error text
    QTest::addColumn<qint64>("maxReceived");
    const qint64 none = HttpClient::kNoLimit;
    // 8 << 20 is 8388608, the number expected in the text. No length is announced, so the client
    // can notice the excess only by counting, and must not report more than the limit as received.
    QTest::newRow("endless chunked body") << "/endless-chunked/x" << qint64(8 << 20) << 0
                                          << int(HttpResult::Outcome::TooLarge) << "more than the 8388608 bytes"
                                          << qint64(8 << 20);
    // Here the announced length alone exceeds the limit of 1048576, so the client must refuse
    // before it takes any body: at most 0 bytes received.
    QTest::newRow("length past the limit") << "/huge/x?size=1000000000" << qint64(1 << 20) << 0
                                           << int(HttpResult::Outcome::TooLarge) << "announces 1000000000 bytes"
                                           << qint64(0);
    QTest::newRow("no length, longer than the limit") << "/longer/x?send=3000000" << qint64(1000000) << 0
                                                      << int(HttpResult::Outcome::TooLarge)
                                                      << "more than the 1000000 bytes" << qint64(1000000);
    // Runs without a body limit, which shows that the 64 KiB bound on headers holds by itself.
    QTest::newRow("endless headers") << "/endless-headers" << none << 0 << int(HttpResult::Outcome::TransportError)
                                     << "larger than 64 KiB" << qint64(0);
    // A byte each 0.05 s never lets the 5 s stall timeout run out, and 100000 of them would take
    // 5000 s. Only the rate window can end this: in 1000 ms about 20 bytes arrive, and the limit
    // of 100 leaves room for a slow machine.
    QTest::newRow("one byte at a time") << "/trickle/x?size=100000&every=0.05" << none << 1000
                                        << int(HttpResult::Outcome::TooSlow) << "is too slow" << qint64(100);
}

void TestHttpClient::hostileServers()
{
    QFETCH(QString, path);
    QFETCH(qint64, maxBody);
    QFETCH(int, rateWindowMs);
    QFETCH(int, outcome);
    QFETCH(QString, text);
    QFETCH(qint64, maxReceived);
    HttpClient client;
    // Kept below the 10 s bound at the end, so that even a stall would finish in time.
    client.setTransferTimeout(5000);
    client.setMaxBodyBytes(maxBody);
    if (rateWindowMs > 0)
        client.setRateWindow(rateWindowMs);
    QUrl secretUrl = url(path);
    secretUrl.setUserName(QStringLiteral("podder"));
    secretUrl.setPassword(QStringLiteral("s3cretpw"));

    // The body goes to /dev/null, so the test itself does not pile up what an endless server
    // sends.
    QFile sink(QStringLiteral("/dev/null"));
    QVERIFY(sink.open(QIODevice::WriteOnly));
    QElapsedTimer clock;
    clock.start();
    const HttpResult result = client.get(secretUrl, &sink);
    QCOMPARE(int(result.outcome), outcome);
    QVERIFY(!result.ok());
    QVERIFY2(result.errorText.contains(text), qPrintable(result.errorText));
    QVERIFY2(result.errorText.contains(server.url(path.section(QLatin1Char('?'), 0, 0)).mid(7)), qPrintable(result.errorText));
    QVERIFY2(!result.errorText.contains(QLatin1String("s3cretpw")), qPrintable(result.errorText));
    QVERIFY2(result.received <= maxReceived, qPrintable(QString::number(result.received)));
    // The server itself gives up after 20 s; the client must not wait for that.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

void TestHttpClient::proxyPerUrl_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("httpsUpper");
    QTest::addColumn<QByteArray>("httpsLower");
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<QString>("host"); // empty: no proxy
    const QByteArray unset;
    const QByteArray p1("http://10.0.0.1:81"), p2("http://10.0.0.2:82");
    QTest::newRow("https takes HTTPS_PROXY") << "https://pkgs.example/a" << p1 << p2 << unset << "10.0.0.1";
    QTest::newRow("https takes https_proxy") << "https://pkgs.example/a" << unset << p2 << unset << "10.0.0.2";
    // http_proxy is set during this row as well, so an empty host here means that https must not
    // fall back to the proxy meant for http.
    QTest::newRow("https without its own proxy") << "https://pkgs.example/a" << unset << unset << unset << "";
    QTest::newRow("http keeps http_proxy") << "http://pkgs.example/a" << p1 << unset << unset << "10.0.0.9";
    QTest::newRow("no_proxy names the host") << "http://pkgs.example/a" << unset << unset
                                             << QByteArray("other.org,pkgs.example") << "";
    // Blanks around an entry are ignored, and a leading dot covers hosts below the domain, such as
    // mirror.pkgs.example.
    QTest::newRow("no_proxy names the domain") << "https://mirror.pkgs.example/a" << p1 << unset
                                               << QByteArray(" .pkgs.example ") << "";
    // An entry without the dot covers subdomains too, and it may carry a port; 443 is the default
    // port of this https URL.
    QTest::newRow("no_proxy domain without dot") << "https://mirror.pkgs.example/a" << p1 << unset
                                                 << QByteArray("pkgs.example:443") << "";
    // The name ends in the same letters, but a match has to begin at a dot or at the start of the
    // name, so the proxy stays in use.
    QTest::newRow("no_proxy is no suffix match") << "http://notpkgs.example/a" << unset << unset
                                                 << QByteArray("pkgs.example") << "10.0.0.9";
    QTest::newRow("no_proxy star") << "https://pkgs.example/a" << p1 << unset << QByteArray("*") << "";
}

void TestHttpClient::proxyPerUrl()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, httpsUpper);
    QFETCH(QByteArray, httpsLower);
    QFETCH(QByteArray, noProxy);
    QFETCH(QString, host);
    EnvGuard g1("HTTP_PROXY"), g2("http_proxy"), g3("HTTPS_PROXY"), g4("https_proxy"), g5("no_proxy"),
        g6("NO_PROXY");
    qunsetenv("HTTP_PROXY");
    // Fixed for all rows: it gives the http rows a proxy that no_proxy can switch off, and an
    // address of its own, so a wrong choice shows in the host name.
    qputenv("http_proxy", "http://10.0.0.9:89");
    qunsetenv("NO_PROXY");
    for (auto [name, value] :
         {std::pair{"HTTPS_PROXY", httpsUpper}, std::pair{"https_proxy", httpsLower}, std::pair{"no_proxy", noProxy}}) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Relies on init() having emptied the proxy setting, which would otherwise take precedence
    // over these variables.
    const NetworkProxy chosen = HttpClient::proxyFromSettings(QUrl(target));
    QCOMPARE(chosen.type() == NetworkProxy::HttpProxy, !host.isEmpty());
    if (!host.isEmpty())
        QCOMPARE(chosen.hostName(), host);
    // NO_PROXY stands in for no_proxy.
    if (!noProxy.isNull()) {
        // The lower-case name is removed first, so that the same answer can now come only from
        // NO_PROXY.
        qunsetenv("no_proxy");
        qputenv("NO_PROXY", noProxy);
        QCOMPARE(HttpClient::proxyFromSettings(QUrl(target)).type() == NetworkProxy::HttpProxy, !host.isEmpty());
    }
}

// A TLS URL asks the proxy for a tunnel to the server; a refused tunnel is an error naming the proxy's answer.
void TestHttpClient::httpsGoesThroughItsProxy()
{
    EnvGuard g1("HTTPS_PROXY"), g2("https_proxy"), g3("no_proxy"), g4("NO_PROXY");
    qunsetenv("HTTPS_PROXY");
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    qputenv("https_proxy", QStringLiteral("http://127.0.0.1:%1").arg(port).toLatin1());
    HttpClient client;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The host name need not resolve: it is handed to the proxy in the CONNECT line. Since the
    // proxy refuses with 502, no TLS handshake takes place and no certificate is needed.
    const HttpResult result = client.get(QUrl(QStringLiteral("https://pkgs.example:8443/a.tgz")), &buffer);
    QCOMPARE(result.outcome, HttpResult::Outcome::TransportError);
    QVERIFY2(result.errorText.contains(QLatin1String("502 No Tunnels Here")), qPrintable(result.errorText));
    // One CONNECT and nothing else: the path /a.tgz must not reach the proxy in the open, nor may
    // the client try again as a plain request.
    QCOMPARE(requests(1), QStringList(QStringLiteral("REQ CONNECT pkgs.example:8443 via=proxy ae=-")));
}

// A list is text of a few kilobytes: the fetch of one ends on the same
// limits as a package's, and on its own size cap.
void TestHttpClient::listFetchIsBounded_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error"); // a part of it
    // 16777216 is 16 MiB. This row exceeds it by its announced 20000000 bytes, the next one by
    // bytes counted on the way, and both must give the same text.
    QTest::newRow("larger than a list may be") << "/huge/l.hfl?size=20000000" << "more than 16777216 bytes";
    QTest::newRow("endless chunked body") << "/endless-chunked/l.hfl" << "more than 16777216 bytes";
    QTest::newRow("one byte at a time") << "/trickle/l.hfl?size=100000&every=0.05" << "is too slow";
    QTest::newRow("endless headers") << "/endless-headers" << "larger than 64 KiB";
}

void TestHttpClient::listFetchIsBounded()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    HttpClient client;
    // Shortens the rate window for the trickle row only in effect. No body limit is set here, so
    // the list cap has to come from ListFetch::run().
    client.setRateWindow(1000);
    QElapsedTimer clock;
    clock.start();
    const ListFetch fetch = ListFetch::run(client, url(path));
    QVERIFY(!fetch.ok);
    QVERIFY2(fetch.error.contains(error), qPrintable(fetch.error));
    // What arrived before the failure is not handed on, so a caller cannot mistake half a list for
    // a whole one.
    QVERIFY(fetch.body.isEmpty());
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

// Runs with a QCoreApplication, which gives the network code its event loop without needing a
// display. The moc file is included after it because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
