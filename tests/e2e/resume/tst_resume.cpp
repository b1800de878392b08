// An unattended install killed by SIGKILL in each of its steps, at the first,
// a middle and the last of that step's writes (torn halfway), then the same
// command again: it ends with status 0 and leaves what a clean install
// leaves, and the backup made by the first run still gives back the
// original MBR and firmware partition bit for bit. A journal that is
// damaged, of another disk or of another command is never acted on.
#include "tests/e2e/resume/ResumeSupport.h"

#include <QtTest>

#include <algorithm>
#include <csignal>

using namespace Resume;

// One counted, undisturbed install in initTestCase sets the yardstick: the step titles and write
// counts that say where to kill, and the installed state a finished run is compared with. The
// other tests each work on their own copy of the original image: they interrupt an install through
// installer(), start the command again through run(), without the kill settings, and judge the
// result. Qt Test runs the slots in the order they are declared, so a test that needs the package
// server has to stand before finishesWithoutTheServer.
class ResumeRuns : public QObject {
    Q_OBJECT

    QString root;
    DemoRepository repository;
    QString listUrl;
    QString original;
    // Taken before any install touches an image; restoreProblems measures every restored copy
    // against it.
    PodState originalState;
    // This and steps are filled once by initTestCase and only read afterwards.
    Installed clean;
    QList<Step> steps;

    // A fresh copy of the original iPod in its own folder.
    QString freshDir(const QString& name)
    {
        // Each run of characters other than letters and digits becomes one hyphen: "Backing up,
        // write 1 of 3" gives the folder "Backing-up-write-1-of-3". Names that differ only in such
        // characters would share a folder, and the later call would delete the earlier one's
        // files.
        const QString dir = root + "/" + QString(name).replace(QRegularExpression("[^A-Za-z0-9]+"), "-");
        // A journal or backup left by an earlier execution of the tests would otherwise be found
        // by the installer and change what it does.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        return copySparse(original, dir + "/ipod.img") ? dir : QString();
    }

    // The step whose title starts with prefix in the clean run.
    Step step(const QString& prefix) const
    {
        // The first match wins. A prefix is enough because the callers leave off what follows it
        // in the title, such as the rest of a package's name after "Installing linux-".
        for (const Step& s : steps)
            if (s.title.startsWith(prefix))
                return s;
        // Number 0 and 0 writes mean that there is no such step; the callers check one of the two
        // before they ask for a kill, since killStep 0 makes installer() only count.
        return {};
    }

    // Whether one of the installer's logs holds text.
    static bool logHolds(const QString& text)
    {
        const QString folder = qEnvironmentVariable("XDG_STATE_HOME", QDir::homePath() + "/.local/state") + "/harrowfen";
        // QDir::Time sorts the newest log first, so the run just finished is normally found
        // without reading the older ones.
        for (const QFileInfo& log : QDir(folder).entryInfoList({"installer-*.log"}, QDir::Files, QDir::Time))
            if (readFile(log.filePath()).contains(text.toUtf8()))
                return true;
        return false;
    }

    // Restores the backup onto the image in dir, which undoes the install there. The callers
    // therefore run incompleteness() first.
    QStringList restoreProblems(const QString& dir, const QByteArray& backupSha)
    {
        QStringList problems;
        if (fileSha256(dir + "/backup.fw") != backupSha)
            problems << "the backup file was changed by the second run";
        const RunResult restore = onImage(dir + "/ipod.img", {"restore", dir + "/backup.fw"});
        if (restore.exitCode != 0)
            problems << "podtool restore failed: " + QString::fromLocal8Bit(restore.err).simplified();
        // The firmware partition is located by the original image's MBR, not by the restored one.
        // A wrongly restored MBR is then reported as such and does not also shift the range that
        // is hashed.
        const PodState after = podState(dir + "/ipod.img", original);
        if (after.mbr != originalState.mbr)
            problems << "the restored MBR is not the original";
        if (after.firmware != originalState.firmware)
            problems << "the restored firmware partition is not the original";
        return problems;
    }

private slots:
    void initTestCase()
    {
        for (const char* tool : {"python3", "e2fsck"})
            REQUIRE_TOOL(tool);
        root = scratchDir("resume-runs");
        QVERIFY(repository.start(root));
        listUrl = repository.url();
        original = root + "/original.img";
        QCOMPARE(makeImage(original, 5, 256).exitCode, 0);
        originalState = podState(original, original);

        const QString dir = freshDir("clean");
        // With step 0 no kill is set up; the library only counts and writes the counts file when
        // the installer exits normally.
        const Run r = installer(installArgs(dir, listUrl), dir + "/ipod.img", dir + "/backup.fw", 0, 0,
                                dir + "/counts");
        QVERIFY2(r.exitCode == 0, r.err.constData());
        clean = installedState(dir + "/ipod.img");
        // ext2Cat returns nothing when it cannot read a file. An empty reference would equal an
        // equally missing packing list in a later run, so the reference has to be proved real
        // here.
        for (const QString& name : kPackages)
            QVERIFY2(clean.packingLists[name].startsWith("Version "), qPrintable(name));
        QCOMPARE(clean.loaderType, QByteArray("2Loader\n"));
        QVERIFY(!QFile::exists(dir + "/harrowfen-journal"));
        // Titles come from stderr and write counts from the library, joined by step number. A step
        // that wrote nothing to the watched files keeps 0.
        steps = stepsOf(r.err, readFile(dir + "/counts"));
        QVERIFY(!steps.isEmpty());
    }

    void cleanupTestCase() { repository.stop(); }

    void killedStepFinishes_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<long>("write");
        // Prefixes for step(), which also serve as the start of the row names. A title that no
        // longer matches a step yields the failing row below rather than silently dropping its
        // kills.
        const QStringList titles{"Backing up",         "Partitioning",         "Formatting the Linux",
                                 "Installing linux-",  "Installing loader2-",  "Installing userland-",
                                 "Installing tinysh-", "Patching the iPod's firmware", "Flushing cache"};
        for (const QString& title : titles) {
            const Step s = step(title);
            // The value is 0L because the column was declared as long, and QFETCH needs that same
            // type.
            if (s.writes == 0) {
                // Fails in the test function, which names the step.
                QTest::newRow(qPrintable(title)) << title << 0L;
                continue;
            }
            // First, middle and last write: 7 writes give 1, 4, 7. The list ascends, so equal
            // numbers are neighbours and std::unique removes them: 2 writes give 1, 1, 2 and leave
            // 1, 2, and a single write leaves one row.
            QList<long> writes{1, (s.writes + 1) / 2, s.writes};
            writes.erase(std::unique(writes.begin(), writes.end()), writes.end());
            for (long w : writes)
                QTest::newRow(qPrintable(QStringLiteral("%1, write %2 of %3").arg(title).arg(w).arg(s.writes)))
                    << title << w;
        }
    }

    void killedStepFinishes()
    {
        QFETCH(QString, title);
        QFETCH(long, write);
        const Step s = step(title);
        QVERIFY2(s.number > 0, qPrintable("the clean run has no step " + title));
        QVERIFY2(write > 0, qPrintable("the clean run's step " + s.title + " wrote nothing"));

        const QString dir = freshDir(QTest::currentDataTag());
        QVERIFY(!dir.isEmpty());
        const QString image = dir + "/ipod.img";
        const QStringList args = installArgs(dir, listUrl);
        // The write number was counted in the clean run, so it names the same write here only as
        // long as both runs write alike; the library's clock_gettime serves that end.
        const Run killed = installer(args, image, dir + "/backup.fw", s.number, write);
        QVERIFY2(killed.killed, killed.err.constData());
        // The backup grows under the name backup.fw.part, so backup.fw exists only once it is
        // complete. A kill inside "Backing up" can leave none, and the second run may then back up
        // again.
        const bool backupDone = QFile::exists(dir + "/backup.fw");
        const QByteArray backupSha = fileSha256(dir + "/backup.fw");

        const RunResult again = run(installerPath(), args, {}, kRunMs);
        QVERIFY2(again.exitCode == 0, again.err.constData());
        const QStringList backups = lines(again.err).filter(QRegularExpression("^action \\d+/\\d+: Backing up"));
        if (backupDone) {
            QVERIFY2(backups.isEmpty(), "the second run backed up again over the first run's backup");
            QCOMPARE(fileSha256(dir + "/backup.fw"), backupSha);
        }
        // This has to come before restoreProblems, which overwrites the installed firmware
        // partition and MBR.
        const QStringList missing = incompleteness(image, dir, clean);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join("; ")));
        QVERIFY2(logHolds("journal of this run (" + dir + "/harrowfen-journal):"),
                 "no installer log holds the finished run's journal");
        const QStringList restored = restoreProblems(dir, fileSha256(dir + "/backup.fw"));
        QVERIFY2(restored.isEmpty(), qPrintable(restored.join("; ")));
        // Reached only when every check passed: a failing QVERIFY returns from the function, and
        // the folder stays for inspection.
        QDir(dir).removeRecursively();
    }

    // A run stopped by SIGTERM (as a user who quits) ends at a safe point
    // with its caches written; the same command finishes it from there.
    void terminatedStepFinishes_data()
    {
        QTest::addColumn<QString>("title");
        // Whether the second run is expected to format the Linux partition or install the linux
        // package.
        QTest::addColumn<bool>("formats");
        // Stopped between two steps, nothing is torn: what was done stays done.
        QTest::newRow("Partitioning") << "Partitioning" << true;
        // The signal arrives inside this step, which still runs to its end, so the second run must
        // not install linux again.
        QTest::newRow("Installing linux-") << "Installing linux-" << false;
        QTest::newRow("Installing tinysh-") << "Installing tinysh-" << false;
        QTest::newRow("Patching the iPod's firmware") << "Patching the iPod's firmware" << false;
    }

    void terminatedStepFinishes()
    {
        QFETCH(QString, title);
        QFETCH(bool, formats);
        const Step s = step(title);
        QVERIFY(s.writes > 0);
        const QString dir = freshDir(QStringLiteral("term-") + title);
        const QString image = dir + "/ipod.img";
        const QStringList args = installArgs(dir, listUrl);
        // The signal is sent at the middle write, such as write 5 of 10, and that write still goes
        // through whole.
        const Run stopped = installer(args, image, dir + "/backup.fw", s.number, (s.writes + 1) / 2, {}, true);
        // The installer handles the signal and exits by itself with 128 + 15 = 143. Had the signal
        // ended the process, installer() would have reported -1.
        QVERIFY2(stopped.exitCode == 128 + SIGTERM, stopped.err.constData());
        QVERIFY(QFile::exists(dir + "/harrowfen-journal"));

        const RunResult again = run(installerPath(), args, {}, kRunMs);
        QVERIFY2(again.exitCode == 0, again.err.constData());
        const QStringList redone = lines(again.err).filter(QRegularExpression("^action \\d+/\\d+: (Formatting|Installing linux-)"));
        QCOMPARE(!redone.isEmpty(), formats);
        const QStringList missing = incompleteness(image, dir, clean);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join("; ")));
        const QStringList restored = restoreProblems(dir, fileSha256(dir + "/backup.fw"));
        QVERIFY2(restored.isEmpty(), qPrintable(restored.join("; ")));
        QDir(dir).removeRecursively();
    }

    // What is wrong with the journal left by a kill, and what the same
    // command does with it: refused (status 1, the iPod byte-identical) or
    // ignored with a message in favour of the marker on the iPod.
    void untrustedJournal_data()
    {
        // killIn is the step the first run dies in, and damage selects the branch in
        // untrustedJournal. status is the second run's exit code, and message must appear in its
        // stderr; an empty message is not looked for.
        QTest::addColumn<QString>("killIn");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        QTest::newRow("cut inside its plan, the marker on the iPod")
            << "Installing userland-" << "truncate" << 0 << "is damaged (it ends before its plan does)";
        QTest::newRow("cut inside its plan, no marker yet")
            << "Formatting the Linux" << "truncate" << 1 << "is damaged (it ends before its plan does)";
        QTest::newRow("garbage") << "Formatting the Linux" << "garbage" << 1 << "is damaged";
        QTest::newRow("a changed byte in a step line") << "Formatting the Linux" << "flip" << 1 << "is damaged (line";
        QTest::newRow("of another disk") << "Formatting the Linux" << "other disk" << 1 << "of a run on another disk";
        QTest::newRow("of another disk, the marker on the iPod")
            << "Installing tinysh-" << "other disk" << 0 << "of a run on another disk";
        QTest::newRow("gone, the marker on the iPod") << "Installing userland-" << "removed" << 0 << QString();
        // The first package is the first to write files there: the marker comes before it.
        QTest::newRow("gone, killed in the first package") << "Installing linux-" << "removed" << 0 << QString();
        QTest::newRow("neither to finish nor to undo")
            << "Installing userland-" << "neither" << 1 << "it cannot be finished (its step \"LoaderSwap\" cannot be "
                                                           "repeated) and its backup cannot be restored";
        QTest::newRow("started by another command")
            << "Installing userland-" << "other command" << 1 << "Run that command again to finish it";
    }

    void untrustedJournal()
    {
        QFETCH(QString, killIn);
        QFETCH(QString, damage);
        QFETCH(int, status);
        QFETCH(QString, message);
        const Step s = step(killIn);
        QVERIFY(s.writes > 0);
        const QString dir = freshDir(QStringLiteral("untrusted-") + QTest::currentDataTag());
        const QString image = dir + "/ipod.img";
        QStringList args = installArgs(dir, listUrl);
        QVERIFY(installer(args, image, dir + "/backup.fw", s.number, (s.writes + 1) / 2).killed);
        const QString journal = dir + "/harrowfen-journal";
        QVERIFY(QFile::exists(journal));

        QByteArray text = readFile(journal);
        if (damage == "truncate") {
            // Keeps the newline before the first step line and 19 characters after it, so the text
            // ends within the plan.
            QVERIFY(writeFile(journal, text.left(text.indexOf("\nstep ") + 20)));
        } else if (damage == "garbage") {
            QVERIFY(writeFile(journal, pseudoRandomBytes(3000, 7)));
        } else if (damage == "flip") {
            // "step 7 partition" has 16 characters, so 17 further is the character after the one
            // that follows the word. Swapping 1 and 2, or putting 1 in place of anything else,
            // changes the byte whatever it was, while the line's check stays as it was.
            const int at = text.indexOf("step 7 partition") + 17;
            text[at] = text[at] == '1' ? '2' : '1';
            QVERIFY(writeFile(journal, text));
        } else if (damage == "other disk") {
            // The line gets a matching check, so the journal is turned down for the disk it names
            // and not as damaged.
            QVERIFY(rewriteJournalLine(journal, "disk ",
                                       "disk sectors=524288 signature=00000000 serial=% image=%2Fsomewhere%2Felse.img"));
        } else if (damage == "removed") {
            QVERIFY(QFile::remove(journal));
        } else if (damage == "neither") {
            // A step no run can repeat, still to do, and the backup gone.
            const int tinysh = step("Installing tinysh-").number;
            QVERIFY(rewriteJournalLine(journal, QStringLiteral("step %1 ").arg(tinysh),
                                       QStringLiteral("step %1 other LoaderSwap").arg(tinysh)));
            QVERIFY(QFile::remove(dir + "/backup.fw"));
        } else if (damage == "other command") {
            // The journal stays untouched here; only the list URL of the second command differs
            // from the one that began the install.
            args[args.indexOf("-l") + 1] = listUrl + "?another";
        }
        // Hashed after the kill, so the comparison below covers the second run alone and not the
        // half-done install.
        const QByteArray before = fileSha256(image);

        const RunResult again = run(installerPath(), args, {}, kRunMs);
        QVERIFY2(again.exitCode == status, again.err.constData());
        if (!message.isEmpty())
            QVERIFY2(again.err.contains(message.toUtf8()), again.err.constData());
        if (damage == "other disk" && status == 0)
            QVERIFY2(!QDir(dir).entryList({"harrowfen-journal-*"}).isEmpty(),
                     "the other disk's journal was not kept aside");
        if (status != 0) {
            QCOMPARE(fileSha256(image), before);
        } else {
            const QStringList missing = incompleteness(image, dir, clean);
            QVERIFY2(missing.isEmpty(), qPrintable(missing.join("; ")));
            const QStringList restored = restoreProblems(dir, fileSha256(dir + "/backup.fw"));
            QVERIFY2(restored.isEmpty(), qPrintable(restored.join("; ")));
        }
        QDir(dir).removeRecursively();
    }

    // The packages the killed run had fetched are taken from the host as long
    // as they are unchanged: finishing needs no server. Last, as it stops it.
    void finishesWithoutTheServer()
    {
        const Step s = step("Installing userland-");
        QVERIFY(s.writes > 0);
        const QString dir = freshDir("no-server");
        const QString image = dir + "/ipod.img";
        const QStringList args = installArgs(dir, listUrl);
        QVERIFY(installer(args, image, dir + "/backup.fw", s.number, (s.writes + 1) / 2).killed);
        // Stopped only after the kill, as the first run still needed it to fetch the packages. The
        // arguments stay the same, so the second run still counts as the same command.
        repository.stop();

        const RunResult again = run(installerPath(), args, {}, kRunMs);
        QVERIFY2(again.exitCode == 0, again.err.constData());
        const QStringList missing = incompleteness(image, dir, clean);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join("; ")));
        QDir(dir).removeRecursively();
    }
};

// The tests open no window and start the installer as a separate process, so a QCoreApplication is
// enough and no display is needed.
QTEST_GUILESS_MAIN(ResumeRuns)
#include "tst_resume.moc"
