// podtool install and update refuse, before anything is written, what the
// queued work would fail at later: a package file that is not there, a
// placeholder no file matched, an archive member that would leave its
// destination, contents the Linux partition cannot hold, a damaged archive
// and a backup folder that cannot take the backup. A refusal leaves the
// image byte-identical; a good archive still installs.
#include "tests/actions/device/PodImage.h"
#include "tests/common/TestSupport.h"
#include "tests/packages/tar/PythonArchive.h"

#include <QDir>
#include <QtTest>

#include <sys/mount.h>

using namespace TestSupport;

namespace {

// Milliseconds, so five minutes; handed to run() for the podtool and installer calls. The small
// host tools are started without it.
const int kRunMs = 300000;


} // namespace

// Except for the small-firmware test, which builds its own image, the tests work on a copy of one
// fresh image. A refusal is judged by the exit code, the message on stderr and the SHA-256 of the
// whole image file taken before and after the run. The tests share the scratch folder and the
// repository in it, and leave their archives and lists there, so those file names must differ from
// test to test.
class TestPreflight : public QObject {
    Q_OBJECT

    QString dir;
    // Holds the demo packages.list. Archives made by the tests go here too, because a bare file
    // name in a list is looked up in this folder, as the expected REPO/nothing-1.0.tar.gz shows.
    QString repo;
    // Used as a source for copyOf() and never given to podtool or the installer, so a test cannot
    // inherit what an earlier one installed.
    QString fresh;

    RunResult podtoolOn(const QString& image, const QStringList& args)
    {
        return run(podtoolPath(), QStringList{"-i", image} + args, {}, kRunMs);
    }

    // Replaces an earlier copy of the same name, so data rows can reuse one name and still start
    // from an unchanged image. An empty string means the copy failed; callers must check it before
    // running anything.
    QString copyOf(const QString& image, const QString& name)
    {
        const QString path = dir + "/" + name + ".img";
        QFile::remove(path);
        return copySparse(image, path) ? path : QString();
    }

    // The demo list with the lines added, as a file beside the packages.
    QString listWith(const QString& name, const QStringList& extra)
    {
        const QString path = repo + "/" + name;
        // The extra lines are appended to the demo list, not put in its place, so the demo
        // packages stay part of the queued work. With no extra lines the result is a plain copy.
        QByteArray text = readFile(repo + "/packages.list");
        for (const QString& line : extra)
            text += line.toLatin1() + "\n";
        return writeFile(path, text) ? path : QString();
    }

    // The body is Python code calling f, d, sym and hard for files, directories, symbolic links
    // and hard links. Python's own error text goes out as a warning here, since the caller sees
    // just false.
    bool pythonArchive(const QString& path, const QString& body)
    {
        const RunResult r = PythonArchive::write(path, body);
        if (r.exitCode != 0)
            qWarning("%s", r.err.constData());
        return r.exitCode == 0;
    }

    // Small compressed, large unpacked: zeros from a sparse file, by GNU tar.
    bool bomb(const QString& path, qint64 unpacked)
    {
        const QString src = dir + "/bomb-src";
        // A leftover tree is cleared first. With -C the archive then holds the single relative
        // member "zeros", not the scratch path.
        QDir(src).removeRecursively();
        return QDir().mkpath(src) && makeSparseFile(src + "/zeros", unpacked)
            && run(toolPath("tar"), {"-czf", path, "-C", src, "zeros"}).exitCode == 0;
    }

    // A good gzip stream with its trailer CRC changed.
    bool damaged(const QString& path)
    {
        if (!pythonArchive(path, "f('etc/fine', b'fine' * 1000)"))
            return false;
        QByteArray bytes = readFile(path);
        // A gzip file ends in eight bytes: four of CRC-32, then four of unpacked length. Index
        // size - 8 is therefore the first CRC byte, and a shorter file has no trailer to change.
        if (bytes.size() < 8)
            return false;
        // XOR with 0xFF flips all eight bits, so the byte is sure to differ. The compressed data
        // stays intact, so the damage shows only to a reader that goes through to the trailer.
        bytes[bytes.size() - 8] = char(bytes.at(bytes.size() - 8) ^ 0xFF);
        // gzip -t must reject the result; otherwise the row would test an undamaged archive.
        return writeFile(path, bytes) && run(toolPath("gzip"), {"-t", path}).exitCode != 0;
    }

    // Extracts to a separate file beside the image, so the image's hash is not affected. The
    // result is a snapshot: call it again after the image has changed.
    QString linuxOf(const QString& image) { return PodImage::extractPartition(image, 3, image + ".part3"); }

private slots:
    // Builds what the tests share. If a check fails here, Qt Test runs none of the test functions,
    // so they can rely on the repository and the fresh image.
    void initTestCase()
    {
        for (const char* tool : {"python3", "tar", "gzip", "debugfs", "e2fsck"})
            REQUIRE_TOOL(tool);
        dir = scratchDir("preflight");
        repo = dir + "/repo";
        QCOMPARE(run("python3", {QStringLiteral(SOURCE_DIR "/demo/make-repo.py"), repo}).exitCode, 0);
        fresh = dir + "/fresh.img";
        const RunResult made = makeImage(fresh, 5, 256);
        QVERIFY2(made.exitCode == 0, made.err.constData());
    }

    void refusedBeforeWriting_data();
    void refusedBeforeWriting();
    void backupOnReadOnlyFolder();
    void existingSymlinkOnTheIPod();
    void goodArchiveInstalls();
    void unattendedInstallerRefuses();
    void noRoomOnTheFirmwarePartition_data();
    void noRoomOnTheFirmwarePartition();
};

void TestPreflight::refusedBeforeWriting_data()
{
    QTest::addColumn<QString>("archive"); // python body, "bomb", "damaged", or empty: none made
    QTest::addColumn<QString>("line");    // added to the list; PKG is the archive's file name
    QTest::addColumn<QString>("backup");  // -b, or empty
    QTest::addColumn<QString>("message"); // the last line of stderr; REPO is the repository

    // Unpacks below /opt, not /, so a member can leave its destination and still name a valid path
    // on the partition.
    const QString extra = "[archive] extra 1.0 : \"x\" at PKG to /opt default yes";
    QTest::newRow("a local package file that is not there")
        << "" << "[archive] extra 1.0 : \"x\" at nothing-1.0.tar.gz to / default yes" << ""
        << "podtool: Cannot install extra: REPO/nothing-1.0.tar.gz: No such file or directory";
    QTest::newRow("a placeholder no file matches")
        << "" << "[archive] extra 1.0 : \"x\" at nightly-YYYYMMDD.tar.gz to / default yes" << ""
        << "podtool: Cannot install extra: no file matches the placeholder in REPO/nightly-YYYYMMDD.tar.gz";
    // The harmless member comes first: a program that checked members while writing them would
    // already have changed the image by the time it met ../x.
    QTest::newRow("a .. member")
        << "f('ok')\nf('../x', b'evil')" << extra << ""
        << "podtool: Cannot install extra: its member ../x would leave /opt: its name has a \"..\" component";
    // The message names lnk, not lnk/f: the link is refused for its own target, before the file
    // that goes through it matters.
    QTest::newRow("an absolute symlink out of the destination")
        << "sym('lnk', '/usr/d')\nf('lnk/f', b'evil')" << extra << ""
        << "podtool: Cannot install extra: its member lnk would leave /opt: its link target /usr/d leads out of /opt";
    // A symbolic link's target counts from the link's own directory: from /opt/a the first ..
    // gives /opt, the second /, so the target is /etc. A single .. would have stayed inside.
    QTest::newRow("a relative symlink climbing out")
        << "d('a')\nsym('a/up', '../../etc')" << extra << ""
        << "podtool: Cannot install extra: its member a/up would leave /opt: its link target ../../etc leads out "
           "of /opt";
    // Here the link's target, /opt/sub, is inside the destination, so lnk itself passes. What is
    // refused is writing lnk/f through it.
    QTest::newRow("a path through a symlink the archive made")
        << "d('sub')\nsym('lnk', 'sub')\nf('lnk/f')" << extra << ""
        << "podtool: Cannot install extra: its member lnk/f would leave /opt: /opt/lnk is a symbolic link";
    // A hard link's target counts from the archive's root, not from the link's directory, so
    // ../../linux.bin starts at /opt and is outside after the first step.
    QTest::newRow("a hard link outside")
        << "f('ok')\nhard('h', '../../linux.bin')" << extra << ""
        << "podtool: Cannot install extra: its member h would leave /opt: its link target ../../linux.bin leads "
           "out of /opt";
    // The expected text stops before the sizes, which the prefix comparison in the test allows.
    QTest::newRow("an archive larger than the partition")
        << "bomb" << extra << ""
        << "podtool: Cannot install extra: the packages unpack to ";
    QTest::newRow("a damaged gzip trailer")
        << "damaged" << extra << ""
        << "podtool: Cannot install extra: REPO/PKG is damaged: Input/output error";
    QTest::newRow("a member the list names that the archive lacks")
        << "f('bin/one')" << "[archive] extra 1.0 : \"x\" at PKG to /bin/two file bin/three default yes" << ""
        << "podtool: Cannot install extra: cannot find bin/three in REPO/PKG";
    // With neither an archive nor an extra line the demo list is used unchanged, so the backup
    // path is the one thing left to refuse.
    QTest::newRow("a backup folder that does not exist")
        << "" << "" << "/nonexistent-folder/backup.fw"
        << "podtool: Cannot write the backup to /nonexistent-folder/backup.fw: No such file or directory";
}

void TestPreflight::refusedBeforeWriting()
{
    QFETCH(QString, archive);
    QFETCH(QString, line);
    QFETCH(QString, backup);
    QFETCH(QString, message);
    // Row names hold spaces and dots, but the tag becomes a file name and an unquoted word in the
    // list. "a .. member" turns into a____member.
    const QString tag = QString(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "_");
    const QString pkg = tag + ".tar.gz";
    const QString pkgPath = repo + "/" + pkg;
    // The two keywords are tested before the general case, which would run them as Python code.
    if (archive == "bomb")
        QVERIFY(bomb(pkgPath, qint64(1) << 30));
    else if (archive == "damaged")
        QVERIFY(damaged(pkgPath));
    else if (!archive.isEmpty())
        QVERIFY(pythonArchive(pkgPath, archive));
    // 1 GiB of zeros packs to roughly 1 MiB. The small file proves that the refusal comes from the
    // unpacked size, not from the size of the archive.
    if (archive == "bomb")
        QVERIFY2(QFileInfo(pkgPath).size() < 4 * 1024 * 1024, "the bomb is not small");

    const QString list = listWith(tag + ".list", line.isEmpty() ? QStringList() : QStringList{line.replace("PKG", pkg)});
    QVERIFY(!list.isEmpty());
    const QString image = copyOf(fresh, "refused");
    QVERIFY(!image.isEmpty());
    const QByteArray before = fileSha256(image);

    QStringList args{"install", "--list", list, "--dest-cache", dir + "/dl"};
    if (!backup.isEmpty())
        args << "-b" << backup;
    const RunResult r = podtoolOn(image, args);
    QCOMPARE(r.exitCode, 1);
    // Other output may precede the refusal, so the last line is judged. Without SkipEmptyParts the
    // final newline would make that last line empty.
    const QStringList lines = QString::fromLocal8Bit(r.err).split('\n', Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty(), "no message");
    const QString expected = QString(message).replace("REPO", repo).replace("PKG", pkg);
    QVERIFY2(lines.last().startsWith(expected), qPrintable(lines.last()));
    QCOMPARE(fileSha256(image), before);
    if (!backup.isEmpty())
        QVERIFY(!QFile::exists(backup));
}

// Permission bits do not bind root: a read-only mount does.
void TestPreflight::backupOnReadOnlyFolder()
{
    const QString folder = dir + "/read-only";
    QDir().mkpath(folder);
    // Mounting needs privileges, so an ordinary user's run skips this test.
    if (::mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", MS_RDONLY, "size=1m") != 0)
        QSKIP("cannot mount a read-only tmpfs here");
    const QString image = copyOf(fresh, "read-only-backup");
    QVERIFY(!image.isEmpty());
    const QByteArray before = fileSha256(image);
    const RunResult r = podtoolOn(image, {"install", "--list", repo + "/packages.list", "-b", folder + "/backup.fw",
                                          "--dest-cache", dir + "/dl"});
    ::umount(folder.toLocal8Bit().constData());
    // The checks follow the unmount because a failed QCOMPARE returns at once and would leave the
    // tmpfs mounted.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.endsWith(QString("podtool: Cannot write the backup to %1/backup.fw: Read-only file system\n")
                                .arg(folder)
                                .toLocal8Bit()),
             r.err.constData());
    QCOMPARE(fileSha256(image), before);
}

// After an install the iPod holds /bin/hi -> hello: an update whose archive
// writes below bin/hi is refused before the removals and installs begin.
void TestPreflight::existingSymlinkOnTheIPod()
{
    const QString image = copyOf(fresh, "existing-link");
    QVERIFY(!image.isEmpty());
    const RunResult installed = podtoolOn(image, {"install", "--list", repo + "/packages.list", "--dest-cache", dir + "/dl"});
    QVERIFY2(installed.exitCode == 0, installed.err.constData());
    // Confirms the precondition: if /bin/hi were not a link, the update below would have nothing
    // to refuse.
    QVERIFY(run(toolPath("debugfs"), {"-R", "stat /bin/hi", linuxOf(image)}).out.contains("Type: symlink"));

    // The archive holds no link of its own, so looking at its members alone finds nothing wrong;
    // the link has to be found on the image.
    QVERIFY(pythonArchive(repo + "/through.tar.gz", "f('bin/hi/evil', b'evil')"));
    const QString list =
        listWith("through.list", {"[archive] through 1.0 : \"x\" at through.tar.gz to / default yes"});
    // Taken after the install, which changes the image; the update is measured against the
    // installed state.
    const QByteArray before = fileSha256(image);
    const RunResult r = podtoolOn(image, {"update", "--list", list, "--dest-cache", dir + "/dl"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.endsWith("podtool: Cannot install through: its member bin/hi/evil would leave /: /bin/hi is a "
                            "symbolic link\n"),
             r.err.constData());
    QCOMPARE(fileSha256(image), before);
}

// Links that stay inside, a directory tree and a large file that fits: no
// false refusal, and the result is what host tar would make.
void TestPreflight::goodArchiveInstalls()
{
    // The big file is 256 * 40000 = 10,240,000 bytes. The links cover a relative target, an
    // absolute one inside /opt, and ../current, which leads to another link. bin/tool comes
    // without an entry for bin, so its parent directory has to be created.
    QVERIFY(pythonArchive(repo + "/good.tar.gz",
                          "d('share')\nd('share/data')\nf('share/data/big', bytes(range(256)) * 40000)\n"
                          "sym('share/current', 'data')\nsym('share/abs', '/opt/share/data/big')\n"
                          "sym('share/data/up', '../current')\nhard('share/copy', 'share/data/big')\n"
                          "f('bin/tool', b'#!/bin/sh\\n')"));
    const QString list = listWith("good.list", {"[archive] good 1.0 : \"x\" at good.tar.gz to /opt default yes"});
    const QString image = copyOf(fresh, "good");
    QVERIFY(!image.isEmpty());
    const RunResult r = podtoolOn(image, {"install", "--list", list, "--dest-cache", dir + "/dl"});
    QVERIFY2(r.exitCode == 0, r.err.constData());

    const QString linux = linuxOf(image);
    // -f checks even a file system marked clean, -n changes nothing; exit code 0 means no errors
    // were found.
    const RunResult check = run(toolPath("e2fsck"), {"-fn", linux});
    QVERIFY2(check.exitCode == 0, check.out.constData());
    const QString host = dir + "/good-host";
    QDir(host).removeRecursively();
    QVERIFY(QDir().mkpath(host));
    QCOMPARE(run(toolPath("tar"), {"-xzf", repo + "/good.tar.gz", "-C", host}).exitCode, 0);
    auto cat = [&](const QString& path) { return run(toolPath("debugfs"), {"-R", "cat " + path, linux}).out; };
    QCOMPARE(cat("/opt/share/data/big"), readFile(host + "/share/data/big"));
    QCOMPARE(cat("/opt/bin/tool"), readFile(host + "/bin/tool"));
    // Two links on one inode show that share/copy is a real hard link and not a second copy of the
    // data.
    const QByteArray big = run(toolPath("debugfs"), {"-R", "stat /opt/share/data/big", linux}).out;
    QVERIFY2(big.contains("Links: 2"), big.constData());
    // Targets must be stored exactly as the archive gives them, with neither the relative nor the
    // absolute one rewritten.
    const QList<QPair<QString, QByteArray>> links{
        {"share/current", "data"}, {"share/abs", "/opt/share/data/big"}, {"share/data/up", "../current"}};
    for (const auto& [link, target] : links) {
        // ext2 keeps a target shorter than 60 bytes in the inode itself, which debugfs prints as
        // "Fast link dest"; the longest here has 19 characters.
        const QByteArray st = run(toolPath("debugfs"), {"-R", "stat /opt/" + link, linux}).out;
        QVERIFY2(st.contains("Type: symlink") && st.contains("Fast link dest: \"" + target + "\""), st.constData());
    }
    // The installed package's record names the hard link too, by its full path on the iPod.
    QVERIFY(cat("/etc/packages/good").contains("/opt/share/copy"));
}

// The window's pages queue through the same function: installer -a refuses
// as podtool does, before the backup is written.
void TestPreflight::unattendedInstallerRefuses()
{
    QVERIFY(pythonArchive(repo + "/unattended.tar.gz", "f('ok')\nf('../x', b'evil')"));
    const QString list =
        listWith("unattended.list", {"[archive] extra 1.0 : \"x\" at unattended.tar.gz to /opt default yes"});
    const QString image = copyOf(fresh, "unattended");
    QVERIFY(!image.isEmpty());
    const QByteArray before = fileSha256(image);
    const QString backup = dir + "/unattended-backup.fw";
    // A file left by an earlier run would fail the last check, which takes its absence as proof
    // that no backup was written.
    QFile::remove(backup);
    const RunResult r =
        run(installerPath(), {"-a", "-i", image, "-d", dir + "/unattended-dl", "-l", list, "-b", backup}, {}, kRunMs);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("Cannot install extra: its member ../x would leave /opt: its name has a \"..\" "
                            "component"),
             r.err.constData());
    QCOMPARE(fileSha256(image), before);
    QVERIFY(!QFile::exists(backup));
}

// A 20 MiB firmware partition keeps 8 MiB for its images and cannot give up
// the smallest Linux partition: said before the downloads, the backup and the
// partitioning, not by the partitioning after the backup.
void TestPreflight::noRoomOnTheFirmwarePartition_data()
{
    QTest::addColumn<bool>("window");
    QTest::newRow("podtool install") << false;
    QTest::newRow("installer -a") << true;
}

void TestPreflight::noRoomOnTheFirmwarePartition()
{
    QFETCH(bool, window);
    const QString image = dir + "/small-firmware.img";
    QFile::remove(image);
    // The last argument makes the firmware partition 20 MiB. With 8 MiB kept, at most 12 MiB could
    // be given up, which is less than the smallest Linux partition needs.
    const RunResult made = makeImage(image, 5, 256, 20);
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QByteArray before = fileSha256(image);
    const QString backup = dir + "/small-firmware.fw";
    QFile::remove(backup);
    const QString list = repo + "/packages.list";
    // Both programs get the same image, list and backup path, so one set of checks serves both
    // rows.
    const RunResult r =
        window ? run(installerPath(), {"-a", "-i", image, "-d", dir + "/small-dl", "-l", list, "-b", backup}, {}, kRunMs)
               : podtoolOn(image, {"install", "--list", list, "--dest-cache", dir + "/small-dl", "-b", backup});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("There is no room"), r.err.constData());
    QVERIFY2(r.err.contains("firmware partition"), r.err.constData());
    QCOMPARE(fileSha256(image), before);
    QVERIFY(!QFile::exists(backup));
    // The .part name is checked as well, so a backup that was begun and left unfinished would also
    // fail the test.
    QVERIFY(!QFile::exists(backup + ".part"));
}

QTEST_GUILESS_MAIN(TestPreflight)
#include "tst_preflight.moc"
