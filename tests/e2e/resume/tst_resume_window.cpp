// The window after an unattended install was killed while it installed a
// package: the location page offers to finish the run or to restore the
// backup made before it, each works to the end, and a backup that is not the
// file the run made is refused with the iPod left as it was.
#include "tests/e2e/resume/ResumeSupport.h"

#include <QtTest>

using namespace Resume;

class ResumeWindow : public QObject {
    Q_OBJECT

    QString root;
    DemoRepository repository;
    QString listUrl;
    QString original;
    PodState originalState;
    Installed clean;
    Step userland;

private slots:
    void initTestCase()
    {
        for (const char* tool : {"python3", "e2fsck"})
            REQUIRE_TOOL(tool);
        root = scratchDir("resume-window");
        QVERIFY(repository.start(root));
        listUrl = repository.url();
        original = root + "/original.img";
        QCOMPARE(makeImage(original, 5, 256).exitCode, 0);
        originalState = podState(original, original);

        const QString dir = root + "/clean";
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(copySparse(original, dir + "/ipod.img"));
        const Run r = installer(installArgs(dir, listUrl), dir + "/ipod.img", dir + "/backup.fw", 0, 0,
                                dir + "/counts");
        QVERIFY2(r.exitCode == 0, r.err.constData());
        clean = installedState(dir + "/ipod.img");
        for (const Step& s : stepsOf(r.err, readFile(dir + "/counts")))
            if (s.title.startsWith("Installing userland-"))
                userland = s;
        QVERIFY(userland.writes > 0);
    }

    void cleanupTestCase() { repository.stop(); }

    // Cancel and "Quit anyway?" while a package is installed in the window:
    // the next start offers to finish, and finishing leaves a complete,
    // patched install.
    void cancelledThenFinished()
    {
        const QString dir = root + "/cancelled";
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        const QString image = dir + "/ipod.img";
        QVERIFY(copySparse(original, image));
        const RunResult cancelled = run(QStringLiteral(RESUME_CHILD), {"cancel", image, dir, listUrl}, {}, kRunMs);
        QVERIFY2(cancelled.exitCode == 0,
                 qPrintable(QStringLiteral("status %1\n").arg(cancelled.exitCode) + cancelled.out + cancelled.err));
        QVERIFY2(cancelled.out.contains("cancelled during: Installing "), cancelled.out.constData());
        // The box before the window closed tells what was left and the way on.
        const QString summary =
            lines(cancelled.out).filter(QRegularExpression("^summary: ")).join("\n");
        for (const char* part : {"The run was cancelled.", "Not done: Installing ",
                                 "Run the installer again to finish the work next time"})
            QVERIFY2(summary.contains(QLatin1String(part)), qPrintable(part + ("\nnot in: " + summary)));
        QVERIFY(QFile::exists(dir + "/harrowfen-journal"));
        QVERIFY2(podState(image, image).firmware != clean.firmware, "the cancelled run patched the firmware");
        // The steps the cancel skipped are not recorded done.
        QStringList begun;
        for (const QString& line : lines(readFile(dir + "/harrowfen-journal"))) {
            const QString step = line.section(' ', 1, 1);
            if (line.startsWith("start "))
                begun << step;
            else if (line.startsWith("done "))
                QVERIFY2(begun.contains(step), qPrintable("step " + step + " is recorded done but never began"));
        }

        const RunResult finished = run(QStringLiteral(RESUME_CHILD), {"finish", image, dir}, {}, kRunMs);
        QVERIFY2(finished.exitCode == 0,
                 qPrintable(QStringLiteral("status %1\n").arg(finished.exitCode) + finished.out + finished.err));
        const QStringList missing = incompleteness(image, dir, clean);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join("; ")));
        QDir(dir).removeRecursively();
    }

    void choice_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("tamper");
        QTest::newRow("finish") << "finish" << false;
        QTest::newRow("restore") << "restore" << false;
        QTest::newRow("restore of a changed backup") << "refused" << true;
    }

    void choice()
    {
        QFETCH(QString, mode);
        QFETCH(bool, tamper);
        const QString dir = root + "/" + mode;
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        const QString image = dir + "/ipod.img";
        QVERIFY(copySparse(original, image));
        QVERIFY(installer(installArgs(dir, listUrl), image, dir + "/backup.fw", userland.number,
                          (userland.writes + 1) / 2)
                    .killed);
        QVERIFY(QFile::exists(dir + "/harrowfen-journal"));
        if (tamper) {
            // One byte of the firmware part: still a backup of this iPod, but not the run's.
            QByteArray byte = readBytes(dir + "/backup.fw", 4096, 1);
            byte[0] = char(~byte[0]);
            QVERIFY(writeBytes(dir + "/backup.fw", 4096, byte));
        }
        const QByteArray before = fileSha256(image);

        const RunResult r = run(QStringLiteral(RESUME_CHILD), {mode, image, dir}, {}, kRunMs);
        QVERIFY2(r.exitCode == 0, qPrintable(QStringLiteral("status %1\n").arg(r.exitCode) + r.out + r.err));
        QVERIFY2(r.out.contains("offers: Finish the interrupted installation | Restore the backup made before it\n"),
                 r.out.constData());
        QVERIFY2(r.out.contains("Its backup is " + dir.toUtf8() + "/backup.fw."), r.out.constData());

        if (mode == "finish") {
            const QStringList missing = incompleteness(image, dir, clean);
            QVERIFY2(missing.isEmpty(), qPrintable(missing.join("; ")));
        } else if (mode == "restore") {
            const PodState after = podState(image, original);
            QCOMPARE(after.mbr, originalState.mbr);
            QCOMPARE(after.firmware, originalState.firmware);
            QVERIFY2(!QFile::exists(dir + "/harrowfen-journal"), "the restore left the undone run's journal");
            QCOMPARE(onImage(image, {"detect"}).exitCode, 0);
        } else {
            QVERIFY2(r.out.contains("is not the file the interrupted run made"), r.out.constData());
            QCOMPARE(fileSha256(image), before);
            QVERIFY(QFile::exists(dir + "/harrowfen-journal"));
        }
        QDir(dir).removeRecursively();
    }
};

QTEST_GUILESS_MAIN(ResumeWindow)
#include "tst_resume_window.moc"
