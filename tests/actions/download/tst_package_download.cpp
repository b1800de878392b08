// The package download action against a real local server (the HTTP client
// tests' test_server.py on 127.0.0.1), run through the action queue.
#include "actions/ActionQueue.h"
#include "actions/ActionRunner.h"
#include "actions/PackageDownloadAction.h"
#include "packages/HttpClient.h"
#include "packages/Package.h"
#include "state/InstallPlan.h"
#include "state/PodSession.h"
#include "vfs/HostDevice.h"
#include "vfs/Partition.h"
#include "state/Settings.h"
#include "tests/actions/engine/RecordingOutlet.h"
#include "tests/common/Capture.h"
#include "tests/common/EnvGuard.h"
#include "tests/common/HttpTestServer.h"
#include "tests/common/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What test_server.py sends for size and seed.
QByteArray patternBody(int size, int seed = 0)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i + seed) % 251);
    return data;
}

QByteArray sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}


struct RunOutcome {
    bool finished = false;
    QString fatal; // the fatal error text, empty when there was none
    QStringList log;
};

Package makePackage(const QString& url, int declaredSize = 0)
{
    Package package;
    package.name = QStringLiteral("foo");
    package.version = QStringLiteral("1.0");
    package.url = url;
    package.hasSize = declaredSize > 0;
    package.size = declaredSize;
    return package;
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestPackageDownload : public QObject {
    Q_OBJECT

    // The iPod the downloads judge their room by.
    PodSession session;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void localPackageCompletesAtOnce();
    void downloadThenSkipOnSecondRun();
    void localCopy_data();
    void localCopy();
    void failures_data();
    void failures();
    void sizeLimits_data();
    void sizeLimits();
    void existingPartitionsBoundTheSize_data();
    void existingPartitionsBoundTheSize();
    void slowServerIsRefused();
    void wrongChecksumIsRefused_data();
    void wrongChecksumIsRefused();
    void unusableNamesAreRefused_data();
    void unusableNamesAreRefused();
    void localNames_data();
    void localNames();
    void fullDiskIsReported();
    void sameNamedUrlsGetTwoFiles();
    void downloadsUseTheProxy();
    void unsafeFolderIsRefused_data();
    void unsafeFolderIsRefused();
    void plantedSymlinkIsRefused_data();
    void plantedSymlinkIsRefused();

private:
    QString url(const QString& pathAndQuery) const
    {
        return server.url(pathAndQuery);
    }
    // "METHOD path" of every request the server got since init(), each with
    // " via proxy" when it came through a proxy.
    QStringList requests();
    static int closedPort() { return HttpTestServer::closedPort(); }
    RunOutcome runActions(const QList<PackageDownloadAction*>& actions);
    RunOutcome runDownload(Package* package, const QString& folder, const QString& localName = QString(),
                           int timeoutMs = 0)
    {
        auto* action = new PackageDownloadAction(session, package, QStringLiteral("Downloading "), folder, localName);
        if (timeoutMs > 0)
            action->setTransferTimeout(timeoutMs);
        return runActions({action});
    }

    HttpTestServer server;
    int port = 0;
    int markers = 0;
    QString scratchBase;
    int caseNumber = 0;
    QString scratch;
};

void TestPackageDownload::initTestCase()
{
    QVERIFY2(server.start(QStringLiteral(HF_HTTP_TEST_SERVER)), qPrintable(server.error()));
    port = server.port();
    QVERIFY(ActionQueue::isEmpty());
    scratchBase = TestSupport::scratchDir(QStringLiteral("package_download"));
}

void TestPackageDownload::cleanupTestCase() { server.stop(); }

void TestPackageDownload::init()
{
    server.mark();
    proxy.clear();
    // One folder per case and row, all under one that each run starts afresh.
    scratch = scratchBase + QStringLiteral("/case%1").arg(++caseNumber);
    QVERIFY(QDir().mkpath(scratch));
}

QStringList TestPackageDownload::requests()
{
    // A request of our own that the server logs after everything before it,
    // so that no earlier line can still be on its way.
    const QString marker = QStringLiteral("/marker/%1").arg(++markers);
    HttpClient client(NetworkProxy(NetworkProxy::NoProxy));
    client.head(QUrl(url(marker)));
    const QString markerLine = QStringLiteral("REQ HEAD %1 via=direct").arg(marker);
    QStringList lines;
    auto collect = [&] {
        lines = server.linesSinceMark();
        for (const QString& line : lines)
            if (line.startsWith(markerLine))
                return true;
        return false;
    };
    [&] { QTRY_VERIFY_WITH_TIMEOUT(collect(), 10000); }();
    QStringList seen;
    for (const QString& line : lines) {
        if (line.startsWith(markerLine))
            break;
        const QStringList words = line.split(QLatin1Char(' '));
        if (words.size() >= 4 && words[0] == QLatin1String("REQ") && !words[2].startsWith(QLatin1String("/marker/")))
            seen << words[1] + QLatin1Char(' ') + words[2]
                        + (words[3] == QLatin1String("via=proxy") ? QStringLiteral(" via proxy") : QString());
    }
    server.mark();
    return seen;
}

RunOutcome TestPackageDownload::runActions(const QList<PackageDownloadAction*>& actions)
{
    for (PackageDownloadAction* action : actions)
        ActionQueue::append(action);
    // Kept when an action fails: its thread blocks for good and must never
    // be destroyed, so neither may the runner and outlet it talks to.
    auto* outlet = new RecordingOutlet;
    auto* runner = new ActionRunner(session, outlet);
    QSignalSpy finished(runner, &ActionRunner::finished);
    QSignalSpy failed(runner, &ActionRunner::failedWith);
    RunOutcome outcome;
    if (!runner->start(nullptr))
        return outcome;
    [&] { QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || !failed.isEmpty(), 60000); }();
    outcome.log = outlet->log;
    if (!failed.isEmpty()) {
        outcome.fatal = failed.first().first().toString();
        ActionQueue::clear();
        return outcome;
    }
    outcome.finished = !finished.isEmpty();
    delete runner;
    delete outlet;
    return outcome;
}

void TestPackageDownload::localPackageCompletesAtOnce()
{
    const QString folder = scratch + "/dl";
    Package package = makePackage(QStringLiteral("/srv/packages/foo.tar.gz"));
    FdCapture out(2);
    const RunOutcome outcome = runDownload(&package, folder);
    const QByteArray printed = out.text();
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.log, QStringList());
    QCOMPARE(printed, QByteArray("Downloading foo.\n"));
    QCOMPARE(package.url, QStringLiteral("/srv/packages/foo.tar.gz"));
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(requests(), QStringList());
}

// The server's port is explicit in every URL here: nothing else answers.
void TestPackageDownload::downloadThenSkipOnSecondRun()
{
    const QString folder = scratch + "/dl";
    const QString source = url("/files/pkg.tar.gz?size=2000000&seed=3");
    const QString local = folder + "/pkg.tar.gz";
    Package first = makePackage(source);
    const RunOutcome outcome = runDownload(&first, folder);
    QVERIFY2(outcome.finished, qPrintable(outcome.fatal));
    QCOMPARE(requests(), (QStringList{"HEAD /files/pkg.tar.gz", "GET /files/pkg.tar.gz"}));
    QCOMPARE(first.url, local);
    QCOMPARE(sha256(TestSupport::readFile(local)), sha256(patternBody(2000000, 3)));
    QCOMPARE(entries(folder), (QStringList{"pkg.tar.gz", "pkg.tar.gz.sha256"}));
    QCOMPARE(TestSupport::readFile(local + ".sha256"), sha256(patternBody(2000000, 3)) + "\n");
    QCOMPARE(QFileInfo(folder).permissions() & 0x7777,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                 | QFileDevice::WriteUser | QFileDevice::ExeUser);

    QCOMPARE(outcome.log.mid(0, 4),
             (QStringList{"task Downloading foo-1.0...", "total 0", "current 0", "step Initializing..."}));
    // However the updates are thinned out, the last one shows the whole file.
    const int lastStep = outcome.log.lastIndexOf(QRegularExpression("^step Transferring data.*"));
    QVERIFY(lastStep >= 0);
    QCOMPARE(outcome.log.mid(lastStep, 3),
             (QStringList{"step Transferring data... " + formatSizePair(2000000, 2000000), "total 2000000",
                          "current 2000000"}));

    Package second = makePackage(source);
    const RunOutcome again = runDownload(&second, folder);
    QVERIFY2(again.finished, qPrintable(again.fatal));
    QCOMPARE(requests(), QStringList{"HEAD /files/pkg.tar.gz"});
    QCOMPARE(second.url, local);
    QCOMPARE(sha256(TestSupport::readFile(local)), sha256(patternBody(2000000, 3)));
}

void TestPackageDownload::localCopy_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("localBytes"); // -1: no local copy
    QTest::addColumn<int>("declaredSize"); // 0: none
    QTest::addColumn<bool>("stalePart");
    // The sha256 beside the copy: "right", "wrong" (of another content), "none";
    // or the one in the package's line: "line right", "line wrong".
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<QStringList>("expectedRequests");
    QTest::addColumn<QByteArray>("expectedContent");

    const QStringList none;
    const QStringList headOnly{"HEAD /files/a.tgz"};
    const QStringList both{"HEAD /files/a.tgz", "GET /files/a.tgz"};
    const QByteArray cached = patternBody(500, 9);
    const QByteArray served = patternBody(500, 1);
    QTest::newRow("declared size matches") << "/files/a.tgz?size=500&seed=1" << 500 << 500 << false << "right"
                                           << none << cached;
    QTest::newRow("declared size matches, no stored sha256")
        << "/files/a.tgz?size=500&seed=1" << 500 << 500 << false << "none" << both << served;
    QTest::newRow("declared size matches, one byte changed since")
        << "/files/a.tgz?size=500&seed=1" << 500 << 500 << false << "wrong" << both << served;
    QTest::newRow("declared size matches the line's sha256")
        << "/files/a.tgz?size=500&seed=1" << 500 << 500 << false << "line right" << none << cached;
    QTest::newRow("declared size, the line's sha256 differs")
        << "/files/a.tgz?size=500&seed=1" << 500 << 500 << false << "line served" << both << served;
    QTest::newRow("no declared size, HEAD matches")
        << "/files/a.tgz?size=500&seed=1" << 500 << 0 << false << "right" << headOnly << cached;
    QTest::newRow("no declared size, HEAD matches, one byte changed since")
        << "/files/a.tgz?size=500&seed=1" << 500 << 0 << false << "wrong" << both << served;
    QTest::newRow("HEAD length differs")
        << "/files/a.tgz?size=500&seed=1" << 300 << 0 << false << "right" << both << served;
    QTest::newRow("empty copy, empty on server") << "/files/a.tgz?size=0" << 0 << 0 << false << "right" << both
                                                 << QByteArray();
    QTest::newRow("empty copy, declared size") << "/files/a.tgz?size=64" << 0 << 64 << false << "right" << both
                                               << patternBody(64);
    QTest::newRow("no copy") << "/files/a.tgz?size=500&seed=1" << -1 << 0 << false << "none" << both << served;
    QTest::newRow("leftover part file") << "/files/a.tgz?size=500&seed=1" << -1 << 0 << true << "none" << both
                                        << served;
    QTest::newRow("HEAD gives no length") << "/nolength?size=500" << 500 << 0 << false << "right"
                                          << QStringList{"HEAD /nolength", "GET /nolength"} << patternBody(500);
}

void TestPackageDownload::localCopy()
{
    QFETCH(QString, path);
    QFETCH(int, localBytes);
    QFETCH(int, declaredSize);
    QFETCH(bool, stalePart);
    QFETCH(QString, checksum);
    QFETCH(QStringList, expectedRequests);
    QFETCH(QByteArray, expectedContent);

    const QString folder = scratch + "/dl";
    QVERIFY(QDir().mkpath(folder));
    const QString local = folder + "/" + QUrl(path).fileName();
    QByteArray copy = patternBody(qMax(localBytes, 0), 9);
    if (localBytes >= 0)
        QVERIFY(TestSupport::writeFile(local, copy));
    if (checksum == "right" && localBytes >= 0)
        QVERIFY(TestSupport::writeFile(local + ".sha256", sha256(copy) + "\n"));
    if (checksum == "wrong" && localBytes > 0) {
        QVERIFY(TestSupport::writeFile(local + ".sha256", sha256(copy) + "\n"));
        copy[localBytes / 2] = char(copy[localBytes / 2] ^ 0x40); // same size, one byte changed
        QVERIFY(TestSupport::writeFile(local, copy));
    }
    if (stalePart)
        QVERIFY(TestSupport::writeFile(local + ".part", QByteArray(5000, 'x')));

    Package package = makePackage(url(path), declaredSize);
    if (checksum == "line right")
        package.sha256 = QString::fromLatin1(sha256(copy));
    if (checksum == "line served")
        package.sha256 = QString::fromLatin1(sha256(expectedContent));
    const RunOutcome outcome = runDownload(&package, folder);
    QVERIFY2(outcome.finished, qPrintable(outcome.fatal));
    QCOMPARE(requests(), expectedRequests);
    QCOMPARE(package.url, local);
    QCOMPARE(sha256(TestSupport::readFile(local)), sha256(expectedContent));
    QCOMPARE(QFileInfo(local).size(), qint64(expectedContent.size()));
    QVERIFY(!QFileInfo::exists(local + ".part"));
    // A fresh download always leaves its sha256 beside it.
    if (expectedRequests.size() == 2)
        QCOMPARE(TestSupport::readFile(local + ".sha256"), sha256(expectedContent) + "\n");
}

void TestPackageDownload::failures_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("declaredSize");
    QTest::addColumn<int>("cachedBytes"); // -1: no local copy
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("message"); // the whole text, or its start when it ends in "*"

    const int closed = closedPort();
    const QString cut = QStringLiteral("Package foo could not be downloaded from %1: ");
    QTest::newRow("redirect") << url("/redirect") << 0 << -1 << 0 << "Redirects not supported";
    QTest::newRow("not found, credentials in the URL")
        << QStringLiteral("http://user:secret@127.0.0.1:%1/missing").arg(port) << 0 << -1 << 0
        << "Error fetching /missing for package foo: No Such Package Here";
    QTest::newRow("body shorter than its length")
        << url("/short/t.tgz?size=4000&send=1000") << 0 << -1 << 0
        << cut.arg("/short/t.tgz?size=4000&send=1000") + "*";
    QTest::newRow("no length, shorter than the declared size")
        << url("/short/t.tgz?size=4000&send=1000&length=none") << 4000 << -1 << 0
        << cut.arg("/short/t.tgz?size=4000&send=1000&length=none")
               + "the server sent 1000 bytes, but the package list gives its size as 4000.";
    QTest::newRow("no length, shorter than HEAD announced")
        << url("/short/t.tgz?size=4000&send=1000&length=head") << 0 << -1 << 0
        << cut.arg("/short/t.tgz?size=4000&send=1000&length=head") + "the transfer ended after 1000 of 4000 bytes.";
    QTest::newRow("stall") << url("/stall?size=5000") << 0 << -1 << 500
                           << cut.arg("/stall?size=5000") + "No data from " + url("/stall?size=5000")
                                  + " for 0.5 seconds";
    QTest::newRow("HEAD fails, cached copy kept")
        << QStringLiteral("http://user:secret@127.0.0.1:%1/files/t.tgz").arg(closed) << 0 << 700 << 0
        << cut.arg("/files/t.tgz") + "*";
    QTest::newRow("GET cut short, cached copy kept")
        << url("/short/t.tgz?size=4000&send=1000") << 0 << 700 << 0
        << cut.arg("/short/t.tgz?size=4000&send=1000") + "*";
    QTest::newRow("HEAD longer than the declared size")
        << url("/files/t.tgz?size=5000") << 4000 << -1 << 0
        << cut.arg("/files/t.tgz?size=5000") + "the server gives its length as 5000 bytes, more than its declared "
                                               "size of 4000 bytes.";
    QTest::newRow("body without a length, longer than the declared size")
        << url("/longer/t.tgz?size=4000&send=3000000") << 4000 << -1 << 0
        << cut.arg("/longer/t.tgz?size=4000&send=3000000") + "it is larger than its declared size of 4000 bytes.";
    QTest::newRow("endless chunked body, cached copy kept")
        << url("/endless-chunked/t.tgz") << 1000000 << 700 << 0
        << cut.arg("/endless-chunked/t.tgz") + "it is larger than its declared size of 1000000 bytes.";
    QTest::newRow("https is fetched, not taken as local")
        << QStringLiteral("https://127.0.0.1:%1/x/t.tgz").arg(closed) << 0 << -1 << 0 << cut.arg("/x/t.tgz") + "*";
}

void TestPackageDownload::failures()
{
    QFETCH(QString, source);
    QFETCH(int, declaredSize);
    QFETCH(int, cachedBytes);
    QFETCH(int, timeoutMs);
    QFETCH(QString, message);

    const QString folder = scratch + "/dl";
    QVERIFY(QDir().mkpath(folder));
    const QString local = folder + "/" + QUrl(source).fileName();
    const QByteArray cached = patternBody(qMax(cachedBytes, 0), 7);
    if (cachedBytes >= 0)
        QVERIFY(TestSupport::writeFile(local, cached));

    Package package = makePackage(source, declaredSize);
    const RunOutcome outcome = runDownload(&package, folder, QString(), timeoutMs);
    QVERIFY(!outcome.finished);
    if (message.endsWith('*'))
        QVERIFY2(outcome.fatal.startsWith(message.chopped(1)), qPrintable(outcome.fatal));
    else
        QCOMPARE(outcome.fatal, message);
    QCOMPARE(outcome.log.last(), "fatal " + outcome.fatal);
    QVERIFY2(!outcome.fatal.contains("secret") && !outcome.fatal.contains("user:"), qPrintable(outcome.fatal));
    QVERIFY2(!outcome.fatal.contains("Unsupported"), qPrintable(outcome.fatal));
    QCOMPARE(package.url, source);
    if (cachedBytes >= 0) {
        QCOMPARE(entries(folder), QStringList{QUrl(source).fileName()});
        QCOMPARE(sha256(TestSupport::readFile(local)), sha256(cached));
    } else {
        QCOMPARE(entries(folder), QStringList());
    }
}

// Without a declared size, the room the package can take on the iPod bounds it.
void TestPackageDownload::sizeLimits_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("planSectors"); // the planned Linux partition; 0: none
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("limit");
    QTest::newRow("archive, planned partition") << "archive" << 2048 << "/endless-chunked/a.tgz"
                                                << "it is larger than the 1048576 bytes of the planned Linux partition.";
    QTest::newRow("file, planned partition, announced") << "file" << 2048 << "/huge/a.bin?size=2000000"
                                                        << "the server gives its length as 2000000 bytes, more than "
                                                           "the 1048576 bytes of the planned Linux partition.";
    QTest::newRow("nothing known: 2 GiB") << "archive" << 0 << "/huge/a.tgz?size=3000000000"
                                          << "the server gives its length as 3000000000 bytes, more than 2 GiB.";
    QTest::newRow("a kernel does not go to the Linux partition") << "kernel" << 2048 << "/huge/a.tgz?size=3000000000"
                                                                 << "the server gives its length as 3000000000 "
                                                                    "bytes, more than 2 GiB.";
}

void TestPackageDownload::sizeLimits()
{
    QFETCH(QString, type);
    QFETCH(int, planSectors);
    QFETCH(QString, source);
    QFETCH(QString, limit);
    const int keptMode = session.installMode;
    const uint32_t keptSize = session.linuxPartitionSize;
    session.installMode = Install;
    session.linuxPartitionSize = uint32_t(planSectors);
    const QString folder = scratch + "/dl";
    Package package = makePackage(url(source));
    package.type = packageTypeFromWord(type);
    QElapsedTimer clock;
    clock.start();
    const RunOutcome outcome = runDownload(&package, folder);
    session.installMode = keptMode;
    session.linuxPartitionSize = keptSize;
    QVERIFY(!outcome.finished);
    QCOMPARE(outcome.fatal, QStringLiteral("Package foo could not be downloaded from %1: %2").arg(source, limit));
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(entries(folder), QStringList());
}

// On an iPod that has them, the free room of the Linux filesystem bounds an
// archive, the firmware partition a kernel.
void TestPackageDownload::existingPartitionsBoundTheSize_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("archive: the free room of the Linux filesystem") << "archive";
    QTest::newRow("kernel: the firmware partition") << "kernel";
}

void TestPackageDownload::existingPartitionsBoundTheSize()
{
    QFETCH(QString, type);
    if (!TestSupport::haveTool("mke2fs") || !TestSupport::haveTool("dumpe2fs"))
        QSKIP("mke2fs and dumpe2fs are needed");
    const QString content = scratch + "/content";
    QVERIFY(QDir().mkpath(content + "/etc/packages"));
    QVERIFY(TestSupport::writeFile(content + "/etc/packages/old", patternBody(300000)));
    const QString image = scratch + "/linux.img";
    QCOMPARE(TestSupport::run("mke2fs", {"-q", "-F", "-t", "ext2", "-b", "1024", "-d", content, image, "4096"})
                 .exitCode,
             0);
    // What the filesystem's own tools say is free.
    const QByteArray header = TestSupport::run("dumpe2fs", {"-h", image}).out;
    const QRegularExpressionMatch freeBlocks = QRegularExpression("Free blocks:\\s+(\\d+)").match(header);
    QVERIFY2(freeBlocks.hasMatch(), header.constData());
    const qint64 freeBytes = freeBlocks.captured(1).toLongLong() * 1024;

    HostDevice disk(QFile::encodeName(image).toStdString(), false);
    QCOMPARE(disk.openStatus(), 1);
    PartitionDevice whole(&disk, 0, 4096 * 2);
    PartitionDevice firmware(&disk, 0, 2048);
    const int keptMode = session.installMode;
    session.installMode = Update;
    session.linuxPartition = &whole;
    session.firmwarePartition = &firmware;
    const QString folder = scratch + "/dl";
    Package package = makePackage(url("/endless-chunked/a.tgz"));
    package.type = packageTypeFromWord(type);
    const RunOutcome outcome = runDownload(&package, folder);
    session.installMode = keptMode;
    session.linuxPartition = nullptr;
    session.firmwarePartition = nullptr;
    QVERIFY(!outcome.finished);
    const QString limit = type == "kernel" ? QStringLiteral("the 1048576 bytes of the firmware partition")
                                           : QStringLiteral("the %1 bytes free on the Linux partition").arg(freeBytes);
    QCOMPARE(outcome.fatal,
             QStringLiteral("Package foo could not be downloaded from /endless-chunked/a.tgz: it is larger than %1.")
                 .arg(limit));
    QCOMPARE(entries(folder), QStringList());
}

// A server that keeps the connection alive with a byte now and then, never
// idle for the no-data timeout. Only tests shorten the rate window.
void TestPackageDownload::slowServerIsRefused()
{
    EnvGuard window("HF_TEST_RATE_WINDOW_MS");
    qputenv("HF_TEST_RATE_WINDOW_MS", "1000");
    const QString folder = scratch + "/dl";
    const QString source = QStringLiteral("http://user:secret@127.0.0.1:%1/trickle/t.tgz?size=100000&every=0.1").arg(port);
    Package package = makePackage(source);
    QElapsedTimer clock;
    clock.start();
    const RunOutcome outcome = runDownload(&package, folder);
    QVERIFY(!outcome.finished);
    QCOMPARE(outcome.fatal, QStringLiteral("Package foo could not be downloaded from /trickle/t.tgz?size=100000&every=0.1: "
                                           "Transfer from %1 is too slow")
                                .arg(HttpClient::displayUrl(QUrl(source))));
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(entries(folder), QStringList());
}

void TestPackageDownload::wrongChecksumIsRefused_data()
{
    QTest::addColumn<bool>("cached");
    QTest::newRow("downloaded") << false;
    QTest::newRow("cached copy of the same size, fetched again") << true;
}

// The download is checked before it replaces anything; the copy from an
// earlier run that did not match is not kept either way.
void TestPackageDownload::wrongChecksumIsRefused()
{
    QFETCH(bool, cached);
    const QString folder = scratch + "/dl";
    QVERIFY(QDir().mkpath(folder));
    if (cached)
        QVERIFY(TestSupport::writeFile(folder + "/s.tgz", patternBody(3000, 8)));
    Package package = makePackage(url("/files/s.tgz?size=3000&seed=5"), 3000);
    package.sha256 = QString::fromLatin1(sha256(patternBody(3000, 6)));
    const RunOutcome outcome = runDownload(&package, folder);
    QVERIFY(!outcome.finished);
    QCOMPARE(outcome.fatal,
             QStringLiteral("Package foo downloaded from /files/s.tgz?size=3000&seed=5 does not match the sha256 its "
                            "package list gives (it has %1).")
                 .arg(QString::fromLatin1(sha256(patternBody(3000, 5)))));
    QCOMPARE(requests(), (QStringList{"HEAD /files/s.tgz", "GET /files/s.tgz"}));
    QCOMPARE(package.url, url("/files/s.tgz?size=3000&seed=5"));
    QCOMPARE(entries(folder), cached ? QStringList{"s.tgz"} : QStringList());
}

void TestPackageDownload::unusableNamesAreRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("localName");
    QTest::addColumn<QString>("shownName");
    QTest::newRow("path ends in /") << "/files/" << QString() << "";
    QTest::newRow(".") << "/files/." << QString() << ".";
    QTest::newRow("..") << "/files/.." << QString() << "..";
    QTest::newRow("encoded ..") << "/files/%2E%2E" << QString() << "..";
    QTest::newRow("encoded /") << "/files/a%2Fb" << QString() << "a%2Fb";
    QTest::newRow("given .. ") << "/files/a.tgz" << ".." << "..";
    QTest::newRow("given with /") << "/files/a.tgz" << "../a.tgz" << "../a.tgz";
}

void TestPackageDownload::unusableNamesAreRefused()
{
    QFETCH(QString, path);
    QFETCH(QString, localName);
    QFETCH(QString, shownName);
    const QString folder = scratch + "/sub/dl";
    Package package = makePackage(url(path));
    const RunOutcome outcome = runDownload(&package, folder, localName);
    QVERIFY(!outcome.finished);
    QCOMPARE(outcome.fatal, QStringLiteral("Package foo cannot be downloaded from %1: \"%2\" is not a file name to "
                                           "store it under in the download folder.")
                                .arg(HttpClient::displayUrl(QUrl(url(path))), shownName));
    QCOMPARE(requests(), QStringList());
    QCOMPARE(entries(scratch), QStringList());
}

void TestPackageDownload::localNames_data()
{
    QTest::addColumn<QStringList>("urls");
    // The name each URL gets; "*" where it must be made distinct.
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("unique names stay plain")
        << QStringList{"http://h/a/x.tgz", "http://h/b/y.tgz"} << QStringList{"x.tgz", "y.tgz"};
    QTest::newRow("query and fragment are not part of it")
        << QStringList{"http://h/a/x.tgz?v=2#top"} << QStringList{"x.tgz"};
    QTest::newRow("no usable name")
        << QStringList{"http://h/a/", "http://h/a/..", "http://h", "http://h/a/x%2Fy"} << QStringList{"", "", "", ""};
    QTest::newRow("one URL twice is one file")
        << QStringList{"http://h/a/x.tgz", "http://u:p@h/a/x.tgz"} << QStringList{"x.tgz", "x.tgz"};
    QTest::newRow("same last component")
        << QStringList{"http://h/a/latest.tar.gz", "http://h/b/latest.tar.gz", "http://h/c/other.tgz"}
        << QStringList{"*", "*", "other.tgz"};
    QTest::newRow("one name is the other's temporary file")
        << QStringList{"http://h/a/x.tgz", "http://h/b/x.tgz.part"} << QStringList{"x.tgz", "*"};
}

void TestPackageDownload::localNames()
{
    QFETCH(QStringList, urls);
    QFETCH(QStringList, expected);
    QList<QUrl> parsed;
    for (const QString& u : urls)
        parsed << QUrl(u);
    const QStringList names = PackageDownloadAction::localNames(parsed);
    QCOMPARE(names.size(), urls.size());
    for (int i = 0; i < urls.size(); ++i) {
        const QString component = parsed[i].fileName();
        if (expected[i] == QLatin1String("*")) {
            QVERIFY2(names[i] != component && names[i].endsWith(component), qPrintable(names[i]));
            QVERIFY(!names[i].contains('/'));
        } else {
            QCOMPARE(names[i], expected[i]);
        }
        for (int j = 0; j < urls.size(); ++j)
            if (j != i && parsed[j].adjusted(QUrl::RemoveUserInfo) != parsed[i].adjusted(QUrl::RemoveUserInfo)
                && !names[i].isEmpty())
                QVERIFY2(names[i] != names[j] && names[i] + ".part" != names[j], qPrintable(names[i]));
    }
    // Stable: the same URL gets the same name in any order.
    QList<QUrl> reversed(parsed.rbegin(), parsed.rend());
    QStringList again = PackageDownloadAction::localNames(reversed);
    std::reverse(again.begin(), again.end());
    QCOMPARE(again, names);
}

void TestPackageDownload::fullDiskIsReported()
{
    const QString mountPoint = scratch + "/small";
    QVERIFY(QDir().mkpath(mountPoint));
    const TestSupport::RunResult mounted = TestSupport::run(
        "mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", mountPoint}, {}, 30000);
    if (mounted.exitCode != 0)
        QSKIP("a small tmpfs cannot be mounted here (needs root)");
    // Lazy: the failed action's blocked thread still holds the folder open.
    struct Unmount {
        QString at;
        ~Unmount() { TestSupport::run("umount", {"-l", at}, {}, 30000); }
    } unmount{mountPoint};

    const QString folder = mountPoint + "/dl";
    Package package = makePackage(url("/files/big.tgz?size=500000"));
    const RunOutcome outcome = runDownload(&package, folder);
    QVERIFY(!outcome.finished);
    QVERIFY2(outcome.fatal.startsWith("Package foo could not be downloaded from /files/big.tgz?size=500000: "),
             qPrintable(outcome.fatal));
    QVERIFY2(outcome.fatal.contains(QString::fromLocal8Bit(strerror(ENOSPC))), qPrintable(outcome.fatal));
    QCOMPARE(entries(folder), QStringList());
}

void TestPackageDownload::sameNamedUrlsGetTwoFiles()
{
    const QString folder = scratch + "/dl";
    const QList<QUrl> urls{QUrl(url("/files/a/latest.tar.gz?size=3000&seed=1")),
                           QUrl(url("/files/b/latest.tar.gz?size=2000&seed=2"))};
    const QStringList names = PackageDownloadAction::localNames(urls);
    Package a = makePackage(urls[0].toString());
    Package b = makePackage(urls[1].toString());
    const RunOutcome outcome =
        runActions({new PackageDownloadAction(session, &a, QStringLiteral("Downloading "), folder, names[0]),
                    new PackageDownloadAction(session, &b, QStringLiteral("Downloading "), folder, names[1])});
    QVERIFY2(outcome.finished, qPrintable(outcome.fatal));
    QCOMPARE(a.url, folder + "/" + names[0]);
    QCOMPARE(b.url, folder + "/" + names[1]);
    QStringList expected{names[0], names[0] + ".sha256", names[1], names[1] + ".sha256"};
    expected.sort();
    QCOMPARE(entries(folder), expected);
    QCOMPARE(sha256(TestSupport::readFile(a.url)), sha256(patternBody(3000, 1)));
    QCOMPARE(sha256(TestSupport::readFile(b.url)), sha256(patternBody(2000, 2)));
}

void TestPackageDownload::downloadsUseTheProxy()
{
    EnvGuard keepUpper("HTTP_PROXY"), keepLower("http_proxy");
    qunsetenv("http_proxy");
    qputenv("HTTP_PROXY", QStringLiteral("http://127.0.0.1:%1").arg(port).toLatin1());
    // Nothing listens on the target's port: only the proxy can answer.
    const QString source = QStringLiteral("http://127.0.0.1:%1/files/proxied.tgz?size=2500&seed=4").arg(closedPort());
    const QString folder = scratch + "/dl";
    Package package = makePackage(source);
    FdCapture out(2);
    const RunOutcome outcome = runDownload(&package, folder);
    const QByteArray printed = out.text();
    QVERIFY2(outcome.finished, qPrintable(outcome.fatal));
    QVERIFY2(printed.startsWith("Downloading foo.\n"), printed.constData());
    QCOMPARE(requests(), (QStringList{"HEAD /files/proxied.tgz via proxy", "GET /files/proxied.tgz via proxy"}));
    QCOMPARE(sha256(TestSupport::readFile(package.url)), sha256(patternBody(2500, 4)));
}

void TestPackageDownload::unsafeFolderIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // %1: the folder
    QTest::newRow("symlink") << "symlink" << "The download folder %1 is a symbolic link; it is not used.";
    QTest::newRow("another user's") << "foreign" << "The download folder %1 belongs to another user; it is not used.";
    QTest::newRow("a file") << "file" << "The download folder %1 is not a folder.";
}

void TestPackageDownload::unsafeFolderIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    const QString folder = scratch + "/dl";
    const QString elsewhere = scratch + "/elsewhere";
    QVERIFY(QDir().mkpath(elsewhere));
    if (kind == "symlink") {
        QVERIFY(QFile::link(elsewhere, folder));
    } else if (kind == "foreign") {
        if (geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 4242, 4242), 0);
    } else {
        QVERIFY(TestSupport::writeFile(folder, "not a folder"));
    }

    Package package = makePackage(url("/files/a.tgz?size=100"));
    const RunOutcome outcome = runDownload(&package, folder);
    QVERIFY(!outcome.finished);
    QCOMPARE(outcome.fatal, message.arg(folder));
    QCOMPARE(requests(), QStringList());
    QCOMPARE(entries(elsewhere), QStringList());
    if (kind == "foreign")
        QCOMPARE(entries(folder), QStringList());
    if (kind == "file")
        QCOMPARE(TestSupport::readFile(folder), QByteArray("not a folder"));
}

void TestPackageDownload::plantedSymlinkIsRefused_data()
{
    QTest::addColumn<QString>("at"); // the name in the folder that is a symlink
    QTest::addColumn<bool>("dangling");
    QTest::addColumn<int>("declaredSize"); // 0: none
    QTest::newRow("at the name") << "a.tgz" << false << 0;
    QTest::newRow("at the name, size of the target") << "a.tgz" << false << 9;
    QTest::newRow("at the temporary file") << "a.tgz.part" << false << 0;
    QTest::newRow("dangling at the temporary file") << "a.tgz.part" << true << 0;
    QTest::newRow("dangling at the name") << "a.tgz" << true << 0;
}

void TestPackageDownload::plantedSymlinkIsRefused()
{
    QFETCH(QString, at);
    QFETCH(bool, dangling);
    QFETCH(int, declaredSize);
    const QString folder = scratch + "/dl";
    QVERIFY(QDir().mkpath(folder));
    const QString victim = scratch + "/victim";
    if (!dangling)
        QVERIFY(TestSupport::writeFile(victim, "precious\n"));
    QVERIFY(QFile::link(victim, folder + "/" + at));

    Package package = makePackage(url("/files/a.tgz?size=100"), declaredSize);
    const RunOutcome outcome = runDownload(&package, folder);
    QVERIFY(!outcome.finished);
    QCOMPARE(outcome.fatal,
             QStringLiteral("%1 is a symbolic link; package foo is not written through it.").arg(folder + "/" + at));
    QCOMPARE(requests(), QStringList());
    if (dangling)
        QVERIFY(!QFileInfo::exists(victim));
    else
        QCOMPARE(TestSupport::readFile(victim), QByteArray("precious\n"));
    QCOMPARE(entries(folder), QStringList{at});
}

QTEST_GUILESS_MAIN(TestPackageDownload)
#include "tst_package_download.moc"
