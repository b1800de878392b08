// podtool plan, update and install --list: the packages page's resolution on
// the console, on iPod images made by podtool make-image, with the demo
// repository served on 127.0.0.1. Results are judged by podtool package list,
// debugfs and e2fsck, and an install against what installer -a makes.
#include "tests/actions/device/PodImage.h"
#include "tests/common/DemoRepository.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

using namespace TestSupport;
using PodImage::onImage;

namespace {

const int kRunMs = 180000;

QString linesOf(const QStringList& lines)
{
    return lines.isEmpty() ? QString() : lines.join('\n') + '\n';
}

} // namespace

class TestPodtoolPlan : public QObject {
    Q_OBJECT

    QString dir;
    QString repo;
    QString fresh;     // a fresh generation 5 iPod, copied for each case
    QString installed; // the same after install --list packages.list --select tools
    DemoRepository repository;

    QString url(const QString& list) const { return repository.url(list); }

    QString copyOf(const QString& image, const QString& name)
    {
        const QString path = dir + "/" + name + ".img";
        QFile::remove(path);
        return copySparse(image, path) ? path : QString();
    }

    QString linuxOf(const QString& image) { return PodImage::extractPartition(image, 3, image + ".part3"); }

    QByteArray debugfs(const QString& image, const QString& request)
    {
        return run(toolPath("debugfs"), {"-R", request, linuxOf(image)}).out;
    }

    // The list as the demo repository names it, rewritten: lines with any of
    // drop left out, extra lines added.
    void writeList(const QString& name, const QString& from, const QStringList& drop, const QStringList& extra = {})
    {
        QStringList lines;
        for (const QString& line : QString::fromLatin1(readFile(repo + "/" + from)).split('\n', Qt::SkipEmptyParts)) {
            bool keep = true;
            for (const QString& word : drop)
                keep = keep && !line.contains(word);
            if (keep)
                lines << line;
        }
        QVERIFY(writeFile(repo + "/" + name, (linesOf(lines + extra)).toLatin1()));
    }

    RunResult podtool(const QString& image, const QStringList& args)
    {
        return run(podtoolPath(), QStringList{"-i", image} + args, {}, kRunMs);
    }

private slots:
    void initTestCase();
    void cleanupTestCase() { repository.stop(); }

    void plan_data();
    void plan();
    void update_data();
    void update();
    void installMatchesUnattendedInstaller_data();
    void installMatchesUnattendedInstaller();
    void refusals_data();
    void refusals();
    void listsReadAsTheInstallerReadsThem_data();
    void listsReadAsTheInstallerReadsThem();
};

void TestPodtoolPlan::initTestCase()
{
    for (const char* tool : {"python3", "debugfs", "e2fsck", "sfdisk", "cmp"})
        REQUIRE_TOOL(tool);
    dir = scratchDir("podtool-plan");
    QVERIFY(repository.start(dir));
    repo = repository.folder;

    // The next release drops tools; a list adds a default that needs a shell;
    // one names a package nothing can satisfy; one a package the server lacks.
    writeList("no-tools.list", "packages-2.list", {"tools"});
    writeList("no-tinysh.list", "packages-2.list", {"tools", "tinysh"});
    writeList("needs-shell.list", "packages.list", {},
              {"[archive] motd 1.0 : \"Needs a shell\" at tools-0.3.tar.gz to /opt default yes requires shell"});
    writeList("needy.list", "packages.list", {},
              {"[archive] needy 1.0 : \"Needs a ghost\" at tools-0.3.tar.gz to / requires ghost"});
    writeList("broken.list", "packages-2.list", {"userland"},
              {"[archive] userland 1.1 : \"The userland\" at userland-9.tar.gz to / category base default yes "
               "requires shell"});

    // A kernel release: the same stub with other bytes after its signature.
    QByteArray kernel = readFile(repo + "/linux-2.6.bin");
    QVERIFY(kernel.size() > 16);
    kernel[kernel.size() - 1] = char(kernel.at(kernel.size() - 1) ^ 0x5A);
    QVERIFY(writeFile(repo + "/linux-2.7.bin", kernel));
    writeList("new-kernel.list", "packages.list", {"[kernel]"},
              {"[kernel] linux 2.7 : \"The Harrowfen kernel\" at linux-2.7.bin category base default yes"});

    fresh = dir + "/fresh.img";
    QFile::remove(fresh);
    const RunResult made = makeImage(fresh, 5, 256);
    QVERIFY2(made.exitCode == 0, made.err.constData());
    installed = copyOf(fresh, "installed");
    const RunResult install =
        podtool(installed, {"install", "--list", url("packages.list"), "--select", "tools", "--dest-cache", dir + "/dl"});
    QVERIFY2(install.exitCode == 0, install.err.constData());
}

void TestPodtoolPlan::plan_data()
{
    QTest::addColumn<bool>("onInstalled");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("queue");

    const QStringList freshQueue{"Downloading linux 2.6.demo", "Downloading loader2 2.0", "Downloading userland 1.0",
                                 "Downloading tinysh 1.0",     "Installing linux 2.6.demo", "Installing loader2 2.0",
                                 "Installing userland 1.0",    "Installing tinysh 1.0",
                                 "Destructive: Rebuilding the firmware partition: Ostrel2"};
    QTest::newRow("fresh: the defaults, second-generation loader")
        << false << QStringList{"--list", url("packages.list")} << freshQueue;
    QStringList firstLoader = freshQueue;
    firstLoader.replaceInStrings("loader2 2.0", "loader1 1.0");
    firstLoader.replaceInStrings("Ostrel2", "Standard loader with Apple firmware default");
    QTest::newRow("fresh, loader type 1: the first-generation loader")
        << false << QStringList{"--list", url("packages.list"), "--loader-type", "1"} << firstLoader;
    QTest::newRow("installed, the same list: nothing") << true << QStringList{"--list", url("packages.list")}
                                                       << QStringList();
    const QStringList upgrade{"Downloading userland 1.1", "Upgrading (uninstalling old version) userland 1.1",
                              "Upgrading (installing new version) userland 1.1"};
    QTest::newRow("installed, next release: the userland upgraded, the rest kept")
        << true << QStringList{"--list", url("packages-2.list")} << upgrade;
    QTest::newRow("installed, the other shell selected")
        << true << QStringList{"--list", url("packages-2.list"), "--select", "ash"}
        << QStringList{"Downloading userland 1.1", "Downloading ash 1.0", "Destructive: Removing tinysh 1.0",
                       "Upgrading (uninstalling old version) userland 1.1",
                       "Upgrading (installing new version) userland 1.1", "Installing ash 1.0"};
    QTest::newRow("installed, a new default needing what the installed shell provides")
        << true << QStringList{"--list", url("needs-shell.list")}
        << QStringList{"Downloading motd 1.0", "Installing motd 1.0"};
    QTest::newRow("installed, a new kernel: upgraded and the firmware rebuilt")
        << true << QStringList{"--list", url("new-kernel.list")}
        << QStringList{"Downloading linux 2.7", "Upgrading (uninstalling old version) linux 2.7",
                       "Upgrading (installing new version) linux 2.7",
                       "Destructive: Rebuilding the firmware partition: Ostrel2"};
    QTest::newRow("installed, a package the list no longer names: kept")
        << true << QStringList{"--list", url("no-tools.list")} << upgrade;
    // Only the packing list still says that the installed tinysh provides the shell.
    QTest::newRow("installed, the shell the list no longer names: no second shell")
        << true << QStringList{"--list", url("no-tinysh.list")} << upgrade;
    QTest::newRow("installed, a package the list no longer names, deselected")
        << true << QStringList{"--list", url("no-tools.list"), "--deselect", "tools"}
        << QStringList{"Downloading userland 1.1", "Destructive: Removing tools 0.3",
                       "Upgrading (uninstalling old version) userland 1.1",
                       "Upgrading (installing new version) userland 1.1"};
}

void TestPodtoolPlan::plan()
{
    QFETCH(bool, onInstalled);
    QFETCH(QStringList, args);
    QFETCH(QStringList, queue);
    const QString image = onInstalled ? installed : fresh;
    const QByteArray before = fileSha256(image);
    const RunResult r = podtool(image, QStringList{"plan"} + args);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(QString::fromLocal8Bit(r.out), linesOf(queue));
    QCOMPARE(fileSha256(image), before);
}

void TestPodtoolPlan::update_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("packages"); // podtool package list afterwards
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QString>("kernel"); // the firmware's kernel image afterwards; empty: partition unchanged

    const QString base = "linux 2.6.demo 1\nloader2 2.0 1\n";
    QTest::newRow("upgrade") << QStringList{"--list", url("packages-2.list")}
                             << base + "tinysh 1.0 1\ntools 0.3 2\nuserland 1.1 7\n"
                             << QStringList{"/etc/issue", "/bin/tinysh", "/usr/bin/podinfo"}
                             << QStringList{"/usr/share/doc/numbers.txt"} << QString();
    QTest::newRow("the other shell") << QStringList{"--list", url("packages-2.list"), "--select", "ash"}
                                     << "ash 1.0 1\n" + base + "tools 0.3 2\nuserland 1.1 7\n"
                                     << QStringList{"/bin/ash", "/etc/issue"} << QStringList{"/bin/tinysh"} << QString();
    QTest::newRow("a new default, the installed shell kept")
        << QStringList{"--list", url("needs-shell.list")}
        << base + "motd 1.0 2\ntinysh 1.0 1\ntools 0.3 2\nuserland 1.0 7\n"
        << QStringList{"/opt/usr/bin/podinfo", "/bin/tinysh"} << QStringList{"/bin/ash"} << QString();
    QTest::newRow("a package the list no longer names, kept")
        << QStringList{"--list", url("no-tools.list")} << base + "tinysh 1.0 1\ntools 0.3 2\nuserland 1.1 7\n"
        << QStringList{"/usr/bin/podinfo"} << QStringList() << QString();
    QTest::newRow("a package the list no longer names, removed")
        << QStringList{"--list", url("no-tools.list"), "--deselect", "tools"}
        << base + "tinysh 1.0 1\nuserland 1.1 7\n" << QStringList{"/etc/issue"} << QStringList{"/usr/bin/podinfo"} << QString();
    QTest::newRow("a new kernel") << QStringList{"--list", url("new-kernel.list")}
                                  << "linux 2.7 1\nloader2 2.0 1\ntinysh 1.0 1\ntools 0.3 2\nuserland 1.0 7\n"
                                  << QStringList{"/linux.bin", "/bin/tinysh"} << QStringList() << "linux-2.7.bin";
}

void TestPodtoolPlan::update()
{
    QFETCH(QStringList, args);
    QFETCH(QString, packages);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(QString, kernel);
    const QString image = copyOf(installed, "update");
    QVERIFY(!image.isEmpty());
    const QString firmwareBefore = PodImage::extractPartition(image, 1, image + ".before.part1");
    const RunResult r = podtool(image, QStringList{"update"} + args + QStringList{"--dest-cache", dir + "/dl"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const RunResult list = podtool(image, {"package", "list"});
    QVERIFY2(list.exitCode == 0, list.err.constData());
    QCOMPARE(QString::fromLocal8Bit(list.out), packages);
    for (const QString& path : present)
        QVERIFY2(!debugfs(image, "stat " + path).isEmpty(), qPrintable(path));
    for (const QString& path : absent)
        QVERIFY2(debugfs(image, "stat " + path).isEmpty(), qPrintable(path));
    const RunResult fsck = run(toolPath("e2fsck"), {"-fn", linuxOf(image)});
    QVERIFY2(fsck.exitCode == 0, fsck.out.constData());
    const QString firmwareAfter = PodImage::extractPartition(image, 1, image + ".after.part1");
    if (kernel.isEmpty()) {
        // Neither kernel nor loader changed: the firmware partition stays as it was.
        QCOMPARE(fileSha256(firmwareAfter), fileSha256(firmwareBefore));
        return;
    }
    // The second-generation loader starts the kernel image "linx"; the
    // arrangement recorded stays.
    const QString extracted = image + ".linx";
    QFile::remove(extracted);
    const RunResult fw = podtool(image, {"fw", "extract", "linx", extracted});
    QVERIFY2(fw.exitCode == 0, fw.err.constData());
    QCOMPARE(readFile(extracted), readFile(repo + "/" + kernel));
    QCOMPARE(debugfs(image, "cat /etc/loadertype"), QByteArray("2Loader\n"));
}

void TestPodtoolPlan::installMatchesUnattendedInstaller_data()
{
    QTest::addColumn<QStringList>("installerLoader");
    QTest::addColumn<QStringList>("podtoolLoader");
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("second-generation loader") << QStringList() << QStringList() << QByteArray("2Loader\n");
    QTest::newRow("first-generation loader, Apple first")
        << QStringList{"-A"} << QStringList{"--loader-type", "1"} << QByteArray("Apple1\n");
}

// Two copies of a fresh iPod, one installed by installer -a, one by podtool
// install: the same table, backup, packages, firmware partition and record.
void TestPodtoolPlan::installMatchesUnattendedInstaller()
{
    QFETCH(QStringList, installerLoader);
    QFETCH(QStringList, podtoolLoader);
    QFETCH(QByteArray, record);
    const QString byInstaller = copyOf(fresh, "by-installer");
    const QString byPodtool = copyOf(fresh, "by-podtool");
    QVERIFY(!byInstaller.isEmpty() && !byPodtool.isEmpty());
    const QString installerDir = dir + "/installer-run";
    QDir(installerDir).removeRecursively();
    QVERIFY(QDir().mkpath(installerDir));
    const RunResult a =
        run(installerPath(), QStringList{"-a"} + installerLoader +
                                 QStringList{"-i", byInstaller, "-l", url("packages.list"), "-b",
                                             installerDir + "/backup.fw", "-d", installerDir},
            {}, kRunMs);
    QVERIFY2(a.exitCode == 0, a.err.constData());
    const RunResult b = podtool(byPodtool, QStringList{"install", "--list", url("packages.list"), "-b",
                                                       dir + "/podtool-backup.fw", "--dest-cache", dir + "/dl"} +
                                               podtoolLoader);
    QVERIFY2(b.exitCode == 0, b.err.constData());

    QCOMPARE(PodImage::readBytes(byPodtool, 0, 512), PodImage::readBytes(byInstaller, 0, 512));
    QCOMPARE(fileSha256(dir + "/podtool-backup.fw"), fileSha256(installerDir + "/backup.fw"));
    const RunResult listA = podtool(byInstaller, {"package", "list"});
    const RunResult listB = podtool(byPodtool, {"package", "list"});
    QVERIFY(!listA.out.isEmpty());
    QCOMPARE(listB.out, listA.out);
    QCOMPARE(debugfs(byPodtool, "cat /etc/loadertype"), record);
    QCOMPARE(debugfs(byInstaller, "cat /etc/loadertype"), record);
    const QString fwA = PodImage::extractPartition(byInstaller, 1, byInstaller + ".part1");
    const QString fwB = PodImage::extractPartition(byPodtool, 1, byPodtool + ".part1");
    QCOMPARE(fileSha256(fwB), fileSha256(fwA));
    const RunResult fsck = run(toolPath("e2fsck"), {"-fn", linuxOf(byPodtool)});
    QVERIFY2(fsck.exitCode == 0, fsck.out.constData());
}

void TestPodtoolPlan::refusals_data()
{
    QTest::addColumn<bool>("onInstalled");
    QTest::addColumn<QStringList>("args"); // LIST(name) stands for the list's URL
    QTest::addColumn<QString>("message");

    QTest::newRow("plan, an unknown name selected")
        << true << QStringList{"plan", "--list", "LIST(packages.list)", "--select", "nothing"}
        << "podtool: no package nothing in the list for this iPod\n";
    QTest::newRow("update, an unknown name deselected")
        << true << QStringList{"update", "--list", "LIST(packages.list)", "--deselect", "nothing"}
        << "podtool: no package nothing in the list for this iPod\n";
    QTest::newRow("update, a list the server does not have")
        << true << QStringList{"update", "--list", "LIST(missing.list)"}
        << "podtool: Error: File not found (" + url("missing.list") + ")\n";
    QTest::newRow("update, a missing dependency")
        << true << QStringList{"update", "--list", "LIST(needy.list)", "--select", "needy"}
        << "podtool: Missing dependency: The package you selected, `needy', has a dependency \non `ghost' which I "
           "was not able to satisfy. Sorry, \nbut you can't select this package.\n";
    QTest::newRow("update, a required package deselected")
        << true << QStringList{"update", "--list", "LIST(packages.list)", "--deselect", "userland"}
        << "podtool: package userland is required and stays selected\n";
    QTest::newRow("update, a download that fails")
        << true << QStringList{"update", "--list", "LIST(broken.list)"}
        << "podtool: Error fetching /userland-9.tar.gz for package userland: File not found\n";
    QTest::newRow("update on a fresh iPod")
        << false << QStringList{"update", "--list", "LIST(packages.list)"}
        << "podtool: the iPod has no Linux partition: install first (podtool install --list LIST)\n";
    QTest::newRow("install on an installed iPod")
        << true << QStringList{"install", "--list", "LIST(packages.list)"}
        << "podtool: this iPod already has Harrowfen installed: use podtool update --list LIST\n";
    QTest::newRow("install, a missing dependency")
        << false << QStringList{"install", "--list", "LIST(needy.list)", "--select", "needy"}
        << "podtool: Missing dependency: The package you selected, `needy', has a dependency \non `ghost' which I "
           "was not able to satisfy. Sorry, \nbut you can't select this package.\n";
    QTest::newRow("install, a loader type out of range")
        << false << QStringList{"install", "--list", "LIST(packages.list)", "--loader-type", "4"}
        << "podtool: --loader-type takes 1 (Apple firmware first), 2 (Linux first) or 3 (second-generation "
           "loader), not 4\n";
    QTest::newRow("plan without a list") << true << QStringList{"plan"}
                                         << "podtool: --list LIST is required (a URL or a package list file)\n";
    QTest::newRow("update, an option it does not take")
        << true << QStringList{"update", "--list", "LIST(packages.list)", "--loader-type", "1"}
        << "podtool: unknown option --loader-type\n";
}

void TestPodtoolPlan::refusals()
{
    QFETCH(bool, onInstalled);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const QString image = copyOf(onInstalled ? installed : fresh, "refused");
    QVERIFY(!image.isEmpty());
    const QByteArray before = fileSha256(image);
    for (QString& arg : args)
        if (arg.startsWith("LIST("))
            arg = url(arg.mid(5).chopped(1));
    if (args.first() != "plan")
        args << "--dest-cache" << dir + "/dl-refused";
    const RunResult r = podtool(image, args);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.endsWith(message.toLocal8Bit()), r.err.constData());
    QCOMPARE(fileSha256(image), before);
}

void TestPodtoolPlan::listsReadAsTheInstallerReadsThem_data()
{
    QTest::addColumn<QString>("list");     // FILE(name): the repository's file; otherwise its URL
    QTest::addColumn<QByteArray>("override"); // packages.hfl in the working directory; empty: none
    QTest::addColumn<QStringList>("queue");
    QTest::newRow("a list file: its packages beside it, nothing to download")
        << "FILE(packages.list)" << QByteArray()
        << QStringList{"Installing linux 2.6.demo", "Installing loader2 2.0", "Installing userland 1.0",
                       "Installing tinysh 1.0", "Destructive: Rebuilding the firmware partition: Ostrel2"};
    QTest::newRow("packages.hfl in the working directory replaces the list")
        << "packages.list" << QByteArray("[archive] solo 1.0 : \"Alone\" at solo.tar.gz to / default yes\n")
        << QStringList{"Installing solo 1.0"};
}

// The working directory is the installer's temporary directory: where a
// packages.hfl is looked for.
void TestPodtoolPlan::listsReadAsTheInstallerReadsThem()
{
    QFETCH(QString, list);
    QFETCH(QByteArray, override);
    QFETCH(QStringList, queue);
    const QString work = dir + "/work";
    QDir(work).removeRecursively();
    QVERIFY(QDir().mkpath(work));
    if (!override.isEmpty())
        QVERIFY(writeFile(work + "/packages.hfl", override));
    const QString source = list.startsWith("FILE(") ? repo + "/" + list.mid(5).chopped(1) : url(list);
    const QByteArray before = fileSha256(fresh);
    const RunResult r = run("sh", {"-c", "cd \"$1\" && exec \"$2\" -i \"$3\" plan --list \"$4\"", "sh", work,
                                   podtoolPath(), fresh, source},
                            {}, kRunMs);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(QString::fromLocal8Bit(r.out), linesOf(queue));
    QCOMPARE(fileSha256(fresh), before);
}

QTEST_GUILESS_MAIN(TestPodtoolPlan)
#include "tst_podtool_plan.moc"
