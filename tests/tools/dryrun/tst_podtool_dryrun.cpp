// The plan of a run, said before anything is written. podtool -n prints it
// for each path and generation, and the table it announces is the one the
// real run then writes (sfdisk), the music it says is lost is what fsck.fat
// counts on the partition. Every writing command under -n leaves every file
// byte-identical; a refusal stays the same refusal; installer -a prints its
// plan before its first action.
#include "actions/FormatSize.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

using namespace TestSupport;

namespace {

// One used row of the partition table. start and sectors count 512-byte sectors, so callers
// multiply by 512 to get bytes.
struct Entry {
    int number = 0;
    qint64 start = 0;
    qint64 sectors = 0;
};

// The entries in use, as sfdisk reads the MBR.
QList<Entry> sfdiskEntries(const QString& image)
{
    // The exit code is not looked at: when sfdisk fails there is no matching line and the list
    // comes back empty, which plans() and musicInUse() check for.
    const RunResult r = run(toolPath("sfdisk"), {"-d", image});
    QList<Entry> entries;
    // The digits right before " : start=" are the entry number, since sfdisk appends it to the
    // image path: "/d/ipod.img2 : start= 100, size= 50" gives number 2, start 100 and 50 sectors.
    // The dump's header lines do not match.
    static const QRegularExpression line(QStringLiteral("(\\d+) : start=\\s*(\\d+), size=\\s*(\\d+)"));
    for (const QString& text : QString::fromLocal8Bit(r.out).split('\n')) {
        const QRegularExpressionMatch m = line.match(text);
        // Entries of size 0 are unused and left out, so a position in the list need not equal the
        // entry number.
        if (m.hasMatch() && m.captured(3).toLongLong() > 0)
            entries.append({m.captured(1).toInt(), m.captured(2).toLongLong(), m.captured(3).toLongLong()});
    }
    return entries;
}

// Puts a table into the wording of the plan's repartitioning line. plans() uses it for both
// {BEFORE} and {AFTER}, so entry order, role names and the ", " between them must match what
// podtool prints.
QString tableText(const QList<Entry>& entries)
{
    // Indexed by entry number, which starts at 1; the empty string only fills index 0. A number
    // above 4 gives an empty role through value() instead of reading past the end.
    static const QStringList roles{"", "firmware", "music", "Linux", "entry 4"};
    QStringList parts;
    for (const Entry& e : entries)
        parts << roles.value(e.number) + ' ' + formatSize(e.sectors * 512);
    return parts.join(", ");
}

// The clusters in use on the music partition, by fsck.fat, in bytes.
QString musicInUse(const QString& image)
{
    // The music partition is taken by position, as the second used entry. Each failure below
    // returns a text in brackets instead of a size, so it shows up in the caller's comparison with
    // the plan.
    const QList<Entry> entries = sfdiskEntries(image);
    if (entries.size() < 2)
        return "(no music partition)";
    // fsck.fat expects the filesystem at the start of its file, so the partition is copied out of
    // the image first.
    const QString copy = image + ".music";
    QFile in(image), out(copy);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) || !in.seek(entries[1].start * 512))
        return "(unreadable)";
    // Copies at most 1 MiB per round; qMin shortens the last one so that nothing behind the
    // partition is read. With 2.5 MiB to copy, the rounds take 1, 1 and 0.5 MiB. An empty read
    // means the image ends before the partition does.
    for (qint64 left = entries[1].sectors * 512; left > 0;) {
        const QByteArray chunk = in.read(qMin<qint64>(left, 1 << 20));
        if (chunk.isEmpty() || out.write(chunk) != chunk.size())
            return "(unreadable)";
        left -= chunk.size();
    }
    // Closing writes out what QFile still buffers; without it fsck.fat could see a copy with its
    // end missing.
    out.close();
    // -n keeps fsck.fat from changing the copy, and -v makes it print the cluster size needed
    // below.
    const RunResult r = run(toolPath("fsck.fat"), {"-n", "-v", copy});
    QFile::remove(copy);
    const QString text = QString::fromLocal8Bit(r.out);
    // Takes the number before the slash, the clusters in use. "100/2000 clusters" with "4096 bytes
    // per cluster" gives 100 * 4096 = 409600 bytes.
    const QRegularExpressionMatch clusters = QRegularExpression("(\\d+)/\\d+ clusters").match(text);
    const QRegularExpressionMatch size = QRegularExpression("(\\d+) bytes per cluster").match(text);
    if (!clusters.hasMatch() || !size.hasMatch())
        return "(fsck.fat: " + text + ")";
    // The product goes through the same formatSize as the rest of the expected plan, so both sides
    // round alike.
    return formatSize(clusters.captured(1).toLongLong() * size.captured(1).toLongLong());
}

// The plan lines of stderr, without their "plan: ".
QStringList planLines(const QByteArray& err)
{
    // Keeps the lines in the order they were printed, because the callers compare whole lists.
    // mid(6) drops the six characters of "plan: ".
    QStringList lines;
    for (const QString& line : QString::fromLocal8Bit(err).split('\n'))
        if (line.startsWith("plan: "))
            lines << line.mid(6);
    return lines;
}

// podtool's own refusal lines.
QStringList refusalLines(const QByteArray& err)
{
    // The prefix stays on, as both sides of the comparison in refusalsKept() come from here.
    QStringList lines;
    for (const QString& line : QString::fromLocal8Bit(err).split('\n'))
        if (line.startsWith("podtool: "))
            lines << line;
    return lines;
}

// Every file below dir with its sha256.
QMap<QString, QByteArray> hashes(const QString& dir)
{
    // Looks at the files directly in dir and not in folders inside it. With the file name as key,
    // comparing two of these maps shows a file that was added, removed or changed.
    QMap<QString, QByteArray> all;
    for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
        all.insert(f.fileName(), fileSha256(f.filePath()));
    return all;
}

// The model text expected in the plan's target line. Whatever is not 5 gets the text of generation
// 11, so a row for another generation needs its own case here.
QString modelOf(int generation)
{
    return generation == 5 ? "iPod black-and-white fourth generation (Click Wheel) (generation 5)"
                           : "iPod fifth generation (video) (generation 11)";
}

} // namespace

// Works from images made once in initTestCase(), which Qt Test runs before the other slots. Rows
// never run podtool on those images: rowFolder() gives each row a copy, and expand() puts the
// row's paths into the table texts.
class TestPodtoolDryRun : public QObject {
    Q_OBJECT

    QString dir;
    // Where make-repo.py puts the demo packages and lists; initTestCase() adds the sized lists and
    // the two package line files.
    QString repo;
    // The package lists with sizes added: list is the one installed at first, list2 the one the
    // update rows use.
    QString list, list2;
    // Keyed by generation, 5 and 11. installed is a copy of fresh with list installed on it, and
    // backup is the file that installation wrote, so it holds the state of fresh.
    QMap<int, QString> fresh, installed, backup;

    // Tokens of the tables: {IMG} the row's image, {NEW} a file the command
    // would create, {BACKUP} the backup of the installation, {LIST}, {LIST2},
    // {FS} a bare ext2 image, {SECTOR} one sector to write, {FILE} a host
    // file to put, {ARCHIVE} an archive, {LINE} a package line file, {JUNK}
    // a file that is no backup.
    QString expand(QString text, const QMap<QString, QString>& tokens) const
    {
        // The braces are part of each key, so replacing {LIST} leaves {LIST2} alone. A token
        // without an entry in the map stays in the text as it is and then shows in the failed
        // comparison.
        for (auto it = tokens.begin(); it != tokens.end(); ++it)
            text.replace(it.key(), it.value());
        return text;
    }
    // Takes the list by value: the caller's row keeps its tokens and can be expanded again once
    // the map has more entries, such as {AFTER}.
    QStringList expand(QStringList texts, const QMap<QString, QString>& tokens) const
    {
        for (QString& t : texts)
            t = expand(t, tokens);
        return texts;
    }

    // A copy of the image the row starts from, in a folder of its own.
    QMap<QString, QString> rowFolder(const QString& name, int generation, const QString& start)
    {
        // Each run of characters other than a-z and 0-9 becomes one "-": "fresh install,
        // generation 5" gives "dryrun-fresh-install-generation-5". Capitals are replaced too, so
        // "iPod" turns into "i-od"; row names have to stay distinct after this.
        const QString row = scratchDir("dryrun-" + QString(name).replace(QRegularExpression("[^a-z0-9]+"), "-"));
        QMap<QString, QString> t;
        t["{IMG}"] = row + "/ipod.img";
        // Only a path: nothing is created there, so that the tests can check that a dry run did
        // not make it either.
        t["{NEW}"] = row + "/new.out";
        // Shared by all rows and outside the row's folder, like the lists and the files in repo. A
        // test that hashes only {ROW} does not cover these.
        t["{BACKUP}"] = backup.value(generation);
        t["{LIST}"] = list;
        t["{LIST2}"] = list2;
        t["{FS}"] = row + "/fs.img";
        t["{SECTOR}"] = row + "/sector.bin";
        t["{FILE}"] = row + "/motd";
        t["{ARCHIVE}"] = repo + "/userland-1.0.tar.gz";
        t["{LINE}"] = repo + "/ash.line";
        t["{BADLINE}"] = repo + "/missing.line";
        t["{JUNK}"] = row + "/junk.fw";
        t["{ROW}"] = row;
        // With any other start, "none" in the tables, no file exists at {IMG}; those rows work on
        // {FS} or create their own file.
        if (start == "fresh" || start == "installed")
            copySparse(start == "fresh" ? fresh.value(generation) : installed.value(generation), t["{IMG}"]);
        run(toolPath("mke2fs"), {"-q", "-F", "-t", "ext2", t["{FS}"], "4M"});
        // Exactly one 512-byte sector, the amount the write-sectors row hands over.
        writeFile(t["{SECTOR}"], QByteArray(512, 'S'));
        writeFile(t["{FILE}"], "changed\n");
        writeFile(t["{JUNK}"], pseudoRandomBytes(4096, 7));
        return t;
    }

private slots:
    // Builds what all rows share, in order of need: the demo packages, the lists with their sizes,
    // then for each generation a fresh image, an installed copy and the backup.
    void initTestCase()
    {
        for (const char* tool : {"python3", "sfdisk", "fsck.fat", "mke2fs"})
            REQUIRE_TOOL(tool);
        dir = scratchDir("dryrun");
        repo = dir + "/repo";
        const RunResult made = run("python3", {QStringLiteral(SOURCE_DIR "/demo/make-repo.py"), repo});
        QVERIFY2(made.exitCode == 0, made.err.constData());
        // The demo lists with each package's true size, read locally.
        const auto sized = [&](const QString& from, const QString& to) {
            QStringList lines;
            // Finds the package file named after " at ".
            static const QRegularExpression at(QStringLiteral(" at (\\S+)"));
            for (const QString& line : QString::fromLatin1(readFile(repo + "/" + from)).split('\n')) {
                const QRegularExpressionMatch m = at.match(line);
                // The size comes from the file itself: a line ending in "at ash-1.0.tar.gz to /"
                // gets " size 1234" added when that file has 1234 bytes. Lines that name no file
                // pass through unchanged.
                lines << (m.hasMatch() ? line + " size " + QString::number(QFileInfo(repo + "/" + m.captured(1)).size())
                                       : line);
            }
            // The result is returned and checked by the caller, because QVERIFY leaves its
            // function with a plain return and cannot be used in a lambda that returns bool.
            return writeFile(repo + "/" + to, lines.join('\n').toLatin1());
        };
        QVERIFY(sized("packages.list", "sized.list"));
        QVERIFY(sized("packages-2.list", "sized-2.list"));
        list = repo + "/sized.list";
        list2 = repo + "/sized-2.list";
        QVERIFY(writeFile(repo + "/ash.line", "[archive] ash 1.0 : \"A small shell\" at ash-1.0.tar.gz to /\n"));
        // For the {BADLINE} row of refusalsKept(), which needs a package whose archive cannot be
        // found.
        QVERIFY(writeFile(repo + "/missing.line", "[archive] gone 1.0 : \"Not there\" at gone-1.0.tar.gz to /\n"));
        // One generation from each side of the g > 9 split in plans_data(): an installation erases
        // the music partition on 11 but not on 5.
        for (int g : {5, 11}) {
            fresh[g] = dir + QString("/fresh-%1.img").arg(g);
            installed[g] = dir + QString("/installed-%1.img").arg(g);
            backup[g] = dir + QString("/backup-%1.fw").arg(g);
            QCOMPARE(makeImage(fresh[g], g, 256).exitCode, 0);
            QVERIFY(copySparse(fresh[g], installed[g]));
            // Installs on the copy, so fresh keeps the state before the installation. The backup
            // written here is what the restore rows read.
            const RunResult r = podtool({"-q", "-i", installed[g], "install", "--list", list, "-b", backup[g]});
            QVERIFY2(r.exitCode == 0, r.err.constData());
        }
    }

    // Each path on each generation: the lines, the table they announce
    // against the one the real run writes, nothing written by the dry run.
    void plans_data()
    {
        // args and plan hold tokens that plans() fills in. plan is the complete list of expected
        // lines in their order, so a line podtool adds, drops or moves has to be changed here as
        // well.
        QTest::addColumn<int>("generation");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("plan");

        // {MODEL} comes from modelOf() and {DISK} from the size of the image file.
        const QString target = "Target: {IMG}, {MODEL}, {DISK}";
        const QString erase =
            "Destructive: Erasing the music partition of {IMG} and formatting it as FAT32: the {INUSE} in use on it "
            "(songs and files) is lost";
        // The end of the fresh installation's plan. The {SIZE:...} tokens are filled from the
        // files in repo, so they agree with the sizes written into the sized lists. The firmware
        // partition is rebuilt after the last package.
        const QStringList packages{"Installing linux 2.6.demo ({SIZE:linux-2.6.bin})",
                                   "Installing loader2 2.0 ({SIZE:loader2.bin})",
                                   "Installing userland 1.0 ({SIZE:userland-1.0.tar.gz})",
                                   "Installing tinysh 1.0 ({SIZE:tinysh-1.0.tar.gz})",
                                   "Destructive: Rebuilding the firmware partition: Ostrel2"};
        for (int g : {5, 11}) {
            // Decides whether the fresh install and the uninstall rows expect the erase line: true
            // for 11, false for 5.
            const bool musicShrinks = g > 9;
            // The generation in the tag keeps the rows apart, and with them the folders
            // rowFolder() names after the tags. The return type is spelled out because plain
            // deduction would try to copy the QTestData.
            const auto row = [&](const char* path) -> QTestData& { return QTest::addRow("%s, generation %d", path, g); };
            QStringList install{target, "Backing up the MBR and the firmware partition ({FW}) to {NEW}",
                                "Destructive: Repartitioning {IMG}: {BEFORE} -> {AFTER}"};
            // The erase line belongs between the repartitioning and the formatting of the Linux
            // partition.
            if (musicShrinks)
                install << erase;
            install << "Destructive: Formatting the Linux partition as ext2"
                    << "Opening the music and Linux filesystems on the new partitions" << packages;
            // This plan contains {AFTER}, so plans() also carries out the installation and reads
            // the resulting table.
            row("fresh install") << g << "fresh" << QStringList{"install", "--list", "{LIST}", "-b", "{NEW}"}
                                 << install;

            // The advanced page's "Shrinking the data partition".
            row("advanced install, music shrunk")
                << g << "fresh" << QStringList{"partition", "48", "--from", "2"}
                << QStringList{target, "Destructive: Repartitioning {IMG}: {BEFORE} -> {AFTER}", erase,
                               "Destructive: Formatting the Linux partition as ext2",
                               "Opening the music and Linux filesystems on the new partitions"};

            // Only userland is expected to change between the two lists. Its upgrade takes two
            // lines, and just the one for the new version has a size.
            row("update") << g << "installed" << QStringList{"update", "--list", "{LIST2}"}
                          << QStringList{target, "Upgrading (uninstalling old version) userland 1.1",
                                         "Upgrading (installing new version) userland 1.1 ({SIZE:userland-1.1.tar.gz})"};

            // The new loader appears in two lines, once for the change and once for the rebuilt
            // firmware partition.
            row("change loader")
                << g << "installed" << QStringList{"fw", "change-loader", "3", "1"}
                << QStringList{target,
                               "Destructive: Changing the loader in the firmware partition: Ostrel2 -> Standard loader "
                               "with Apple firmware default",
                               "Destructive: Rebuilding the firmware partition: Standard loader with Apple firmware "
                               "default"};

            // A restore opens the disk without detection: no model is named.
            QStringList uninstall{"Target: {IMG}, {DISK}",
                                  "Destructive: Restoring the backup {BACKUP} onto {IMG}: its MBR and firmware "
                                  "partition replace the iPod's"};
            // Here the erase line comes last, after the restore that puts the old table back.
            if (musicShrinks)
                uninstall << erase;
            row("uninstall") << g << "installed" << QStringList{"restore", "{BACKUP}"} << uninstall;
        }
    }

    // Runs the dry run first and checks that it wrote nothing, then where the plan announces a new
    // table does the real run on the same image. The plan is compared last, when all its values
    // are known.
    void plans()
    {
        QFETCH(int, generation);
        QFETCH(QString, start);
        QFETCH(QStringList, args);
        QFETCH(QStringList, plan);
        QMap<QString, QString> t = rowFolder(QTest::currentDataTag(), generation, start);
        const QString image = t["{IMG}"];
        // Read before any run, together with {INUSE} below, because the real run changes the table
        // and can format the music partition.
        const QList<Entry> before = sfdiskEntries(image);
        QVERIFY(!before.isEmpty());
        t["{MODEL}"] = modelOf(generation);
        t["{DISK}"] = formatSize(QFileInfo(image).size());
        t["{BEFORE}"] = tableText(before);
        // The backup holds the MBR as well, one sector more than the partition: 163840 sectors
        // give 163841 * 512 = 83886592 bytes.
        t["{FW}"] = formatSize((before[0].sectors + 1) * 512);
        t["{INUSE}"] = musicInUse(image);
        // Each file gets a token of its own, such as {SIZE:loader2.bin}, which expand() treats
        // like the others.
        for (const char* file : {"linux-2.6.bin", "loader2.bin", "userland-1.0.tar.gz", "userland-1.1.tar.gz",
                                 "tinysh-1.0.tar.gz"})
            t[QString("{SIZE:%1}").arg(file)] = formatSize(QFileInfo(repo + "/" + file).size());

        const QByteArray hash = fileSha256(image);
        // The backup is shared by later rows, so a restore under -n must leave it alone too.
        const QByteArray backupHash = fileSha256(backup.value(generation));
        const RunResult dry = podtool(QStringList{"-n", "-i", image} + expand(args, t));
        QVERIFY2(dry.exitCode == 0, dry.err.constData());
        QCOMPARE(fileSha256(image), hash);
        QCOMPARE(fileSha256(backup.value(generation)), backupHash);
        // Has to come before the real run, which gets the same arguments and may write its backup
        // to this path.
        QVERIFY(!QFile::exists(t["{NEW}"]));

        // What the run then does is what the plan said.
        if (plan.join('\n').contains("{AFTER}")) {
            // The same arguments without -n; -q because only the status and the resulting table
            // matter here.
            const RunResult real = podtool(QStringList{"-q", "-i", image} + expand(args, t));
            QVERIFY2(real.exitCode == 0, real.err.constData());
            t["{AFTER}"] = tableText(sfdiskEntries(image));
        }
        // {AFTER} comes from the table on the disk and not from podtool's words, so a plan that
        // announces other sizes than the run writes fails here.
        QCOMPARE(planLines(dry.err), expand(plan, t));
    }

    // Every command that writes: under -n it says what it would write to
    // which target, ends with 0 and leaves every file as it was.
    void writingCommands_data()
    {
        // target is what the first plan line must name: the image for most rows, otherwise the
        // file or partition the command writes to.
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("target");

        QTest::newRow("partition") << "fresh" << QStringList{"partition", "48"} << "{IMG}";
        QTest::newRow("backup") << "fresh" << QStringList{"backup", "{NEW}"} << "{IMG}";
        // Made from this very state before the installation: kept as it is.
        QTest::newRow("backup onto a file that holds this state") << "fresh" << QStringList{"backup", "{BACKUP}"}
                                                                  << "{IMG}";
        QTest::newRow("restore") << "installed" << QStringList{"restore", "{BACKUP}"} << "{IMG}";
        QTest::newRow("write-sectors") << "fresh" << QStringList{"write-sectors", "0", "{SECTOR}"} << "{IMG}";
        QTest::newRow("mkfs fat32") << "fresh" << QStringList{"mkfs", "fat32", "2"} << "{IMG}";
        // The overlay the writes would go to is not made either.
        QTest::newRow("mkfs fat32 into an overlay") << "fresh" << QStringList{"-w", "{NEW}", "mkfs", "fat32", "2"}
                                                    << "{IMG}";
        // No {IMG} exists in this row although the test still passes -i; the command works on the
        // file after --fs-image.
        QTest::newRow("mkfs ext2 on a bare image") << "none" << QStringList{"mkfs", "ext2", "--fs-image", "{FS}"}
                                                   << "{FS}";
        // "<0,1>" is no token, so expand() leaves it alone and the plan must name the partition in
        // just this form.
        QTest::newRow("fw edit --write")
            << "fresh" << QStringList{"fw", "edit", "--load-dump", "<0,1>", "--write", "<0,1>"} << "<0,1>";
        // The image is only read here, so the target is the host file the command would create.
        QTest::newRow("fw extract") << "fresh" << QStringList{"fw", "extract", "osos", "{NEW}"} << "{NEW}";
        QTest::newRow("fw recreate") << "installed" << QStringList{"fw", "recreate", "--loader-type", "1"} << "{IMG}";
        QTest::newRow("fw change-loader") << "installed" << QStringList{"fw", "change-loader", "3", "2"} << "{IMG}";
        QTest::newRow("ext2 put") << "installed" << QStringList{"ext2", "put", "{FILE}", "/etc/motd"} << "{IMG}";
        QTest::newRow("ext2 mkdir") << "installed" << QStringList{"ext2", "mkdir", "/srv"} << "{IMG}";
        QTest::newRow("ext2 rm") << "installed" << QStringList{"ext2", "rm", "/etc/hostname"} << "{IMG}";
        QTest::newRow("ext2 mv") << "installed" << QStringList{"ext2", "mv", "/etc/motd", "/etc/motd.old"} << "{IMG}";
        QTest::newRow("ext2 ln") << "installed" << QStringList{"ext2", "ln", "/etc/motd", "/motd"} << "{IMG}";
        QTest::newRow("ext2 symlink") << "installed" << QStringList{"ext2", "symlink", "/etc/motd", "/m"} << "{IMG}";
        QTest::newRow("ext2 chmod") << "installed" << QStringList{"ext2", "chmod", "600", "/etc/motd"} << "{IMG}";
        QTest::newRow("ext2 chown") << "installed" << QStringList{"ext2", "chown", "5", "6", "/etc/motd"} << "{IMG}";
        QTest::newRow("ext2 on a bare image") << "none" << QStringList{"ext2", "--fs-image", "{FS}", "mkdir", "/x"}
                                              << "{FS}";
        QTest::newRow("tar-extract") << "installed" << QStringList{"tar-extract", "{ARCHIVE}", "/opt"} << "{IMG}";
        QTest::newRow("tar-extract onto a bare image")
            << "none" << QStringList{"tar-extract", "{ARCHIVE}", "/", "--fs-image", "{FS}"} << "{FS}";
        QTest::newRow("package install") << "installed" << QStringList{"package", "install", "{LINE}"} << "{IMG}";
        QTest::newRow("package remove") << "installed" << QStringList{"package", "remove", "tinysh"} << "{IMG}";
        QTest::newRow("install") << "fresh" << QStringList{"install", "--list", "{LIST}", "-b", "{NEW}"} << "{IMG}";
        QTest::newRow("update") << "installed" << QStringList{"update", "--list", "{LIST2}"} << "{IMG}";
        // The image to be made is itself the target, and hashes() would show it as a new file if
        // the dry run created it.
        QTest::newRow("make-image") << "none"
                                    << QStringList{"make-image", "{NEW}", "--generation", "6", "--disk-mb", "200"}
                                    << "{NEW}";
        QTest::newRow("eject") << "fresh" << QStringList{"eject"} << "{IMG}";
    }

    // Compares the row's whole folder before and after, which catches changed files as well as new
    // ones at {NEW}.
    void writingCommands()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, args);
        QFETCH(QString, target);
        const QMap<QString, QString> t = rowFolder(QTest::currentDataTag(), 11, start);
        const QMap<QString, QByteArray> before = hashes(t["{ROW}"]);
        // The backup and the list lie outside the row's folder, so they are hashed on their own.
        const QByteArray backupHash = fileSha256(backup.value(11));
        const QByteArray repoList = fileSha256(list);
        const RunResult r = podtool(QStringList{"-n", "-i", t["{IMG}"]} + expand(args, t));
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QStringList plan = planLines(r.err);
        // The target line alone is not enough: at least one more line has to say what would be
        // done.
        QVERIFY2(plan.size() >= 2, r.err.constData());
        // The first line names the target as it was given.
        const QString named = expand(target, t);
        // Accepts the bare name or the name followed by ", ". A plain prefix test would also take
        // a longer path, such as "new.out2" for "new.out".
        QVERIFY2(plan[0] == "Target: " + named || plan[0].startsWith("Target: " + named + ", "), qPrintable(plan[0]));
        QCOMPARE(hashes(t["{ROW}"]), before);
        QCOMPARE(fileSha256(backup.value(11)), backupHash);
        QCOMPARE(fileSha256(list), repoList);
    }

    // What is refused without -n is refused with it, in the same words and
    // status, and the disk is left as it was.
    void refusalsKept_data()
    {
        // There is no column for status or message: refusalsKept() takes both from a real run of
        // the same command.
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("args");

        QTest::newRow("a size out of range") << "fresh" << QStringList{"partition", "0"};
        QTest::newRow("a file that is no backup") << "installed" << QStringList{"restore", "{JUNK}"};
        // {JUNK} already exists with other content, so the backup must refuse to replace it.
        QTest::newRow("a backup file holding another state") << "fresh" << QStringList{"backup", "{JUNK}"};
        // {BACKUP} was made before the installation and this image is from after it. The same
        // command on a fresh image is accepted, as a row of writingCommands_data() has it.
        QTest::newRow("a backup of another state of this iPod") << "installed" << QStringList{"backup", "{BACKUP}"};
        // {NEW} serves as the name of a file to read that does not exist.
        QTest::newRow("a backup that is not there") << "installed" << QStringList{"restore", "{NEW}"};
        QTest::newRow("an empty partition to format") << "fresh" << QStringList{"mkfs", "ext2", "3"};
        QTest::newRow("an update of a fresh iPod") << "fresh" << QStringList{"update", "--list", "{LIST}"};
        QTest::newRow("an install over an installation") << "installed" << QStringList{"install", "--list", "{LIST}"};
        QTest::newRow("a path that is not there") << "installed" << QStringList{"ext2", "rm", "/no/such/file"};
        QTest::newRow("an image the partition lacks") << "fresh" << QStringList{"fw", "extract", "nosuch", "{NEW}"};
        QTest::newRow("a local package that is not there") << "installed"
                                                           << QStringList{"package", "install", "{BADLINE}"};
        QTest::newRow("a Linux partition too big")
            << "fresh" << QStringList{"partition", "4000", "--from", "2"};
    }

    // Runs the command on two equal images, dry on one and real on the other, and compares status
    // and refusal lines.
    void refusalsKept()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, args);
        const QMap<QString, QString> t = rowFolder(QTest::currentDataTag(), 11, start);
        const QString image = t["{IMG}"];
        // The copy keeps the real run away from the image whose hash is checked, and gives both
        // runs the same starting state.
        const QString other = t["{ROW}"] + "/other.img";
        QVERIFY(copySparse(image, other));
        const QByteArray hash = fileSha256(image);

        const RunResult dry = podtool(QStringList{"-n", "-i", image} + expand(args, t));
        const RunResult real = podtool(QStringList{"-q", "-i", other} + expand(args, t));
        // Without this a row whose command succeeds in both runs would pass the comparison of the
        // exit codes.
        QVERIFY2(real.exitCode != 0, "the command was not refused");
        QCOMPARE(dry.exitCode, real.exitCode);
        QStringList said = refusalLines(real.err);
        // The real run names its own copy, so "other.img" paths are turned into the dry run's path
        // before the lines are compared.
        said.replaceInStrings(other, image);
        // Two empty lists would be equal, so there has to be at least one refusal line.
        QVERIFY(!said.isEmpty());
        QCOMPARE(refusalLines(dry.err), said);
        QCOMPARE(fileSha256(image), hash);
        // Both runs were given the same {NEW}, so this covers the real refusal as well as the dry
        // one.
        QVERIFY(!QFile::exists(t["{NEW}"]));
    }

    // A filesystem the host has mounted refuses a dry run as it refuses the
    // change itself. Mounted read-only, so that the kernel writes nothing either.
    void mountedRefused()
    {
        // Only {FS} is used, so no iPod image is copied.
        const QMap<QString, QString> t = rowFolder("mounted", 11, "none");
        const QString mountPoint = t["{ROW}"] + "/mnt";
        QVERIFY(QDir().mkpath(mountPoint));
        if (run("mount", {"-o", "loop,ro", t["{FS}"], mountPoint}).exitCode != 0)
            QSKIP("mounting a loop device is not allowed here");
        const QByteArray hash = fileSha256(t["{FS}"]);
        const RunResult r = podtool({"-n", "ext2", "--fs-image", t["{FS}"], "mkdir", "/x"});
        // Unmounted before the first check: a failing QCOMPARE returns at once and would leave the
        // mount behind.
        run("umount", {mountPoint});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("refusing to write to " + t["{FS}"].toLocal8Bit()), r.err.constData());
        // The refusal has to come before the plan, so not even the target line may be printed.
        QVERIFY(planLines(r.err).isEmpty());
        QCOMPARE(fileSha256(t["{FS}"]), hash);
    }

    // installer -a: its plan on stderr before the first action, the first
    // line naming the -i path, and the same plan podtool -n gives.
    void unattendedPlanFirst()
    {
        const QMap<QString, QString> t = rowFolder("unattended", 5, "fresh");
        const QString image = t["{IMG}"];
        // Copied before the installer runs, since the dry run further down needs the state the
        // installer started from.
        const QString other = t["{ROW}"] + "/other.img";
        QVERIFY(copySparse(image, other));
        const QString backupFile = t["{ROW}"] + "/backup.fw";
        const RunResult r = run(installerPath(), {"-a", "-i", image, "-l", list, "-b", backupFile, "-d", t["{ROW}"]},
                                {}, 300000);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QStringList lines = QString::fromLocal8Bit(r.err).split('\n');
        // Line indexes in stderr, with -1 for not seen yet.
        int firstAction = -1, lastPlan = -1, firstPlan = -1;
        // firstPlan and firstAction keep the first hit while lastPlan moves on with each plan
        // line. Plan lines at 0 to 5 and actions from 6 on give 0, 5 and 6, and 5 < 6 passes.
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith("plan: ")) {
                lastPlan = i;
                if (firstPlan < 0)
                    firstPlan = i;
            }
            if (firstAction < 0 && lines[i].startsWith("action "))
                firstAction = i;
        }
        // Checked first because an index left at -1 would make the order check below meaningless.
        QVERIFY2(firstPlan >= 0 && firstAction >= 0, r.err.constData());
        QVERIFY2(lastPlan < firstAction, r.err.constData());
        QVERIFY2(lines[firstPlan].startsWith("plan: Target: " + image + ", "), qPrintable(lines[firstPlan]));

        // Gets the same list and backup path as the installer, so that the plan lines naming them
        // can be equal. Only the image path differs, and it is replaced before the comparison.
        const RunResult dry = podtool({"-n", "-i", other, "install", "--list", list, "-b", backupFile});
        QVERIFY2(dry.exitCode == 0, dry.err.constData());
        QStringList expected = planLines(dry.err);
        expected.replaceInStrings(other, image);
        QCOMPARE(planLines(r.err), expected);
    }
};

// Supplies a main() with a QCoreApplication, so the test runs without a display. The .moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPodtoolDryRun)
#include "tst_podtool_dryrun.moc"
