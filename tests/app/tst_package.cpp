// The .deb that cpack makes, judged by Debian's and AppStream's own checkers,
// and the files in it: stripped programs with their symbols apart, dated and
// compressed man pages, the catalogues the installer really reads.
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

using TestSupport::RunResult;

namespace {

RunResult runWith(const QString& program, const QStringList& args, const QStringList& env = {})
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env)
        e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    p.start(program, args);
    RunResult r;
    r.started = p.waitForStarted(10000);
    if (!r.started || !p.waitForFinished(300000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The lines of a checker's report that are not mere information.
QStringList complaints(const QByteArray& report, const QStringList& kinds)
{
    QStringList found;
    for (const QString& line : QString::fromUtf8(report).split('\n'))
        for (const QString& kind : kinds)
            if (line.startsWith(kind))
                found << line;
    return found;
}

} // namespace

class PackageTest : public QObject {
    Q_OBJECT
    QString dir;
    QString deb;
    QString root; // the package's files, extracted

    QString file(const QString& relative) const { return root + "/" + relative; }

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("dpkg-deb");
        dir = TestSupport::scratchDir("package");
        const RunResult made = runWith(QStringLiteral(HF_CPACK_COMMAND),
                                       {"-G", "DEB", "-B", dir, "--config", QStringLiteral(HF_BUILD_DIR "/CPackConfig.cmake")});
        QVERIFY2(made.exitCode == 0, made.out.constData());
        const QStringList debs = QDir(dir).entryList({"*.deb"}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        deb = dir + "/" + debs.first();
        root = dir + "/root";
        QCOMPARE(runWith(TestSupport::toolPath("dpkg-deb"), {"-x", deb, root}).exitCode, 0);
    }

    void lintianFindsNothing()
    {
        REQUIRE_TOOL("lintian");
        const RunResult r = runWith(TestSupport::toolPath("lintian"), {"--tag-display-limit", "0", deb});
        QVERIFY(r.started);
        const QStringList found = complaints(r.out + r.err, {"E: ", "W: "});
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
        QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
    }

    void metainfoValidates_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("kinds"); // report lines that count as a failure
        QTest::newRow("appstreamcli") << "appstreamcli" << QStringList{"validate", "--pedantic", "--no-net"}
                                      << QStringList{"E: ", "W: ", "I: ", "P: "};
        QTest::newRow("appstream-util") << "appstream-util" << QStringList{"validate", "--nonet"} << QStringList{};
    }
    void metainfoValidates()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, args);
        QFETCH(QStringList, kinds);
        REQUIRE_TOOL(tool);
        const QString metainfo = file("usr/share/metainfo/" HF_APP_ID ".metainfo.xml");
        QVERIFY(QFileInfo::exists(metainfo));
        const RunResult r = runWith(TestSupport::toolPath(tool), args << metainfo);
        QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
        const QStringList found = complaints(r.out + r.err, kinds);
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
        // What the validators do not demand but the listing shows.
        const QByteArray xml = TestSupport::readFile(metainfo);
        for (const char* part : {"<project_license>GPL-2.0-or-later</project_license>", "<url type=\"homepage\">",
                                 "<release version=\"" HF_VERSION "\""})
            QVERIFY2(xml.contains(part), part);
    }

    void programsStrippedSymbolsApart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("installer") << "installer";
        QTest::newRow("podtool") << "podtool";
    }
    void programsStrippedSymbolsApart()
    {
        QFETCH(QString, name);
        REQUIRE_TOOL("readelf");
        const QString program = file("usr/bin/" + name);
        const QString symbols = dir + "/debug-symbols/usr/lib/debug/usr/bin/" + name + ".debug";
        const RunResult sections = runWith(TestSupport::toolPath("readelf"), {"-S", "-W", program});
        QCOMPARE(sections.exitCode, 0);
        QVERIFY2(!sections.out.contains(".debug_info") && !sections.out.contains(".symtab"), sections.out.constData());
        const RunResult link = runWith(TestSupport::toolPath("readelf"), {"--string-dump=.gnu_debuglink", program});
        QVERIFY2(link.out.contains(QString(name + ".debug").toLatin1()), link.out.constData());
        const RunResult kept = runWith(TestSupport::toolPath("readelf"), {"-S", "-W", symbols});
        QVERIFY2(kept.exitCode == 0 && kept.out.contains(".debug_info"), (kept.out + kept.err).constData());
        // The stripped program still runs.
        const RunResult version = runWith(program, {"--version"});
        QCOMPARE(version.exitCode, 0);
    }

    // Compressed without a time stamp, and dated.
    void manPagesCompressedAndDated_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("installer.1") << "installer.1";
        QTest::newRow("podtool.1") << "podtool.1";
    }
    void manPagesCompressedAndDated()
    {
        QFETCH(QString, page);
        const QString gz = file("usr/share/man/man1/" + page + ".gz");
        QVERIFY2(QFileInfo::exists(gz), qPrintable(gz));
        QVERIFY(!QFileInfo::exists(file("usr/share/man/man1/" + page)));
        const RunResult text = runWith(TestSupport::toolPath("gzip"), {"-dc", gz});
        QCOMPARE(text.exitCode, 0);
        const QString th = QString::fromUtf8(text.out).section('\n', 0, 0);
        QVERIFY2(QRegularExpression("^\\.TH [A-Z]+ 1 \"\\d{4}-\\d{2}-\\d{2}\" ").match(th).hasMatch(), qPrintable(th));
    }

    void controlFields()
    {
        const RunResult fields = runWith(TestSupport::toolPath("dpkg-deb"), {"-f", deb, "Recommends", "Description"});
        QCOMPARE(fields.exitCode, 0);
        const QString text = QString::fromUtf8(fields.out);
        QVERIFY2(text.contains(QRegularExpression("Recommends:.*\\budisks2\\b")), qPrintable(text));
        QVERIFY2(text.contains(QRegularExpression("Recommends:.*\\b(polkitd|policykit-1)\\b")), qPrintable(text));
        // An extended description below the summary.
        QVERIFY2(text.section("Description:", 1).split('\n', Qt::SkipEmptyParts).size() > 2, qPrintable(text));
        QVERIFY(QFileInfo(file("usr/share/doc/" HF_PACKAGE "/copyright")).size() > 0);
        QVERIFY(QFileInfo(file("usr/share/doc/" HF_PACKAGE "/changelog.gz")).size() > 0);
    }

    // The installed catalogue is the one read: with it the box is German,
    // with an empty one in its place English.
    void installedCataloguesAreRead()
    {
        const QString german = file("usr/share/harrowfen/translations/harrowfen_de.qm");
        const QString empty = file("usr/share/harrowfen/translations/harrowfen_en.qm");
        QVERIFY(QFileInfo::exists(german));
        QVERIFY(QFileInfo::exists(empty));
        const QString missing = dir + "/missing.fw";
        const QStringList env{"LC_ALL=de_DE.UTF-8", "QT_QPA_PLATFORM=offscreen", "XDG_STATE_HOME=" + dir + "/state"};
        const QStringList args{"-a", "-r", missing, "-i", missing};
        const RunResult inGerman = runWith(file("usr/bin/installer"), args, env);
        QCOMPARE(inGerman.exitCode, 1);
        QVERIFY2(inGerman.err.contains("Die Sicherungsdatei"), inGerman.err.constData());

        QVERIFY(QFile::remove(german));
        QVERIFY(QFile::copy(empty, german));
        const RunResult replaced = runWith(file("usr/bin/installer"), args, env);
        QCOMPARE(replaced.exitCode, 1);
        QVERIFY2(replaced.err.contains("The backup file"), replaced.err.constData());
    }
};

QTEST_GUILESS_MAIN(PackageTest)
#include "tst_package.moc"
