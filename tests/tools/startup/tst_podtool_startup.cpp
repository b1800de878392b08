// podtool starts without Qt Network and Qt D-Bus: only the commands that need
// them load the online module, from beside the program. A copy of podtool
// without the module says which file it could not load and why, and fails;
// a module in the working directory or on a path the environment names is
// never loaded.
#include "tests/actions/device/PodImage.h"
#include "tests/common/DBusMock.h"
#include "tests/common/HttpTestServer.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

constexpr uid_t kNobody = 65534;

QByteArray patternBody(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char(i % 251);
    return data;
}

// The libraries binary names in its dynamic section.
QStringList neededBy(const QString& binary)
{
    const RunResult r = run(toolPath("readelf"), {"-d", binary});
    QStringList names;
    static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"));
    for (auto it = needed.globalMatch(QString::fromLocal8Bit(r.out)); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

// Every library the dynamic linker loads for binary: name to path (ldd).
QMap<QString, QString> loadedFor(const QString& binary)
{
    const RunResult r = run(toolPath("ldd"), {binary});
    QMap<QString, QString> loaded;
    static const QRegularExpression line(QStringLiteral("^\\s*(\\S+)(?:\\s+=>\\s+(\\S+))?\\s+\\(0x"));
    for (const QString& text : QString::fromLocal8Bit(r.out).split('\n')) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch())
            loaded.insert(QFileInfo(m.captured(1)).fileName(), m.captured(2).isEmpty() ? m.captured(1) : m.captured(2));
    }
    return loaded;
}

bool hasLibrary(const QStringList& names, const QString& stem)
{
    for (const QString& name : names)
        if (name.startsWith(stem + ".so"))
            return true;
    return false;
}

QString moduleName()
{
    return QFileInfo(QStringLiteral(HF_ONLINE_MODULE)).fileName();
}

// Where podtool at program looks for the module.
QString moduleBeside(const QString& program)
{
    return QDir::cleanPath(QFileInfo(program).absolutePath() + "/" HF_ONLINE_MODULE_FROM_PROGRAM "/" + moduleName());
}

bool plant(const QString& at)
{
    QDir().mkpath(QFileInfo(at).path());
    QFile::remove(at);
    return QFile::copy(QStringLiteral(HF_PLANTED_MODULE), at);
}

// How podtool is laid out for a case.
enum class Layout {
    Built,         // the build's podtool, the module beside it
    Installed,     // a copy with the module beside it, both open to all users
    Copy,          // a copy alone in a folder of its own
    PlantedAround, // such a copy, run in a folder with modules in and below it, on LD_LIBRARY_PATH
    PlantedBeside, // a copy with a module of no use where the real one belongs
};

} // namespace

class TestPodtoolStartup : public QObject {
    Q_OBJECT

    // Under /tmp, open to all: nobody runs copies of podtool from here.
    QTemporaryDir place{QDir::tempPath() + "/hf-podtool-startup-XXXXXX"};
    QString dir;
    QString pod; // an iPod with an empty Linux partition
    HttpTestServer server;
    PrivateSystemBus bus;
    bool busStarted = false;
    int made = 0;

    struct Prepared {
        QString program;
        QString workingDir;
        QStringList environment; // NAME=value added to the test's
        QString mark;            // a planted module that is loaded writes here
    };

    // podtool laid out as layout; a copy is alone in dir/NAME/bin.
    Prepared prepare(Layout layout)
    {
        Prepared p;
        const QString folder = dir + QStringLiteral("/case%1").arg(++made);
        p.mark = folder + "/planted.mark";
        p.workingDir = folder;
        p.environment << "HF_PLANTED_MARK=" + p.mark;
        QDir().mkpath(folder + "/bin");
        if (layout == Layout::Built) {
            p.program = podtoolPath();
            return p;
        }
        if (layout == Layout::Installed) {
            ::chmod(QFile::encodeName(dir).constData(), 0755);
            p.program = podtoolCopyWithModule(folder);
            return p.program.isEmpty() ? Prepared() : p;
        }
        p.program = folder + "/bin/podtool";
        if (!QFile::copy(podtoolPath(), p.program))
            return Prepared();
        if (layout == Layout::PlantedBeside && !plant(moduleBeside(p.program)))
            return Prepared();
        if (layout == Layout::PlantedAround) {
            // Two folders down, so that the working directory's ../lib is no
            // folder beside the program's.
            p.workingDir = folder + "/work/here";
            const QString relative = QStringLiteral(HF_ONLINE_MODULE_FROM_PROGRAM "/") + moduleName();
            for (const QString& at : {p.workingDir + "/" + moduleName(), p.workingDir + "/" + relative,
                                      p.workingDir + "/lib/harrowfen/" + moduleName()})
                if (!plant(at))
                    return Prepared();
            p.environment << "LD_LIBRARY_PATH=" + p.workingDir;
        }
        // Every folder up to the copy open to the user who runs it.
        for (const QString& f : {dir, folder, folder + "/bin"})
            ::chmod(QFile::encodeName(f).constData(), 0755);
        return p;
    }

    static RunResult runPrepared(const Prepared& p, const QStringList& args, bool asNobody = false)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& setting : p.environment)
            environment.insert(setting.section('=', 0, 0), setting.section('=', 1));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(p.workingDir);
        QStringList command;
        if (asNobody)
            command << toolPath("setpriv") << QString("--reuid=%1").arg(kNobody)
                    << QString("--regid=%1").arg(kNobody) << "--clear-groups";
        command << p.program << args;
        process.start(command.takeFirst(), command);
        RunResult r;
        if (!process.waitForStarted(30000))
            return r;
        r.started = true;
        process.closeWriteChannel();
        if (!process.waitForFinished(300000))
            process.kill();
        process.waitForFinished();
        r.out = process.readAllStandardOutput();
        r.err = process.readAllStandardError();
        r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return r;
    }

    QString freshPod()
    {
        const QString image = dir + QStringLiteral("/pod%1.img").arg(++made);
        return copySparse(pod, image) ? image : QString();
    }

private slots:
    void initTestCase()
    {
        for (const char* tool : {"readelf", "ldd", "debugfs", "sfdisk"})
            REQUIRE_TOOL(tool);
        QVERIFY2(place.isValid(), qPrintable(place.errorString()));
        dir = place.path();
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
        pod = dir + "/base.img";
        const RunResult image = makeImage(pod, 4, 200);
        QVERIFY2(image.exitCode == 0, image.err.constData());
        const RunResult parted = PodImage::onImage(pod, {"partition", "32", "--from", "1"});
        QVERIFY2(parted.exitCode == 0, parted.err.constData());
        QVERIFY2(server.start(QStringLiteral(HF_HTTP_TEST_SERVER), 560), qPrintable(server.error()));
    }

    void cleanupTestCase()
    {
        server.stop();
        bus.stop();
    }

    // The dynamic sections: podtool names neither library, the module both.
    void neededLibraries_data()
    {
        QTest::addColumn<bool>("module");
        QTest::addColumn<QString>("library");
        QTest::addColumn<bool>("needed");
        QTest::newRow("podtool, Qt Network") << false << "libQt6Network" << false;
        QTest::newRow("podtool, Qt D-Bus") << false << "libQt6DBus" << false;
        QTest::newRow("podtool, Qt Core") << false << "libQt6Core" << true;
        QTest::newRow("module, Qt Network") << true << "libQt6Network" << true;
        QTest::newRow("module, Qt D-Bus") << true << "libQt6DBus" << true;
    }

    void neededLibraries()
    {
        QFETCH(bool, module);
        QFETCH(QString, library);
        QFETCH(bool, needed);
        const QStringList names = neededBy(module ? QStringLiteral(HF_ONLINE_MODULE) : podtoolPath());
        QVERIFY2(!names.isEmpty(), "readelf listed no libraries");
        QVERIFY2(hasLibrary(names, library) == needed, qPrintable(names.join(' ')));
    }

    // What only Qt Network and Qt D-Bus bring (Kerberos, libproxy,
    // libdbus-1...) stays out of podtool too, by whatever way it might come.
    void noLibraryOnlyTheModuleBrings()
    {
        const QString module = QStringLiteral(HF_ONLINE_MODULE);
        const QMap<QString, QString> moduleLoads = loadedFor(module);
        const QMap<QString, QString> podtoolLoads = loadedFor(podtoolPath());
        QVERIFY(!moduleLoads.isEmpty() && !podtoolLoads.isEmpty());

        // The module's other libraries and those podtool links on purpose,
        // with all they load in turn.
        QStringList shared{"libz.so.1", "libext2fs.so.2", "libcom_err.so.2", "libuuid.so.1"};
        for (const QString& name : neededBy(module))
            if (!name.startsWith("libQt6Network.so") && !name.startsWith("libQt6DBus.so"))
                shared << name;
        QSet<QString> common(shared.begin(), shared.end());
        for (const QString& name : shared) {
            const QString path = moduleLoads.value(name, podtoolLoads.value(name));
            QVERIFY2(!path.isEmpty(), qPrintable(name + " is loaded by neither"));
            const QMap<QString, QString> its = loadedFor(path);
            common.unite(QSet<QString>(its.keyBegin(), its.keyEnd()));
        }
        QStringList onlyTheirs;
        for (const QString& name : moduleLoads.keys())
            if (!common.contains(name))
                onlyTheirs << name;
        QVERIFY2(hasLibrary(onlyTheirs, "libQt6Network") && hasLibrary(onlyTheirs, "libQt6DBus"),
                 qPrintable(onlyTheirs.join(' ')));

        QStringList inPodtool;
        for (const QString& name : onlyTheirs)
            if (podtoolLoads.contains(name))
                inPodtool << name;
        QCOMPARE(inPodtool, QStringList());
    }

    // A package from an http URL: downloaded through the module beside
    // podtool; without it (or with one of no use) the install stops before
    // writing and says which file it tried and why.
    void packageFromHttp_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("said"); // MODULE: the module beside the program
        QTest::addColumn<bool>("planted"); // a planted module was loaded
        const QString missing = "Package note could not be downloaded from /files/note.bin?size=3000: "
                                "http://127.0.0.1:PORT/files/note.bin?size=3000: cannot load the module MODULE: "
                                "MODULE: cannot open shared object file: No such file or directory\n";
        QTest::newRow("the build's podtool") << int(Layout::Built) << QString() << false;
        QTest::newRow("a copy without the module") << int(Layout::Copy) << missing << false;
        QTest::newRow("modules in the working directory and on LD_LIBRARY_PATH")
            << int(Layout::PlantedAround) << missing << false;
        QTest::newRow("a module of no use beside the copy")
            << int(Layout::PlantedBeside)
            << "Package note could not be downloaded from /files/note.bin?size=3000: "
               "http://127.0.0.1:PORT/files/note.bin?size=3000: the module MODULE offers no http-transport-1\n"
            << true;
    }

    void packageFromHttp()
    {
        QFETCH(int, layout);
        QFETCH(QString, said);
        QFETCH(bool, planted);
        const Prepared p = prepare(Layout(layout));
        QVERIFY(!p.program.isEmpty());
        const QString image = freshPod();
        QVERIFY(!image.isEmpty());
        const QString line = p.workingDir + "/note.list";
        QVERIFY(writeFile(line, QStringLiteral("[file] note 1 : \"N\" at %1 to /note.bin\n")
                                    .arg(server.url("/files/note.bin?size=3000"))
                                    .toLatin1()));
        const QByteArray before = fileSha256(image);

        const RunResult r = runPrepared(p, {"-i", image, "package", "install", line, "--dest-cache", p.workingDir + "/cache"});
        QVERIFY(r.started);
        QCOMPARE(QFile::exists(p.mark), planted);
        if (said.isEmpty()) {
            QVERIFY2(r.exitCode == 0, r.err.constData());
            const QString part = PodImage::extractPartition(image, 3, image + ".part3");
            QCOMPARE(run(toolPath("debugfs"), {"-R", "cat /note.bin", part}).out, patternBody(3000));
            return;
        }
        said.replace("MODULE", moduleBeside(p.program)).replace("PORT", QString::number(server.port()));
        QVERIFY2(r.exitCode == 1, r.err.constData());
        QVERIFY2(r.err.contains(said.toLocal8Bit()), r.err.constData());
        QCOMPARE(fileSha256(image), before);
    }

    // Commands that need neither network nor bus never load the module: a
    // module beside the copy would leave its mark.
    void otherCommandsLeaveTheModuleAlone_data()
    {
        QTest::addColumn<QStringList>("args"); // IMAGE: a fresh iPod image
        QTest::newRow("--help") << QStringList{"--help"};
        QTest::newRow("detect") << QStringList{"-i", "IMAGE", "detect"};
        QTest::newRow("ext2 ls") << QStringList{"-i", "IMAGE", "ext2", "ls", "/"};
        QTest::newRow("package list") << QStringList{"-i", "IMAGE", "package", "list"};
    }

    void otherCommandsLeaveTheModuleAlone()
    {
        QFETCH(QStringList, args);
        const Prepared p = prepare(Layout::PlantedBeside);
        QVERIFY(!p.program.isEmpty());
        const QString image = freshPod();
        args.replaceInStrings("IMAGE", image);
        const RunResult r = runPrepared(p, args);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY2(!r.err.contains("module"), r.err.constData());
        QVERIFY(!QFile::exists(p.mark));
    }

    // A user ejects the iPod through udisks2 (the stand-in on a private
    // system bus): through the module beside podtool; a copy without it
    // finds no iPod and says why the service was out of reach.
    void ejectAsAUser_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said"); // on stdout for status 0, else on stderr
        // nobody may not enter the build tree (it may lie in a folder only its
        // owner can enter), so the working case is a copy with its module.
        QTest::newRow("podtool with its module")
            << int(Layout::Installed) << 0
            << "The iPod was ejected and powered off. It is now safe to unplug the iPod.\n";
        QTest::newRow("a copy without the module")
            << int(Layout::Copy) << 1
            << "udisks2 cannot be reached: cannot load the module MODULE: MODULE: cannot open shared object file";
    }

    void ejectAsAUser()
    {
        QFETCH(int, layout);
        QFETCH(int, status);
        QFETCH(QString, said);
        if (::geteuid() != 0)
            QSKIP("needs root to act as another user");
        REQUIRE_TOOL("setpriv");
        if (!busStarted) {
            const QString missing = PrivateSystemBus::missing();
            if (!missing.isEmpty())
                QSKIP(qPrintable(missing));
            const QString disk = dir + "/sdb.img";
            const RunResult made = makeImage(disk, 4, 104, 8);
            QVERIFY2(made.exitCode == 0, made.err.constData());
            QVERIFY(::chmod(QFile::encodeName(disk).constData(), 0600) == 0);
            const QJsonObject parameters{{"disks", QJsonObject{{"sdb", disk}}},
                                         {"drives", QJsonObject{{"sdb", QJsonObject{{"power_off", true}}}}}};
            busStarted = bus.start(dir);
            QVERIFY(busStarted);
            QVERIFY(bus.startMock(QStringLiteral(HF_UDISKS_MOCK), "org.freedesktop.UDisks2",
                                  QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))));
        }
        const Prepared p = prepare(Layout(layout));
        QVERIFY(!p.program.isEmpty());
        const RunResult r = runPrepared(p, {"eject"}, true);
        QVERIFY(r.started);
        QVERIFY2(r.exitCode == status, (r.out + r.err).constData());
        said.replace("MODULE", moduleBeside(p.program));
        QVERIFY2((status == 0 ? r.out : r.err).contains(said.toLocal8Bit()), (r.out + r.err).constData());
    }
};

QTEST_GUILESS_MAIN(TestPodtoolStartup)
#include "tst_podtool_startup.moc"
