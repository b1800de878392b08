#include "state/CommandLine.h"
#include "state/PodSession.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include <QDir>
#include <QFile>
#include <QMap>
#include <QUrl>
#include <QtTest>
#include <vector>

namespace {

// The run the parsed options go into, as main's session.
PodSession session;

// Every setting the command line reaches, as key=value; the start-up
// directory and the default list URL show as placeholders.
QMap<QString, QString> snapshot()
{
    QMap<QString, QString> s;
    s["auto"] = QString::number(autoPilot);
    s["mode"] = QString::number(session.installMode);
    s["loader"] = QString::number(int(session.loaderType));
    s["backup"] = QString::number(session.makeBackup);
    s["path"] = session.backupPath;
    s["temp"] = session.tempDir == QDir::currentPath() ? QStringLiteral("<cwd>") : session.tempDir;
    s["list"] = packageListSource == defaultPackageListSource() ? QStringLiteral("<default>") : packageListSource;
    s["proxy"] = proxy;
    s["nocache"] = QString::number(cacheDisabled);
    s["csize"] = QString::number(cacheSize);
    s["commit"] = QString::number(commitInterval);
    s["cow"] = cowFile ? QString::fromLatin1(cowFile) : QStringLiteral("-");
    s["ipod"] = iPodOverride ? QString::fromLatin1(iPodOverride) : QStringLiteral("-");
    return s;
}

// The path copies of -i and -w live as long as the process; keep them
// reachable when a test resets the settings.
void resetAllSettings()
{
    static std::vector<const char*> keptCopies;
    keptCopies.push_back(cowFile);
    keptCopies.push_back(iPodOverride);
    resetInstallerSettings();
    resetGriselSettings();
    session = PodSession();
}

// Has a side effect that callers count on: the settings are left at the defaults it returns, so a
// parse that follows starts from the state the snapshot describes.
QMap<QString, QString> defaults()
{
    resetAllSettings();
    return snapshot();
}

CommandLineResult parse(const QByteArrayList& args)
{
    std::vector<QByteArray> storage{QByteArray("installer")};
    for (const QByteArray& a : args)
        storage.push_back(a);
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return parseCommandLine(int(storage.size()), argv.data(), session);
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every data row as well, so no row sees the settings of the one
    // before.
    void init() { resetAllSettings(); }

    void optionsTakeEffectLeftToRight_data()
    {
        QTest::addColumn<QByteArrayList>("args");
        QTest::addColumn<QStringList>("changed"); // key=value against the defaults

        QTest::newRow("no arguments") << QByteArrayList{} << QStringList{};
        QTest::newRow("-a installs loader2 without backup")
            << QByteArrayList{"-a"} << QStringList{"auto=1", "loader=3"};
        QTest::newRow("-a -A") << QByteArrayList{"-a", "-A"} << QStringList{"auto=1", "loader=1"};
        QTest::newRow("-A -a") << QByteArrayList{"-A", "-a"} << QStringList{"auto=1", "loader=3"};
        QTest::newRow("-L") << QByteArrayList{"-L"} << QStringList{"loader=2"};
        QTest::newRow("-2 after -L") << QByteArrayList{"-L", "-2"} << QStringList{"loader=3"};
        QTest::newRow("-b x.fw -a drops the backup")
            << QByteArrayList{"-b", "x.fw", "-a"} << QStringList{"auto=1", "loader=3", "path=x.fw"};
        QTest::newRow("-a -b x.fw keeps it")
            << QByteArrayList{"-a", "-b", "x.fw"} << QStringList{"auto=1", "loader=3", "backup=1", "path=x.fw"};
        QTest::newRow("-r restores")
            << QByteArrayList{"-r", "backup.fw"} << QStringList{"auto=1", "mode=4", "backup=1", "path=backup.fw"};
        QTest::newRow("-r then -a installs")
            << QByteArrayList{"-r", "backup.fw", "-a"} << QStringList{"auto=1", "loader=3", "path=backup.fw"};
        QTest::newRow("-d -l -p")
            << QByteArrayList{"-d", "/tmp/dl", "-l", "list.txt", "-p", "user:pass@ip:8080"}
            << QStringList{"temp=/tmp/dl", "list=list.txt", "proxy=user:pass@ip:8080"};
        QTest::newRow("UTF-8 argument") << QByteArrayList{"-d", "caf\xc3\xa9"} << QStringList{QString::fromUtf8("temp=caf\u00e9")};
        QTest::newRow("clustered letters") << QByteArrayList{"-aA"} << QStringList{"auto=1", "loader=1"};
        QTest::newRow("attached argument") << QByteArrayList{"-bx.fw"} << QStringList{"backup=1", "path=x.fw"};
        QTest::newRow("-C") << QByteArrayList{"-C"} << QStringList{"nocache=1"};
        QTest::newRow("-C -c") << QByteArrayList{"-C", "-c"} << QStringList{};
        QTest::newRow("-s twice") << QByteArrayList{"-s", "100", "-s", "200"} << QStringList{"csize=200"};
        QTest::newRow("-s 0 then a valid size") << QByteArrayList{"-s", "0", "-s", "8"} << QStringList{"csize=8"};
        QTest::newRow("-I digits") << QByteArrayList{"-I", "30"} << QStringList{"commit=30"};
        QTest::newRow("-I leading digits") << QByteArrayList{"-I", "12x"} << QStringList{"commit=12"};
        QTest::newRow("-I no digits") << QByteArrayList{"-I", "abc"} << QStringList{"commit=0"};
        QTest::newRow("-i -w") << QByteArrayList{"-i", "pod.img", "-w", "pod.cow"} << QStringList{"ipod=pod.img", "cow=pod.cow"};
        QTest::newRow("first non-option ends the scan") << QByteArrayList{"foo", "-a"} << QStringList{};
        QTest::newRow("non-option after options") << QByteArrayList{"-L", "foo", "-a", "-q"} << QStringList{"loader=2"};
        QTest::newRow("-- ends the options") << QByteArrayList{"-a", "--", "-b", "x.fw"} << QStringList{"auto=1", "loader=3"};
    }
    void optionsTakeEffectLeftToRight()
    {
        QFETCH(QByteArrayList, args);
        QFETCH(QStringList, changed);
        QMap<QString, QString> expected = defaults();
        for (const QString& kv : changed) {
            const int eq = kv.indexOf('=');
            QVERIFY2(expected.contains(kv.left(eq)), qPrintable(kv));
            expected[kv.left(eq)] = kv.mid(eq + 1);
        }

        const CommandLineResult result = parse(args);
        QVERIFY(result.proceed);
        QCOMPARE(result.message, std::string());
        QCOMPARE(snapshot(), expected);
    }

    // A path given on the command line names the same bytes again when it is
    // opened (file names are turned back with QFile::encodeName).
    void pathArgumentsKeepTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("option");
        QTest::addColumn<QString>("setting");
        QTest::newRow("-b") << QByteArray("-b") << "path";
        QTest::newRow("-r") << QByteArray("-r") << "path";
        QTest::newRow("-d") << QByteArray("-d") << "temp";
        QTest::newRow("-l") << QByteArray("-l") << "list";
        QTest::newRow("-i") << QByteArray("-i") << "ipod";
        QTest::newRow("-w") << QByteArray("-w") << "cow";
    }
    void pathArgumentsKeepTheirBytes()
    {
        QFETCH(QByteArray, option);
        QFETCH(QString, setting);
        const QByteArray bytes = "/tmp/Sicherung-\xc3\xbc/\xe2\x82\xac.fw"; // ü and the euro sign in UTF-8
        resetAllSettings();
        QVERIFY(parse({option, bytes}).proceed);
        QByteArray stored;
        if (setting == "path")
            stored = QFile::encodeName(session.backupPath);
        else if (setting == "temp")
            stored = QFile::encodeName(session.tempDir);
        else if (setting == "list")
            stored = QFile::encodeName(packageListSource);
        else
            stored = setting == "ipod" ? QByteArray(iPodOverride) : QByteArray(cowFile);
        QCOMPARE(stored, bytes);
    }

    void stopsWithUsage_data()
    {
        QTest::addColumn<QByteArrayList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString cacheMessage = QStringLiteral("installer: the cache size (-s) must be from 1 to 262144 sectors\n");

        QTest::newRow("-h") << QByteArrayList{"-h"} << 0 << QString();
        QTest::newRow("-h stops before later errors") << QByteArrayList{"-h", "-q"} << 0 << QString();
        QTest::newRow("unknown letter") << QByteArrayList{"-q"} << 1 << "getopt.c: illegal option -- q\n";
        QTest::newRow("unknown letter after good ones") << QByteArrayList{"-a", "-x"} << 1 << "getopt.c: illegal option -- x\n";
        // getopt gives ? and : a meaning of their own, as error return and as argument mark in the
        // option string, so as letters they must still be refused by name.
        QTest::newRow("-?") << QByteArrayList{"-?"} << 1 << "getopt.c: illegal option -- ?\n";
        QTest::newRow("-:") << QByteArrayList{"-:"} << 1 << "getopt.c: illegal option -- :\n";
        QTest::newRow("-d last") << QByteArrayList{"-d"} << 1 << "getopt.c: option requires an argument -- d\n";
        QTest::newRow("-s last") << QByteArrayList{"-C", "-s"} << 1 << "getopt.c: option requires an argument -- s\n";
        QTest::newRow("-s 0") << QByteArrayList{"-s", "0"} << 1 << cacheMessage;
        QTest::newRow("-s abc") << QByteArrayList{"-s", "abc"} << 1 << cacheMessage;
        // -4 is taken as the argument of -s, not as an option letter, and then fails the range
        // check.
        QTest::newRow("-s negative") << QByteArrayList{"-s", "-4"} << 1 << cacheMessage;
        QTest::newRow("-s absurd") << QByteArrayList{"-s", "100000000"} << 1 << cacheMessage;
    }
    void stopsWithUsage()
    {
        QFETCH(QByteArrayList, args);
        QFETCH(int, status);
        QFETCH(QString, message);
        const CommandLineResult result = parse(args);
        QVERIFY(!result.proceed);
        QCOMPARE(result.exitStatus, status);
        QCOMPARE(QString::fromStdString(result.message), message);
    }

    // A scan that stopped inside a cluster of letters must not leak into the next one.
    void scanRestartsEveryTime()
    {
        QVERIFY(!parse({"-qA"}).proceed);
        QVERIFY(!parse({"-bx.fw", "-d"}).proceed);
        resetInstallerSettings();
        session = PodSession();
        const CommandLineResult again = parse({"-L"});
        QVERIFY(again.proceed);
        QCOMPARE(session.loaderType, LoaderType::Linux1);
        QVERIFY(!session.makeBackup);
    }

    // The raw text of the wiki page on the project's web host, over plain HTTP.
    void defaultPackageListIsTheWikiPage()
    {
        const QUrl url(defaultPackageListSource());
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), QString("http"));
        QVERIFY(!url.host().isEmpty());
        QCOMPARE(url.host(), projectWebHost);
        QCOMPARE(url.path(), QString("/w/index.php"));
        QCOMPARE(url.query(QUrl::FullyEncoded), QString("title=Harrowfen:Installation_sources&action=raw"));
        QVERIFY(QDir::isAbsolutePath(session.tempDir));
        QCOMPARE(session.tempDir, QDir::currentPath());
    }

    void usageText()
    {
        // Compared byte for byte, so a change of spacing or wording in kUsageText has to be
        // repeated here.
        const QByteArray expected =
        "Usage: installer [-h|-a|-r BACKUP] [-A|-L|-2] [-b BACKUP] [-d DIR] [-l PKGLIST]\n"
        "                 [-i IPOD] [-w COWFILE] [-C | [-c] [-I COMINT] [-s CSIZE]]\n"
        "\n"
        " Mode:\n"
        "       -h  This help screen.\n"
        "       -a  Auto-pilot install; don't ask any questions. Defaults are the same as\n"
        "           those for a normal install, except that no backup will be made unless -b\n"
        "           is specified.\n"
        "       -A  Install loader1 with the Apple firmware as default. [default]\n"
        "       -L  Install loader1 with Linux as default.\n"
        "       -2  Install loader2.\n"
        "  -b FILE  Back up the iPod firmware to FILE during the install.\n"
        "  -r FILE  Open, restore a backup from FILE, and quit.\n"
        "\n"
        " Options:\n"
        "   -d DIR   Store temporary files in DIR instead of the current directory.\n"
        "   -l FILE  Use FILE as the package list file.\n"
        "   -p PROXY Use PROXY as proxy for fetching package list file. Example: user:pass@ip:8080\n"
        "\n"
        " Grisel options:\n"
        "       -C  Do not use a block cache. Expect MASSIVE SLOWNESS, but no problems\n"
        "           in case of a hastily unplugged iPod.\n"
        "       -c  Use a block cache. [default]\n"
        "  -i IPOD  Look for the iPod at IPOD instead of probing for it.\n"
        "   -I NUM  Allow writes to rest in cache no longer than NUM seconds before\n"
        "           being flushed to disk (the `commit interval'). [default 5]\n"
        "   -w COW  Perform all writes to the file COW instead of to the iPod. Useful\n"
        "           for testing. COW must exist, but it can be empty.\n"
        "   -s NUM  Set the cache size to NUM sectors. This will use NUM*515 bytes of\n"
        "           memory. [default 16384]\n"
        "\n";
        QCOMPARE(QByteArray(kUsageText), expected);
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
