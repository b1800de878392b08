// The package install and remove actions on ext2 images made by mke2fs:
// e2fsck and debugfs judge the result, host tar extracting the same archive
// says what the tree must look like.
#include "actions/PackageInstallAction.h"
#include "actions/PackageRemoveAction.h"
#include "packages/Package.h"
#include "packages/PackingList.h"
#include "tests/actions/engine/RecordingOutlet.h"
#include "tests/common/TestSupport.h"
#include "tests/fs/ext2/Ext2Fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using namespace Ext2Test;

namespace {

// A default Outcome, unfinished and with an empty fatal text, is also what onImage() returns when
// the image cannot be loaded or mounted. So an unfinished run with no fatal text points to the
// setup, not to the action.
struct Outcome {
    bool finished = false;
    QString fatal;
    QStringList log;
};

// Runs one action to its end. A failed action blocks its thread for good, so
// it and its outlet are left alive.
Outcome runAction(Action* action)
{
    auto* outlet = new RecordingOutlet;
    action->start(outlet);
    // failed() alone does not end the wait. The message must have reached the outlet's log as
    // well, or the Outcome could be copied with its fatal text still empty.
    auto fatalSeen = [outlet] {
        for (const QString& e : outlet->log)
            if (e.startsWith("fatal "))
                return true;
        return false;
    };
    (void)QTest::qWaitFor([&] { return action->isFinished() || (action->failed() && fatalSeen()); }, 300000);
    // Events still queued when the wait ends are delivered here, before the log is copied.
    QCoreApplication::processEvents();
    Outcome o;
    o.finished = action->isFinished();
    o.log = outlet->log;
    // Should there be several fatal lines, the last one wins. mid(6) drops the six characters of
    // "fatal ".
    for (const QString& e : o.log)
        if (e.startsWith("fatal "))
            o.fatal = e.mid(6);
    // Only a finished action has let go of itself and its outlet. After a failure or a timeout
    // both may still be in use by the action's thread.
    if (o.finished) {
        delete action;
        delete outlet;
    }
    return o;
}

// Name and version are fixed, which is why the tests look for /etc/packages/foo and a first line
// "Version 1.0". The default subfile "." takes the package whole; any other value picks one
// archive member.
Package makePackage(PackageType type, const QString& url, const QString& destination, const QString& subfile = ".")
{
    Package p;
    p.name = "foo";
    p.version = "1.0";
    p.type = type;
    p.url = url;
    p.destination = destination;
    p.subfile = subfile;
    return p;
}

// Relative path -> type, mode, owner and contents (or link target).
QMap<QString, QString> hostTree(const QString& root)
{
    QMap<QString, QString> out;
    // Hidden and System bring in dot files and dangling links, which would otherwise drop out of
    // the comparison unnoticed. Without FollowSymlinks a link to a directory is listed but not
    // entered.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        // lstat() describes a link itself; stat() would describe its target and S_ISLNK below
        // could not match.
        if (lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // The mode is octal and includes the file type bits, so a regular file with mode 0755
        // starts with "100755" and a directory with "40755". A type mismatch therefore shows even
        // when the permissions agree.
        QString d = QString("%1 %2:%3").arg(st.st_mode, 0, 8).arg(st.st_uid).arg(st.st_gid);
        if (S_ISREG(st.st_mode))
            d += " " + fileSha256(path).toHex();
        // A link is compared by its target alone: the mode and owner collected above are replaced.
        // readlink() does not end the buffer with a NUL, so its return value sets the length, and
        // -1 becomes an empty target.
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            const ssize_t n = readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
            d = "-> " + QString::fromLocal8Bit(buf, int(qMax<ssize_t>(n, 0)));
        }
        // The key starts after root and its slash, so root must be passed without a trailing
        // slash. The root directory itself gets no entry.
        out.insert(path.mid(root.size() + 1), d);
    }
    return out;
}

// Turns the row name into a piece of a file name: "GNU, gzip" becomes "GNU_gzip". Slashes would
// split the path, and spaces would break the debugfs commands the path is pasted into.
QString tag() { return QString(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "_"); }

// What an install below /opt must leave alone: the mode and owner of "/"
// and of the files around it, and their contents.
QString outsideOpt(const QString& image)
{
    QString out;
    // Just the inode number, type, mode, user and group are kept from the stat output. Time stamps
    // and link counts are left out, since an install may change those of "/" rightfully.
    const QRegularExpression keep("^(Inode: \\d+ +Type: \\w+ +Mode: +\\d+|User: +\\d+ +Group: +\\d+)",
                                  QRegularExpression::MultilineOption);
    for (const char* path : {"/", "/usr", "/usr/d", "/usr/d/short", "/etc/passwd"}) {
        out += QString("[%1]\n").arg(path);
        for (auto it = keep.globalMatch(debugfs(image, QString("stat ") + path)); it.hasNext();)
            out += it.next().captured(1) + "\n";
    }
    // The listing of /usr/d reveals a file added or removed there, which the stat lines of the
    // known paths would not show.
    return out + debugfs(image, "ls -p /usr/d") + debugfsCat(image, "/usr/d/short") + debugfsCat(image, "/etc/passwd");
}

} // namespace

// Each test builds an image file, lets an action work on it through onImage(), and then has the
// host tools read the same file. The tools see the action's work only because onImage() saves the
// volume before it returns.
class TestPackageInstall : public QObject {
    Q_OBJECT

    QString dir;

    // An ext2 image from mke2fs -d with /usr/bin, /usr/d/short, /etc/passwd
    // and an empty /opt.
    QString baseImage(const QString& name, int sizeKiB = 16384)
    {
        // The source tree is rebuilt from nothing, so files of an earlier run with the same name
        // cannot get into the image.
        const QString src = dir + "/" + name + ".src";
        QDir(src).removeRecursively();
        QDir().mkpath(src + "/usr/bin");
        QDir().mkpath(src + "/usr/d");
        QDir().mkpath(src + "/etc");
        QDir().mkpath(src + "/opt");
        writeFile(src + "/usr/d/short", "short\n");
        writeFile(src + "/etc/passwd", "root:x:0:0::/:/bin/sh\n");
        const QString image = dir + "/" + name + ".img";
        const QString err = makeImage(image, 1024, sizeKiB, src);
        // An empty name reports the failure, and callers must check for it before they use the
        // image.
        return err.isEmpty() ? image : QString();
    }

    // Mounts image, runs the action made for the mounted filesystem, writes the image back.
    Outcome onImage(const QString& image, const std::function<Action*(LinuxFilesystemSource)>& make,
                    bool writable = true)
    {
        Volume* v = new Volume; // stays with a failed action's thread
        // No action has been started at this point, so the default Outcome is all there is to
        // report.
        if (!v->load(image) || v->mount(writable) != 0)
            return {};
        // The action receives a function that yields this pointer, not the pointer itself. It
        // stays valid as long as v does, which is why v is deleted only after a finished run.
        Ext2FS* fs = v->fs.get();
        Outcome o = runAction(make([fs] { return fs; }));
        // Unmounting comes before saving so that the file gets the filesystem in its unmounted
        // state. Both also happen after a failed action, because the failure tests inspect what
        // was left on the disk.
        v->unmount();
        v->save(image);
        if (o.finished)
            delete v;
        return o;
    }

    // The action works on the caller's Package through a pointer, so the packing list it fills in
    // can be read from p afterwards.
    Outcome install(const QString& image, Package& p)
    {
        return onImage(image, [&p](LinuxFilesystemSource fs) {
            return new PackageInstallAction(&p, "Installing ", fs);
        });
    }

    // Paths in kept stay on the disk even if p lists them. With writable false the image is
    // mounted read-only, which makes the deletions fail.
    Outcome remove(const QString& image, Package& p, const QSet<QString>& kept = {}, bool writable = true)
    {
        return onImage(
            image, [&](LinuxFilesystemSource fs) { return new PackageRemoveAction(&p, "Removing ", kept, fs); },
            writable);
    }

    static void expectClean(const QString& image)
    {
        // e2fsck exits with 0 only if it found nothing to correct. QVERIFY2 returns from this
        // helper alone: the test is marked as failed, but the caller carries on with its next
        // line.
        const FsckResult r = fsck(image);
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    }

    // The tree of a package: every kind of member, and names past 100
    // characters unless the format is ustar.
    static bool buildTree(const QString& src, bool longNames)
    {
        // Every step hangs on ok, so the first failure skips the rest and is returned to the
        // caller.
        bool ok = QDir().mkpath(src + "/bin") && QDir().mkpath(src + "/lib/sub") && QDir().mkpath(src + "/empty");
        // The sizes sit around the 512-byte tar block: 513 spills one byte into a second block,
        // 512 fills one with no padding, and the empty file has a header but no data. The 700 KiB
        // file spans 1400 blocks.
        ok = ok && writeFile(src + "/bin/tool", pseudoRandomBytes(513, 1));
        ok = ok && writeFile(src + "/lib/zero", QByteArray());
        ok = ok && writeFile(src + "/lib/sub/block", pseudoRandomBytes(512, 2));
        ok = ok && writeFile(src + "/lib/big", pseudoRandomBytes(700 * 1024, 3));
        // The modes are set explicitly, so the umask of whoever runs the test does not decide
        // them. The 0750 directory differs from the usual 0755, so a mode that is not applied
        // shows up.
        ok = ok && ::chmod(QFile::encodeName(src + "/bin/tool").constData(), 0755) == 0;
        ok = ok && ::chmod(QFile::encodeName(src + "/lib/sub").constData(), 0750) == 0;
        // The target is relative to the link's own directory: from bin, "../lib/big" leads to
        // lib/big.
        ok = ok && QFile::link("../lib/big", src + "/bin/big-link");
        // Both names share one inode, so the archiver stores the second as a hard link member that
        // names the first and carries no data of its own.
        ok = ok && ::link(QFile::encodeName(src + "/lib/big").constData(),
                          QFile::encodeName(src + "/lib/big-hard").constData()) == 0;
        // The 120-character file name cannot go into ustar's 100-byte name field, and it has no
        // slash at which to split it. The other formats need extra records for it.
        if (longNames) {
            const QString longDir = src + "/" + QString(110, 'd');
            ok = ok && QDir().mkpath(longDir) && writeFile(longDir + "/" + QString(120, 'f'), "long");
        }
        return ok;
    }

private slots:
    void initTestCase()
    {
        for (const char* tool : {"mke2fs", "debugfs", "e2fsck", "tar", "gzip", "python3"})
            REQUIRE_TOOL(tool);
        // All tests share this one directory, so each takes its file names from tag() or uses
        // fixed ones of its own.
        dir = scratchDir("package-install");
    }

    void wholeArchiveMatchesHostTar_data();
    void wholeArchiveMatchesHostTar();
    void singleFiles_data();
    void singleFiles();
    void failures_data();
    void failures();
    void hostileArchives_data();
    void hostileArchives();
    void removeKeepsSharedPathsAndDirectories();
    void removeALongList();
    void removeReportsAListItCannotDelete();
};

void TestPackageInstall::wholeArchiveMatchesHostTar_data()
{
    // The value goes to tar's --format option as it stands, except "python", which selects the
    // tarfile script.
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("gzip");
    QTest::newRow("GNU, gzip") << "gnu" << true;
    QTest::newRow("ustar, plain") << "ustar" << false;
    QTest::newRow("pax from GNU tar, gzip") << "pax" << true;
    QTest::newRow("pax from Python tarfile, gzip") << "python" << true;
}

void TestPackageInstall::wholeArchiveMatchesHostTar()
{
    QFETCH(QString, format);
    QFETCH(bool, gzip);
    const QString src = dir + "/" + tag() + ".tree";
    QDir(src).removeRecursively();
    QVERIFY(buildTree(src, format != "ustar"));
    const QString archive = dir + "/" + tag() + (gzip ? ".tar.gz" : ".tar");
    RunResult made;
    // The pax format is produced by two writers, GNU tar here and Python's tarfile, so the reader
    // is not tested against the habits of just one.
    if (format == "python")
        made = run(toolPath("python3"), {"-c",
                                         "import sys, tarfile\n"
                                         "with tarfile.open(sys.argv[1], 'w:gz', format=tarfile.PAX_FORMAT) as t:\n"
                                         "    t.add(sys.argv[2], arcname='.')\n",
                                         archive, src});
    else
        made = run(toolPath("tar"), {gzip ? "-czf" : "-cf", archive, "--format=" + format, "--sort=name", "-C", src, "."});
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QString host = dir + "/" + tag() + ".host";
    QDir(host).removeRecursively();
    QVERIFY(QDir().mkpath(host));
    // -p applies the modes stored in the archive without the umask; otherwise the reference tree
    // could differ from a correct install.
    QCOMPARE(run(toolPath("tar"), {"-xpf", archive, "-C", host}).exitCode, 0);
    // tar lists the members in archive order and ends directory names with a slash, the form
    // expected in the packing list below.
    const QStringList members = QString::fromLocal8Bit(run(toolPath("tar"), {"-tf", archive}).out).split('\n', Qt::SkipEmptyParts);
    // The size after decompression, including headers, padding and end blocks, because that is
    // what the progress totals are compared with.
    const qint64 tarBytes = gzip ? run(toolPath("gzip"), {"-dc", archive}).out.size() : QFileInfo(archive).size();

    const QString image = baseImage(tag());
    QVERIFY(!image.isEmpty());
    // The base image has /opt but no /opt/pkg, so the install has to create its destination too.
    Package p = makePackage(PackageType::Archive, archive, "/opt/pkg");
    const Outcome o = install(image, p);
    QVERIFY2(o.finished, qPrintable(o.fatal));
    expectClean(image);

    const QString dumped = dir + "/" + tag() + ".dumped";
    QDir(dumped).removeRecursively();
    QVERIFY(QDir().mkpath(dumped));
    // rdump recreates the named directory inside the target, hence the "/pkg" added when the tree
    // is read.
    debugfs(image, "rdump /opt/pkg " + dumped);
    const QMap<QString, QString> want = hostTree(host), got = hostTree(dumped + "/pkg");
    // Guards against two empty trees comparing equal. Even without long names buildTree() makes
    // ten entries: four directories, five file names and a link.
    QVERIFY(want.size() >= 9);
    for (auto it = want.begin(); it != want.end(); ++it)
        QVERIFY2(got.value(it.key()) == it.value(), qPrintable(it.key() + ": " + it.value() + " / " + got.value(it.key())));
    // The loop above walks only the wanted entries; comparing the keys catches anything extra in
    // the image.
    QCOMPARE(got.keys(), want.keys());

    // The list names every member in archive order, as destination + "/" + member.
    QByteArray list = "Version 1.0\n";
    // The "./" of a member name is kept: "./bin/tool" is listed as "/opt/pkg/./bin/tool".
    for (const QString& m : members)
        list += "/opt/pkg/" + m.toLocal8Bit() + "\n";
    QCOMPARE(debugfsCat(image, "/etc/packages/foo"), list);

    // Progress runs against the size of the tar stream itself and ends there;
    // it is not sent for every one of its blocks.
    QCOMPARE(o.log.first(), QString("task Installing foo-1.0"));
    QVERIFY(o.log.contains(QString("total %1").arg(tarBytes)));
    QCOMPARE(o.log.last(), QString("step Done."));
    QCOMPARE(o.log[o.log.size() - 2], QString("current %1").arg(tarBytes));
    // One update per block would give tarBytes / 512 of them; at most a quarter is accepted. The
    // big file alone has 1400 blocks, so the limit lies a little above 350.
    QVERIFY2(o.log.filter(QRegularExpression("^current ")).size() < tarBytes / 512 / 4,
             qPrintable(QString::number(o.log.filter(QRegularExpression("^current ")).size())));
}

void TestPackageInstall::singleFiles_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("packing"); // plain, gzip, or a .tar.gz of ./boot/linux.bin
    QTest::addColumn<QString>("subfile");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("lands");
    QTest::addColumn<QString>("mode");
    // With an empty destination the package type picks the path: /linux.bin for a kernel,
    // /loader.bin for a loader. A file that does not come from an archive has no stored mode and
    // is expected with 0755.
    QTest::newRow("kernel image, no destination") << int(PackageType::Kernel) << "plain" << "." << "" << "/linux.bin" << "0755";
    QTest::newRow("loader image, gzip, no destination") << int(PackageType::Loader) << "gzip" << "." << "" << "/loader.bin" << "0755";
    QTest::newRow("kernel image, gzip, to a path") << int(PackageType::Kernel) << "gzip" << "." << "/vmlinux" << "/vmlinux" << "0755";
    QTest::newRow("file, gzip") << int(PackageType::File) << "gzip" << "." << "/usr/bin/tool" << "/usr/bin/tool" << "0755";
    // A member is taken with its archive mode; "./" before a member name does not matter.
    QTest::newRow("kernel from an archive member, no destination")
        << int(PackageType::Kernel) << "targz" << "boot/linux.bin" << "" << "/linux.bin" << "0600";
    QTest::newRow("archive member named with ./")
        << int(PackageType::Archive) << "targz" << "./boot/linux.bin" << "/opt/k/kernel" << "/opt/k/kernel" << "0600";
}

void TestPackageInstall::singleFiles()
{
    QFETCH(int, type);
    QFETCH(QString, packing);
    QFETCH(QString, subfile);
    QFETCH(QString, destination);
    QFETCH(QString, lands);
    QFETCH(QString, mode);
    // The same 10000 bytes go into all three packings, so one comparison at the end serves every
    // row.
    const QByteArray data = pseudoRandomBytes(10000, 7);
    const QString tree = dir + "/" + tag() + ".tree";
    QDir(tree).removeRecursively();
    QVERIFY(QDir().mkpath(tree + "/boot"));
    QVERIFY(writeFile(tree + "/boot/linux.bin", data));
    // 0600 differs from the 0755 given to files outside an archive, so the mode found in the image
    // tells which rule was applied.
    QVERIFY(::chmod(QFile::encodeName(tree + "/boot/linux.bin").constData(), 0600) == 0);
    QString url = dir + "/" + tag() + ".img.bin";
    if (packing == "plain") {
        QVERIFY(writeFile(url, data));
    } else if (packing == "gzip") {
        url += ".gz";
        QVERIFY(writeFile(url, run(toolPath("gzip"), {"-c", tree + "/boot/linux.bin"}).out));
    } else {
        url = dir + "/" + tag() + ".tar.gz";
        // Packing "." stores the member as "./boot/linux.bin", while one row asks for it as
        // "boot/linux.bin": the lookup has to treat both forms alike.
        QCOMPARE(run(toolPath("tar"), {"-czf", url, "-C", tree, "."}).exitCode, 0);
    }

    const QString image = baseImage(tag());
    QVERIFY(!image.isEmpty());
    // An older, longer copy is there: none of its tail may survive.
    if (lands.count('/') == 1) {
        QVERIFY(writeFile(dir + "/old", QByteArray(30000, 'A')));
        run(toolPath("debugfs"), {"-w", "-R", "write " + dir + "/old " + lands, image});
        // The result of the debugfs call is not checked, so this size proves that the old file is
        // really there to be replaced.
        QCOMPARE(debugfsCat(image, lands).size(), 30000);
    }
    Package p = makePackage(PackageType(type), url, destination, subfile);
    const Outcome o = install(image, p);
    QVERIFY2(o.finished, qPrintable(o.fatal));
    expectClean(image);
    QCOMPARE(debugfsCat(image, lands), data);
    QVERIFY2(debugfs(image, "stat " + lands).contains("Mode:  " + mode), qPrintable(debugfs(image, "stat " + lands)));
    QCOMPARE(debugfsCat(image, "/etc/packages/foo"), "Version 1.0\n" + lands.toLatin1() + "\n");
    QCOMPARE(p.packingList, QStringList{lands});
    // The total is the unpacked size for the gzip rows as well, not the size of the compressed
    // file.
    if (packing != "targz") {
        QVERIFY(o.log.contains("total 10000"));
        QVERIFY(o.log.contains("step Extracting..."));
    }
}

void TestPackageInstall::failures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("fatal"); // URL stands for the package file
    QTest::addColumn<QByteArray>("list"); // the packing list left; empty: none

    QTest::newRow("package file missing") << "missing" << "Cannot open URL: No such file or directory" << QByteArray();
    QTest::newRow("member not in the archive") << "nomember" << "Cannot find boot/none in URL" << QByteArray();
    // What was extracted before the damage is listed, so that it can be removed.
    QTest::newRow("archive cut inside a member") << "truncated" << "Invalid argument" << QByteArray("Version 1.0\n/t/a\n");
    // Every member is whole; only the end of the stream is missing.
    QTest::newRow("gzip trailer missing")
        << "cutgzip" << "Input/output error" << QByteArray("Version 1.0\n/t/a\n/t/b\n/t/c\n/t/boot/\n/t/boot/linux.bin\n");
    // The half-written file is listed too, so that a later remove can delete it.
    QTest::newRow("gzip single file cut") << "cutsingle" << "Error reading URL: unexpected end of file"
                                          << QByteArray("Version 1.0\n/usr/bin/tool\n");
    // Two errors arrive in one message: the write of the file fails first, and then the packing
    // list finds no space either, so no list is left.
    QTest::newRow("disk full while writing a file")
        << "fullfile" << "Error writing to /big: No space left on device\n"
                         "Error writing packing list: /etc/packages/foo: No space left on device"
        << QByteArray();
    // The package file is empty and takes up no data blocks, so it can be installed on a full disk
    // and the list is the first thing to fail.
    QTest::newRow("disk full while writing the list")
        << "fulllist" << "Error writing packing list: /etc/packages/foo: No space left on device" << QByteArray();
    QTest::newRow("no Linux filesystem")
        << "nofs" << "Cannot install foo: the iPod's Linux partition is not mounted." << QByteArray();
}

void TestPackageInstall::failures()
{
    QFETCH(QString, setup);
    QFETCH(QString, fatal);
    QFETCH(QByteArray, list);
    const QString base = dir + "/" + tag();
    QDir(base).removeRecursively();
    QVERIFY(QDir().mkpath(base + "/src/boot"));
    QVERIFY(writeFile(base + "/src/a", "first"));
    QVERIFY(writeFile(base + "/src/b", pseudoRandomBytes(5000, 12)));
    QVERIFY(writeFile(base + "/src/c", "third"));
    QVERIFY(writeFile(base + "/src/boot/linux.bin", "kernel"));
    QString url = base + "/p.tar";
    Package p = makePackage(PackageType::Archive, url, "/t");
    // The order on the command line is the member order the expected lists rely on. Plain ustar
    // adds no extra header records, which keeps the block offsets used below predictable.
    QCOMPARE(run(toolPath("tar"), {"-cf", url, "--format=ustar", "-C", base + "/src", "a", "b", "c", "boot"}).exitCode, 0);
    QByteArray tar = readFile(url);
    if (setup == "missing") {
        url = p.url = base + "/none.tar.gz";
    } else if (setup == "nomember") {
        p.subfile = "boot/none";
    } else if (setup == "truncated") {
        // Member a takes 1024 bytes, header and padded data, and b's header ends at 1536. The cut
        // thus leaves 1000 of b's 5000 bytes, and only a was extracted whole.
        QVERIFY(writeFile(url, tar.left(1536 + 1000))); // inside b's data
    } else if (setup == "cutgzip" || setup == "cutsingle") {
        // Pseudo-random data hardly compresses, so half of the gzip file still holds a large part
        // of the 300000 bytes and the cut falls well inside them.
        const QByteArray plain = setup == "cutgzip" ? tar : pseudoRandomBytes(300000, 5);
        QVERIFY(writeFile(base + "/plain", plain));
        QByteArray gz = run(toolPath("gzip"), {"-c", base + "/plain"}).out;
        url = p.url = base + "/p.gz";
        // Without the CRC and length, or cut well inside the data.
        QVERIFY(writeFile(url, setup == "cutgzip" ? gz.left(gz.size() - 8) : gz.left(gz.size() / 2)));
        if (setup == "cutsingle") {
            p.type = PackageType::File;
            p.destination = "/usr/bin/tool";
        }
    } else if (setup == "fullfile") {
        // 3 MiB cannot fit into the 2048 KiB image used for the setups whose names start with
        // "full".
        QVERIFY(writeFile(url, pseudoRandomBytes(3 * 1024 * 1024, 9)));
        p.type = PackageType::File;
        p.destination = "/big";
    } else if (setup == "fulllist") {
        QVERIFY(writeFile(url, QByteArray()));
        p.type = PackageType::File;
        p.destination = "/empty";
    }
    // This has to follow the branches above, since some of them change url.
    fatal.replace("URL", url);

    const QString image = baseImage(tag(), setup.startsWith("full") ? 2048 : 16384);
    QVERIFY(!image.isEmpty());
    // The 4 MiB filler must run into -ENOSPC on the 2 MiB image; that result shows the disk is
    // full. The volume is then saved, because install() loads the image afresh from the file.
    if (setup == "fulllist") {
        Volume v;
        QVERIFY(v.load(image));
        QCOMPARE(v.mount(), 0);
        QCOMPARE(writeAll(*v.fs, "/filler", QByteArray(4 * 1024 * 1024, 'f'), false, 65536), -ENOSPC);
        v.unmount();
        QVERIFY(v.save(image));
    }
    Outcome o;
    // The source yields a null filesystem, so the action has to give up on its own. The image is
    // not involved, but the checks below still run on it.
    if (setup == "nofs")
        o = runAction(new PackageInstallAction(&p, "Installing ", [] { return static_cast<VFS::Filesystem*>(nullptr); }));
    else
        o = install(image, p);
    QVERIFY(!o.finished);
    QCOMPARE(o.fatal, fatal);
    QVERIFY(!o.log.contains("step Done."));
    // debugfs prints nothing to its output for a path that does not exist, so an empty stat means
    // there is no list.
    if (list.isEmpty())
        QVERIFY(debugfs(image, "stat /etc/packages/foo").isEmpty());
    else
        QCOMPARE(debugfsCat(image, "/etc/packages/foo"), list);
    // A failed install may leave files behind, but the filesystem itself must still be consistent.
    expectClean(image);
}

// Each archive is extracted below /opt; nothing outside it may change.
void TestPackageInstall::hostileArchives_data()
{
    QTest::addColumn<QString>("body"); // Python: f(name, data) file, d(name) dir, sym, hard
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QString>("fatal");
    QTest::addColumn<QByteArray>("list");
    // An unsafe member refuses the package at that member, before anything of it is written.
    QTest::newRow("../x") << "f('../x', b'evil')\nf('ok')" << "/opt"
                          << "Refusing ../x in ARCHIVE: its name has a \"..\" component" << QByteArray();
    // The link is refused as soon as it is met, so lnk/f is not reached and /usr/d stays as it
    // was.
    QTest::newRow("lnk -> /usr/d, then lnk/f")
        << "sym('lnk', '/usr/d')\nf('lnk/f', b'evil')" << "/opt"
        << "Refusing lnk in ARCHIVE: its link target /usr/d leads out of /opt" << QByteArray();
    // Were the link to reach the real /usr/d/short, its mode 0777 would show up in the
    // outsideOpt() comparison.
    QTest::newRow("hard link to usr/d/short") << "hard('h', 'usr/d/short', mode=0o777)" << "/opt" << "error extracting" << QByteArray();
    // The newline would otherwise give the list a line "/etc/passwd".
    QTest::newRow("name with a newline") << "f('a\\n/etc/passwd', b'evil')\nf('ok')" << "/opt"
                                         << "Refusing a\n/etc/passwd in ARCHIVE: its name holds a line break or a NUL"
                                         << QByteArray();
    // The one row that succeeds: "/" keeps its own mode and owner although the archive has an
    // entry for it. The double slashes in the list come from joining "/" + "/" + "./" and "/" +
    // "/" + "ok".
    QTest::newRow("./ with mode 0700 over /") << "d('./', mode=0o700, uid=1000, gid=1000)\nf('ok')" << "/" << ""
                                              << QByteArray("Version 1.0\n//./\n//ok\n");
}

void TestPackageInstall::hostileArchives()
{
    QFETCH(QString, body);
    QFETCH(QString, dest);
    QFETCH(QString, fatal);
    QFETCH(QByteArray, list);
    const QString archive = dir + "/" + tag() + ".tar.gz";
    // The headers are built directly from TarInfo, so names and link targets go in exactly as the
    // row writes them. Keyword arguments override single header fields such as mode or uid.
    const QString script = "import io, sys, tarfile\n"
                           "t = tarfile.open(sys.argv[1], 'w:gz', format=tarfile.PAX_FORMAT)\n"
                           "def add(name, kind, data=b'', **kw):\n"
                           "    i = tarfile.TarInfo(name); i.type = kind; i.size = len(data)\n"
                           "    for k, v in kw.items(): setattr(i, k, v)\n"
                           "    t.addfile(i, io.BytesIO(data) if data else None)\n"
                           "def f(name, data=b'x', **kw): add(name, tarfile.REGTYPE, data, **kw)\n"
                           "def d(name, **kw): add(name, tarfile.DIRTYPE, **kw)\n"
                           "def sym(name, target): add(name, tarfile.SYMTYPE, linkname=target)\n"
                           "def hard(name, target, **kw): add(name, tarfile.LNKTYPE, linkname=target, **kw)\n"
        + body + "\nt.close()\n";
    const RunResult made = run(toolPath("python3"), {"-c", script, archive});
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QString image = baseImage(tag());
    QVERIFY(!image.isEmpty());
    const QString before = outsideOpt(image);
    // Shows that the snapshot holds real stat output; two empty snapshots would compare equal as
    // well.
    QVERIFY(before.contains("Mode:  0755"));

    Package p = makePackage(PackageType::Archive, archive, dest);
    const Outcome o = install(image, p);
    QCOMPARE(o.fatal, QString(fatal).replace("ARCHIVE", archive));
    QCOMPARE(o.finished, fatal.isEmpty());
    QCOMPARE(outsideOpt(image), before);
    // From /opt, "../x" would land at /x, a path the snapshot does not cover.
    QVERIFY(debugfs(image, "stat /x").isEmpty());
    // A refused package must not even create the /etc/packages directory.
    if (list.isEmpty())
        QVERIFY(!debugfs(image, "ls /etc").contains("packages"));
    else
        QCOMPARE(debugfsCat(image, "/etc/packages/foo"), list);
    expectClean(image);
}

void TestPackageInstall::removeKeepsSharedPathsAndDirectories()
{
    const QString src = dir + "/remove.src";
    QDir(src).removeRecursively();
    QVERIFY(QDir().mkpath(src + "/share/sub"));
    QVERIFY(writeFile(src + "/share/own", "own"));
    QVERIFY(writeFile(src + "/share/common", "common"));
    QVERIFY(writeFile(src + "/share/sub/deep", "deep"));
    QVERIFY(QFile::link("own", src + "/share/link"));
    const QString archive = dir + "/remove.tar.gz";
    QCOMPARE(run(toolPath("tar"), {"-czf", archive, "-C", src, "."}).exitCode, 0);
    const QString image = baseImage("remove");
    QVERIFY(!image.isEmpty());
    // The trailing slash is deliberate: the paths are joined as they stand, giving
    // "/opt//./share/common", and removal has to cope with that.
    Package p = makePackage(PackageType::Archive, archive, "/opt/");
    QVERIFY(install(image, p).finished);
    QVERIFY(p.packingList.contains("/opt//./share/common"));

    // The record as the packages page reads it back; another package lists
    // the shared file in a form of its own.
    Package installed;
    installed.name = "foo";
    Volume v;
    QVERIFY(v.load(image));
    // The list is read from the partition directly, without mounting the volume first.
    installed.readPackingList(v.part.get());
    QCOMPARE(installed.packingList, p.packingList);
    // The kept path is "/opt/share/./common" while the package lists "/opt//./share/common". The
    // file survives only if both are reduced to the same path before they are compared.
    const Outcome o = remove(image, installed, {"/opt/share/./common"});
    QVERIFY2(o.finished, qPrintable(o.fatal));
    // installed was given just a name; its version still reads 0.0 after the packing list has been
    // loaded.
    QCOMPARE(o.log.first(), QString("task Removing foo-0.0"));
    QVERIFY(o.log.contains("step Removing package metadata..."));
    QCOMPARE(o.log.last(), QString("step Done."));

    QCOMPARE(debugfsCat(image, "/opt/share/common"), QByteArray("common"));
    for (const char* gone : {"/opt/share/own", "/opt/share/link", "/opt/share/sub/deep", "/etc/packages/foo"})
        QVERIFY2(debugfs(image, QString("stat ") + gone).isEmpty(), gone);
    // The directory is in the package's list and now empty, yet removal leaves it in place.
    const QString stat = debugfs(image, "stat /opt/share/sub");
    QVERIFY2(stat.contains("Type: directory"), qPrintable(stat));
    expectClean(image);
}

// Past the 16383 bytes an older reader kept: every file of the list goes.
void TestPackageInstall::removeALongList()
{
    const QString src = dir + "/long.src";
    QDir(src).removeRecursively();
    QVERIFY(QDir().mkpath(src + "/d"));
    // Each name has 70 characters, so a list line "/opt/d/" + name + newline takes 78 bytes, and
    // 300 of them give 23400.
    for (int i = 0; i < 300; ++i)
        QVERIFY(writeFile(src + QString("/d/file-%1-").arg(i, 4, 10, QChar('0')) + QString(60, 'x'), QByteArray::number(i)));
    const QString archive = dir + "/long.tar.gz";
    QCOMPARE(run(toolPath("tar"), {"-czf", archive, "-C", src, "d"}).exitCode, 0);
    const QString image = baseImage("long");
    QVERIFY(!image.isEmpty());
    Package p = makePackage(PackageType::Archive, archive, "/opt");
    QVERIFY(install(image, p).finished);
    QVERIFY(debugfsCat(image, "/etc/packages/foo").size() > 20000);

    Package installed;
    installed.name = "foo";
    Volume v;
    QVERIFY(v.load(image));
    installed.readPackingList(v.part.get());
    // The 300 files and the entry for the directory d itself.
    QCOMPARE(installed.packingList.size(), 301);
    QVERIFY(remove(image, installed).finished);
    // Entries that lead a directory block stay behind with inode 0 when removed.
    const QStringList live = debugfs(image, "ls -p /opt/d").split('\n').filter(QRegularExpression("^/[1-9]"));
    // The two live entries left are "." and "..".
    QVERIFY2(live.size() == 2 && live.filter("file-").isEmpty(), qPrintable(live.join('\n')));
    QVERIFY(debugfs(image, "stat /etc/packages/foo").isEmpty());
    expectClean(image);
}

void TestPackageInstall::removeReportsAListItCannotDelete()
{
    const QString image = baseImage("readonly");
    QVERIFY(!image.isEmpty());
    QVERIFY(writeFile(dir + "/list", "Version 1\n/usr/d/short\n"));
    // With "-f -" debugfs takes its commands from standard input, so the directory and the list
    // are made without any code under test.
    run(toolPath("debugfs"), {"-w", "-f", "-", image}, ("mkdir /etc/packages\nwrite " + dir + "/list /etc/packages/foo\n").toLocal8Bit());
    // Taken after debugfs has added the list, so it is the state the removal has to preserve.
    const QByteArray before = readFile(image);
    Package p;
    p.name = "foo";
    p.version = "1";
    p.packingList = QStringList{"/usr/d/short"};
    const Outcome o = remove(image, p, {}, false);
    QVERIFY(!o.finished);
    // The read-only mount keeps /usr/d/short as well, but the message expected to end the action
    // is the one about the list.
    QCOMPARE(o.fatal, QString("Cannot remove the packing list /etc/packages/foo: Read-only file system"));
    // onImage() writes the volume back even after a read-only mount, so equal bytes show that
    // nothing was changed in memory either.
    QVERIFY(readFile(image) == before);
}

// Creates a QCoreApplication, whose event loop runAction() needs, without requiring a display.
QTEST_GUILESS_MAIN(TestPackageInstall)
#include "tst_package_install.moc"
