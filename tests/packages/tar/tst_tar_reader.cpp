// The tar reader and extractor over hand-built archives and a logging
// in-memory filesystem.
#include "tests/packages/tar/MemFs.h"
#include "tests/packages/tar/TarBuilder.h"
#include "tests/common/Capture.h"
#include "tests/common/TestSupport.h"
#include "packages/tar/TarExtractor.h"

#include <QFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace TestSupport;

namespace {

// An archive in memory; reads fail with -EIO from failAt on.
class MemInput : public VFS::File {
public:
    // A negative failAt, the default, turns the failure off. Otherwise the test is made where a
    // read starts: a read that begins before failAt still delivers its full count, even past that
    // offset, and the next one fails.
    explicit MemInput(QByteArray data, qint64 failAt = -1) : data(std::move(data)), failAt(failAt) {}
    int read(void* buf, int n) override
    {
        if (failAt >= 0 && pos >= failAt)
            return -EIO;
        // pos never passes data.size(), so the remaining count cannot go negative. The last read
        // comes back short and later ones return 0, which is how the reader sees end of input.
        int got = int(qMin<qint64>(n, data.size() - pos));
        memcpy(buf, data.constData() + pos, size_t(got));
        pos += got;
        return got;
    }
    int write(const void*, int) override { return -EBADF; }
    int close() override
    {
        ++closes;
        return 0;
    }
    // Public so that a test can check how often the tar handle closed its input. The object lives
    // on the test's stack and is still readable after tarClose().
    int closes = 0;

private:
    QByteArray data;
    qint64 pos = 0;
    qint64 failAt;
};

// Outcome of one pass over an archive. end is 0 while entries keep coming, 1 at the end of the
// archive and -1 on a bad one, with the reason in endErrno. If the archive cannot be opened, end
// stays 0, which matches neither final value and so fails the tests that compare it.
struct Walk {
    QStringList extracted;
    int end = 0;      // last tarReadHeader result
    int endErrno = 0;
    int extractResult = 0;
    int progressCalls = 0;
};

// Reads every header and extracts each entry to dest + path, stopping at the
// first extraction error.
Walk walk(MemFs& fs, const QByteArray& archive, int options, const QString& dest = "")
{
    Walk w;
    MemInput input(archive);
    TarHandle* tar = nullptr;
    if (tarOpenInput(&tar, &input, "test.tar", &tarVfsFileIo(), options) != 0)
        return w;
    // The lambda holds a reference to the local w, which works because the handle is closed before
    // w goes out of scope.
    tar->progress = [&w](TarHandle*) { ++w.progressCalls; };
    for (;;) {
        // errno is cleared before the call and saved straight after it, so endErrno belongs to
        // this header and not to an earlier extraction or to a later library call.
        errno = 0;
        w.end = tarReadHeader(tar);
        w.endErrno = errno;
        if (w.end != 0)
            break;
        // With the default empty dest, an entry "a" becomes "/a"; with "/r" it becomes "/r/a".
        // This is why the expected lists below start with a slash.
        QString path = dest + "/" + QString::fromStdString(tarEntryPathString(tar));
        w.extractResult = tarExtractEntry(tar, &fs, qPrintable(path));
        // Tested against 0 and not for a negative value, because a failed hard link is reported as
        // a positive errno. After a result of 0 the loop goes straight to the next header, so a
        // successful extraction, including one that skips an entry with a warning, must have used
        // up the entry's data.
        if (w.extractResult != 0)
            break;
        w.extracted << path;
    }
    tarClose(tar);
    return w;
}

TarBuilder::Entry entry(const QByteArray& name, char type = '0')
{
    TarBuilder::Entry e;
    e.name = name;
    e.type = type;
    return e;
}

// One "LENGTH KEY=VALUE\n" record of a pax extended header.
QByteArray paxRecord(const QByteArray& key, const QByteArray& value)
{
    const QByteArray body = " " + key + "=" + value + "\n";
    // The length counts its own digits, so it is searched for upwards from one digit. For
    // GNU.sparse.size=3000 the body has 22 bytes: 23 fails because 2 + 22 is 24, then 24 fits,
    // giving "24 GNU.sparse.size=3000". The search also copes with lengths where an extra digit
    // appears, such as 99 to 101 for a body of 98 bytes.
    int length = body.size() + 1;
    while (QByteArray::number(length).size() + body.size() != length)
        ++length;
    return QByteArray::number(length) + body;
}

// A pax header with records, then the member name with its stored data.
QByteArray paxMember(const QByteArray& records, const QByteArray& name, const QByteArray& stored)
{
    // An 'x' header describes the member that follows it, so the order of the two add() calls
    // matters. The name given to the header itself is not the name of an extracted file.
    return TarBuilder().add(entry("PaxHeaders/s", 'x'), records).add(entry(name), stored).end().bytes;
}

} // namespace

// Qt Test runs the private slots; a slot named X_data fills a table and X then runs once per row,
// fetching columns by name and exact type. QCOMPARE and QVERIFY leave the slot at the first
// mismatch, so later lines may rely on what was checked before them, for example that a node
// exists.
class TestTarReader : public QObject {
    Q_OBJECT

private slots:
    void archiveEnds_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<int>("options");
        QTest::addColumn<QStringList>("extracted");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("endErrno");

        // Neither piece has an end marker, so the rows can join them with whatever ending they
        // need. Each is a 512-byte header plus one 512-byte data block.
        QByteArray a = TarBuilder().file("a", "1").bytes;
        QByteArray b = TarBuilder().file("b", "2").bytes;
        QTest::newRow("one empty block, then end of input")
            << a + TarBuilder().emptyBlock().bytes << 0 << QStringList{"/a"} << 1 << 0;
        QTest::newRow("two empty blocks end it before more data")
            << a + TarBuilder().end().bytes + b << 0 << QStringList{"/a"} << 1 << 0;
        // The same bytes as in the row before. With the option set, the two empty blocks are
        // passed over and reading goes on to "b", until the input itself runs out.
        QTest::newRow("read past the end marker")
            << a + TarBuilder().end().bytes + b << kTarReadPastEnd << QStringList{"/a", "/b"} << 1 << 0;
        QTest::newRow("no end marker at all") << a + b << 0 << QStringList{"/a", "/b"} << 1 << 0;
        QTest::newRow("empty input") << QByteArray() << 0 << QStringList{} << 1 << 0;
        // 100 stray bytes are neither a whole 512-byte header nor a clean end of input, so this is
        // an error and not the end of the archive. The entry before it has already been extracted.
        QTest::newRow("partial block") << a + QByteArray(100, 'x') << 0 << QStringList{"/a"} << -1 << EINVAL;

        TarBuilder::Entry bad = entry("b");
        bad.badChecksum = true;
        // Both checksum rows use this one archive, so the option alone decides whether "b" is
        // refused or extracted.
        QByteArray badSum = a + TarBuilder().add(bad, "2").bytes + TarBuilder().end().bytes;
        QTest::newRow("checksum mismatch") << badSum << 0 << QStringList{"/a"} << -1 << EINVAL;
        QTest::newRow("checksum not verified") << badSum << kTarNoChecksum << QStringList{"/a", "/b"} << 1 << 0;

        TarBuilder::Entry gnu = entry("g");
        gnu.magic = TarBuilder::Gnu;
        QByteArray gnuArchive = TarBuilder().add(gnu, "x").end().bytes;
        QTest::newRow("GNU magic passes the magic check")
            << gnuArchive << kTarCheckMagic << QStringList{"/g"} << 1 << 0;
        // GNU tar writes "ustar" followed by spaces and a NUL where POSIX has "ustar", a NUL and
        // the version "00". The magic check accepts both forms, while the version check accepts
        // the POSIX one.
        QTest::newRow("GNU version fails the version check")
            << gnuArchive << (kTarCheckMagic | kTarCheckVersion) << QStringList{} << -1 << EINVAL;
        QTest::newRow("POSIX version passes the version check")
            << a << (kTarCheckMagic | kTarCheckVersion) << QStringList{"/a"} << 1 << 0;

        TarBuilder::Entry none = entry("n");
        none.magic = TarBuilder::NoMagic;
        QByteArray noMagic = TarBuilder().add(none, "x").end().bytes;
        QTest::newRow("v7 header (no magic) passes the magic check")
            << noMagic << kTarCheckMagic << QStringList{"/n"} << 1 << 0;
        QTest::newRow("missing magic is fine unchecked") << noMagic << 0 << QStringList{"/n"} << 1 << 0;
        TarBuilder::Entry foreign = entry("f");
        foreign.magic = TarBuilder::Foreign;
        QByteArray foreignMagic = TarBuilder().add(foreign, "x").end().bytes;
        QTest::newRow("another magic fails the magic check")
            << foreignMagic << kTarCheckMagic << QStringList{} << -1 << EINVAL;
        QTest::newRow("another magic is fine unchecked") << foreignMagic << 0 << QStringList{"/f"} << 1 << 0;
    }

    void archiveEnds()
    {
        QFETCH(QByteArray, archive);
        QFETCH(int, options);
        QFETCH(QStringList, extracted);
        QFETCH(int, end);
        QFETCH(int, endErrno);
        MemFs fs;
        Walk w = walk(fs, archive, options);
        QCOMPARE(w.extractResult, 0);
        QCOMPARE(w.extracted, extracted);
        QCOMPARE(w.end, end);
        // The endErrno column counts for failures alone; for a normal end its 0 is a filler that
        // is not compared.
        if (end < 0)
            QCOMPARE(w.endErrno, endErrno);
    }

    void extraction_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QStringList>("existing"); // "d PATH" or "f PATH" made first
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QByteArray>("warnings");

        // The log lists calls in order, so these rows fix the sequence as well as the effect:
        // parents from the top down, then the object, then owner, then mode. On Linux chown can
        // clear the set-user-ID bit, so a chmod made before it could lose part of the mode.
        QTest::newRow("three directories deep, outermost first")
            << TarBuilder().file("x/y/z/f", "abc", 0640).bytes << QStringList{}
            << QStringList{"mkdir /r", "mkdir /r/x", "mkdir /r/x/y", "mkdir /r/x/y/z", "open /r/x/y/z/f",
                           "chown /r/x/y/z/f 0 0", "chmod /r/x/y/z/f 640"}
            << QByteArray();
        QTest::newRow("directory entry with a trailing slash")
            << TarBuilder().dir("d/", 0700).bytes << QStringList{}
            << QStringList{"mkdir /r", "mkdir /r/d", "chown /r/d 0 0", "chmod /r/d 700"}
            << QByteArray();
        // The parent is still passed to mkdir although it exists, but nothing is logged for /r/d
        // itself: the archive's 0711 must not be applied to a directory that was there before.
        QTest::newRow("existing directory keeps its mode and owner")
            << TarBuilder().dir("d", 0711).bytes << QStringList{"d /r", "d /r/d"}
            << QStringList{"mkdir /r"}
            << QByteArray();
        // The old file has to be unlinked first, since symlink() does not replace an existing
        // name. No chmod follows, because chmod acts on the target of a link and would change
        // another file.
        QTest::newRow("symbolic link replaces a file")
            << TarBuilder().special("s", '2', "target").bytes << QStringList{"d /r", "f /r/s"}
            << QStringList{"mkdir /r", "unlink /r/s", "symlink target /r/s", "chown /r/s 0 0"} << QByteArray();
        // The link target is a path inside the archive, "a/f", and must be turned into the place
        // where that entry was extracted, /r/a/f.
        QTest::newRow("hard link to an entry extracted before")
            << TarBuilder().file("a/f", "data").special("b/h", '1', "a/f").bytes << QStringList{}
            << QStringList{"mkdir /r", "mkdir /r/a", "open /r/a/f", "chown /r/a/f 0 0", "chmod /r/a/f 644",
                           "mkdir /r", "mkdir /r/b", "link /r/a/f /r/b/h", "chown /r/b/h 0 0", "chmod /r/b/h 644"}
            << QByteArray();
        // The skipped kinds do not even create their parent directory: the one "mkdir /r" belongs
        // to "after". They count as success, or the walk would stop before reaching it.
        QTest::newRow("device and FIFO leave nothing; the next entry is extracted")
            << TarBuilder().special("c", '3').special("b", '4').special("p", '6').file("after", "z").bytes
            << QStringList{"d /r"}
            << QStringList{"mkdir /r", "open /r/after", "chown /r/after 0 0", "chmod /r/after 644"}
            << QByteArray("Warning! Device extraction skipped - not supported\n"
                          "Warning! Device extraction skipped - not supported\n"
                          "Warning! FIFO extraction skipped - not supported\n");

        // Kinds taken from the mode when the typeflag says nothing more.
        TarBuilder::Entry modeDir = entry("md", '\0');
        // 040000 in the mode marks a directory, 0120000 a symbolic link and 010000 a FIFO. The
        // type bits decide here although the typeflag is NUL or '0', and they are removed before
        // chmod, so 040755 is logged as 755. "sd/" has no type bits and is taken for a directory
        // because of its slash.
        modeDir.mode = 040755;
        TarBuilder::Entry slashDir = entry("sd/", '\0');
        slashDir.mode = 0750;
        TarBuilder::Entry modeLink = entry("ml", '0');
        modeLink.mode = 0120777;
        modeLink.link = "t";
        TarBuilder::Entry modeFifo = entry("mf", '0');
        modeFifo.mode = 010644;
        QTest::newRow("kinds from the mode and a trailing slash")
            << TarBuilder().add(modeDir).add(slashDir).add(modeLink).add(modeFifo).bytes << QStringList{"d /r"}
            << QStringList{"mkdir /r", "mkdir /r/md", "chown /r/md 0 0", "chmod /r/md 755",
                           "mkdir /r", "mkdir /r/sd", "chown /r/sd 0 0", "chmod /r/sd 750",
                           "mkdir /r", "symlink t /r/ml", "chown /r/ml 0 0"}
            << QByteArray("Warning! FIFO extraction skipped - not supported\n");

        // 70000 does not fit in 16 bits, so a truncated uid would show up as 4464. The mode
        // 0104755 is the regular-file type 0100000 plus 04755, and the set-user-ID bit has to
        // survive into chmod.
        TarBuilder::Entry owned = entry("o");
        owned.uid = 70000;
        owned.gid = 1001;
        owned.mode = 0104755;
        QTest::newRow("owner past 16 bits and permission bits")
            << TarBuilder().add(owned, "x").bytes << QStringList{"d /r"}
            << QStringList{"mkdir /r", "open /r/o", "chown /r/o 70000 1001", "chmod /r/o 4755"} << QByteArray();

        // Base-256 numbers (GNU tar writes them past 7 octal digits).
        struct Owner {
            // The values sit around the 32-bit limit: 4294967294 is the highest id accepted, and
            // 4294967295 is already refused. 3000000000 is above the signed 32-bit range, so a
            // signed conversion on the way would print a negative owner.
            const char* tag;
            qint64 uid, gid;
            const char* warning; // empty: extracted with this owner
        } owners[] = {
            {"base-256 owner of 32 bits", 3000000000LL, 4294967294LL, ""},
            {"uid 2^32-1 (chown's 'unchanged') is refused", 4294967295LL, 0,
             "Warning! Skipping big: its uid 4294967295 is more than the filesystem can store\n"},
            {"gid past 32 bits is refused", 0, 1LL << 40,
             "Warning! Skipping big: its gid 1099511627776 is more than the filesystem can store\n"},
            {"negative base-256 uid is refused", -2, 0, "Warning! Skipping big: its owner is not a valid number\n"},
        };
        for (const Owner& o : owners) {
            TarBuilder::Entry big = entry("big");
            big.uid = o.uid;
            big.gid = o.gid;
            QStringList log;
            // A refused entry leaves no trace in the log, not even the mkdir of its parent. "next"
            // is expected in both cases, which proves that the refused entry's data block was
            // stepped over.
            if (!*o.warning)
                log << "mkdir /r" << "open /r/big" << QString("chown /r/big %1 %2").arg(o.uid).arg(o.gid)
                    << "chmod /r/big 644";
            log << "mkdir /r" << "open /r/next" << "chown /r/next 0 0" << "chmod /r/next 644";
            QTest::newRow(o.tag) << TarBuilder().add(big, "data").file("next", "n").bytes << QStringList{"d /r"} << log
                                 << QByteArray(o.warning);
        }
    }

    void extraction()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, log);
        QFETCH(QByteArray, warnings);
        MemFs fs;
        for (const QString& e : existing) {
            if (e.startsWith("d "))
                fs.mkdir(qPrintable(e.mid(2)));
            else
                delete fs.open(qPrintable(e.mid(2)), VFS::kOpenForWriting);
        }
        // Drops the calls that made the existing files. Those files were deleted without close(),
        // so the comparison of opens and closes below covers the walk alone.
        fs.log.clear();
        FdCapture capture(2);
        Walk w = walk(fs, archive, kTarCheckMagic, "/r");
        QByteArray err = capture.text();
        QCOMPARE(w.extractResult, 0);
        QCOMPARE(w.end, 1);
        QCOMPARE(fs.log, log);
        // Every opened output is closed again.
        QCOMPARE(fs.closes, int(fs.log.filter(QRegularExpression("^open ")).size()));
        QCOMPARE(err, warnings);
    }

    // Sparse members as GNU tar and bsdtar describe them in pax headers; on a
    // filesystem without holes the gaps are written as zeros.
    void sparseMaps_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("endErrno");
        // The valid maps describe the same file: AAAAA at 0, BBB at 2000 and a real size of 3000.
        // The archive stores just these 8 bytes, one region after the other without the gaps.
        const QByteArray stored = "AAAAABBB";
        const QByteArray size = paxRecord("GNU.sparse.size", "3000");
        const QByteArray name = paxRecord("GNU.sparse.name", "s");
        // In format 0.1 the whole map is one comma-separated record of offset and length pairs.
        // The member name is a placeholder, and the path to extract to comes from GNU.sparse.name.
        auto map01 = [&](const QByteArray& map, const QByteArray& data) {
            return paxMember(size + name + paxRecord("GNU.sparse.map", map), "GNUSparseFile.7/s", data);
        };
        // In format 1.0 the map is part of the member's data: the number of regions, then an
        // offset and a length for each, one number per line. It is padded to a full block, so the
        // stored bytes start at offset 512 of the data.
        auto map10 = [&](const QByteArray& map) {
            QByteArray records = paxRecord("GNU.sparse.major", "1") + paxRecord("GNU.sparse.minor", "0") + name +
                                 paxRecord("GNU.sparse.realsize", "3000");
            return paxMember(records, "GNUSparseFile.7/s", TarBuilder::padded(map) + stored);
        };
        // Format 0.0 repeats the same two keys for each region, so the order of the records
        // carries meaning. A reader that kept one value per key would lose the first region.
        QTest::newRow("0.0: offset and numbytes records")
            << paxMember(size + paxRecord("GNU.sparse.numblocks", "2") + paxRecord("GNU.sparse.offset", "0") +
                             paxRecord("GNU.sparse.numbytes", "5") + paxRecord("GNU.sparse.offset", "2000") +
                             paxRecord("GNU.sparse.numbytes", "3"),
                         "s", stored)
            << 1 << 0;
        QTest::newRow("0.1: map record, real name in GNU.sparse.name") << map01("0,5,2000,3", stored) << 1 << 0;
        QTest::newRow("1.0: map at the start of the data") << map10("2\n0\n5\n2000\n3\n") << 1 << 0;

        // The bad maps must be refused by tarReadHeader, before an output file is opened. The
        // region at 3 starts inside the one covering 0 to 4, although the lengths still add up to
        // the 8 stored bytes.
        QTest::newRow("regions overlap") << map01("0,5,3,3", stored) << -1 << EINVAL;
        // 2998 + 3 is 3001, one byte past the real size of 3000.
        QTest::newRow("a region past the real size") << map01("0,5,2998,3", stored) << -1 << EINVAL;
        // The regions ask for 5 + 30 = 35 bytes, but the member stores 8.
        QTest::newRow("the map holds more than the archive stores") << map01("0,5,2000,30", stored) << -1 << EINVAL;
        QTest::newRow("a map with an odd count of numbers") << map01("0,5,2000", stored) << -1 << EINVAL;
        QTest::newRow("0.0: numbytes without an offset")
            << paxMember(size + paxRecord("GNU.sparse.numbytes", "5"), "s", stored) << -1 << EINVAL;
        QTest::newRow("1.0: a letter in the map") << map10("2\n0\nx\n2000\n3\n") << -1 << EINVAL;
        // A count of 9 calls for 18 numbers; two are there, followed by padding and stored bytes
        // that are not part of a map.
        QTest::newRow("1.0: a map longer than the data") << map10("9\n0\n5\n") << -1 << EINVAL;
        // The count does not fit in 32 bits, so it must be rejected as a number and not cut down
        // to a smaller, plausible one.
        QTest::newRow("1.0: a count past any real map") << map10("99999999999\n") << -1 << EINVAL;

        // Old GNU 'S' headers: the map in the header, continued in extension
        // blocks (21 regions each) between the header and the data.
        auto oldGnu = [&](const QList<QPair<qint64, qint64>>& inHeader, const QByteArray& extension) {
            TarBuilder::Entry e = entry("s", 'S');
            e.magic = TarBuilder::Gnu;
            e.sparse = inHeader;
            e.sparseExtended = !extension.isEmpty();
            e.realSize = 3000;
            // The size field covers the 8 stored bytes and not the extension block, which lies
            // between header and data. It is set here because the data handed to add() contains
            // both.
            e.size = stored.size();
            return TarBuilder().add(e, extension + TarBuilder::padded(stored)).end().bytes;
        };
        // An extension block with one region and the flag clear.
        QByteArray extension(512, '\0');
        // A region takes two 12-byte octal fields, offset then length. 21 regions fill 504 bytes
        // and the flag for a further block comes next; it stays zero here, so the map ends with
        // this block.
        extension.replace(0, 11, "00000003720");  // 2000
        extension.replace(12, 11, "00000000003"); // 3 bytes
        QTest::newRow("old GNU: map in the header") << oldGnu({{0, 5}, {2000, 3}}, {}) << 1 << 0;
        QTest::newRow("old GNU: map continued in an extension block") << oldGnu({{0, 5}}, extension) << 1 << 0;
        QTest::newRow("old GNU: regions overlap") << oldGnu({{0, 5}, {4, 3}}, {}) << -1 << EINVAL;
        // Keeps the 512-byte header, which announces an extension block, and 100 bytes of that
        // block.
        QByteArray cut = oldGnu({{0, 5}}, extension);
        QTest::newRow("old GNU: archive ends inside the extension blocks") << cut.left(512 + 100) << -1 << EINVAL;
    }

    void sparseMaps()
    {
        QFETCH(QByteArray, archive);
        QFETCH(int, end);
        QFETCH(int, endErrno);
        MemFs fs;
        Walk w = walk(fs, archive, kTarCheckMagic);
        QCOMPARE(w.end, end);
        QCOMPARE(w.endErrno, endErrno);
        QCOMPARE(w.extractResult, 0);
        if (end < 0) {
            QVERIFY(w.extracted.isEmpty());
            return;
        }
        QCOMPARE(w.extracted, QStringList{"/s"});
        // The gap after the last region counts too: bytes 2003 to 2999 must exist as zeros, or the
        // file would end at 2003.
        QByteArray want(3000, '\0');
        want.replace(0, 5, "AAAAA");
        want.replace(2000, 3, "BBB");
        QCOMPARE(fs.node("/s")->data, want);
        QCOMPARE(fs.paths(), (QStringList{"/", "/s"})); // no GNUSparseFile.7 directory
    }

    void extractedResults()
    {
        MemFs fs;
        // 1500 bytes take three blocks, the last one partly filled, so the comparison also shows
        // that padding does not reach the file.
        QByteArray data = pseudoRandomBytes(1500, 5);
        TarBuilder::Entry hard = entry("h", '1');
        hard.link = "f";
        // The mode is applied through the link to the node both names share, so a different value
        // here would also change the mode expected for /f.
        hard.mode = 0600; // as tar writes it: the mode of the file it links to
        QByteArray archive =
            TarBuilder().file("f", data, 0600).add(hard).special("s", '2', "f").dir("d", 0701).end().bytes;
        Walk w = walk(fs, archive, 0);
        QCOMPARE(w.extractResult, 0);
        QCOMPARE(fs.paths(), (QStringList{"/", "/d", "/f", "/h", "/s"}));
        QCOMPARE(fs.node("/f")->data, data);
        QCOMPARE(fs.node("/f")->mode, 0600);
        // Compares node pointers: a hard link is a second name for the same node, and a copy with
        // equal data would fail.
        QCOMPARE(fs.node("/h"), fs.node("/f"));
        QCOMPARE(fs.node("/s")->type, 'l');
        QCOMPARE(fs.node("/s")->target, std::string("f"));
        QCOMPARE(fs.node("/d")->type, 'd');
        QCOMPARE(fs.node("/d")->mode, 0701);
    }

    void progressPerBlock_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("calls");
        // One call per data block, counting a partly filled one: 513 bytes give 2 and 10240 / 512
        // gives 20. Headers do not count, hence 0 for an empty file.
        QTest::newRow("empty file") << 0 << 0;
        QTest::newRow("1 byte") << 1 << 1;
        QTest::newRow("512 bytes") << 512 << 1;
        QTest::newRow("513 bytes") << 513 << 2;
        QTest::newRow("1000 bytes") << 1000 << 2;
        QTest::newRow("10 KiB") << 10240 << 20;
    }

    void progressPerBlock()
    {
        QFETCH(int, size);
        QFETCH(int, calls);
        MemFs fs;
        QByteArray data = pseudoRandomBytes(size, 11);
        Walk w = walk(fs, TarBuilder().file("f", data).end().bytes, 0);
        QCOMPARE(w.progressCalls, calls);
        QVERIFY(fs.node("/f"));
        QCOMPARE(fs.node("/f")->data, data);
    }

    void longNames_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("link");

        // 4 + 50 + 1 + 65 = 120 characters, more than the 100 bytes of the header's name field.
        // The slash lets the same path be split into prefix and name in a later row.
        QByteArray name120 = QByteArray("dir-") + QByteArray(50, 'a') + "/" + QByteArray(65, 'b');
        QVERIFY(name120.size() == 120);
        // The header after the 'L' member carries the first 99 characters, so a reader that
        // ignored the long name would produce a shorter path instead of an error.
        QTest::newRow("GNU long name")
            << TarBuilder().longName('L', name120).file(name120.left(99), "x").bytes << QString(name120) << QString();
        QByteArray target150 = QByteArray(150, 't');
        TarBuilder::Entry sym = entry(name120.left(99), '2');
        sym.link = target150.left(99);
        // 'K' and 'L' members both apply to the next real entry, so the first one must be kept
        // while the second is read.
        QTest::newRow("GNU long link then long name")
            << TarBuilder().longName('K', target150).longName('L', name120).add(sym).bytes << QString(name120)
            << QString(target150);
        // Prefix and name are joined with a slash that is stored in neither field: 54 + 1 + 65
        // gives the 120 characters again.
        TarBuilder::Entry split = entry(QByteArray(65, 'b'));
        split.prefix = QByteArray("dir-") + QByteArray(50, 'a');
        QTest::newRow("ustar prefix and name") << TarBuilder().add(split, "x").bytes << QString(name120) << QString();
        TarBuilder::Entry gnuPrefix = entry("plain");
        gnuPrefix.magic = TarBuilder::Gnu;
        gnuPrefix.prefix = "\x01\x02times"; // GNU keeps times here, not a prefix
        QTest::newRow("GNU header has no prefix") << TarBuilder().add(gnuPrefix, "x").bytes << QString("plain") << QString();
    }

    void longNames()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, path);
        QFETCH(QString, link);
        MemInput input(archive + TarBuilder().end().bytes);
        TarHandle* tar = nullptr;
        QCOMPARE(tarOpenInput(&tar, &input, "t", &tarVfsFileIo(), kTarCheckMagic), 0);
        QCOMPARE(tarReadHeader(tar), 0);
        // tarEntryPath() hands over a malloc'd string that the caller frees, unlike
        // tarEntryPathString(), which returns a std::string.
        char* p = tarEntryPath(tar);
        QCOMPARE(QString(p), path);
        free(p);
        if (!link.isEmpty())
            QCOMPARE(QString::fromStdString(tarEntryLinkName(tar)), link);
        MemFs fs;
        QCOMPARE(tarExtractEntry(tar, &fs, qPrintable("/" + path)), 0);
        QVERIFY(fs.node(("/" + path).toStdString()));
        QCOMPARE(tarReadHeader(tar), 1);
        // The names belong to one entry only.
        QVERIFY(!tar->hasLongName && !tar->hasLongLink);
        // Closing the handle closes the input exactly once.
        QCOMPARE(tarClose(tar), 0);
        QCOMPARE(input.closes, 1);
    }

    void gnuTarLongName()
    {
        REQUIRE_TOOL("tar");
        QString dir = scratchDir("tar-gnu-long");
        // 61 + 1 + 80 = 142 characters. The path could also be split into ustar prefix and name,
        // so --format=gnu is needed to make tar write a long-name member.
        QString name = QString("d%1/%2").arg(QString(60, 'x'), QString(80, 'y'));
        QVERIFY(QDir(dir + "/src").mkpath(name.section('/', 0, 0)));
        QVERIFY(writeFile(dir + "/src/" + name, "content"));
        RunResult r = run(toolPath("tar"), {"-c", "--format=gnu", "-f", dir + "/a.tar", "-C", dir + "/src", name});
        QCOMPARE(r.exitCode, 0);
        MemFs fs;
        Walk w = walk(fs, readFile(dir + "/a.tar"), kTarCheckMagic);
        QCOMPARE(w.end, 1);
        QCOMPARE(w.extracted, QStringList{"/" + name});
        QCOMPARE(fs.node(("/" + name).toStdString())->data, QByteArray("content"));
    }

    void noOverwrite()
    {
        MemFs fs;
        delete fs.open("/a", VFS::kOpenForWriting);
        MemInput input(TarBuilder().file("a", "new").file("b", "new").end().bytes);
        TarHandle* tar = nullptr;
        QCOMPARE(tarOpenInput(&tar, &input, "t", &tarVfsFileIo(), kTarNoOverwrite), 0);
        QCOMPARE(tarReadHeader(tar), 0);
        QCOMPARE(tarExtractEntry(tar, &fs, "/a"), -EEXIST);
        QCOMPARE(fs.node("/a")->data, QByteArray());
        // The refused extraction left the entry's data unread, so it has to be skipped before the
        // next header can be read. The handle stays usable after -EEXIST.
        QCOMPARE(tarSkipEntry(tar), 0);
        QCOMPARE(tarReadHeader(tar), 0);
        QCOMPARE(tarExtractEntry(tar, &fs, "/b"), 0);
        QCOMPARE(fs.node("/b")->data, QByteArray("new"));
        tarClose(tar);
    }

    void skipping()
    {
        QByteArray big = pseudoRandomBytes(3000, 2);
        MemInput input(TarBuilder().file("big", big).dir("d").file("last", "L").end().bytes);
        TarHandle* tar = nullptr;
        QCOMPARE(tarOpenInput(&tar, &input, "t", &tarVfsFileIo(), 0), 0);
        QCOMPARE(tarReadHeader(tar), 0);
        QVERIFY(tarIsRegularEntry(tar));
        QCOMPARE(tarEntrySize(tar), uint64_t(3000));
        // 3000 bytes occupy six blocks, 3072 bytes, and the skip has to cover the padding as well
        // for the next header to line up.
        QCOMPARE(tarSkipEntry(tar), 0);
        QCOMPARE(tarReadHeader(tar), 0);
        QCOMPARE(tarEntryKind(tar), TarEntryKind::Directory);
        // A directory has no data to skip, which is reported as an error but does not move the
        // input: the following header is still read correctly.
        QCOMPARE(tarSkipEntry(tar), -EINVAL);
        QCOMPARE(tarReadHeader(tar), 0);
        QCOMPARE(tarEntryPathString(tar), std::string("last"));
        tarClose(tar);
    }

    void truncatedData_data()
    {
        QTest::addColumn<int>("failAt"); // input error from this offset; -1: the input just ends
        QTest::addColumn<int>("result");
        QTest::newRow("archive ends inside the data") << -1 << -EINVAL;
        // "first" takes 1024 bytes and the header of "second" 512, so its data starts at 1536. The
        // input fails 1024 bytes into it.
        QTest::newRow("input fails inside the data") << 1536 + 1024 << -EIO;
    }

    void truncatedData()
    {
        QFETCH(int, failAt);
        QFETCH(int, result);
        QByteArray second = pseudoRandomBytes(4000, 8);
        QByteArray archive = TarBuilder().file("first", "one").file("second", second).bytes;
        if (failAt < 0)
            archive.truncate(1536 + 2048); // two of eight data blocks of "second"
        MemFs fs;
        MemInput input(archive, failAt);
        TarHandle* tar = nullptr;
        QCOMPARE(tarOpenInput(&tar, &input, "t", &tarVfsFileIo(), 0), 0);
        QCOMPARE(tarReadHeader(tar), 0);
        QCOMPARE(tarExtractEntry(tar, &fs, "/first"), 0);
        QCOMPARE(tarReadHeader(tar), 0);
        QCOMPARE(tarExtractEntry(tar, &fs, "/second"), result);
        // What came before stays; the partial file was closed, not abandoned open.
        QCOMPARE(fs.node("/first")->data, QByteArray("one"));
        QVERIFY(fs.node("/second"));
        // The blocks that arrived whole are kept: four before the input ends, or two before it
        // fails. The 1024 also depends on reads that do not run across failAt, since MemInput
        // checks where a read starts.
        QCOMPARE(fs.node("/second")->data, second.left(failAt < 0 ? 2048 : 1024));
        QCOMPARE(fs.closes, 2);
        tarClose(tar);
    }

    void truncatedLongName()
    {
        QByteArray archive = TarBuilder().longName('L', QByteArray(700, 'n')).bytes;
        // A name of 700 bytes needs two data blocks; the cut leaves its header and the first one.
        // The failure surfaces in tarReadHeader, which reads long names itself before returning an
        // entry.
        archive.truncate(512 + 512);
        MemInput input(archive);
        TarHandle* tar = nullptr;
        QCOMPARE(tarOpenInput(&tar, &input, "t", &tarVfsFileIo(), 0), 0);
        errno = 0;
        QCOMPARE(tarReadHeader(tar), -1);
        QCOMPARE(errno, EINVAL);
        tarClose(tar);
    }

    void failedOpenLeavesDataSkippable()
    {
        MemFs fs;
        // A directory already holds the name, so opening the output fails before any of the 700
        // data bytes are read. They are still there to skip, and "next" can be extracted.
        fs.mkdir("/busy");
        MemInput input(TarBuilder().file("busy", pseudoRandomBytes(700, 1)).file("next", "ok").end().bytes);
        TarHandle* tar = nullptr;
        QCOMPARE(tarOpenInput(&tar, &input, "t", &tarVfsFileIo(), 0), 0);
        QCOMPARE(tarReadHeader(tar), 0);
        FdCapture capture(2);
        QCOMPARE(tarExtractEntry(tar, &fs, "/busy"), -EISDIR);
        QCOMPARE(capture.text(), QByteArray("open(): Is a directory\n"));
        QCOMPARE(tarSkipEntry(tar), 0);
        QCOMPARE(tarReadHeader(tar), 0);
        QCOMPARE(tarExtractEntry(tar, &fs, "/next"), 0);
        tarClose(tar);
    }

    void failedHardLinkIsPositive()
    {
        MemFs fs;
        MemInput input(TarBuilder().special("h", '1', "not/extracted").end().bytes);
        TarHandle* tar = nullptr;
        QCOMPARE(tarOpenInput(&tar, &input, "t", &tarVfsFileIo(), 0), 0);
        QCOMPARE(tarReadHeader(tar), 0);
        FdCapture capture(2);
        // The errno comes back positive here, while a failed open gives a negative one. A caller
        // that tests for less than 0 would take this for success.
        QCOMPARE(tarExtractEntry(tar, &fs, "/h"), ENOENT);
        QCOMPARE(capture.text(), QByteArray("link(): No such file or directory\n"));
        // Not in the archive: resolved against the destination (here the root).
        QCOMPARE(fs.log.last(), QString("link /not/extracted /h"));
        tarClose(tar);
    }

    void joinPath_data()
    {
        // An empty joined path means the entry was refused, so callers have to check for it before
        // using the result.
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("joined");
        QTest::newRow("root") << "/" << "a/b" << "/a/b";
        QTest::newRow("dot prefix") << "/opt" << "./a" << "/opt/a";
        QTest::newRow("the archive's own top") << "/opt/pkg" << "./" << "/opt/pkg";
        QTest::newRow("doubled and trailing slashes") << "/opt/" << "a//b/" << "/opt/a/b";
        // The leading slash of an entry is dropped, so an absolute name cannot replace the
        // destination.
        QTest::newRow("absolute entry stays below dest") << "/opt" << "/etc/passwd" << "/opt/etc/passwd";
        // A component that is exactly ".." refuses the entry instead of being resolved. Names that
        // merely contain dots, such as "..b" or "c.", are kept as they are.
        QTest::newRow("parent component") << "/opt" << "../etc/passwd" << "";
        QTest::newRow("parent component inside") << "/" << "a/../../x" << "";
        QTest::newRow("dots in a name are fine") << "/" << "a/..b/c." << "/a/..b/c.";
    }

    void joinPath()
    {
        QFETCH(QString, dest);
        QFETCH(QString, entry);
        QFETCH(QString, joined);
        QCOMPARE(QString::fromStdString(tarJoinPath(dest.toStdString(), entry.toStdString())), joined);
    }
};

// Makes a main() without an application object, so the slots cannot rely on an event loop. The
// .moc include after it is needed because a class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_APPLESS_MAIN(TestTarReader)
#include "tst_tar_reader.moc"
