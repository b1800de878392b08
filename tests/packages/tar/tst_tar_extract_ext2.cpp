// podtool tar-extract into an ext2 image, against GNU tar extracting the same
// archive on the host; e2fsck and debugfs judge the image.
#include "tests/packages/tar/ExtractCheck.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace TestSupport;
using namespace TarCheck;

namespace {

// debugfs rdump recreates the last component below its output directory, so matchesHostTar looks
// for the tree in dumped/pkg. Changing that component here means changing it there.
constexpr const char* kDest = "/opt/pkg";

// The tree to archive. GNU format gets names and link targets past 100
// characters in one component, which ustar cannot store.
bool buildTree(const QString& src, bool gnu)
{
    bool ok = mkdirs(src + "/dir/sub/deeper") && mkdirs(src + "/empty-dir");
    ok = ok && makeFile(src + "/empty-file", QByteArray(), 0644);
    ok = ok && makeFile(src + "/dir/one-byte", "x", 0600);
    // Tar pads data to 512-byte blocks. The three sizes cover one byte of padding, none at all,
    // and a second block holding one byte of data and 511 of padding.
    ok = ok && makeFile(src + "/dir/sub/block-511", pseudoRandomBytes(511, 1), 0640);
    ok = ok && makeFile(src + "/dir/sub/block-512", pseudoRandomBytes(512, 2), 0755);
    ok = ok && makeFile(src + "/dir/sub/deeper/block-513", pseudoRandomBytes(513, 3), 0644);
    // An ext2 inode points directly at 12 blocks only, so 1300 KiB makes the extraction write
    // through indirect blocks.
    ok = ok && makeFile(src + "/dir/big", pseudoRandomBytes(1300 * 1024, 4), 0644);
    QString longDir = src + "/long-" + QString(60, 'd');
    // 65 characters of directory, a slash and 70 of file name make 136. The ustar name field holds
    // 100 and the prefix field 155, so each half fits its field.
    QString longPath = longDir + "/" + QString(70, 'f'); // 130+ characters, split at the slash
    ok = ok && mkdirs(longDir) && makeFile(longPath, "long path", 0644);
    ok = ok && QFile::link("../empty-file", src + "/dir/rel-link");
    // The target does not exist, so the link can only come out right if its text is stored as it
    // stands and never resolved.
    ok = ok && QFile::link("/nowhere/absolute", src + "/dangling");
    ok = ok && ::link(QFile::encodeName(src + "/dir/big").constData(),
                      QFile::encodeName(src + "/dir/sub/hard-big").constData()) == 0;
    // The archives are made in name order, so the name of 120 h comes first and carries the data.
    // The name of 150 n then becomes a hard-link entry, which needs both a long name and a long
    // link target.
    if (gnu) {
        QString longName = src + "/dir/" + QString(150, 'n');
        ok = ok && makeFile(longName, "one long name", 0644);
        ok = ok && QFile::link(QString(140, 't'), src + "/long-target");
        ok = ok && ::link(QFile::encodeName(longName).constData(),
                          QFile::encodeName(src + "/dir/" + QString(120, 'h')).constData()) == 0;
    }
    ::chmod(QFile::encodeName(src + "/dir/sub").constData(), 0750);
    // Changing owners and making device nodes needs root. matchesHostTar asks isRoot() again
    // before it expects the warnings about the FIFO and the device, so these nodes must stay under
    // the same condition.
    if (isRoot()) {
        ok = ok && ::chown(QFile::encodeName(src + "/dir/one-byte").constData(), 1234, 567) == 0;
        ok = ok && ::mkfifo(QFile::encodeName(src + "/dir/fifo").constData(), 0644) == 0;
        ok = ok && ::mknod(QFile::encodeName(src + "/dir/null-dev").constData(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    }
    return ok;
}

// Gives -1 when debugfs reports no inode. Two missing paths would therefore compare equal, so
// callers must first know that both exist.
int inodeOf(const QString& image, const QString& path)
{
    QRegularExpressionMatch m = QRegularExpression("Inode: (\\d+)").match(debugfs(image, "stat \"" + path + "\""));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}



// Python tarfile (pax format, as real packages are made) with small helpers;
// the body adds members to t.
RunResult makePythonArchive(const QString& archive, const QString& body)
{
    // The body is pasted in at top level, so its lines must not be indented. Keyword arguments are
    // set as TarInfo attributes, which lets a row choose uid, mode or pax_headers; without them
    // tarfile uses owner 0:0 and mode 0644. The stream is gzip in each case.
    QString script = "import io, sys, tarfile\n"
                     "t = tarfile.open(sys.argv[1], 'w:gz', format=tarfile.PAX_FORMAT)\n"
                     "def entry(name, kind, **kw):\n"
                     "    i = tarfile.TarInfo(name)\n"
                     "    i.type = kind\n"
                     "    for k, v in kw.items(): setattr(i, k, v)\n"
                     "    return i\n"
                     "def f(name, data=b'x', **kw):\n"
                     "    i = entry(name, tarfile.REGTYPE, **kw)\n"
                     "    i.size = len(data)\n"
                     "    t.addfile(i, io.BytesIO(data))\n"
                     "def d(name, **kw): t.addfile(entry(name, tarfile.DIRTYPE, **kw))\n"
                     "def sym(name, target, **kw): t.addfile(entry(name, tarfile.SYMTYPE, linkname=target, **kw))\n"
                     "def hard(name, target, **kw): t.addfile(entry(name, tarfile.LNKTYPE, linkname=target, **kw))\n" +
                     body + "\nt.close()\n";
    return run(toolPath("python3"), {"-c", script, archive});
}

// What an archive extracted below /opt must never change: the owner and mode
// of "/", and the files and directories outside /opt.
QString outsideState(const QString& image)
{
    // Returns the state as one text, so that a snapshot before the extraction and one after it can
    // be compared as strings. A difference then shows which path changed.
    QString out;
    // Only the inode number, type, mode, owner, link count and size are kept. Timestamps are left
    // out, because a legitimate extraction may change those of "/".
    QRegularExpression keep("^(Inode: \\d+\\s+Type: \\w+\\s+Mode: +\\d+|User: +\\d+ +Group: +\\d+|"
                            "Links: \\d+|.*Size: \\d+)", QRegularExpression::MultilineOption);
    for (const char* path : {"/", "/usr", "/usr/d", "/usr/d/short", "/etc", "/etc/passwd"}) {
        out += QString("== %1\n").arg(path);
        QRegularExpressionMatchIterator it = keep.globalMatch(debugfs(image, QString("stat ") + path));
        while (it.hasNext())
            out += it.next().captured(1) + "\n";
    }
    // The listings reveal an added or removed name. "/" is not listed, because rows that extract
    // to "/" do add files there.
    for (const char* path : {"/usr/d", "/etc"})
        out += debugfs(image, QString("ls -p ") + path);
    // The contents are compared as well, since overwriting a file with the same number of bytes
    // would leave the kept stat lines unchanged.
    out += debugfs(image, "cat /usr/d/short") + debugfs(image, "cat /etc/passwd");
    return out;
}
} // namespace

// The tests share no state: each takes its own scratch directory and a fresh image, so they can
// run alone or in any order.
class TestTarExtractExt2 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("tar");
        REQUIRE_TOOL("gzip");
        REQUIRE_TOOL("e2fsck");
        REQUIRE_TOOL("debugfs");
        REQUIRE_TOOL("python3");
    }

    void matchesHostTar_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<int>("passes"); // a second pass extracts over the first, as a reinstall does
        QTest::newRow("ustar, gzip") << "ustar" << true << 1;
        QTest::newRow("ustar, plain") << "ustar" << false << 1;
        QTest::newRow("gnu, gzip") << "gnu" << true << 1;
        QTest::newRow("gnu, plain") << "gnu" << false << 1;
        // The second pass meets the files, links and hard links of the first already in place.
        QTest::newRow("gnu, gzip, extracted twice") << "gnu" << true << 2;
        // pax: long names and link targets in "x" headers, never as files.
        QTest::newRow("pax (GNU tar), gzip") << "pax" << true << 1;
        // The Python script writes a global pax header with a comment, which applies to the whole
        // archive and must not turn up as a file.
        QTest::newRow("pax (Python tarfile, with a global header), gzip") << "python-pax" << true << 1;
        QTest::newRow("pax (Python tarfile, with a global header), plain") << "python-pax" << false << 1;
    }

    void matchesHostTar()
    {
        QFETCH(QString, format);
        QFETCH(bool, gzip);
        QFETCH(int, passes);
        // The name is built from all three columns, giving tar-ext2-gnu-gz2 for the row extracted
        // twice; two rows with the same values would share a directory.
        QString dir = scratchDir("tar-ext2-" + format + (gzip ? "-gz" : "") + QString::number(passes));
        QString src = dir + "/src";
        bool longNames = format != "ustar";
        QVERIFY(buildTree(src, longNames));
        QString archive = dir + (gzip ? "/a.tar.gz" : "/a.tar");
        RunResult made;
        if (format == "python-pax") {
            made = run(toolPath("python3"),
                       {"-c",
                        "import sys, tarfile\n"
                        "with tarfile.open(sys.argv[1], sys.argv[3], format=tarfile.PAX_FORMAT,\n"
                        "                  pax_headers={'comment': 'global'}) as t:\n"
                        "    t.add(sys.argv[2], arcname='.')\n",
                        archive, src, gzip ? "w:gz" : "w"});
        } else {
            // Archiving "." makes the top directory a member of its own, and so the destination
            // appears among the printed paths.
            QStringList create = {"-c", "--format=" + format, "--sort=name", "-f", archive, "-C", src, "."};
            if (gzip)
                create.prepend("-z");
            made = run(toolPath("tar"), create);
        }
        QVERIFY2(made.exitCode == 0, made.err.constData());

        QString host = dir + "/host";
        QVERIFY(mkdirs(host));
        // Host tar's result is the reference, not the source tree, so whatever the archive format
        // cannot carry is missing on both sides.
        RunResult hostX = run(toolPath("tar"), {"-x", "-f", archive, "-C", host});
        QVERIFY2(hostX.exitCode == 0, hostX.err.constData());

        QString image = freshImage(dir);
        QVERIFY(!image.isEmpty());
        RunResult x;
        // Each pass writes to the same image, and x keeps the result of the last one. The checks
        // of the output below therefore judge the final pass.
        for (int pass = 0; pass < passes; ++pass) {
            x = podtool({"tar-extract", archive, kDest, "--fs-image", image});
            QVERIFY2(x.exitCode == 0, x.err.constData());
        }
        if (isRoot()) {
            QVERIFY(x.err.contains("Warning! FIFO extraction skipped - not supported\n"));
            QVERIFY(x.err.contains("Warning! Device extraction skipped - not supported\n"));
        }

        // The -f option forces a full check even if the image is marked clean, and -n opens it
        // read-only, so the check cannot repair what it is meant to report.
        RunResult check = run(toolPath("e2fsck"), {"-fn", image});
        QVERIFY2(check.exitCode == 0, check.out.constData());

        QString dumped = dir + "/dumped";
        QVERIFY(mkdirs(dumped));
        run(toolPath("debugfs"), {"-R", QString("rdump %1 %2").arg(kDest, dumped), image});
        QMap<QString, QString> want = describeTree(host, true);
        QMap<QString, QString> got = describeTree(dumped + "/pkg", false);
        // Guards against an empty reference: if describing the host tree gave nothing, the
        // comparisons below could pass without comparing anything.
        QVERIFY(want.size() > 10);
        for (auto it = want.begin(); it != want.end(); ++it)
            QVERIFY2(got.value(it.key()) == it.value(),
                     qPrintable(it.key() + ": want " + it.value() + ", got " + got.value(it.key())));
        // The loop above names the first entry that is missing or different; this comparison
        // catches entries that exist on the image only.
        QCOMPARE(got.keys(), want.keys());

        // Each extracted path printed once; the skipped nodes are not among them.
        QStringList printed = QString::fromUtf8(x.out).split('\n', Qt::SkipEmptyParts);
        // The destination stands for the archive's "." member. The rest is derived from host tar's
        // tree, so new files in buildTree need no change here.
        QStringList expected{kDest};
        for (const QString& rel : want.keys())
            expected << QString(kDest) + "/" + rel;
        // Both lists are sorted because archive order differs from map order. Duplicates survive
        // sorting, so a path printed twice still fails.
        printed.sort();
        expected.sort();
        QCOMPARE(printed, expected);

        // Hard links share their inode on the image.
        QString d = QString(kDest);
        // The tree comparison has already shown that both names exist, so two results of -1 cannot
        // pass for a shared inode.
        QCOMPARE(inodeOf(image, d + "/dir/sub/hard-big"), inodeOf(image, d + "/dir/big"));
        if (longNames)
            QCOMPARE(inodeOf(image, d + "/dir/" + QString(120, 'h')), inodeOf(image, d + "/dir/" + QString(150, 'n')));
    }

    void damagedArchive_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QStringList>("extracted");
        QTest::addColumn<QString>("error"); // stderr; ARCHIVE stands for the archive's path
        // The error names the member, because b's header was read in full and only its data ran
        // out. An unfinished member is not printed.
        QTest::newRow("truncated inside the data")
            << "truncate" << QStringList{"/t/a"} << "podtool: /t/b: Invalid argument\n";
        // The damage lies in c's header, so no member can be named and the error names the archive
        // instead.
        QTest::newRow("bad header checksum")
            << "checksum" << QStringList{"/t/a", "/t/b"} << "podtool: ARCHIVE: Invalid argument\n";
    }

    void damagedArchive()
    {
        QFETCH(QString, damage);
        QFETCH(QStringList, extracted);
        QFETCH(QString, error);
        QString dir = scratchDir("tar-ext2-damaged-" + damage);
        QVERIFY(mkdirs(dir + "/src"));
        // 5000 bytes take ten 512-byte blocks, 5120 bytes, which puts the header of c at 1536 +
        // 5120 = 6656. Another size would move the offsets used below.
        QByteArray b = pseudoRandomBytes(5000, 12);
        QVERIFY(writeFile(dir + "/src/a", "first"));
        QVERIFY(writeFile(dir + "/src/b", b));
        QVERIFY(writeFile(dir + "/src/c", "third"));
        QString archive = dir + "/a.tar";
        // The members are named one by one so that their order is fixed and no entry for "."
        // shifts the offsets.
        RunResult made = run(toolPath("tar"), {"-c", "--format=ustar", "-f", archive, "-C", dir + "/src", "a", "b", "c"});
        QCOMPARE(made.exitCode, 0);
        QByteArray bytes = readFile(archive);
        // a: header at 0, data at 512; b: header at 1024, data at 1536..6655; c: header at 6656.
        QCOMPARE(bytes.mid(6656, 2), QByteArray("c\0", 2));
        // Cutting at 2536 leaves b's header and 1000 of its 5000 data bytes. The other damage
        // swaps one octal digit for another, so the field still parses and only the checksum gives
        // it away.
        if (damage == "truncate")
            bytes.truncate(1536 + 1000);
        else
            bytes[6656 + 140] = char(bytes[6656 + 140] == '1' ? '2' : '1'); // a digit of the mtime
        QVERIFY(writeFile(archive, bytes));

        QString image = freshImage(dir);
        QVERIFY(!image.isEmpty());
        RunResult x = podtool({"tar-extract", archive, "/t", "--fs-image", image});
        QCOMPARE(x.exitCode, 1);
        QCOMPARE(QString::fromUtf8(x.err), QString(error).replace("ARCHIVE", archive));
        // Members before the damage must be complete and printed; the list also proves that
        // nothing after it was extracted.
        QCOMPARE(QString::fromUtf8(x.out).split('\n', Qt::SkipEmptyParts), extracted);
        QCOMPARE(debugfsRaw(image, "cat /t/a"), QByteArray("first"));
        if (extracted.contains("/t/b"))
            QCOMPARE(debugfsRaw(image, "cat /t/b"), b);
        // A failed extraction must still leave a consistent filesystem, with the partly written
        // file accounted for.
        RunResult check = run(toolPath("e2fsck"), {"-fn", image});
        QVERIFY2(check.exitCode == 0, check.out.constData());
    }

    // A reinstall with a shorter file: the old, longer contents must not survive past the new end.
    void extractingOverALongerFile()
    {
        QString dir = scratchDir("tar-ext2-shorter");
        QVERIFY(mkdirs(dir + "/v1/etc") && mkdirs(dir + "/v2/etc"));
        QVERIFY(writeFile(dir + "/v1/etc/conf", pseudoRandomBytes(50000, 21)));
        QVERIFY(writeFile(dir + "/v2/etc/conf", "short\n"));
        for (const char* v : {"v1", "v2"})
            QCOMPARE(run(toolPath("tar"), {"-czf", dir + "/" + v + ".tar.gz", "-C", dir + "/" + v, "etc"}).exitCode, 0);
        QString image = freshImage(dir, 8 * 1024 * 1024);
        QVERIFY(!image.isEmpty());
        // Both versions go into the same image, v1 first, so that the short file replaces the one
        // of 50000 bytes.
        for (const char* v : {"v1", "v2"}) {
            RunResult x = podtool({"tar-extract", dir + "/" + v + ".tar.gz", "/", "--fs-image", image});
            QVERIFY2(x.exitCode == 0, x.err.constData());
        }
        QCOMPARE(debugfsRaw(image, "cat /etc/conf"), QByteArray("short\n"));
        // Blockcount counts 512-byte sectors, so 2 is a single 1 KiB block. The old contents
        // needed 49 data blocks and an indirect one, 100 sectors, and would show here if they were
        // not freed.
        QVERIFY2(debugfs(image, "stat /etc/conf").contains("Blockcount: 2\n"), qPrintable(debugfs(image, "stat /etc/conf")));
        RunResult check = run(toolPath("e2fsck"), {"-fn", image});
        QVERIFY2(check.exitCode == 0, check.out.constData());
    }

    // Hostile archives made by Python tarfile, extracted below /opt of an image
    // that holds /usr/d/short, /etc/passwd and a link /opt/f -> /usr/d/short.
    void hostileArchive_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<int>("exitCode");
        // Text that stderr must contain. An empty value matches anything, so those rows rely on
        // the exit code, the printed paths and the image.
        QTest::addColumn<QString>("stderrHas");
        QTest::addColumn<QString>("stdoutIs");
        // Skipped members end the run with status 1 and a last line that counts them.
        QTest::newRow("dot-dot components are skipped")
            << "f('../x', b'evil')\nf('a/../../etc/passwd', b'evil')\nf('ok')" << "/opt" << 1
            << "Warning! Skipping ../x: unsafe name\nWarning! Skipping a/../../etc/passwd: unsafe name\n"
               "podtool: skipped 2 members\n"
            << "/opt/ok\n";
        // A plain name field ends at the first NUL, so that name goes in through a pax path
        // record, which carries its own length. The messages show the control characters as
        // escapes, hence the doubled backslashes in the expected text.
        QTest::newRow("a line break or NUL in a name is skipped")
            << "f('a\\n/etc/passwd', b'evil')\nf('b\\r')\n"
               "f('c', b'evil', pax_headers={'path': 'c\\x00/etc/passwd'})\nf('ok')"
            << "/opt" << 1
            << "Warning! Skipping a\\n/etc/passwd: unsafe name\nWarning! Skipping b\\r: unsafe name\n"
               "Warning! Skipping c\\0/etc/passwd: unsafe name\npodtool: skipped 3 members\n"
            << "/opt/ok\n";
        // The two members sit on either side of the limit: 4294967295 is the value chown takes as
        // "leave unchanged", while the gid 4294967294 is still accepted.
        QTest::newRow("an owner the filesystem cannot store is skipped")
            << "f('big', uid=2**32 - 1)\nf('ok', gid=2**32 - 2)" << "/opt" << 1
            << "Warning! Skipping big: its uid 4294967295 is more than the filesystem can store\n"
               "podtool: skipped 1 member\n"
            << "/opt/ok\n";
        // Making a link that points out of /opt is allowed here, and it is printed. What is
        // refused is the later member whose path leads through it.
        QTest::newRow("no writing through a symbolic link made by the archive")
            << "sym('lnk', '/usr/d')\nf('lnk/f', b'evil')" << "/opt" << 1
            << "Refusing /opt/lnk/f: /opt/lnk is a symbolic link\n" << "/opt/lnk\n";
        // The directory is looked up (and remembered) for its first file
        // before the archive tries to make it a link.
        QTest::newRow("a directory in use does not become a link")
            << "f('x/a')\nsym('x', '/usr/d')\nf('x/f', b'evil')" << "/opt" << 1
            << "symlink(): Is a directory\n" << "/opt/x/a\n";
        // The new file has to take the place of the link /opt/f. Following the link would
        // overwrite /usr/d/short, which the snapshot would show.
        QTest::newRow("no writing through a symbolic link already there")
            << "f('f', b'new')" << "/opt" << 0 << "" << "/opt/f\n";
        // The target means /opt/usr/d/short, which does not exist. Were it taken from the root,
        // /usr/d/short would gain a second name, and the uid and mode given here could then change
        // it.
        QTest::newRow("a hard-link target resolves below the destination")
            << "hard('h', 'usr/d/short', uid=1000, mode=0o777)" << "/opt" << 1
            << "link(): No such file or directory\n" << "";
        QTest::newRow("a hard-link target leading out is refused")
            << "hard('h', '../usr/d/short', uid=1000, mode=0o777)" << "/opt" << 1
            << "Refusing /opt/h: its link target ../usr/d/short leads out of /opt\n" << "";
        // The snapshot holds the mode and owner of "/", so applying 0700 or 1000:1000 to it would
        // show.
        QTest::newRow("'./' keeps the mode and owner of /")
            << "d('./', mode=0o700, uid=1000, gid=1000)\nf('ok')" << "/" << 0 << "" << "/\n/ok\n";
    }

    void hostileArchive()
    {
        QFETCH(QString, body);
        QFETCH(QString, dest);
        QFETCH(int, exitCode);
        QFETCH(QString, stderrHas);
        QFETCH(QString, stdoutIs);
        QString dir = scratchDir("tar-ext2-hostile-" + QString(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "_"));
        QString archive = dir + "/hostile.tar.gz";
        RunResult made = makePythonArchive(archive, body);
        QVERIFY2(made.exitCode == 0, made.err.constData());
        QString image = freshImage(dir, 8 * 1024 * 1024);
        QVERIFY(!image.isEmpty());
        QVERIFY(writeFile(dir + "/short", "short\n") && writeFile(dir + "/passwd", "root:x:0:0::/:/bin/sh\n"));
        // debugfs puts these files in place, so the starting state does not depend on the program
        // under test. /opt exists beforehand, which keeps the link count of "/" steady during the
        // extraction.
        QString setup = QString("mkdir /usr\nmkdir /usr/d\nwrite %1/short /usr/d/short\nmkdir /etc\n"
                                "write %1/passwd /etc/passwd\nmkdir /opt\nsymlink /opt/f /usr/d/short\n")
                            .arg(dir);
        QVERIFY(writeFile(dir + "/setup", setup.toUtf8()));
        QCOMPARE(run(toolPath("debugfs"), {"-w", "-f", dir + "/setup", image}).exitCode, 0);
        QString before = outsideState(image);
        // Two empty snapshots would also be equal, so this first proves that debugfs really
        // delivered modes and contents.
        QVERIFY(before.contains("Mode:  0755") && before.contains("short\n"));

        RunResult x = podtool({"tar-extract", archive, dest, "--fs-image", image});
        QVERIFY2(x.exitCode == exitCode, x.err.constData());
        QVERIFY2(QString::fromUtf8(x.err).contains(stderrHas), x.err.constData());
        // The count is the last line, and only where something was skipped.
        const int count = stderrHas.indexOf("podtool: skipped");
        // Works in both directions: a row that expects no skipped members fails if the count line
        // appears.
        QCOMPARE(x.err.contains("podtool: skipped"), count >= 0);
        if (count >= 0)
            QVERIFY2(QString::fromUtf8(x.err).endsWith(stderrHas.mid(count)), x.err.constData());
        QCOMPARE(QString::fromUtf8(x.out), stdoutIs);
        // Whatever the exit code and messages say, nothing outside the destination may have
        // changed.
        QCOMPARE(outsideState(image), before);
        // The row is picked by its tag, so renaming it would silently turn this check off.
        if (QByteArray(QTest::currentDataTag()).contains("already there")) {
            QCOMPARE(debugfsRaw(image, "cat /opt/f"), QByteArray("new"));
            QVERIFY(debugfs(image, "stat /opt/f").contains("Type: regular"));
        }
        RunResult check = run(toolPath("e2fsck"), {"-fn", image});
        QVERIFY2(check.exitCode == 0, check.out.constData());
    }

    // The driver's chown does not follow links: the link's own inode gets the owner.
    void symlinkOwnerFromTheArchive()
    {
        QString dir = scratchDir("tar-ext2-symlink-owner");
        QString archive = dir + "/a.tar.gz";
        // The two owners differ, so an owner that went through the link to its target would be
        // seen on both inodes.
        RunResult made = makePythonArchive(archive, "f('target', uid=0, gid=0)\nsym('s', 'target', uid=1234, gid=567)");
        QVERIFY2(made.exitCode == 0, made.err.constData());
        QString image = freshImage(dir, 8 * 1024 * 1024);
        QVERIFY(!image.isEmpty());
        RunResult x = podtool({"tar-extract", archive, "/", "--fs-image", image});
        QVERIFY2(x.exitCode == 0, x.err.constData());
        QRegularExpression owner("User: +(\\d+) +Group: +(\\d+)");
        QRegularExpressionMatch link = owner.match(debugfs(image, "stat /s"));
        QRegularExpressionMatch target = owner.match(debugfs(image, "stat /target"));
        QVERIFY(link.hasMatch() && target.hasMatch());
        QCOMPARE(link.captured(1) + ":" + link.captured(2), QString("1234:567"));
        QCOMPARE(target.captured(1) + ":" + target.captured(2), QString("0:0"));
        // Confirms that debugfs described the link and not the file it points to, without which
        // the owner comparison would prove nothing.
        QVERIFY(debugfs(image, "stat /s").contains("Type: symlink"));
    }

    // zlib tells of a cut stream or a wrong trailer only through gzerror; the
    // extraction must fail, not end "successfully" at the tar end blocks.
    void damagedGzip_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("zlibText");
        QTest::addColumn<QString>("extracted");
        // zlib inflates ahead in 16 KiB steps: with b's 40000 bytes the end
        // blocks arrive before the step that reaches the trailer.
        QTest::newRow("cut at a member boundary") << "cut" << "unexpected end of file" << "/t/a\n";
        // By the time zlib reaches the trailer, both members are complete and printed. The run
        // must fail all the same.
        QTest::newRow("wrong CRC in the trailer") << "crc" << "incorrect data check" << "/t/a\n/t/b\n";
        QTest::newRow("wrong length in the trailer") << "length" << "incorrect length check" << "/t/a\n/t/b\n";
    }

    // The script drives zlib directly to control the stream. A window setting of 31 is 15 plus 16
    // for the gzip wrapper; out[-8] is the first byte of the CRC and out[-4] the first of the
    // length. Random data with a fixed seed hardly compresses and is the same in each run.
    void damagedGzip()
    {
        QFETCH(QString, damage);
        QFETCH(QString, zlibText);
        QFETCH(QString, extracted);
        QString dir = scratchDir("tar-ext2-gzip-" + damage);
        QString archive = dir + "/a.tar.gz";
        // Member a fills 1024 bytes; a full flush there lets the stream be cut
        // exactly at the member boundary.
        RunResult made = run(toolPath("python3"),
                             {"-c",
                              "import io, random, sys, tarfile, zlib\n"
                              "b = io.BytesIO()\n"
                              "with tarfile.open(fileobj=b, mode='w', format=tarfile.USTAR_FORMAT) as t:\n"
                              "    for n, d in (('a', b'first'), ('b', random.Random(5).randbytes(40000))):\n"
                              "        i = tarfile.TarInfo(n); i.size = len(d); t.addfile(i, io.BytesIO(d))\n"
                              "raw = b.getvalue()\n"
                              "c = zlib.compressobj(9, zlib.DEFLATED, 31)\n"
                              "head = c.compress(raw[:1024]) + c.flush(zlib.Z_FULL_FLUSH)\n"
                              "whole = head + c.compress(raw[1024:]) + c.flush()\n"
                              "out = bytearray(head if sys.argv[2] == 'cut' else whole)\n"
                              "if sys.argv[2] == 'crc': out[-8] ^= 1\n"
                              "if sys.argv[2] == 'length': out[-4] ^= 1\n"
                              "open(sys.argv[1], 'wb').write(out)\n",
                              archive, damage});
        QVERIFY2(made.exitCode == 0, made.err.constData());
        QString image = freshImage(dir, 8 * 1024 * 1024);
        QVERIFY(!image.isEmpty());
        RunResult x = podtool({"tar-extract", archive, "/t", "--fs-image", image});
        QCOMPARE(x.exitCode, 1);
        // The whole of stderr is compared: one line with zlib's reason, then the general
        // input/output error for the archive.
        QCOMPARE(QString::fromUtf8(x.err),
                 QString("Damaged gzip stream: %1: %2\npodtool: %1: Input/output error\n").arg(archive, zlibText));
        QCOMPARE(QString::fromUtf8(x.out), extracted);
        QCOMPARE(debugfsRaw(image, "cat /t/a"), QByteArray("first"));
        RunResult check = run(toolPath("e2fsck"), {"-fn", image});
        QVERIFY2(check.exitCode == 0, check.out.constData());
    }

    void targetOptionsAnywhere()
    {
        QString dir = scratchDir("tar-ext2-options");
        QVERIFY(mkdirs(dir + "/src"));
        QVERIFY(writeFile(dir + "/src/f", "x"));
        QString archive = dir + "/a.tar.gz";
        QCOMPARE(run(toolPath("tar"), {"-czf", archive, "-C", dir + "/src", "f"}).exitCode, 0);
        QString image = freshImage(dir, 8 * 1024 * 1024);
        QVERIFY(!image.isEmpty());
        // The option stands before the archive and the destination here, while the other tests put
        // it last.
        RunResult x = podtool({"tar-extract", "--fs-image", image, archive, "/"});
        QCOMPARE(x.exitCode, 0);
        QCOMPARE(x.out, QByteArray("/f\n"));
        // An archive that cannot be opened must give status 1 and the system's reason, even though
        // the image itself is usable.
        RunResult missing = podtool({"tar-extract", dir + "/nothing.tar.gz", "/", "--fs-image", image});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY(missing.err.contains("No such file or directory"));
    }
};

QTEST_GUILESS_MAIN(TestTarExtractExt2)
#include "tst_tar_extract_ext2.moc"
