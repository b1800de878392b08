// Names keep their bytes: a list is read as Latin-1 characters, so a UTF-8
// destination, member or package file name must reach the iPod and the
// packing list as the same bytes, and removal must find them again; paths on
// the command line go through the system's file-name encoding. debugfs and
// the host filesystem judge the bytes.
#include "actions/PackageInstallAction.h"
#include "actions/PackageRemoveAction.h"
#include "packages/Package.h"
#include "packages/PackingList.h"
#include "tests/actions/device/PodImage.h"
#include "tests/actions/engine/RecordingOutlet.h"
#include "tests/common/TestSupport.h"
#include "tests/fs/ext2/Ext2Fixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <sys/stat.h>

using namespace TestSupport;

namespace {

const QByteArray kCafe = "caf\xc3\xa9";           // café in UTF-8
const QByteArray kGruss = "gr\xc3\xbc\xc3\x9f";   // grüß
const QByteArray kNaive = "na\xc3\xafve.conf";    // naïve.conf

// A list line as the loader holds it: its bytes read as Latin-1 characters.
QString listText(const QByteArray& bytes) { return QString::fromLatin1(bytes); }

bool existsAsBytes(const QByteArray& path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0;
}

// debugfs's own bytes, never decoded.
QByteArray debugfsBytes(const QString& image, const QByteArray& request)
{
    return run(toolPath("debugfs"), {"-R", QFile::decodeName(request), image}).out;
}

// The raw names of a directory on the image ("ls -p": /inode/mode/uid/gid/name/size/).
QList<QByteArray> namesIn(const QString& image, const QByteArray& dir)
{
    QList<QByteArray> names;
    for (const QByteArray& line : debugfsBytes(image, "ls -p " + dir).split('\n')) {
        const QList<QByteArray> fields = line.split('/');
        if (fields.size() > 5 && fields[5] != "." && fields[5] != "..")
            names << fields[5];
    }
    return names;
}

struct Outcome {
    bool finished = false;
    QString fatal;
};

// Runs one action to its end; a failed one blocks its thread and is left alive.
Outcome runAction(Action* action)
{
    auto* outlet = new RecordingOutlet;
    action->start(outlet);
    auto fatal = [outlet] { return !outlet->log.filter(QRegularExpression("^fatal ")).isEmpty(); };
    (void)QTest::qWaitFor([&] { return action->isFinished() || (action->failed() && fatal()); }, 120000);
    QCoreApplication::processEvents();
    Outcome o;
    o.finished = action->isFinished();
    const QStringList fatals = outlet->log.filter(QRegularExpression("^fatal "));
    o.fatal = fatals.isEmpty() ? QString() : fatals.first().mid(6);
    if (o.finished) {
        delete action;
        delete outlet;
    }
    return o;
}

// Mounts the image, runs what work does on the filesystem, writes the image back.
template <class Work>
bool onImage(const QString& image, Work work)
{
    auto* v = new Ext2Test::Volume; // stays with a failed action's thread
    if (!v->load(image) || v->mount(true) != 0)
        return false;
    const bool ok = work(v->fs.get());
    v->unmount();
    v->save(image);
    if (ok)
        delete v;
    return ok;
}

} // namespace

class TestPackageNames : public QObject {
    Q_OBJECT

    QString dir;

private slots:
    void initTestCase()
    {
        for (const char* tool : {"mke2fs", "debugfs", "e2fsck", "tar", "python3", "cmp"})
            REQUIRE_TOOL(tool);
        dir = scratchDir("package-names");
    }

    // Installed from a list line with UTF-8 bytes, then removed through the
    // packing list read back from the image.
    void installAndRemoveKeepBytes_data()
    {
        QTest::addColumn<QByteArray>("line"); // PKGFILE stands for the package file's path
        QTest::addColumn<QByteArray>("packageName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("inOpt"); // the name the package makes in /opt
        QTest::addColumn<bool>("downloaded"); // url as the download action leaves it: a system file name
        QTest::addColumn<QList<QByteArray>>("paths"); // what the packing list must name
        QTest::newRow("archive below a UTF-8 destination, UTF-8 members and package file")
            << "[archive] cafe 1.0 : \"x\" at PKGFILE to /opt/" + kCafe << "paket-" + kCafe + ".tar.gz"
            << QByteArray("hallo\n") << kCafe << false
            << QList<QByteArray>{"/opt/" + kCafe + "/bin/", "/opt/" + kCafe + "/bin/" + kGruss};
        QTest::newRow("single file with a UTF-8 name and destination")
            << "[file] cafe 1.0 : \"x\" at PKGFILE to /opt/" + kNaive << "paket-" + kCafe
            << QByteArray("setting=1\n") << kNaive << false << QList<QByteArray>{"/opt/" + kNaive};
        QTest::newRow("downloaded copy with a UTF-8 file name")
            << "[archive] cafe 1.0 : \"x\" at PKGFILE to /opt/" + kCafe << "paket-" + kCafe + ".tar.gz"
            << QByteArray("hallo\n") << kCafe << true
            << QList<QByteArray>{"/opt/" + kCafe + "/bin/", "/opt/" + kCafe + "/bin/" + kGruss};
    }

    void installAndRemoveKeepBytes()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, packageName);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, inOpt);
        QFETCH(bool, downloaded);
        QFETCH(QList<QByteArray>, paths);
        const QString tag = QString(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "_");
        const QString work = dir + "/" + tag;
        QVERIFY(QDir().mkpath(work + "/src/bin") && QDir().mkpath(work + "/root/opt"));
        const QByteArray workBytes = QFile::encodeName(work);
        const QByteArray packageFile = workBytes + "/" + packageName;
        if (packageName.endsWith(".tar.gz")) {
            QVERIFY(writeFile(QFile::decodeName(workBytes + "/src/bin/" + kGruss), content));
            QCOMPARE(run(toolPath("tar"), {"-czf", QFile::decodeName(packageFile), "-C", work + "/src", "bin"}).exitCode,
                     0);
        } else {
            QVERIFY(writeFile(QFile::decodeName(packageFile), content));
        }
        QVERIFY(existsAsBytes(packageFile));
        const QString image = work + "/ext2.img";
        const QString made = Ext2Test::makeImage(image, 1024, 8192, work + "/root");
        QVERIFY2(made.isEmpty(), qPrintable(made));

        Package p(listText(line.replace("PKGFILE", packageFile)), LoaderType::Unknown);
        QVERIFY(p.valid);
        if (downloaded)
            p.url = QFile::decodeName(packageFile);
        Outcome installed;
        const bool ran = onImage(image, [&](Ext2FS* fs) {
            installed = runAction(new PackageInstallAction(&p, "Installing ", [fs] { return fs; }));
            return installed.finished;
        });
        QVERIFY2(ran && installed.fatal.isEmpty(), qPrintable("install: " + installed.fatal));

        QCOMPARE(namesIn(image, "/opt"), QList<QByteArray>{inOpt});
        QCOMPARE(debugfsBytes(image, "cat " + paths.last()), content);
        const QByteArray list = debugfsBytes(image, "cat /etc/packages/cafe");
        for (const QByteArray& path : paths)
            QVERIFY2(list.contains("\n" + path + "\n"), list.constData());
        QVERIFY(Ext2Test::fsck(image).exitCode == 0);

        // A later run: the record comes from the packing list on the iPod.
        Package again(listText(line), LoaderType::Unknown);
        Outcome removed;
        const bool removedAll = onImage(image, [&](Ext2FS* fs) {
            PackingList::read(again, *fs);
            if (!again.installed)
                return false;
            removed = runAction(new PackageRemoveAction(&again, "Removing ", {}, [fs] { return fs; }));
            return removed.finished;
        });
        QVERIFY2(removedAll && removed.fatal.isEmpty(), qPrintable("remove: " + removed.fatal));
        QCOMPARE(again.packingList.last().toLatin1(), paths.last());
        QVERIFY(debugfsBytes(image, "stat " + paths.last()).isEmpty());
        QVERIFY(namesIn(image, "/etc/packages").isEmpty());
        const Ext2Test::FsckResult check = Ext2Test::fsck(image);
        QVERIFY2(check.exitCode == 0, qPrintable(check.output));
    }

    // The real installer, unattended, with a local list whose package has a
    // UTF-8 file name and destination, and a backup path with an umlaut that
    // -r then restores from.
    void unattendedRunKeepsBytes()
    {
        QVERIFY(!installerPath().isEmpty());
        const QString work = dir + "/unattended";
        QVERIFY(QDir().mkpath(work + "/pk/bin"));
        QCOMPARE(run(toolPath("python3"), {SOURCE_DIR "/demo/make-repo.py", work + "/repo"}).exitCode, 0);
        const QByteArray workBytes = QFile::encodeName(work);
        QVERIFY(writeFile(QFile::decodeName(workBytes + "/pk/bin/" + kGruss), "hallo\n"));
        const QByteArray package = workBytes + "/repo/paket-" + kCafe + ".tar.gz";
        QCOMPARE(run(toolPath("tar"), {"-czf", QFile::decodeName(package), "-C", work + "/pk", "bin"}).exitCode, 0);
        QFile list(work + "/repo/packages.list");
        QVERIFY(list.open(QIODevice::Append));
        list.write("[archive] cafe 1.0 : \"x\" at paket-" + kCafe + ".tar.gz to /opt/" + kCafe +
                   " category base default yes\n");
        list.close();

        const QString image = work + "/ipod.img";
        QCOMPARE(makeImage(image, 5, 256).exitCode, 0);
        QVERIFY(copySparse(image, work + "/original.img"));
        const QByteArray backup = workBytes + "/Sicherung-\xc3\xbc.fw";
        const RunResult installed = run(installerPath(),
                                        {"-a", "-i", image, "-l", work + "/repo/packages.list", "-b",
                                         QFile::decodeName(backup), "-d", work},
                                        {}, 200000);
        QVERIFY2(installed.exitCode == 0, installed.err.constData());
        QVERIFY2(existsAsBytes(backup), "the backup is not under the name given");

        const QString linux = PodImage::extractPartition(image, 3, image + ".p3");
        QVERIFY(namesIn(linux, "/opt").contains(kCafe));
        QCOMPARE(debugfsBytes(linux, "cat /opt/" + kCafe + "/bin/" + kGruss), QByteArray("hallo\n"));
        QVERIFY(debugfsBytes(linux, "cat /etc/packages/cafe").contains("/opt/" + kCafe + "/bin/" + kGruss + "\n"));

        const RunResult restored = run(installerPath(), {"-r", QFile::decodeName(backup), "-i", image}, {}, 200000);
        QVERIFY2(restored.exitCode == 0, restored.err.constData());
        QCOMPARE(PodImage::sfdiskEntries(image), PodImage::sfdiskEntries(work + "/original.img"));
        const QList<PodImage::Entry> parts = PodImage::entries(image);
        QVERIFY(!parts.isEmpty()); // [0]: the firmware partition
        QVERIFY(PodImage::partitionBytes(image, parts[0]) ==
                PodImage::partitionBytes(work + "/original.img", parts[0]));
    }
};

QTEST_GUILESS_MAIN(TestPackageNames)
#include "tst_package_names.moc"
