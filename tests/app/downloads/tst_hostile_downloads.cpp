// installer -a on a fresh iPod image whose package list adds one package
// from a hostile server (tests/packages/http/test_server.py) to the demo
// repository. Each case must end with status 1 within its time, leave the
// image byte-identical (the downloads come before the first write) and keep
// the installer's peak resident size, as /usr/bin/time reports it, within
// 64 MiB of a run whose download fails at once.
#include "tests/common/HttpTestServer.h"
#include "tests/common/DemoRepository.h"
#include "tests/common/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace TestSupport;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kGiB = 1024 * kMiB;
constexpr qint64 kAllowedGrowth = 64 * kMiB;

struct Run {
    int exitCode = -1;
    QByteArray err;
    qint64 peakBytes = -1;
    qint64 elapsedMs = 0;
};

QByteArray patternSha256(qint64 size)
{
    QByteArray block(251 * 4096, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i % 251);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 done = 0; done < size; done += block.size())
        hash.addData(QByteArrayView(block.constData(), qMin<qint64>(block.size(), size - done)));
    return hash.result().toHex();
}

} // namespace

class TestHostileDownloads : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { server.stop(); }
    void hostileServer_data();
    void hostileServer();

private:
    // installer -a with a list of the demo packages and `line`, under /usr/bin/time.
    Run runInstaller(const QString& name, const QString& line, const QString& listSource,
                     const QStringList& env, QByteArray* imageBefore, QByteArray* imageAfter);

    HttpTestServer server;
    DemoRepository repo;
    qint64 baselinePeak = -1;
};

void TestHostileDownloads::initTestCase()
{
    for (const char* tool : {"python3", "sfdisk"})
        if (!haveTool(QLatin1String(tool)))
            QSKIP("a tool the fixture needs is missing");
    if (!QFile::exists(QStringLiteral("/usr/bin/time")))
        QSKIP("/usr/bin/time is needed to read the peak resident size");
    QVERIFY(!installerPath().isEmpty());
    QVERIFY2(server.start(QStringLiteral(HF_HTTP_TEST_SERVER)), qPrintable(server.error()));
    QVERIFY(repo.start(scratchDir(QStringLiteral("hostile-repository"))));

    // The same run with a package the server does not have: what the
    // installer takes without any transfer of note.
    QByteArray before, after;
    const Run base = runInstaller(QStringLiteral("baseline"),
                                  QStringLiteral("[archive] hostile 1.0 : \"H\" at %1 to / default yes")
                                      .arg(server.url(QStringLiteral("/missing"))),
                                  QString(), {}, &before, &after);
    QCOMPARE(base.exitCode, 1);
    QVERIFY2(base.err.contains("No Such Package Here"), base.err.constData());
    QCOMPARE(after, before);
    QVERIFY(base.peakBytes > 0);
    baselinePeak = base.peakBytes;
}

Run TestHostileDownloads::runInstaller(const QString& name, const QString& line, const QString& listSource,
                                       const QStringList& env, QByteArray* imageBefore, QByteArray* imageAfter)
{
    Run result;
    const QString dir = scratchDir(QStringLiteral("hostile-") + name);
    const QString image = dir + QStringLiteral("/ipod.img");
    if (makeImage(image, 5, 256).exitCode != 0)
        return result;
    QString list = listSource;
    if (list.isEmpty()) {
        list = dir + QStringLiteral("/packages.hfl");
        writeFile(list, QStringLiteral("<< %1 >>\n%2\n").arg(repo.url(), line).toLatin1());
    }
    *imageBefore = fileSha256(image);

    QProcess p;
    // Through a file, not a pipe: under load the pipe lost the tail of the
    // output, which is where time(1) puts the peak resident size.
    const QString errFile = dir + QStringLiteral("/stderr.txt");
    p.setStandardErrorFile(errFile);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env)
        e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(e);
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral("/usr/bin/time"),
            {QStringLiteral("-v"), installerPath(), QStringLiteral("-a"), QStringLiteral("-i"), image,
             QStringLiteral("-l"), list, QStringLiteral("-b"), dir + QStringLiteral("/backup.fw"),
             QStringLiteral("-d"), dir});
    if (!p.waitForStarted(30000) || !p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
        return result;
    }
    result.elapsedMs = clock.elapsed();
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    result.err = readFile(errFile);
    const QRegularExpressionMatch peak =
        QRegularExpression(QStringLiteral("Maximum resident set size \\(kbytes\\): (\\d+)"))
            .match(QString::fromLatin1(result.err));
    if (peak.hasMatch())
        result.peakBytes = peak.captured(1).toLongLong() * 1024;
    *imageAfter = fileSha256(image);
    return result;
}

void TestHostileDownloads::hostileServer_data()
{
    QTest::addColumn<QString>("path");     // on the hostile server
    QTest::addColumn<QString>("keywords"); // behind the package line's "to / default yes"
    QTest::addColumn<bool>("asList");      // the list itself comes from there
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("message");  // a part of the installer's error output
    QTest::addColumn<int>("limitMs");      // the run must end sooner (the server gives up after 20 s)

    QTest::newRow("endless chunked body, declared size")
        << "/endless-chunked/h.tgz" << "size 5000000" << false << QStringList()
        << "it is larger than its declared size of 5000000 bytes" << 19000;
    QTest::newRow("endless chunked body, the planned partition's room")
        << "/endless-chunked/h.tgz" << "" << false << QStringList() << "bytes of the planned Linux partition"
        << 19000;
    QTest::newRow("1 GiB body with a length, wrong sha256")
        << QStringLiteral("/huge/h.tgz?size=%1").arg(kGiB) << QStringLiteral("size %1 # sha256=%2").arg(kGiB).arg(QString(64, QLatin1Char('0')))
        << false << QStringList()
        << QStringLiteral("does not match the sha256 its package list gives (it has %1)")
               .arg(QString::fromLatin1(patternSha256(kGiB)))
        << 120000;
    QTest::newRow("body longer than its size") << "/longer/h.tgz?size=4000&send=3000000" << "size 4000" << false
                                               << QStringList() << "it is larger than its declared size of 4000 bytes"
                                               << 19000;
    QTest::newRow("one byte at a time")
        << "/trickle/h.tgz?size=100000&every=0.5" << "" << false << QStringList{"HF_TEST_RATE_WINDOW_MS=2000"}
        << "/trickle/h.tgz?size=100000&every=0.5 is too slow" << 19000;
    QTest::newRow("endless headers for a package") << "/endless-headers" << "" << false << QStringList()
                                                   << "are larger than 64 KiB" << 19000;
    QTest::newRow("endless headers for the list") << "/endless-headers" << "" << true << QStringList()
                                                  << "are larger than 64 KiB" << 19000;
}

void TestHostileDownloads::hostileServer()
{
    QFETCH(QString, path);
    QFETCH(QString, keywords);
    QFETCH(bool, asList);
    QFETCH(QStringList, env);
    QFETCH(QString, message);
    QFETCH(int, limitMs);
    const QString line = QStringLiteral("[archive] hostile 1.0 : \"H\" at %1 to / default yes %2")
                             .arg(server.url(path), keywords);
    QByteArray before, after;
    const Run r = runInstaller(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')),
                               line, asList ? server.url(path) : QString(), env, &before, &after);
    qInfo("status %d after %lld ms, peak %lld MiB (baseline %lld MiB)", r.exitCode, r.elapsedMs, r.peakBytes / kMiB,
          baselinePeak / kMiB);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(message.toLatin1()), r.err.constData());
    QCOMPARE(after, before);
    QVERIFY2(r.elapsedMs < limitMs, qPrintable(QString::number(r.elapsedMs)));
    QVERIFY(r.peakBytes > 0);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator keeps freed memory in quarantine, so the
    // resident size says nothing about what the program holds.
    return;
#endif
    QVERIFY2(r.peakBytes <= baselinePeak + kAllowedGrowth,
             qPrintable(QStringLiteral("peak %1 MiB, baseline %2 MiB").arg(r.peakBytes / kMiB).arg(baselinePeak / kMiB)));
}

QTEST_GUILESS_MAIN(TestHostileDownloads)
#include "tst_hostile_downloads.moc"
