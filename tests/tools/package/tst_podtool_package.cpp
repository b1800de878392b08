// podtool package install, list and remove on an iPod image made by podtool
// make-image and partition; debugfs and e2fsck read the Linux partition.
#include "tests/actions/device/PodImage.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

using namespace TestSupport;
using PodImage::onImage;

class TestPodtoolPackage : public QObject {
    Q_OBJECT

    QString dir;
    QString pod; // an iPod with an empty Linux partition, copied for each test

    QString linuxPartition(const QString& image)
    {
        return PodImage::extractPartition(image, 3, image + ".part3");
    }

    QByteArray cat(const QString& image, const QString& path)
    {
        return run(toolPath("debugfs"), {"-R", "cat " + path, linuxPartition(image)}).out;
    }

    QString freshPod(const QString& name)
    {
        const QString image = dir + "/" + name + ".img";
        QFile::remove(image);
        return TestSupport::copySparse(pod, image) ? image : QString();
    }

    // A package line in its own file beside the package.
    QString lineFile(const QString& name, const QString& line)
    {
        const QString path = dir + "/" + name + ".list";
        writeFile(path, ("# a comment first\n\n" + line + "\n[file] other 2 : \"second\" at x\n").toLatin1());
        return path;
    }

    // A .tar.gz of the given relative files, each holding its own name.
    QString archive(const QString& name, const QStringList& files)
    {
        const QString src = dir + "/" + name + ".src";
        QDir(src).removeRecursively();
        for (const QString& f : files) {
            QDir().mkpath(QFileInfo(src + "/" + f).path());
            writeFile(src + "/" + f, f.toLatin1());
        }
        const QString path = dir + "/" + name + ".tar.gz";
        run(toolPath("tar"), QStringList{"-czf", path, "-C", src} + files);
        return path;
    }

private slots:
    void initTestCase()
    {
        for (const char* tool : {"debugfs", "e2fsck", "tar", "gzip", "sfdisk"})
            REQUIRE_TOOL(tool);
        dir = scratchDir("podtool-package");
        pod = dir + "/base.img";
        const RunResult made = makeImage(pod, 4, 200);
        QVERIFY2(made.exitCode == 0, made.err.constData());
        const RunResult parted = onImage(pod, {"partition", "32", "--from", "1"});
        QVERIFY2(parted.exitCode == 0, parted.err.constData());
    }

    void installListRemove();
    void installFromHttp();
    void refusals_data();
    void refusals();
};

void TestPodtoolPackage::installListRemove()
{
    const QString image = freshPod("cycle");
    QVERIFY(!image.isEmpty());
    archive("alpha", {"usr/share/alpha/a", "usr/share/common"});
    archive("beta", {"usr/share/beta/b", "usr/share/common"});
    // Relative urls are taken from the line file's folder, whatever the working directory.
    const RunResult a = onImage(image, {"package", "install",
                                        lineFile("alpha", "[archive] alpha 1.2 : \"A\" at alpha.tar.gz to /")});
    QVERIFY2(a.exitCode == 0, a.err.constData());
    QCOMPARE(a.out, QByteArray());
    QVERIFY2(a.err.contains("Installing alpha.\n"), a.err.constData());
    const RunResult b = onImage(image, {"package", "install",
                                        lineFile("beta", "[archive] beta 0.9-2 : \"B\" at " + dir + "/beta.tar.gz to /")});
    QVERIFY2(b.exitCode == 0, b.err.constData());
    const RunResult k = onImage(image, {"package", "install", lineFile("kernel", "[kernel] kern 3 : \"K\" at alpha.tar.gz file usr/share/alpha/a")});
    QVERIFY2(k.exitCode == 0, k.err.constData());

    QCOMPARE(cat(image, "/etc/packages/alpha"), QByteArray("Version 1.2\n//usr/share/alpha/a\n//usr/share/common\n"));
    QCOMPARE(cat(image, "/linux.bin"), QByteArray("usr/share/alpha/a"));
    const RunResult list = onImage(image, {"package", "list"});
    QVERIFY2(list.exitCode == 0, list.err.constData());
    QCOMPARE(list.out, QByteArray("alpha 1.2 2\nbeta 0.9-2 2\nkern 3 1\n"));

    // beta lists the common file too: it stays, alpha's own goes.
    const RunResult r = onImage(image, {"package", "remove", "alpha"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.contains("Removing alpha.\n"), r.err.constData());
    QVERIFY(cat(image, "/usr/share/alpha/a").isEmpty());
    QVERIFY(!cat(image, "/usr/share/beta/b").isEmpty());
    QCOMPARE(cat(image, "/usr/share/common"), QByteArray("usr/share/common"));
    QVERIFY(cat(image, "/etc/packages/alpha").isEmpty());
    QCOMPARE(onImage(image, {"package", "list"}).out, QByteArray("beta 0.9-2 2\nkern 3 1\n"));
    const RunResult fsck = run(toolPath("e2fsck"), {"-fn", linuxPartition(image)});
    QVERIFY2(fsck.exitCode == 0, fsck.out.constData());
}

void TestPodtoolPackage::installFromHttp()
{
    const QString served = dir + "/served";
    QDir(served).removeRecursively();
    QVERIFY(QDir().mkpath(served));
    const QString tarball = archive("web", {"usr/share/web/index", "usr/bin/web"});
    QVERIFY(QFile::rename(tarball, served + "/web-1.tar.gz"));

    // The system picks the port; the server prints it once listening.
    QProcess server;
    server.setProgram("python3");
    server.setArguments({"-c",
                         "import functools, http.server, sys\n"
                         "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                         "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
                         "print(s.server_port, flush=True)\n"
                         "s.serve_forever()\n",
                         served});
    server.start();
    QVERIFY(server.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 10000);
    const int port = server.readLine().trimmed().toInt();
    QVERIFY(port > 0);

    const QString line = QString("[archive] web 1 : \"W\" at http://127.0.0.1:%1/web-1.tar.gz to /").arg(port);
    const QString list = lineFile("web", line);
    const QString image = freshPod("web");
    QVERIFY(!image.isEmpty());
    const QString cache = dir + "/web-cache";
    QDir(cache).removeRecursively();
    const RunResult r = onImage(image, {"package", "install", list, "--dest-cache", cache});
    server.kill();
    server.waitForFinished();
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.contains("Downloading web.\n") && r.err.indexOf("Installing web.\n") > r.err.indexOf("Downloading web."), r.err.constData());
    QCOMPARE(fileSha256(cache + "/web-1.tar.gz"), fileSha256(served + "/web-1.tar.gz"));
    QCOMPARE(cat(image, "/usr/bin/web"), QByteArray("usr/bin/web"));
    QCOMPARE(onImage(image, {"package", "list"}).out, QByteArray("web 1 2\n"));
    const RunResult fsck = run(toolPath("e2fsck"), {"-fn", linuxPartition(image)});
    QVERIFY2(fsck.exitCode == 0, fsck.out.constData());
}

void TestPodtoolPackage::refusals_data()
{
    QTest::addColumn<QStringList>("args"); // DIR stands for the scratch folder
    QTest::addColumn<QString>("message");
    QTest::newRow("remove, not installed") << QStringList{"package", "remove", "nothing"}
                                           << "podtool: package nothing is not installed (no readable /etc/packages/nothing)\n";
    QTest::newRow("remove, a name with a slash") << QStringList{"package", "remove", "../loadertype"}
                                                 << "podtool: a package name is one path component: ../loadertype\n";
    QTest::newRow("install, missing line file") << QStringList{"package", "install", "DIR/none.list"}
                                                << "podtool: DIR/none.list: No such file or directory\n";
    // Nothing listens there: the download fails before the disk is written,
    // and the message keeps the credentials out.
    QTest::newRow("install, http url, no server")
        << QStringList{"package", "install", "DIR/http.list", "--dest-cache", "DIR/cache"}
        << "podtool: Package web could not be downloaded from /w.tar.gz: http://127.0.0.1:9/w.tar.gz: Connection refused\n";
    QTest::newRow("install, invalid line") << QStringList{"package", "install", "DIR/bad.list"}
                                           << "podtool: DIR/bad.list: no package line\n";
    QTest::newRow("install, missing package file")
        << QStringList{"package", "install", "DIR/missing.list"}
        << "podtool: Cannot install gone: DIR/missing.tar.gz: No such file or directory\n";
    QTest::newRow("install, --dest-cache without a value")
        << QStringList{"package", "install", "DIR/http.list", "--dest-cache"} << "podtool: option --dest-cache needs a value\n";
    QTest::newRow("unknown option") << QStringList{"package", "list", "--all"} << "podtool: unknown option --all\n";
    QTest::newRow("unknown subcommand") << QStringList{"package", "purge"} << "podtool: package: unknown subcommand purge\n";
}

void TestPodtoolPackage::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    writeFile(dir + "/http.list", "[archive] web 1 : \"W\" at http://user:secret@127.0.0.1:9/w.tar.gz\n");
    writeFile(dir + "/bad.list", "version 3\n[category] x : \"X\"\n");
    writeFile(dir + "/missing.list", "[archive] gone 1 : \"G\" at missing.tar.gz\n");
    const QString image = freshPod("refused");
    QVERIFY(!image.isEmpty());
    const QByteArray before = fileSha256(image);
    args.replaceInStrings("DIR", dir);
    const RunResult r = onImage(image, args);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.endsWith(message.replace("DIR", dir).toLocal8Bit()), r.err.constData());
    QCOMPARE(fileSha256(image), before);
}

QTEST_GUILESS_MAIN(TestPodtoolPackage)
#include "tst_podtool_package.moc"
