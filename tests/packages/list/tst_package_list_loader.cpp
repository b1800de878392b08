// The package list reader against real local HTTP servers (list_server.py on
// 127.0.0.1) and list files on disk, observed through a recording sink.
#include "packages/PackageListLoader.h"
#include "state/Settings.h"
#include "tests/common/Capture.h"
#include "tests/common/EnvGuard.h"
#include "tests/common/TestSupport.h"
#include "tests/packages/list/RecordingSink.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

const char* const kPlainList = R"(version 3
installer 2.31
# a comment
[category] base : "Base system"
[archive] alpha 1.0 : "Alpha" at pkgs/alpha.tar.gz category base
[file] beta 2.0 : "Beta" at http://127.0.0.1:1/beta.bin
select beta
)";

// What the sink hears from kPlainList fetched from http://127.0.0.1:PORT/lists/.
QStringList plainEvents(const QString& port)
{
    return {QStringLiteral("category base Base system"),
            QStringLiteral("add alpha http://127.0.0.1:%1/lists/pkgs/alpha.tar.gz").arg(port),
            QStringLiteral("add beta http://127.0.0.1:1/beta.bin"), QStringLiteral("select beta"),
            QStringLiteral("done")};
}

QString redText(const QString& message)
{
    return QStringLiteral("failed <b><font color=\"red\">Error: %1</font></b>").arg(message);
}

QStringList repeated(const QString& item, int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << item;
    return list;
}

// One list_server.py process and the request lines it printed.
class ListServer {
public:
    bool start(const QString& root)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("python3"), {QStringLiteral(HF_LIST_TEST_SERVER), QStringLiteral("--root"), root,
                                                  QStringLiteral("--lifetime"), QStringLiteral("280")});
        if (!process.waitForStarted(10000))
            return false;
        if (!QTest::qWaitFor([this] { return (output += process.readAllStandardOutput()).contains('\n'); }, 15000))
            return false;
        const QByteArray first = output.left(output.indexOf('\n'));
        output.remove(0, first.size() + 1);
        port = first.startsWith("PORT ") ? first.mid(5).toInt() : 0;
        return port > 0;
    }
    void stop()
    {
        process.kill();
        process.waitForFinished(10000);
    }
    // Forgets the requests so far.
    void mark()
    {
        output += process.readAllStandardOutput();
        seen = output.count('\n');
    }
    // Request targets since mark(), as "path?query via=direct|proxy".
    QStringList requests()
    {
        output += process.readAllStandardOutput();
        QStringList lines = QString::fromLatin1(output).split(QLatin1Char('\n'));
        lines.removeLast();
        QStringList targets;
        for (const QString& line : lines.mid(seen))
            targets << line.mid(4);
        return targets;
    }
    QString portText() const { return QString::number(port); }

    QProcess process;
    int port = 0;

private:
    QByteArray output;
    int seen = 0;
};

} // namespace

class TestPackageListLoader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void remoteList_data();
    void remoteList();
    void placeholders_data();
    void placeholders();
    void proxy_data();
    void proxy();
    void localList_data();
    void localList();
    void localFailures_data();
    void localFailures();
    void includeDepthIsCapped();
    void laterListMarksItsPackagesExtra();
    void laterListWithRemoteIncludeEndsWithDone();
    void overrideFileReplacesSource();
    void overrideFileMustBeTheUsers_data();
    void overrideFileMustBeTheUsers();
    void privateFileIsNotEchoed_data();
    void privateFileIsNotEchoed();
    void unsatisfiedProvideStopsRemoteListOnly_data();
    void unsatisfiedProvideStopsRemoteListOnly();
    void destroyedDuringTransfer();

private:
    QString expand(QString text) const;
    QStringList expand(const QStringList& list) const;
    // Runs a loader on source until the sink hears the end.
    void load(RecordingSink& sink, const QString& source, const QString& temp = QString());
    void writeTree(const QString& base, const QList<QPair<QString, QByteArray>>& files);

    ListServer server;
    ListServer other;
    QString root;
    QString scratch;
    int closedPort = 0;
    QString savedCwd;
};

QString TestPackageListLoader::expand(QString text) const
{
    return text.replace(QLatin1String("{P}"), server.portText())
        .replace(QLatin1String("{P2}"), other.portText())
        .replace(QLatin1String("{CLOSED}"), QString::number(closedPort))
        .replace(QLatin1String("{ROOT}"), root);
}

QStringList TestPackageListLoader::expand(const QStringList& list) const
{
    QStringList out;
    for (const QString& item : list)
        out << expand(item);
    return out;
}

void TestPackageListLoader::writeTree(const QString& base, const QList<QPair<QString, QByteArray>>& files)
{
    for (const auto& [name, data] : files) {
        const QString path = base + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY2(TestSupport::writeFile(path, expand(QString::fromLatin1(data)).toLatin1()), qPrintable(path));
    }
}

void TestPackageListLoader::initTestCase()
{
    qunsetenv("HTTP_PROXY");
    qunsetenv("http_proxy");
    savedCwd = QDir::currentPath();
    root = TestSupport::scratchDir(QStringLiteral("list-served"));
    scratch = TestSupport::scratchDir(QStringLiteral("list-local"));
    QVERIFY(server.start(root));
    QVERIFY(other.start(root));
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }

    writeTree(root, {
        {"lists/plain.hfl", kPlainList},
        {"lists/v2.hfl", "[archive] early 1.0 : \"E\" at e.tgz\nversion 2\n[archive] late 1.0 : \"L\" at l.tgz\n"},
        {"lists/inst.hfl", "installer 2.30\n[archive] late 1.0 : \"L\" at l.tgz\n"},
        {"lists/inc.hfl", "[archive] one 1 : \"1\" at one.tgz\n<< sub/two.hfl >>\n<< inc.hfl >>\n"
                          "[archive] three 3 : \"3\" at three.tgz\n"},
        {"lists/sub/two.hfl", "[archive] two 2 : \"2\" at two.tgz\n<< ../inc.hfl >>\n"
                              "<< http://127.0.0.1:{P}/lists/inc.hfl >>\n"},
        {"lists/hostile.hfl", "[archive] shadow 1 : \"S\" at /etc/shadow\n"
                              "[file] shadow2 1 : \"S\" at file:///etc/shadow\n"
                              "<< /etc/passwd >>\n<< file:///etc/hostname >>\n"
                              "[archive] fine 1 : \"F\" at fine.tgz\n"},
        {"lists/empty.hfl", "# nothing here\nversion 3\n\n"},
        {"lists/badindex.hfl", "[archive] gone NNN : \"G\" at nodir/gone-NNN.tgz\n"},
        {"lists/dated.hfl", "[archive] tool 1.NNN : \"T\" at ../pkgs/tool-NNN.tar.gz\n"
                            "[archive] snap YYYYMMDD : \"S\" at ../pkgs/snap-YYYYMMDD.img\n"
                            "[archive] combo YYYYMMDD.NNN : \"C\" at ../pkgs/combo-YYYYMMDD-NNN.tgz "
                            "file combo-YYYYMMDD/bin\n"
                            "[archive] moved NNN : \"M\" at http://127.0.0.1:{P}/moved/tool-NNN.tar.gz\n"},
        // 10 and 5000xtarygz must not match: too few digits, and a "." that is literal.
        {"pkgs/tool-999.tar.gz", "x"}, {"pkgs/tool-1000.tar.gz", "x"}, {"pkgs/tool-10.tar.gz", "x"},
        {"pkgs/tool-5000xtarygz", "x"},
        {"pkgs/snap-20231231.img", "x"}, {"pkgs/snap-2024-01-05.img", "x"},
        {"pkgs/combo-20240101-005.tgz", "x"}, {"pkgs/combo-20240101-120.tgz", "x"},
        {"pkgs/combo-20231231-900.tgz", "x"},
    });
}

void TestPackageListLoader::cleanupTestCase()
{
    server.stop();
    other.stop();
}

void TestPackageListLoader::init()
{
    ::proxy.clear();
    server.mark();
    other.mark();
}

void TestPackageListLoader::cleanup()
{
    QDir::setCurrent(savedCwd);
}

void TestPackageListLoader::load(RecordingSink& sink, const QString& source, const QString& temp)
{
    PackageListLoader loader(&sink);
    loader.start(source, temp.isEmpty() ? scratch + QStringLiteral("/no-temp") : temp);
    QVERIFY2(sink.events.isEmpty(), "the sink heard something inside start()");
    QTRY_VERIFY_WITH_TIMEOUT(sink.ended(), 30000);
    QCOMPARE(loader.isDone(), sink.events.last() == QLatin1String("done"));
    QCOMPARE(loader.failed(), !loader.isDone());
    // Nothing follows the end: whatever is still queued is delivered here.
    const int heard = int(sink.events.size());
    QCoreApplication::processEvents();
    QCOMPARE(int(sink.events.size()), heard);
}

void TestPackageListLoader::remoteList_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("requests"); // on the first server; empty: not checked
    QTest::addColumn<QStringList>("warnings");

    const QString base = QStringLiteral("http://127.0.0.1:{P}");
    const QStringList plain = plainEvents(QStringLiteral("{P}"));
    const QString plainRequest = QStringLiteral("/lists/plain.hfl via=direct");

    QTest::newRow("200") << base + "/lists/plain.hfl" << plain << QStringList{plainRequest} << QStringList{};
    QTest::newRow("404 with its own reason")
        << base + "/fail?code=404&reason=No%20Such%20List" << QStringList{redText("No Such List (" + base + "/fail?code=404&amp;reason=No Such List)")} << QStringList{}
        << QStringList{};
    QTest::newRow("reason is shown as text") << base + "/fail?code=500&reason=%3Cb%3Ebad" << QStringList{redText("&lt;b&gt;bad (" + base + "/fail?code=500&amp;reason=%3Cb%3Ebad)")}
                                             << QStringList{} << QStringList{};

    QStringList chain;
    for (int n = 3; n >= 1; --n)
        chain << QStringLiteral("/chain/%1/lists/plain.hfl via=direct").arg(n);
    QTest::newRow("redirect chain") << base + "/chain/3/lists/plain.hfl" << plain << (chain << plainRequest)
                                    << QStringList{};
    QTest::newRow("ten redirects are followed") << base + "/chain/10/lists/plain.hfl" << plain << QStringList{}
                                                << QStringList{};
    QTest::newRow("eleven are too many") << base + "/chain/11/lists/plain.hfl"
                                         << QStringList{redText("Too many redirects (" + base + "/chain/1/lists/plain.hfl)")}
                                         << QStringList{} << QStringList{};
    QTest::newRow("redirect loop") << base + "/loop" << QStringList{redText("Too many redirects (" + base + "/loop)")}
                                   << repeated(QStringLiteral("/loop via=direct"), 11) << QStringList{};
    QTest::newRow("relative Location") << base + "/redirect?to=lists/plain.hfl" << plain
                                       << QStringList{"/redirect?to=lists/plain.hfl via=direct", plainRequest}
                                       << QStringList{};
    QTest::newRow("Location on another port")
        << base + "/redirect?to=http://127.0.0.1:{P2}/lists/plain.hfl" << plainEvents(QStringLiteral("{P2}"))
        << QStringList{"/redirect?to=http://127.0.0.1:{P2}/lists/plain.hfl via=direct"} << QStringList{};
    QTest::newRow("redirect to a local file") << base + "/redirect?to=file:///etc/shadow"
                                              << QStringList{redText("Redirect to file:///etc/shadow refused (" + base +
                                                                     "/redirect?to=file:///etc/shadow)")}
                                              << QStringList{} << QStringList{};

    QTest::newRow("format version mismatch")
        << base + "/lists/v2.hfl"
        << QStringList{"add early " + base + "/lists/e.tgz", redText("Invalid package list version (need 3, got 2).")}
        << QStringList{} << QStringList{};
    QTest::newRow("installer mismatch")
        << base + "/lists/inst.hfl"
        << QStringList{redText("Out-of date installer (this is 2.31, current is 2.30). Please update.")} << QStringList{}
        << QStringList{};

    QTest::newRow("include and self-include")
        << base + "/lists/inc.hfl"
        << QStringList{"add one " + base + "/lists/one.tgz", "add three " + base + "/lists/three.tgz",
                       "add two " + base + "/lists/sub/two.tgz", "done"}
        << QStringList{"/lists/inc.hfl via=direct", "/lists/sub/two.hfl via=direct"}
        << repeated(QStringLiteral("inc\\.hfl skipped: that list was read already"), 3);
    QTest::newRow("host files refused")
        << base + "/lists/hostile.hfl" << QStringList{"add fine " + base + "/lists/fine.tgz", "done"}
        << QStringList{"/lists/hostile.hfl via=direct"}
        << QStringList{"shadow refused: .* may not name the local file /etc/shadow",
                       "shadow2 refused: .* only http and https URLs, not file:///etc/shadow",
                       "/etc/passwd refused", "file:///etc/hostname refused"};
    QTest::newRow("no package in the list") << base + "/lists/empty.hfl"
                                            << QStringList{redText("The package list holds no package for this iPod")}
                                            << QStringList{} << QStringList{};
    QTest::newRow("directory index missing")
        << base + "/lists/badindex.hfl"
        << QStringList{"add gone " + base + "/lists/nodir/gone-NNN.tgz", redText("File not found (" + base + "/lists/nodir/)")}
        << QStringList{"/lists/badindex.hfl via=direct", "/lists/nodir/ via=direct"} << QStringList{};
    QTest::newRow("credentials stay out of the error")
        << QStringLiteral("http://user:secret@127.0.0.1:{CLOSED}/list.hfl")
        << QStringList{"~^failed <b><font color=\"red\">Error: (?!.*secret).+</font></b>$"} << QStringList{} << QStringList{};
    QTest::newRow("endless body") << base + "/endless"
                                  << QStringList{"~^failed .*Error: .*more than 16777216 bytes</font></b>$"}
                                  << QStringList{} << QStringList{};
    QTest::newRow("connection refused") << QStringLiteral("http://127.0.0.1:{CLOSED}/list.hfl")
                                        << QStringList{"~^failed <b><font color=\"red\">Error: .+</font></b>$"}
                                        << QStringList{} << QStringList{};
}

void TestPackageListLoader::remoteList()
{
    QFETCH(QString, source);
    QFETCH(QStringList, events);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, warnings);
    for (const QString& w : warnings)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(w));

    RecordingSink sink;
    load(sink, expand(source));
    if (events.size() == 1 && events.first().startsWith(QLatin1Char('~'))) {
        QCOMPARE(sink.events.size(), 1);
        QVERIFY2(QRegularExpression(events.first().mid(1)).match(sink.events.first()).hasMatch(),
                 qPrintable(sink.events.first()));
    } else {
        QCOMPARE(sink.events, expand(events));
    }
    if (!requests.isEmpty())
        QTRY_COMPARE(server.requests(), expand(requests));
    if (sink.events.last() == QLatin1String("done")) {
        QVERIFY(sink.states.contains(PackageListSink::TransferState::Connecting));
        QCOMPARE(sink.states.last(), PackageListSink::TransferState::Unconnected);
        QVERIFY(sink.hosts.contains(QStringLiteral("127.0.0.1")));
        QVERIFY(sink.progressCalls > 0);
    }
}

void TestPackageListLoader::placeholders_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("remote directory index") << "http://127.0.0.1:{P}/lists/dated.hfl" << "http://127.0.0.1:{P}/pkgs/";
    QTest::newRow("local directory") << "{ROOT}/lists/dated.hfl" << "{ROOT}/pkgs/";
}

// The index sorts names as text (1000 before 999): the greatest number wins,
// and a date and a build number in one name are found apart.
void TestPackageListLoader::placeholders()
{
    QFETCH(QString, source);
    QFETCH(QString, prefix);
    RecordingSink sink;
    load(sink, expand(source));
    QCOMPARE(sink.events.last(), QStringLiteral("done"));
    prefix = expand(prefix);

    struct Expect {
        const char* name;
        const char* version;
        const char* file;
        const char* subfile;
    };
    for (const Expect& e : {Expect{"tool", "1.1000", "tool-1000.tar.gz", "."},
                            Expect{"snap", "2024-01-05", "snap-2024-01-05.img", "."},
                            Expect{"combo", "20240101.120", "combo-20240101-120.tgz", "combo-20240101/bin"}}) {
        const Package* p = sink.package(QString::fromLatin1(e.name));
        QVERIFY2(p, e.name);
        QCOMPARE(p->version, QString::fromLatin1(e.version));
        QCOMPARE(p->url, prefix + QString::fromLatin1(e.file));
        QCOMPARE(p->subfile, QString::fromLatin1(e.subfile));
        QCOMPARE(sink.count(QStringLiteral("changed %1 %2").arg(e.name, e.version)), 1);
    }
    // An index reached through a redirect, also from a local list.
    const Package* moved = sink.package(QStringLiteral("moved"));
    QVERIFY(moved);
    QCOMPARE(moved->version, QStringLiteral("1000"));
    QCOMPARE(moved->url, expand(QStringLiteral("http://127.0.0.1:{P}/moved/tool-1000.tar.gz")));
    if (!prefix.startsWith(QLatin1String("http"))) {
        // Local packages get their state at once, with the url made absolute first.
        QVERIFY(sink.events.contains(QStringLiteral("init tool %1tool-NNN.tar.gz").arg(prefix)));
    }
}

void TestPackageListLoader::proxy_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("value");
    QTest::newRow("HTTP_PROXY") << QByteArray("HTTP_PROXY") << "http://127.0.0.1:{P2}";
    QTest::newRow("http_proxy") << QByteArray("http_proxy") << "http://127.0.0.1:{P2}";
    QTest::newRow("-p setting") << QByteArray() << "127.0.0.1:{P2}";
}

void TestPackageListLoader::proxy()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, value);
    EnvGuard upper("HTTP_PROXY");
    EnvGuard lower("http_proxy");
    if (variable.isEmpty())
        ::proxy = expand(value);
    else
        qputenv(variable.constData(), expand(value).toLatin1());

    RecordingSink sink;
    FdCapture out(2);
    load(sink, expand(QStringLiteral("http://127.0.0.1:{P}/lists/plain.hfl")));
    const QString printed = QString::fromLatin1(out.text());
    QCOMPARE(sink.events, plainEvents(server.portText()));
    QVERIFY2(printed.contains(QStringLiteral("Using proxy '127.0.0.1' on port %1\n").arg(other.port)), qPrintable(printed));
    QTRY_COMPARE(other.requests(), QStringList{QStringLiteral("/lists/plain.hfl via=proxy")});
    QCOMPARE(server.requests(), QStringList{});
}

void TestPackageListLoader::localList_data()
{
    QTest::addColumn<QString>("cwd");
    QTest::addColumn<QString>("source");
    QTest::newRow("absolute path, working directory elsewhere") << "elsewhere" << "{LOCAL}/lists/main.hfl";
    QTest::newRow("relative path") << "." << "lists/main.hfl";
}

void TestPackageListLoader::localList()
{
    QFETCH(QString, cwd);
    QFETCH(QString, source);
    const QString local = scratch + QStringLiteral("/tree");
    writeTree(local, {
        {"lists/main.hfl", "version 3\n[category] base : \"Base\"\n[archive] a 1.0 : \"A\" at pkgs/a.tar.gz\n"
                           "<< sub/inc.hfl >>\nselect b\n[archive] c 1.0 : \"C\" at /opt/c.tar.gz\n"
                           "[archive] d 1.0 : \"D\" at http://127.0.0.1:1/d.tgz\n"},
        {"lists/sub/inc.hfl", "[archive] b 1.0 : \"B\" at ../pkgs/b.tar.gz\n<< ../main.hfl >>\n<< ./inc.hfl >>\n"},
    });
    QVERIFY(QDir().mkpath(local + QStringLiteral("/elsewhere")));
    QVERIFY(QDir::setCurrent(local + QLatin1Char('/') + cwd));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("main\\.hfl skipped: that list was read already")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("inc\\.hfl skipped: that list was read already")));

    RecordingSink sink;
    load(sink, QString(source).replace(QLatin1String("{LOCAL}"), local));
    const QString a = local + QStringLiteral("/lists/pkgs/a.tar.gz");
    const QString b = local + QStringLiteral("/lists/pkgs/b.tar.gz");
    QCOMPARE(sink.events, (QStringList{"category base Base", "add a " + a, "init a " + a, "add b " + b, "init b " + b,
                                       "select b", "add c /opt/c.tar.gz", "init c /opt/c.tar.gz",
                                       "add d http://127.0.0.1:1/d.tgz", "done"}));
    QVERIFY2(sink.states.isEmpty(), "a local list has no transfer");
}

void TestPackageListLoader::localFailures_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("events");
    const QString missing = QStringLiteral("{DIR}/missing.hfl");
    const QString noFile = QStringLiteral("Could not open %1 for reading: No such file or directory").arg(missing);

    QTest::newRow("unreadable file") << QByteArray()
                                     << QStringList{"box Error opening package list|" + noFile + "|Cancel", redText(noFile)};
    QTest::newRow("format version mismatch: read on, then refused")
        << QByteArray("[archive] x 1 : \"X\" at x.tgz\nversion 2\n[archive] y 1 : \"Y\" at y.tgz\n")
        << QStringList{"add x {DIR}/x.tgz", "init x {DIR}/x.tgz",
                       "box Version mismatch|Package format version mismatch (need 3, got 2)|Cancel",
                       "add y {DIR}/y.tgz", "init y {DIR}/y.tgz",
                       redText("Invalid package list version (need 3, got 2).")};
    QTest::newRow("installer mismatch")
        << QByteArray("installer 2.30\n[archive] x 1 : \"X\" at x.tgz\n")
        << QStringList{"box Version mismatch|Installer version mismatch (need 2.31, got 2.30)|Cancel",
                       "add x {DIR}/x.tgz", "init x {DIR}/x.tgz",
                       redText("Out-of date installer (this is 2.31, current is 2.30). Please update.")};
    QTest::newRow("missing include ends the list")
        << QByteArray("[archive] x 1 : \"X\" at x.tgz\n<< missing.hfl >>\n[archive] y 1 : \"Y\" at y.tgz\n")
        << QStringList{"add x {DIR}/x.tgz", "init x {DIR}/x.tgz", "box Error opening package list|" + noFile + "|Cancel",
                       redText(noFile)};
    QTest::newRow("no usable package")
        << QByteArray("# only a bad line\n[archive] x 1 : \"X\" at x.tgz colour red\n")
        << QStringList{"drop x", redText("The package list holds no package for this iPod")};
}

void TestPackageListLoader::localFailures()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, events);
    const QString dir = TestSupport::scratchDir(QStringLiteral("list-local-failure"));
    const QString path = dir + (list.isEmpty() ? QStringLiteral("/missing.hfl") : QStringLiteral("/list.hfl"));
    if (!list.isEmpty())
        QVERIFY(TestSupport::writeFile(path, list));
    if (list.contains("colour"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unrecognized keyword colour")));

    RecordingSink sink;
    load(sink, path);
    QCOMPARE(sink.events, expand(events).replaceInStrings(QStringLiteral("{DIR}"), dir));
}

void TestPackageListLoader::includeDepthIsCapped()
{
    const QString dir = TestSupport::scratchDir(QStringLiteral("list-depth"));
    const int files = PackageListLoader::kMaxIncludeDepth + 4;
    for (int i = 0; i < files; ++i)
        QVERIFY(TestSupport::writeFile(dir + QStringLiteral("/l%1.hfl").arg(i),
                                       QStringLiteral("[archive] p%1 1 : \"P\" at p.tgz\n<< l%2.hfl >>\n")
                                           .arg(i)
                                           .arg(i + 1)
                                           .toLatin1()));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("l17\\.hfl skipped: lists nest deeper than 16")));

    RecordingSink sink;
    load(sink, dir + QStringLiteral("/l0.hfl"));
    QCOMPARE(sink.events.last(), QStringLiteral("done"));
    QVERIFY(sink.package(QStringLiteral("p%1").arg(PackageListLoader::kMaxIncludeDepth)));
    QVERIFY(!sink.package(QStringLiteral("p%1").arg(PackageListLoader::kMaxIncludeDepth + 1)));
}

void TestPackageListLoader::laterListMarksItsPackagesExtra()
{
    const QString dir = TestSupport::scratchDir(QStringLiteral("list-later"));
    writeTree(dir, {{"main.hfl", "[archive] a 1 : \"A\" at a.tgz\n"},
                    {"more/extra.hfl", "[archive] e 1 : \"E\" at e.tgz\ndeselect a\n"}});
    RecordingSink sink;
    PackageListLoader loader(&sink);
    loader.start(dir + QStringLiteral("/main.hfl"), dir);
    QTRY_VERIFY(sink.ended());
    QCOMPARE(sink.events.last(), QStringLiteral("done"));
    sink.events.clear();

    QVERIFY(loader.loadListFile(dir + QStringLiteral("/more/extra.hfl"), true));
    const QString e = dir + QStringLiteral("/more/e.tgz");
    QCOMPARE(sink.events, (QStringList{"add e " + e + " extra", "init e " + e, "deselect a"}));
    sink.events.clear();

    const QString missing = dir + QStringLiteral("/nope.hfl");
    QVERIFY(!loader.loadListFile(missing, true));
    QCOMPARE(sink.events, QStringList{QStringLiteral("box Error opening package list|Could not open %1 for reading: "
                                                     "No such file or directory|Cancel")
                                          .arg(missing)});
    QVERIFY(!loader.failed());
}

void TestPackageListLoader::laterListWithRemoteIncludeEndsWithDone()
{
    const QString dir = TestSupport::scratchDir(QStringLiteral("list-later-remote"));
    QVERIFY(TestSupport::writeFile(dir + QStringLiteral("/main.hfl"), "[archive] a 1 : \"A\" at a.tgz\n"));
    QVERIFY(TestSupport::writeFile(dir + QStringLiteral("/extra.hfl"),
                                   expand(QStringLiteral("<< http://127.0.0.1:{P}/lists/plain.hfl >>\n")).toLatin1()));
    RecordingSink sink;
    PackageListLoader loader(&sink);
    loader.start(dir + QStringLiteral("/main.hfl"), dir);
    QTRY_VERIFY(sink.ended());
    sink.events.clear();

    QVERIFY(loader.loadListFile(dir + QStringLiteral("/extra.hfl"), true));
    QVERIFY(sink.events.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(sink.ended(), 30000);
    QStringList expected = plainEvents(server.portText());
    expected[1] += QStringLiteral(" extra");
    expected[2] += QStringLiteral(" extra");
    QCOMPARE(sink.events, expected);
}

void TestPackageListLoader::overrideFileReplacesSource()
{
    const QString temp = TestSupport::scratchDir(QStringLiteral("list-override"));
    QVERIFY(TestSupport::writeFile(temp + QStringLiteral("/packages.hfl"), "[archive] o 1 : \"O\" at o.tgz\n"));
    RecordingSink sink;
    FdCapture out(2);
    load(sink, QStringLiteral("/nonexistent/list.hfl"), temp);
    const QString printed = QString::fromLatin1(out.text());
    const QString used = temp + QStringLiteral("/packages.hfl");
    QCOMPARE(sink.events, (QStringList{"add o " + temp + "/o.tgz", "init o " + temp + "/o.tgz", "done"}));
    QCOMPARE(printed.count(QLatin1Char('\n')), 1);
    QVERIFY2(printed.contains(used), qPrintable(printed));
}

void TestPackageListLoader::overrideFileMustBeTheUsers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // empty: the override is used
    QTest::newRow("the user's own") << "own" << "";
    QTest::newRow("another user's") << "foreign" << "it belongs to another user";
    QTest::newRow("writable by the group") << "group-writable" << "others may change it";
    QTest::newRow("writable by anyone") << "world-writable" << "others may change it";
    QTest::newRow("a symbolic link to the user's own list") << "symlink" << "it is a symbolic link";
    QTest::newRow("a folder") << "folder" << "it is not a regular file";
}

void TestPackageListLoader::overrideFileMustBeTheUsers()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString temp = TestSupport::scratchDir(QStringLiteral("list-override-owner"));
    const QString override = temp + QStringLiteral("/packages.hfl");
    const QString configured = temp + QStringLiteral("/configured.hfl");
    const QString planted = temp + QStringLiteral("/planted.hfl");
    QVERIFY(TestSupport::writeFile(configured, "[archive] c 1 : \"C\" at c.tgz\n"));
    QVERIFY(TestSupport::writeFile(planted, "[archive] o 1 : \"O\" at o.tgz\n"));
    const QByteArray name = QFile::encodeName(override);
    if (kind == QLatin1String("symlink")) {
        QVERIFY(QFile::link(planted, override));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(override));
    } else {
        QVERIFY(QFile::rename(planted, override));
        QCOMPARE(::chmod(name.constData(), 0644), 0);
    }
    if (kind == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QCOMPARE(::chown(name.constData(), 4242, 4242), 0);
    }
    if (kind == QLatin1String("group-writable"))
        QCOMPARE(::chmod(name.constData(), 0664), 0);
    if (kind == QLatin1String("world-writable"))
        QCOMPARE(::chmod(name.constData(), 0646), 0);

    RecordingSink sink;
    FdCapture err(2);
    FdCapture out(1);
    load(sink, configured, temp);
    const QString printed = QString::fromLatin1(out.text());
    const QString warned = QString::fromLatin1(err.text());
    QCOMPARE(printed, QString());
    if (reason.isEmpty()) {
        QCOMPARE(sink.events, (QStringList{"add o " + temp + "/o.tgz", "init o " + temp + "/o.tgz", "done"}));
        QCOMPARE(warned, QStringLiteral("Using the package list %1 instead of %2\n").arg(override, configured));
        return;
    }
    QCOMPARE(sink.events, (QStringList{"add c " + temp + "/c.tgz", "init c " + temp + "/c.tgz", "done"}));
    QCOMPARE(warned, QStringLiteral("Warning: the package list %1 is not used, as %2; using %3\n")
                         .arg(override, reason, configured));
}

// A file that is no list is refused before any of its lines can reach a
// message, whether it is the list itself or an include.
void TestPackageListLoader::privateFileIsNotEchoed_data()
{
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<bool>("included");
    QTest::addColumn<bool>("refused");
    const QByteArray shadow = "root:$y$j9T$s3cr3tsalt$h4shh4shh4sh:19000:0:99999:7:::\n"
                              "daemon:*:19000:0:99999:7:::\n"
                              "podder:$y$j9T$0th3rsalt$m0reh4sh:19000:0:99999:7:::\n";
    QByteArray twentyJunk, nineteenJunk;
    for (int i = 0; i < 20; ++i)
        (i < 19 ? nineteenJunk : twentyJunk) += "\n   \n# a comment\nsecret-line-" + QByteArray::number(i) + "\n";
    twentyJunk.prepend(nineteenJunk);
    QTest::newRow("the list itself") << shadow << false << true;
    QTest::newRow("an include") << shadow << true << true;
    QTest::newRow("twenty lines before the first list line")
        << twentyJunk + "[archive] late 1 : \"L\" at l.tgz\n" << false << true;
    QTest::newRow("a list line among the first twenty")
        << nineteenJunk + "[archive] late 1 : \"L\" at l.tgz\n" << false << false;
}

void TestPackageListLoader::privateFileIsNotEchoed()
{
    QFETCH(QByteArray, secret);
    QFETCH(bool, included);
    QFETCH(bool, refused);
    const QString dir = TestSupport::scratchDir(QStringLiteral("list-private"));
    const QString privateFile = dir + QStringLiteral("/shadow");
    QVERIFY(TestSupport::writeFile(privateFile, secret));
    const QString main = dir + QStringLiteral("/main.hfl");
    QVERIFY(TestSupport::writeFile(main, "[archive] a 1 : \"A\" at a.tgz\n<< " + QFile::encodeName(privateFile)
                                             + " >>\n[archive] b 1 : \"B\" at b.tgz\n"));
    if (!refused) // its bad lines are warned about, each cut short
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Bad package list line")));

    RecordingSink sink;
    FdCapture err(2);
    FdCapture out(1);
    load(sink, included ? main : privateFile);
    const QByteArray printed = out.text() + err.text();
    const QString notAList = QStringLiteral("%1 is not a package list").arg(privateFile);
    if (refused) {
        QStringList expected;
        if (included)
            expected << "add a " + dir + "/a.tgz" << "init a " + dir + "/a.tgz";
        expected << "box Error opening package list|" + notAList + "|Cancel" << redText(notAList);
        QCOMPARE(sink.events, expected);
        for (const QString& event : sink.events)
            QVERIFY2(!event.contains(QLatin1String("secret")) && !event.contains(QLatin1String("s3cr3t")),
                     qPrintable(event));
    } else {
        QCOMPARE(sink.events.last(), QStringLiteral("done"));
        QVERIFY(sink.package(QStringLiteral("late")));
    }
    QVERIFY2(!printed.contains("s3cr3t") && !printed.contains("h4sh"), printed.constData());
    if (refused)
        QVERIFY2(!printed.contains("secret-line"), printed.constData());
}

void TestPackageListLoader::unsatisfiedProvideStopsRemoteListOnly_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("last");
    QTest::newRow("remote list") << "http://127.0.0.1:{P}/lists/plain.hfl" << "provide kernel";
    QTest::newRow("local list") << "{ROOT}/lists/plain.hfl" << "done";
}

void TestPackageListLoader::unsatisfiedProvideStopsRemoteListOnly()
{
    QFETCH(QString, source);
    QFETCH(QString, last);
    RecordingSink sink;
    sink.missingProvides = {QStringLiteral("kernel"), QStringLiteral("loader")};
    load(sink, expand(source));
    QCOMPARE(sink.events.last(), last);
    QCOMPARE(sink.count(QStringLiteral("done")) + sink.count(QStringLiteral("provide kernel")), 1);
}

// The worker thread ends with the loader even while a transfer hangs, and the
// sink hears nothing afterwards.
void TestPackageListLoader::destroyedDuringTransfer()
{
    RecordingSink sink;
    {
        PackageListLoader loader(&sink);
        loader.start(expand(QStringLiteral("http://127.0.0.1:{P}/stall")), scratch);
        QTRY_VERIFY_WITH_TIMEOUT(server.requests().contains(QStringLiteral("/stall via=direct")), 10000);
    }
    const QStringList heard = sink.events;
    QCoreApplication::processEvents();
    QCOMPARE(sink.events, heard);
    QVERIFY(!sink.ended());
}

QTEST_GUILESS_MAIN(TestPackageListLoader)
#include "tst_package_list_loader.moc"
