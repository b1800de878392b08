// The installer's texts follow the user's locale: a restore run under -a
// prints its task and step lines in the catalogue's language, a language
// without a catalogue stays English, and the usage text is English always.
#include "state/CommandLine.h"
#include "tests/common/TestSupport.h"
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

namespace {

// A child that crashes or does not finish in time leaves status at -1 and both outputs empty. The
// tests expect 0 or 1, so such a run cannot pass for a normal one.
struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The locale variables of the test's own environment are dropped first, so
// each row sets exactly the ones it names.
Run runInstaller(const QStringList& locale, const QStringList& args)
{
    // This copies the test's current environment, so the XDG_RUNTIME_DIR that initTestCase() sets
    // with qputenv reaches the child as well.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    // Each pair is split at its first '=': "LANG=de_DE.UTF-8" gives the name LANG and the value
    // de_DE.UTF-8.
    for (const QString& pair : locale)
        env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(TestSupport::installerPath(), args);
    Run r;
    // waitForFinished takes milliseconds, so a run gets two minutes. On a timeout the early return
    // destroys p, and QProcess kills a child that is still running then.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.status = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

class InstallerLanguageTest : public QObject {
    Q_OBJECT
    QString image;
    QString backup;
    // Passed with -w by restoreArgs(); init() makes it an empty file again before each test and
    // each data row, so no row starts from what an earlier run left in it.
    QString cow;

    QStringList restoreArgs(const QString& file) const { return {"-a", "-r", file, "-i", image, "-w", cow}; }

private slots:
    void initTestCase()
    {
        if (!QFileInfo(TestSupport::installerPath()).isExecutable())
            QFAIL("the installer program has not been built");
#ifndef HF_TRANSLATIONS
        // A skip in initTestCase() skips all the tests of the class, usageStaysEnglish() included.
        QSKIP("built without the Qt Linguist tools: the installer has no catalogues");
#endif
        const QString dir = TestSupport::scratchDir("installer-language");
        const QString runtime = dir + "/xdg-runtime";
        QDir().mkpath(runtime);
        // Qt wants the runtime directory to be open to its owner alone and otherwise warns on
        // stderr, which could break the exact comparison in usageStaysEnglish().
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
        image = dir + "/ipod.img";
        backup = dir + "/ipod.fw";
        cow = dir + "/ipod.cow";
        const TestSupport::RunResult made = TestSupport::makeImage(image, 5, 128, 24);
        QVERIFY2(made.exitCode == 0, made.err.constData());
        const TestSupport::RunResult saved = TestSupport::podtool({"-i", image, "backup", backup});
        QVERIFY2(saved.exitCode == 0, saved.err.constData());
    }

    void init() { QVERIFY(TestSupport::writeFile(cow, QByteArray())); }

    // The texts of a restore come from the action (context Action) and the
    // byte counts from the shared functions; the file names pass unchanged.
    void restoreLines_data()
    {
        QTest::addColumn<QStringList>("locale");
        QTest::addColumn<bool>("german");
        QTest::newRow("C") << QStringList{"LC_ALL=C"} << false;
        QTest::newRow("nothing set") << QStringList{} << false;
        QTest::newRow("en_US") << QStringList{"LANG=en_US.UTF-8"} << false;
        QTest::newRow("fr_FR, no catalogue") << QStringList{"LC_ALL=fr_FR.UTF-8"} << false;
        QTest::newRow("de_DE in LC_ALL") << QStringList{"LC_ALL=de_DE.UTF-8"} << true;
        QTest::newRow("de_DE in LANG") << QStringList{"LANG=de_DE.UTF-8"} << true;
        QTest::newRow("LC_ALL over LANG") << QStringList{"LANG=de_DE.UTF-8", "LC_ALL=C"} << false;
        QTest::newRow("de_AT falls back to de") << QStringList{"LC_ALL=de_AT.UTF-8"} << true;
        // LANGUAGE lists the preferred message languages and goes before LANG, so German is
        // expected under an en_US locale.
        QTest::newRow("LANGUAGE=de") << QStringList{"LANG=en_US.UTF-8", "LANGUAGE=de"} << true;
    }
    void restoreLines()
    {
        QFETCH(QStringList, locale);
        QFETCH(bool, german);
        const Run r = runInstaller(locale, restoreArgs(backup));
        QCOMPARE(r.status, 0);
        const QString err = QString::fromUtf8(r.err);
        // These are fragments, not whole lines: the firmware step ends at its colon because what
        // follows is left unchecked. The loop below looks for each one anywhere in stderr, so
        // their order is not tested.
        const QStringList expected =
            german ? QStringList{"action 1/2: Wiederherstellung der Sicherung aus " + backup + ".",
                                 "step: Vorbereitung...", "step: Wiederherstellung der Partitionstabelle",
                                 "step: Wiederherstellung der Firmware-Partition: ",
                                 "step: Wiederherstellung abgeschlossen."}
                   : QStringList{"action 1/2: Restoring backup from " + backup + ".", "step: Preparing...",
                                 "step: Restoring the partition table", "step: Restoring the firmware partition: ",
                                 "step: Restore complete."};
        for (const QString& line : expected)
            QVERIFY2(err.contains(line), qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(line, err)));
        // Nothing of the other language slips in.
        const QString other = german ? QStringLiteral("Restoring") : QStringLiteral("Wiederherstellung");
        // One word stands for the whole other language, as it occurs in the lines expected above
        // for that language. The match covers paths in the output too, so the scratch directory's
        // path must not contain either word.
        QVERIFY2(!err.contains(other), qPrintable(err));
    }

    // A refused restore: the page's message and the box title, both translated.
    void refusedRestore_data()
    {
        QTest::addColumn<QStringList>("locale");
        QTest::addColumn<QString>("line");
        QTest::newRow("C") << QStringList{"LC_ALL=C"}
                           << "Harrowfen Installer: The backup file %1 does not exist or is not a regular file.";
        QTest::newRow("de_DE") << QStringList{"LC_ALL=de_DE.UTF-8"}
                               << "Harrowfen-Installer: Die Sicherungsdatei %1 existiert nicht oder ist keine "
                                  "reguläre Datei.";
    }
    void refusedRestore()
    {
        QFETCH(QStringList, locale);
        QFETCH(QString, line);
        const QString missing = QFileInfo(image).path() + "/missing.fw";
        // The hash is taken before the run and compared after it, to show that a refused restore
        // leaves the image unchanged.
        const QByteArray before = TestSupport::fileSha256(image);
        const Run r = runInstaller(locale, restoreArgs(missing));
        QCOMPARE(r.status, 1);
        const QString err = QString::fromUtf8(r.err);
        // The row's %1 becomes the missing path here, and the added newline requires the message
        // to end its line.
        QVERIFY2(err.contains(line.arg(missing) + "\n"), qPrintable(err));
        QCOMPARE(TestSupport::fileSha256(image), before);
    }

    // The usage text and --version are for scripts: English in every language.
    void usageStaysEnglish()
    {
        const Run help = runInstaller({"LC_ALL=de_DE.UTF-8"}, {"-h"});
        QCOMPARE(help.status, 0);
        QCOMPARE(help.err, QByteArray(kUsageText));
        const Run version = runInstaller({"LC_ALL=de_DE.UTF-8"}, {"--version"});
        QCOMPARE(version.status, 0);
        // The version goes to stdout, unlike the usage text, and only its fixed beginning is
        // compared, so a new version number needs no change here.
        QVERIFY2(version.out.startsWith("installer (Harrowfen Installer) "), version.out.constData());
    }
};

QTEST_GUILESS_MAIN(InstallerLanguageTest)
#include "tst_installer_language.moc"
