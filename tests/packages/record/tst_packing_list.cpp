// Packing lists on real ext2 images: what we write, e2fsprogs reads byte for
// byte; what e2fsprogs writes, we read; failures reach the caller.
#include "packages/Package.h"
#include "packages/PackingList.h"
#include "state/PodSession.h"
#include "tests/common/Capture.h"
#include "tests/common/TestSupport.h"
#include "tests/fs/ext2/Ext2Fixture.h"
#include "tests/packages/record/MessageLog.h"

#include <QDir>
#include <QtTest>

using namespace Ext2Test;

namespace {

// Default image size, 8 MiB. The huge-list test asks for 16384 KiB instead, and writeFailures
// builds its own 1024 KiB image so that it can be filled.
constexpr int kImageKiB = 8192;

// Lines of the given length (the "\n" included), numbered so that a cut or lost line shows.
QStringList numberedPaths(int count, int lineLength)
{
    // The stem such as "/usr/lib/file000007-" is 20 characters and padding never cuts it, so
    // lineLength must be at least 21. With 100 a path is 99 characters long and the newline added
    // by listBytes is the hundredth.
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        QString p = QStringLiteral("/usr/lib/file%1-").arg(i, 6, 10, QLatin1Char('0'));
        paths << p.leftJustified(lineLength - 1, QLatin1Char('x'));
    }
    return paths;
}

QByteArray listBytes(const QString& version, const QStringList& paths)
{
    // Latin-1 gives one byte per character, so string lengths are file sizes too: 200 lines of 100
    // bytes after the 12 bytes of the line for version 2.0 make 20012.
    QByteArray out = "Version " + version.toLatin1() + "\n";
    for (const QString& p : paths)
        out += p.toLatin1() + "\n";
    return out;
}

} // namespace

// Qt Test runs initTestCase first, then the other private slots, calling a slot with the _data
// suffix before its namesake to fill the rows QFETCH reads. The tests share only the scratch
// folder; each uses image names of its own there and builds its image anew, so none depends on
// what another left behind.
class TestPackingList : public QObject {
    Q_OBJECT

    QString dir;

    // An ext2 image; when withPackagesDir, mke2fs puts an empty /etc/packages in.
    QString makeVolumeImage(const QString& name, bool withPackagesDir, int sizeKiB = kImageKiB)
    {
        const QString src = dir + "/" + name + ".src";
        // A test with several rows comes here again with the same name, so the old source tree
        // goes first; otherwise its files would end up in the new image.
        QDir(src).removeRecursively();
        QDir().mkpath(withPackagesDir ? src + "/etc/packages" : src);
        const QString image = dir + "/" + name + ".img";
        const QString err = makeImage(image, 1024, sizeKiB, src);
        // An empty string tells the caller that the image could not be made; the tests check for
        // it before loading.
        return err.isEmpty() ? image : QString();
    }

    // debugfs -w write HOST /etc/packages/NAME.
    bool debugfsWrite(const QString& image, const QString& name, const QByteArray& bytes)
    {
        const QString host = dir + "/host-" + name;
        if (!TestSupport::writeFile(host, bytes))
            return false;
        // The result of the run is not looked at. What decides is the read back below, which must
        // give the same bytes.
        TestSupport::run(TestSupport::toolPath("debugfs"),
                         {"-w", "-R", "write " + host + " /etc/packages/" + name, image});
        return debugfsCat(image, "/etc/packages/" + name) == bytes;
    }

    static Package offered(const QString& name, const QString& version)
    {
        Package p;
        p.name = name;
        p.version = version;
        // As a list line might have left them: reading must clear them first.
        p.installed = p.upgrade = p.selected = true;
        return p;
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("mke2fs");
        REQUIRE_TOOL("debugfs");
        REQUIRE_TOOL("e2fsck");
        // Needed by all later slots: image, source and host file names are built from this folder.
        dir = TestSupport::scratchDir("packing-list");
    }

    void readWrittenByDebugfs_data();
    void readWrittenByDebugfs();
    void readLeavesFlagsWhenUnreadable_data();
    void readLeavesFlagsWhenUnreadable();
    void readErrorLeavesNotInstalled();
    void readCapsAHugeListAtACompleteLine();
    void writeReadByDebugfs();
    void providesSurviveTheList();
    void rewriteShorterOverLonger();
    void writeToSharedFilesystem();
    void writeFailures_data();
    void writeFailures();
    void writeReportsEveryDeviceFault();
};

void TestPackingList::readWrittenByDebugfs_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("upgrade");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("warnings");

    // The list on the volume says 1.2, so offering 1.3 must set upgrade and offering 1.2 must not.
    // Both count as installed.
    const QByteArray three = "Version 1.2\n/usr/bin/\n/usr/bin/foo\n";
    const QStringList threePaths{"/usr/bin/", "/usr/bin/foo"};
    QTest::newRow("newer version offered") << "foo" << three << "1.3" << true << true << threePaths << QStringList();
    QTest::newRow("same version") << "foo" << three << "1.2" << true << false << threePaths << QStringList();
    QTest::newRow("lower-case version line with blanks")
        << "foo" << QByteArray("  version \t 1.2  \n/x\n") << "1.3" << true << true << QStringList{"/x"}
        << QStringList();
    QTest::newRow("CR LF line ends") << "foo" << QByteArray("Version 1.2\r\n/a\r\n/b\r\n") << "1.2" << true << false
                                     << QStringList{"/a", "/b"} << QStringList();
    QTest::newRow("unterminated last line dropped")
        << "foo" << QByteArray("Version 1.2\n/a\n/usr/lib/libfoo.so") << "1.2" << true << false
        << QStringList{"/a"} << QStringList();
    QTest::newRow("empty lines are no paths") << "foo" << QByteArray("Version 1.2\n\n/a\n\n") << "1.2" << true
                                              << false << QStringList{"/a"} << QStringList();
    QTest::newRow("no version line") << "foo" << QByteArray("/a\n") << "1.2" << true << false << QStringList{"/a"}
                                     << QStringList();
    QTest::newRow("Latin-1 path") << "foo" << QByteArray("Version 1\n/usr/share/caf\xe9\n") << "1" << true << false
                                  << QStringList{QString::fromLatin1("/usr/share/caf\xe9")} << QStringList();
    // ext2 names are case-sensitive, so a file Foo says nothing about package foo. The list is
    // simply missing: flags are cleared and no warning is given.
    QTest::newRow("name differs in case") << "Foo" << three << "1.2" << false << false << QStringList()
                                          << QStringList();
    // Unlike a missing list, an empty one is found and warned about, yet it does not make the
    // package installed.
    QTest::newRow("empty list") << "foo" << QByteArray() << "1.2" << false << false << QStringList()
                                << QStringList{"Packing list for foo is empty"};
    // Past the 16383 bytes an older reader kept: every line, the last one whole.
    const QStringList many = numberedPaths(200, 100);
    QTest::newRow("20000-byte list") << "foo" << listBytes("2.0", many) << "2.0" << true << false << many
                                     << QStringList();
}

void TestPackingList::readWrittenByDebugfs()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contents);
    QFETCH(QString, version);
    QFETCH(bool, installed);
    QFETCH(bool, upgrade);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, warnings);

    const QString image = makeVolumeImage("read", true);
    QVERIFY(!image.isEmpty());
    QVERIFY(debugfsWrite(image, fileName, contents));
    Volume v;
    QVERIFY(v.load(image));
    // Taken before the reading, to show below that reading leaves the volume as it was.
    const QByteArray before = v.bytes();

    Package p = offered("foo", version);
    MessageLog log;
    p.readPackingList(v.part.get());

    QCOMPARE(log.warnings, warnings);
    // The message depends on the file being there, not on its contents, so the empty list logs it
    // as well although the package ends up not installed.
    QCOMPARE(log.debug.contains("Found packing list for foo"), fileName == "foo");
    QCOMPARE(p.installed, installed);
    // An installed package starts out ticked, so selected follows installed in each row, also
    // where an upgrade is offered.
    QCOMPARE(p.selected, installed);
    QCOMPARE(p.upgrade, upgrade);
    QCOMPARE(p.packingList, paths);
    // Two checks: no write reached the device, and the bytes are equal. The count also catches a
    // write that would put back the same data.
    QCOMPARE(v.disk->writes, 0);
    QVERIFY(v.bytes() == before);

    // A second reading replaces the paths instead of doubling them.
    p.readPackingList(v.part.get());
    QCOMPARE(p.packingList, paths);
}

// These are the cases where the package folder itself can't be reached. Nothing is then known
// about the package, so its earlier flags and paths must stay, unlike a missing or empty list,
// which clears them.
void TestPackingList::readLeavesFlagsWhenUnreadable_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("no device") << "none" << QStringList();
    QTest::newRow("not ext2") << "zeros" << QStringList{"Could not open ext2 filesystem to read packing list."};
    QTest::newRow("no /etc/packages") << "nodir" << QStringList{"/etc/packages: No such file or directory"};
}

void TestPackingList::readLeavesFlagsWhenUnreadable()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, warnings);

    Volume v;
    if (setup == "zeros") {
        // One MiB of zeros has no ext2 superblock, so opening the filesystem fails before any path
        // is looked up.
        v.loadBytes(QByteArray(1024 * 1024, '\0'));
    } else if (setup == "nodir") {
        const QString image = makeVolumeImage("nodir", false);
        QVERIFY(!image.isEmpty());
        QVERIFY(v.load(image));
    }
    Package p = offered("foo", "1.0");
    p.packingList = QStringList{"/kept"};
    MessageLog log;
    // Output on stderr is captured and dropped here; the test judges by the logged warnings alone.
    FdCapture err(2);
    p.readPackingList(setup == "none" ? nullptr : v.part.get());
    err.text();
    QCOMPARE(log.warnings, warnings);
    // All three flags were set by offered(), so a single one cleared on the way would show.
    QVERIFY(p.installed && p.upgrade && p.selected);
    QCOMPARE(p.packingList, QStringList{"/kept"});
}

void TestPackingList::readErrorLeavesNotInstalled()
{
    const QString image = makeVolumeImage("readerror", true);
    QVERIFY(!image.isEmpty());
    QVERIFY(debugfsWrite(image, "foo", "Version 1\n/a\n"));
    // The list's only data block, in 512-byte sectors of the device.
    const QString bmap = debugfs(image, "bmap /etc/packages/foo 0").trimmed();
    bool ok = false;
    const int block = bmap.toInt(&ok);
    QVERIFY2(ok && block > 0, qPrintable(bmap));

    Volume v;
    QVERIFY(v.load(image));
    // The image has 1024-byte blocks and the disk counts 512-byte sectors, hence the factor 2:
    // block 300 begins at sector 600. The fault is set after loading, and it hits only the list's
    // data, so the folder and the file are still found.
    v.disk->failBlock(int64_t(block) * 2);
    Package p = offered("foo", "1");
    MessageLog log;
    FdCapture err(2);
    p.readPackingList(v.part.get());
    err.text();
    QCOMPARE(log.warnings, QStringList{"Reading packing list for foo: Input/output error"});
    // The list exists but can't be read. The flags set by offered() must not survive, or the
    // package would pass for installed without a known version or paths.
    QVERIFY(!p.installed && !p.selected && !p.upgrade);
    QVERIFY(p.packingList.isEmpty());
}

void TestPackingList::readCapsAHugeListAtACompleteLine()
{
    // 100-byte lines do not end at the cap, so the line it cuts must be dropped.
    const int lineLength = 100;
    // Fifty lines more than fit in the cap put the file past it by over 4900 bytes, whatever the
    // remainder of the division.
    const int count = PackingList::kMaxBytes / lineLength + 50;
    const QStringList all = numberedPaths(count, lineLength);
    const QByteArray bytes = listBytes("1", all);
    // Twice the usual size, to leave room for the large list.
    const QString image = makeVolumeImage("huge", true, 16384);
    QVERIFY(!image.isEmpty());
    QVERIFY(debugfsWrite(image, "foo", bytes));

    Volume v;
    QVERIFY(v.load(image));
    Package p = offered("foo", "1");
    MessageLog log;
    p.readPackingList(v.part.get());
    QCOMPARE(log.warnings, QStringList{"Packing list for foo too big; truncated"});
    QVERIFY(p.installed);
    // sizeof counts the closing NUL, hence the - 1: the version line takes 10 bytes. If the cap
    // were 1000, (1000 - 10) / 100 would give 9 whole lines, and the tenth, cut after 90 bytes,
    // would have to go.
    const int whole = (PackingList::kMaxBytes - int(sizeof("Version 1\n") - 1)) / lineLength;
    QCOMPARE(p.packingList.size(), whole);
    // The count alone would not notice a cut last path or a lost line in the middle; the numbered
    // path does.
    QCOMPARE(p.packingList.last(), all[whole - 1]);
}

void TestPackingList::writeReadByDebugfs()
{
    // The image has no /etc/packages, so write() must make the missing folders itself.
    const QString image = makeVolumeImage("write", false);
    QVERIFY(!image.isEmpty());
    Volume v;
    QVERIFY(v.load(image));
    QCOMPARE(v.mount(), 0);

    Package p;
    p.name = "foo";
    p.version = "1.2";
    p.packingList = QStringList{"/usr/bin/", "/usr/bin/foo", QString::fromLatin1("/usr/share/caf\xe9")};
    QCOMPARE(PackingList::write(*v.fs, p), 0);
    // Unmount before saving, so that the image handed to debugfs and e2fsck is that of a
    // filesystem no longer in use.
    v.unmount();
    QVERIFY(v.save(image));

    QCOMPARE(debugfsCat(image, "/etc/packages/foo"),
             QByteArray("Version 1.2\n/usr/bin/\n/usr/bin/foo\n/usr/share/caf\xe9\n"));
    // The right contents are not enough: e2fsck exits with 0 only if it finds no errors, so wrong
    // block counts or links fail here.
    const FsckResult fsck = Ext2Test::fsck(image);
    QVERIFY2(fsck.exitCode == 0, qPrintable(fsck.output));

    // And our reader gets the same record back.
    Package back = offered("foo", "1.2");
    back.readPackingList(v.part.get());
    QVERIFY(back.installed && !back.upgrade);
    QCOMPARE(back.packingList, p.packingList);
}

// An installed package that a later list no longer names still tells what it
// provides (an installed shell keeps a second one from being ticked).
void TestPackingList::providesSurviveTheList()
{
    const QString image = makeVolumeImage("provides", false);
    QVERIFY(!image.isEmpty());
    Volume v;
    QVERIFY(v.load(image));
    QCOMPARE(v.mount(), 0);
    Package p;
    p.name = "tinysh";
    p.version = "1.0";
    p.provides = QStringList{"sh", "shell"};
    p.packingList = QStringList{"/bin/sh"};
    QCOMPARE(PackingList::write(*v.fs, p), 0);
    v.unmount();
    QVERIFY(v.save(image));
    // The provided names share one line between the version and the paths. A reader must not take
    // that line for a path, as the packingList checks below confirm.
    QCOMPARE(debugfsCat(image, "/etc/packages/tinysh"), QByteArray("Version 1.0\nProvides sh shell\n/bin/sh\n"));

    // This package comes with no provides of its own, so the names must be taken from the list on
    // the volume.
    Package unlisted = offered("tinysh", "1.0");
    unlisted.readPackingList(v.part.get());
    QVERIFY(unlisted.installed);
    QCOMPARE(unlisted.provides, (QStringList{"sh", "shell"}));
    QCOMPARE(unlisted.packingList, QStringList{"/bin/sh"});

    // Here the package already says what it provides. Its own "sh" wins over "sh shell" from the
    // volume, and the two are not merged.
    Package listed = offered("tinysh", "1.1");
    listed.provides = QStringList{"sh"};
    listed.readPackingList(v.part.get());
    QCOMPARE(listed.provides, QStringList{"sh"});
    QCOMPARE(listed.packingList, QStringList{"/bin/sh"});
}

void TestPackingList::rewriteShorterOverLonger()
{
    const QString image = makeVolumeImage("rewrite", true);
    QVERIFY(!image.isEmpty());
    Volume v;
    QVERIFY(v.load(image));
    QCOMPARE(v.mount(), 0);

    Package p;
    p.name = "foo";
    p.version = "1.0";
    // 20012 bytes take 20 data blocks of 1024 bytes; the second list has 21 bytes and needs one.
    p.packingList = numberedPaths(200, 100);
    QCOMPARE(PackingList::write(*v.fs, p), 0);
    p.version = "1.1";
    p.packingList = QStringList{"/bin/foo"};
    QCOMPARE(PackingList::write(*v.fs, p), 0);
    v.unmount();
    QVERIFY(v.save(image));

    // Bytes left behind the new end would show here, and blocks neither used nor freed would show
    // in the e2fsck run.
    QCOMPARE(debugfsCat(image, "/etc/packages/foo"), QByteArray("Version 1.1\n/bin/foo\n"));
    const FsckResult fsck = Ext2Test::fsck(image);
    QVERIFY2(fsck.exitCode == 0, qPrintable(fsck.output));
}

void TestPackingList::writeToSharedFilesystem()
{
    Package p;
    p.name = "foo";
    p.version = "1";
    PodSession session;
    FdCapture err(2);
    // The overload for a session uses the filesystem the session points to. With none set it must
    // return -ENODEV and print the error, not crash.
    QCOMPARE(PackingList::write(session, p), -ENODEV);
    QCOMPARE(err.text(), QByteArray("Error writing packing list: /etc/packages/foo: No such device\n"));

    const QString image = makeVolumeImage("shared", true);
    QVERIFY(!image.isEmpty());
    Volume v;
    QVERIFY(v.load(image));
    QCOMPARE(v.mount(), 0);
    // The session only borrows the pointer; the Volume keeps ownership and must stay mounted
    // during the write.
    session.linuxFilesystem = v.fs.get();
    const int r = PackingList::write(session, p);
    QCOMPARE(r, 0);
    // Read through the same mounted filesystem, without an unmount between. With no paths and no
    // provides, the list is the version line alone.
    QCOMPARE(readAll(*v.fs, "/etc/packages/foo"), QByteArray("Version 1\n"));
}

void TestPackingList::writeFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("unchanged"); // refused before anything was written

    // The only row where the volume may differ afterwards, since the lack of space shows up while
    // writing.
    QTest::newRow("disk full") << "full" << "foo" << -ENOSPC << false;
    QTest::newRow("list path is a directory") << "dir" << "foo" << -EISDIR << true;
    QTest::newRow("/etc is a file") << "etcfile" << "foo" << -ENOTDIR << true;
    QTest::newRow("read-only volume") << "readonly" << "foo" << -EROFS << true;
    // Joined to the folder, this name would lead to /etc/loadertype, outside /etc/packages, so it
    // must be refused before any path is opened.
    QTest::newRow("name with a slash") << "plain" << "../loadertype" << -EINVAL << true;
    QTest::newRow("empty name") << "plain" << "" << -EINVAL << true;
}

void TestPackingList::writeFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, name);
    QFETCH(int, error);
    QFETCH(bool, unchanged);

    const QString src = dir + "/fail.src";
    QDir(src).removeRecursively();
    QDir().mkpath(src + "/etc/packages");
    if (setup == "dir")
        QDir().mkpath(src + "/etc/packages/foo");
    if (setup == "etcfile") {
        // The folder has to go first, as a file can't be made under a name that is taken.
        QDir(src + "/etc").removeRecursively();
        QVERIFY(TestSupport::writeFile(src + "/etc", "not a directory\n"));
    }
    const QString image = dir + "/fail.img";
    const QString made = makeImage(image, 1024, 1024, src);
    QVERIFY2(made.isEmpty(), qPrintable(made));

    Volume v;
    QVERIFY(v.load(image));
    QCOMPARE(v.mount(setup != "readonly"), 0);
    if (setup == "full") {
        // Every free block goes to one file; the list then finds none.
        const int r = writeAll(*v.fs, "/filler", QByteArray(2 * 1024 * 1024, 'f'), false, 65536);
        QCOMPARE(r, -ENOSPC);
    }
    // Taken after mounting and filling, both of which may change the volume, so that a difference
    // can only come from the list.
    const QByteArray before = v.bytes();

    Package p;
    p.name = name;
    p.version = "1.0";
    p.packingList = numberedPaths(200, 100);
    FdCapture err(2);
    const int r = PackingList::write(*v.fs, p);
    const QByteArray printed = err.text();
    QCOMPARE(r, error);
    // Only the end is compared, as other messages may be printed before it. For the empty name the
    // path ends in the slash of /etc/packages/.
    QVERIFY2(printed.endsWith(QByteArray("Error writing packing list: /etc/packages/") + name.toLatin1() + ": "
                              + strerror(-error) + "\n"),
             printed.constData());
    if (unchanged)
        QVERIFY(v.bytes() == before);
    v.unmount();
    QVERIFY(v.save(image));
    // A refused or half-done write must still leave a filesystem without errors, on the full disk
    // too.
    const FsckResult fsck = Ext2Test::fsck(image);
    QVERIFY2(fsck.exitCode == 0, qPrintable(fsck.output));
}

// Every device write that writing a list makes is failed once in turn; each
// must come back as the error, none may be lost on the way.
void TestPackingList::writeReportsEveryDeviceFault()
{
    const QString image = makeVolumeImage("faults", true);
    QVERIFY(!image.isEmpty());
    Package p;
    p.name = "foo";
    p.version = "1.0";
    p.packingList = numberedPaths(40, 100);

    Volume clean;
    QVERIFY(clean.load(image));
    QCOMPARE(clean.mount(), 0);
    // Counted from after the mount, as the fault below is also set after mounting; otherwise the
    // numbers of the two runs would not match.
    const int before = clean.disk->writes;
    QCOMPARE(PackingList::write(*clean.fs, p), 0);
    const int writes = clean.disk->writes - before;
    // Without this check a count of 0 would skip the loop and the test would pass having tried
    // nothing.
    QVERIFY(writes > 0);

    for (int nth = 1; nth <= writes; ++nth) {
        Volume v;
        // Each round loads the image file again. It is never saved back, so each write starts from
        // the same state and makes the same writes up to the fault.
        QVERIFY(v.load(image));
        QCOMPARE(v.mount(), 0);
        v.disk->failWriteAt(nth, -EIO);
        FdCapture err(2);
        const int r = PackingList::write(*v.fs, p);
        const QByteArray printed = err.text();
        // The driver reports a failed allocation as ENOSPC whatever the cause;
        // what counts here is that no failure is taken for success.
        QVERIFY2(r == -EIO || r == -ENOSPC,
                 qPrintable(QStringLiteral("write %1 of %2 failed, result %3").arg(nth).arg(writes).arg(r)));
        // The text must fit the code that was returned, whichever of the two it is.
        QVERIFY(printed.endsWith(QByteArray("Error writing packing list: /etc/packages/foo: ") + strerror(-r) + "\n"));
    }
}

// Supplies a main() with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestPackingList)
#include "tst_packing_list.moc"
