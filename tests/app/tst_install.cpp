// The install tree of `cmake --install`, judged with the desktop's own
// validators and the man page formatters, and the programs' --version.
#include "state/CommandLine.h"
#include "tests/common/TestSupport.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using TestSupport::RunResult;

namespace {

// Installs the build once into a scratch directory, then examines the resulting tree and runs
// programs on it. initTestCase has to come first: it sets root, from which installed() and page()
// form their paths. External programs go through runWith, which takes away the display and
// collects output and exit code. Man pages are rendered to plain text by renderedPage, and the
// options and commands found in the programs' usage texts are then searched for in that text.
const QString kAppId = QStringLiteral(HF_APP_ID);

// Runs a program without any display; env holds "NAME=VALUE" to set and
// "NAME" to remove.
RunResult runWith(const QString& program, const QStringList& args, const QStringList& env = {})
{
    QProcess p;
    // Starts from the test's own environment, so variables set with qputenv reach the child. The
    // caller's entries come after the display variables are removed and so have the last word.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove("DISPLAY");
    e.remove("WAYLAND_DISPLAY");
    // Only the first '=' separates: "A=b=c" sets A to "b=c". "A=" sets an empty value, while plain
    // "A" removes the variable.
    for (const QString& kv : env) {
        if (kv.contains('='))
            e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        else
            e.remove(kv);
    }
    p.setProcessEnvironment(e);
    p.start(program, args);
    RunResult r;
    r.started = p.waitForStarted(30000);
    // If the program does not start, or runs longer than five minutes, the output and exit code
    // keep the defaults of RunResult. A process still running is killed when p is destroyed.
    if (!r.started || !p.waitForFinished(300000))
        return r;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // After a crash exitCode() means nothing; -1 keeps a crash from passing for success.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// The rendered page as plain text: groff's typographic hyphens and minus
// signs become '-', so option names can be searched for as typed.
QString plain(const QByteArray& rendered)
{
    QString text = QString::fromUtf8(rendered);
    text.replace(QChar(0x2010), '-').replace(QChar(0x2212), '-');
    return text;
}

// Width and height from a PNG's IHDR chunk; (0, 0) when it is no PNG.
QSize pngSize(const QByteArray& png)
{
    // The 24 bytes are the 8-byte signature, the chunk's length and type at 8 and 12, and the
    // width and height at 16 and 20. The length check keeps the reads below within the array.
    // Other input returns a default QSize, which equals none of the sizes expected here.
    if (png.size() < 24 || !png.startsWith("\x89PNG\r\n\x1a\n") || png.mid(12, 4) != "IHDR")
        return {};
    // Reads four bytes, highest first: 00 00 00 80 gives 128. Going through quint8 matters where
    // char is signed, as 0x80 would otherwise be extended to a negative number and spoil the upper
    // bytes.
    auto be32 = [&](int at) {
        return int(quint32(quint8(png[at])) << 24 | quint32(quint8(png[at + 1])) << 16 |
                   quint32(quint8(png[at + 2])) << 8 | quint32(quint8(png[at + 3])));
    };
    return QSize(be32(16), be32(20));
}

// "Key=value" of the [Desktop Entry] group.
QString desktopValue(const QByteArray& file, const QString& key)
{
    // The first line that begins with the key and '=' wins, and group headers are not looked at,
    // so the main group must come first in the file. "Name" does not match "Name[de]=". A missing
    // key gives an empty string.
    for (const QString& line : QString::fromUtf8(file).split('\n'))
        if (line.startsWith(key + "="))
            return line.mid(key.size() + 1);
    return {};
}

} // namespace

// If initTestCase fails, Qt Test runs none of the other test slots, so they can rely on root being
// set.
class InstallTest : public QObject {
    Q_OBJECT
    QString root; // DESTDIR + the prefix

    QString installed(const QString& relative) const { return root + "/" + relative; }
    QString page(const QString& name) const { return installed("share/man/man1/" + name); }
    QString renderedPage(const QString& name)
    {
        // With -l, man formats the given file instead of searching its manual path. The fixed
        // width makes the line breaks independent of the terminal, and the UTF-8 locale matches
        // the decoding in plain().
        const RunResult r = runWith(TestSupport::toolPath("man"), {"-l", page(name)},
                                    {"MANWIDTH=100", "LC_ALL=C.UTF-8", "MANPAGER=cat", "PAGER=cat"});
        // The empty string tells the caller that rendering failed; man's own message goes to the
        // test log.
        if (r.exitCode != 0) {
            qWarning("man -l %s: %s", qPrintable(name), r.err.constData());
            return {};
        }
        return plain(r.out);
    }

private slots:
    void initTestCase()
    {
        // The runtime directory is expected to be open to its owner only. It is set in this
        // process, and the programs started later inherit it.
        const QString runtime = TestSupport::scratchDir("install-xdg-runtime");
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());

        const QString destDir = TestSupport::scratchDir("install-destdir");
        // DESTDIR is put in front of the prefix, so a file meant for /usr/bin lands in
        // destDir/usr/bin and the real /usr stays untouched. This step only copies: the build
        // directory must have been built before.
        const RunResult r = runWith(QStringLiteral(HF_CMAKE_COMMAND),
                                    {"--install", QStringLiteral(HF_BUILD_DIR), "--prefix", "/usr"},
                                    {"DESTDIR=" + destDir});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        root = destDir + "/usr";
    }

    void treeHasEveryFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        QTest::newRow("installer") << "bin/installer" << true;
        QTest::newRow("podtool") << "bin/podtool" << true;
        QTest::newRow("menu entry") << "share/applications/" + kAppId + ".desktop" << false;
        QTest::newRow("metainfo") << "share/metainfo/" + kAppId + ".metainfo.xml" << false;
        QTest::newRow("installer.1") << "share/man/man1/installer.1" << false;
        QTest::newRow("podtool.1") << "share/man/man1/podtool.1" << false;
#ifdef HF_TRANSLATIONS
        // This row exists only in builds that define HF_TRANSLATIONS.
        QTest::newRow("German catalogue") << "share/harrowfen/translations/harrowfen_de.qm" << false;
#endif
    }
    void treeHasEveryFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo info(installed(path));
        QVERIFY2(info.isFile(), qPrintable(path));
        QVERIFY(info.size() > 0);
        // Works both ways: a program without the executable bit fails, and so does a data file
        // that has it.
        QCOMPARE(info.isExecutable(), executable);
    }

    // Each picture sits in the folder of its own size, and the menu entry
    // names it.
    void iconsMatchTheirFolders_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {48, 64, 128})
            QTest::addRow("%dx%d", size, size) << size;
    }
    void iconsMatchTheirFolders()
    {
        QFETCH(int, size);
        // arg replaces each occurrence of the lowest marker, so 48 fills both places in "%1x%1"
        // and gives "48x48"; the second arg then fills %2.
        const QString icon = installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId));
        QCOMPARE(pngSize(TestSupport::readFile(icon)), QSize(size, size));
        const QByteArray entry = TestSupport::readFile(installed("share/applications/" + kAppId + ".desktop"));
        QCOMPARE(desktopValue(entry, "Icon"), kAppId);
    }

    void desktopEntryStartsTheInstalledProgram()
    {
        const QByteArray entry = TestSupport::readFile(installed("share/applications/" + kAppId + ".desktop"));
        // Cuts off the arguments: "name %f" gives "name".
        const QString program = desktopValue(entry, "Exec").section(' ', 0, 0);
        QVERIFY(!program.isEmpty());
        // The name is looked up in the bin folder of the tree, so an Exec line with an absolute
        // path would fail here.
        QVERIFY2(QFileInfo(installed("bin/" + program)).isExecutable(), qPrintable(program));
        // The metainfo is tied to the entry by its file name.
        const QByteArray meta = TestSupport::readFile(installed("share/metainfo/" + kAppId + ".metainfo.xml"));
        QVERIFY(meta.contains("<id>" + kAppId.toUtf8() + "</id>"));
        QVERIFY(meta.contains("<launchable type=\"desktop-id\">" + kAppId.toUtf8() + ".desktop</launchable>"));
    }

    // Hints count too: the menu would show a fault the validator names.
    void desktopEntryValidates()
    {
        REQUIRE_TOOL("desktop-file-validate");
        const RunResult r = runWith(TestSupport::toolPath("desktop-file-validate"),
                                    {installed("share/applications/" + kAppId + ".desktop")});
        QCOMPARE(r.exitCode, 0);
        // The exit status alone is not enough, as the validator can print hints and still return
        // 0.
        QCOMPARE(r.out + r.err, QByteArray());
    }

    void metainfoValidates()
    {
        REQUIRE_TOOL("appstreamcli");
        // --no-net keeps the result independent of the network. Here the exit status decides, and
        // the output is shown only on failure.
        const RunResult r = runWith(TestSupport::toolPath("appstreamcli"),
                                    {"validate", "--no-net", installed("share/metainfo/" + kAppId + ".metainfo.xml")});
        QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
    }

    void manPagesFormatWithoutWarnings_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("installer") << "installer.1";
        QTest::newRow("podtool") << "podtool.1";
    }
    void manPagesFormatWithoutWarnings()
    {
        QFETCH(QString, name);
        REQUIRE_TOOL("groff");
        // -z suppresses the formatted page and -ww turns on all warnings, so whatever appears on
        // stderr is a complaint about the page.
        const RunResult g = runWith(TestSupport::toolPath("groff"), {"-man", "-Tutf8", "-ww", "-z", page(name)});
        QCOMPARE(g.exitCode, 0);
        QCOMPARE(g.err, QByteArray());

        REQUIRE_TOOL("man");
        const QString text = renderedPage(name);
        // Each heading must fill a line of its own from the first column; the same word inside
        // indented text does not count.
        for (const char* section : {"NAME", "SYNOPSIS", "OPTIONS", "DISKS", "EXIT STATUS", "EXAMPLES"})
            QVERIFY2(text.contains(QRegularExpression(QStringLiteral("^%1$").arg(section),
                                                      QRegularExpression::MultilineOption)),
                     section);
        QVERIFY(text.contains("Harrowfen Installer " HF_VERSION));
        // A marker of this form still in the page would mean that the build installed the template
        // without filling in the version.
        QVERIFY(!text.contains("@PROJECT_VERSION@"));
        QVERIFY(text.contains("--version"));
    }

    // An option or command added to a program without a word in its page
    // shows here: each one the usage texts list heads an entry of the page.
    void installerPageDescribesEveryOption()
    {
        REQUIRE_TOOL("man");
        const QString text = renderedPage("installer.1");
        QVERIFY(!text.isEmpty());
        QSet<QString> letters;
        // Takes the character after any hyphen, including one inside a word: "re-read" in the
        // usage text would demand an entry for -r. New wording there has to keep this in mind.
        QRegularExpressionMatchIterator it = QRegularExpression(R"(\[?-([A-Za-z0-9]))").globalMatch(kUsageText);
        while (it.hasNext())
            letters.insert(it.next().captured(1));
        // Guards the loop below, which would pass without checking anything if the pattern found
        // no letters.
        QVERIFY(letters.size() > 10);
        // Seven spaces is the indent man gives an entry's first line. The letter must be followed
        // by a space or the line's end, so a mention in running text or a longer word does not
        // count.
        for (const QString& letter : letters)
            QVERIFY2(text.contains(QRegularExpression("^ {7}-" + letter + "( |$)", QRegularExpression::MultilineOption)),
                     qPrintable("-" + letter));
    }

    void podtoolPageDescribesEveryCommand()
    {
        REQUIRE_TOOL("man");
        const QString text = renderedPage("podtool.1");
        QVERIFY(!text.isEmpty());
        const RunResult help = TestSupport::podtool({"-h"});
        QCOMPARE(help.exitCode, 0);
        const QStringList lines = QString::fromUtf8(help.out).split('\n');

        // The options of the usage line.
        QRegularExpressionMatchIterator it = QRegularExpression(R"(-([A-Za-z]))").globalMatch(lines.value(0));
        // Counts matches, not distinct letters, and only serves to show that the usage line was
        // really found.
        int options = 0;
        while (it.hasNext()) {
            const QString letter = it.next().captured(1);
            ++options;
            QVERIFY2(text.contains(QRegularExpression("^ {7}-" + letter + "( |$)", QRegularExpression::MultilineOption)),
                     qPrintable("-" + letter));
        }
        QVERIFY(options >= 6);

        // Command lines are indented by three spaces, wrapped descriptions by
        // more, so every line at three spaces must start with a command.
        const QRegularExpression head(R"(^   ([a-z][a-z0-9-]*)(?: ([a-z][a-z0-9-]*))?(?=\s|$))");
        QSet<QString> commands;
        for (const QString& line : lines) {
            const QRegularExpressionMatch m = head.match(line);
            if (!m.hasMatch())
                continue;
            // The program itself is asked whether the first word is a command. With an image that
            // does not exist the run may well fail, so only the "unknown command" message counts,
            // not the exit status.
            const RunResult probe = TestSupport::podtool({"-i", "/nonexistent/ipod.img", m.captured(1)});
            QVERIFY2(!probe.err.contains("unknown command"), qPrintable("not a command line: " + line));
            QString phrase = m.captured(1);
            // A group's second word; a single word and its description are two spaces apart.
            if (!m.captured(2).isEmpty() && !line.mid(3 + phrase.size()).startsWith("  "))
                phrase += " " + m.captured(2);
            commands.insert(phrase);
        }
        // As with the installer's letters, a change in the help layout that left few or no matches
        // would otherwise go unnoticed.
        QVERIFY2(commands.size() > 20, qPrintable(QStringList(commands.values()).join(", ")));
        for (const QString& command : commands)
            QVERIFY2(text.contains(QRegularExpression("^ {7}" + QRegularExpression::escape(command) + "( |$)",
                                                      QRegularExpression::MultilineOption)),
                     qPrintable(command));
    }

    // The installed programs answer without a display and without any disk.
    void versionOfInstalledPrograms_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("installer") << "installer";
        QTest::newRow("podtool") << "podtool";
    }
    void versionOfInstalledPrograms()
    {
        QFETCH(QString, program);
        // The entry without '=' removes QT_QPA_PLATFORM. With the display variables gone as well,
        // the program has neither a display nor a substitute platform to fall back on and must
        // answer before it needs one.
        const RunResult r = runWith(installed("bin/" + program), {"--version"}, {"QT_QPA_PLATFORM"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, (program + " (Harrowfen Installer) " HF_VERSION "\n").toUtf8());
        QCOMPARE(r.err, QByteArray());
    }

    // Anywhere but first, --version is what the scan makes of it: an option's
    // value or a word after -h.
    void versionOnlyAsFirstArgument_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("installer -h --version") << TestSupport::installerPath() << QStringList{"-h", "--version"}
                                                << QByteArray() << QByteArray(kUsageText);
        // -d takes an argument, so --version is consumed as its value and the scan goes on to -h.
        QTest::newRow("installer -d --version -h")
            << TestSupport::installerPath() << QStringList{"-d", "--version", "-h"} << QByteArray()
            << QByteArray(kUsageText);
        // The expected text comes from a run of podtool -h while the table is built, so it need
        // not be repeated here. podtool prints its usage on stdout, the installer on stderr.
        QTest::newRow("podtool -h --version") << TestSupport::podtoolPath() << QStringList{"-h", "--version"}
                                              << TestSupport::podtool({"-h"}).out << QByteArray();
    }
    void versionOnlyAsFirstArgument()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        // Here the installer does not answer at once as it does for a leading --version, so it is
        // given a platform that works without a display.
        const RunResult r = runWith(program, args, {"QT_QPA_PLATFORM=offscreen"});
        QCOMPARE(r.exitCode, 0);
        // Checks the expected value itself: if the reference run of podtool had printed something
        // other than its usage, comparing two equal outputs would prove nothing.
        QVERIFY(out.isEmpty() || out.startsWith("Usage: podtool"));
        QCOMPARE(r.out, out);
        QCOMPARE(r.err, err);
    }
};

// Creates only a core application, so the test program itself needs no display either.
QTEST_GUILESS_MAIN(InstallTest)
#include "tst_install.moc"
