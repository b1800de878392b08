// The read-through check of an archive against the extractor's own refusal:
// archives made by python3 tarfile and gzip, the check run over the gzip
// stream, the extraction (refusing unsafe members) over a logging in-memory
// filesystem. Both must name the same member for the same reason.
#include "tests/packages/tar/MemFs.h"
#include "tests/common/TestSupport.h"
#include "tests/packages/tar/PythonArchive.h"

#include "fs/gzip/CompressedFile.h"
#include "packages/tar/TarCheck.h"
#include "packages/tar/TarExtractor.h"

#include <QTest>

#include <cerrno>
#include <memory>

using namespace TestSupport;

namespace {


// Clearing errno first matters because gzopen can fail without setting it, and a value left by an
// earlier call would then look like the cause.
std::unique_ptr<CompressedFile> openGzip(const QString& path)
{
    errno = 0;
    return std::make_unique<CompressedFile>(gzopen(QFile::encodeName(path).constData(), "rb"));
}

// The member the extraction refused and why; empty when it got through.
struct Refused {
    QString member;
    QString why;
    // 0 when no member was refused, -1 when the archive could not be opened, otherwise the
    // negative code tarExtractBelow returned.
    int result = 0;
};

// Extracts member after member into fs and stops at the first refusal. Only a negative result that
// comes with a refusal text counts as one.
Refused extractRefusing(const QString& path, MemFs& fs, const std::string& dest)
{
    Refused out;
    auto input = openGzip(path);
    TarHandle* tar = nullptr;
    if (tarOpenInput(&tar, input.get(), "archive", &tarVfsFileIo(), kTarCheckMagic | kTarRefuseUnsafe) != 0) {
        out.result = -1;
        return out;
    }
    while (tarReadHeader(tar) == 0) {
        std::string extracted;
        const int r = tarExtractBelow(tar, &fs, dest, &extracted);
        // The path and the text are read before the next tarReadHeader and before tarClose, while
        // tar still describes the refused member.
        if (r < 0 && !tar->refusal.empty()) {
            out.member = QString::fromStdString(tarEntryPathString(tar));
            out.why = QString::fromStdString(tar->refusal);
            out.result = r;
            break;
        }
    }
    // The handle reads through input, so it is closed here while input still exists; the
    // unique_ptr frees the stream on return.
    tarClose(tar);
    return out;
}

} // namespace

class TestTarCheck : public QObject {
    Q_OBJECT

    QString dir;

    // Writes the archive for the current data row and returns its path, or a null string when
    // Python failed. The name comes from the row's tag, so "a .. component" becomes
    // a____component.tar.gz. It needs a data row; damagedTrailer has none and builds its own path.
    QString archive(const QString& body)
    {
        const QString path = dir + "/" + QString(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "_")
            + ".tar.gz";
        const RunResult r = PythonArchive::write(path, body);
        return r.exitCode == 0 ? path : QString();
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("python3");
        REQUIRE_TOOL("gzip");
        dir = scratchDir("tar-check");
    }

    void checkAgreesWithExtraction_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QString>("onTarget"); // a symbolic link already there: "PATH TARGET", or empty
        QTest::addColumn<QString>("member");   // refused, or empty
        QTest::addColumn<QString>("why");

        // A relative symbolic link counts from its own directory: a/up -> ../a/f is /opt/a/../a/f,
        // so /opt/a/f. Hard-link targets count from the destination instead.
        QTest::newRow("links and a tree that stay inside")
            << "d('a')\nf('a/f')\nsym('a/rel', 'f')\nsym('a/up', '../a/f')\nsym('abs', '/opt/a/f')\n"
               "hard('h', 'a/f')\nhard('h2', './a/f')"
            << "/opt" << "" << "" << "";
        QTest::newRow("absolute targets anywhere below the root")
            << "sym('sh', '/bin/busybox')\nsym('etc/x', '/etc/y')" << "/" << "" << "" << "";
        QTest::newRow("a .. component")
            << "f('ok')\nf('a/../../x')" << "/opt" << "" << "a/../../x" << "its name has a \"..\" component";
        // The doubled backslash reaches Python as \n and becomes a real line break in the name,
        // which is why the expected member holds one too.
        QTest::newRow("a line break in a name")
            << "f('a\\nb')" << "/opt" << "" << "a\nb" << "its name holds a line break or a NUL";
        QTest::newRow("an absolute target outside")
            << "sym('lnk', '/etc')" << "/opt" << "" << "lnk" << "its link target /etc leads out of /opt";
        // From /opt/a/b the three steps up give /opt/a, /opt and /, so the target is /etc/passwd.
        QTest::newRow("a relative target climbing out")
            << "sym('a/b/up', '../../../etc/passwd')" << "/opt" << "" << "a/b/up"
            << "its link target ../../../etc/passwd leads out of /opt";
        // The kernel would stop at / for surplus ".." components; here climbing past the root
        // already counts as leading out.
        QTest::newRow("a relative target climbing above the root")
            << "sym('up', '../../..')" << "/" << "" << "up" << "its link target ../../.. leads out of /";
        // The link itself is accepted, since its target stays below /opt. The refusal comes only
        // with the member whose path runs through it.
        QTest::newRow("through a link the archive made")
            << "d('real')\nsym('lnk', 'real')\nf('lnk/f')" << "/opt" << "" << "lnk/f" << "/opt/lnk is a symbolic link";
        QTest::newRow("through a link already on the target")
            << "f('lib/x')" << "/" << "/lib /usr/lib" << "lib/x" << "/lib is a symbolic link";
        // The archive's own directory entry must override what the target reports for /lib, or the
        // check would refuse lib/x although the extraction accepts it.
        QTest::newRow("a link on the target that the archive replaces by a directory")
            << "d('lib')\nf('lib/x')" << "/" << "/lib /usr/lib" << "" << "";
        QTest::newRow("a hard link outside")
            << "f('ok')\nhard('h', '../../linux.bin')" << "/opt" << "" << "h"
            << "its link target ../../linux.bin leads out of /opt";
        // By its text the target stays inside, at /opt/lnk/f; it is refused because lnk is a link,
        // even though that link points inside as well.
        QTest::newRow("a hard link behind a link the archive made")
            << "d('real')\nf('real/f')\nsym('lnk', 'real')\nhard('h', 'lnk/f')" << "/opt" << "" << "h"
            << "its link target lnk/f lies behind the symbolic link /opt/lnk";
    }

    void checkAgreesWithExtraction()
    {
        QFETCH(QString, body);
        QFETCH(QString, dest);
        QFETCH(QString, onTarget);
        QFETCH(QString, member);
        QFETCH(QString, why);
        const QString path = archive(body);
        QVERIFY(!path.isEmpty());

        MemFs fs;
        QCOMPARE(fs.mkdir("/opt"), 0);
        if (!onTarget.isEmpty()) {
            const QStringList parts = onTarget.split(' ');
            // The link's target is the first argument and its path the second, the reverse of the
            // order in onTarget.
            QCOMPARE(fs.symlink(parts[1].toLatin1().constData(), parts[0].toLatin1().constData()), 0);
        }

        TarCheckRequest request;
        request.dest = dest.toStdString();
        request.existing = tarSymlinkOn(&fs);
        auto input = openGzip(path);
        // The check has to run before the extraction. Both look at the same fs, and links the
        // extraction makes would otherwise appear as already on the target.
        const TarCheckResult checked = tarCheckArchive(input.get(), "archive", request);
        // A refusal is not an error: error stays 0 in the refused rows too, and the reason is in
        // refusal.
        QCOMPARE(checked.error, 0);
        QCOMPARE(QString::fromStdString(checked.member), member);
        QCOMPARE(QString::fromStdString(checked.refusal), why);

        const Refused extracted = extractRefusing(path, fs, request.dest);
        QCOMPARE(extracted.member, member);
        QCOMPARE(extracted.why, why);
        QCOMPARE(extracted.result, member.isEmpty() ? 0 : -EXDEV);
    }

    // The size is that of the blocks the data takes: a sparse member counts
    // its data only, a member the list does not take counts nothing.
    void roomNeeded_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("subfile"); // empty: the whole archive
        QTest::addColumn<bool>("atLeast");    // bytes: at least (else at most)
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("a 5 MiB file needs its 5 MiB")
            << "f('big', bytes(5 << 20))" << "" << true << qint64(5 << 20);
        // The bound of 65536 bytes leaves room for block rounding and overhead around the single
        // byte, yet is far below the 5 MiB that must not count.
        QTest::newRow("only the member taken counts")
            << "f('big', bytes(5 << 20))\nf('small', b'x')" << "small" << false << qint64(64 << 10);
        // The large copy stands in the middle, so counting only the first or only the last copy
        // would miss the 3145728 bytes.
        QTest::newRow("the largest copy of the member taken counts")
            << "f('m', b'x')\nf('m', bytes(3 << 20))\nf('m', b'y')" << "m" << true << qint64(3 << 20);
    }

    void roomNeeded()
    {
        QFETCH(QString, body);
        QFETCH(QString, subfile);
        QFETCH(bool, atLeast);
        QFETCH(qint64, bytes);
        const QString path = archive(body);
        QVERIFY(!path.isEmpty());
        TarCheckRequest request;
        request.dest = "/";
        request.wholeArchive = subfile.isEmpty();
        request.subfile = subfile.toStdString();
        auto input = openGzip(path);
        const TarCheckResult checked = tarCheckArchive(input.get(), "archive", request);
        QVERIFY(checked.ok());
        QCOMPARE(checked.foundSubfile, !subfile.isEmpty());
        if (atLeast)
            QVERIFY2(checked.bytesNeeded >= quint64(bytes), qPrintable(QString::number(checked.bytesNeeded)));
        else
            QVERIFY2(checked.bytesNeeded <= quint64(bytes), qPrintable(QString::number(checked.bytesNeeded)));
    }

    // zlib tells a wrong trailer only at the end of the stream.
    void damagedTrailer()
    {
        const QString path = dir + "/damaged.tar.gz";
        QVERIFY(PythonArchive::write(path, "f('a', b'a' * 9000)")
                    .exitCode == 0);
        QByteArray bytes = readFile(path);
        // A gzip stream ends with four bytes of CRC-32 and four of length, so the sixth byte from
        // the end belongs to the CRC. XOR with a nonzero value is certain to change it.
        bytes[bytes.size() - 6] = char(bytes.at(bytes.size() - 6) ^ 0x55);
        QVERIFY(writeFile(path, bytes));
        QVERIFY(run(toolPath("gzip"), {"-t", path}).exitCode != 0);
        TarCheckRequest request;
        auto input = openGzip(path);
        // The tar data itself is intact, so EIO can only come from reading on to the gzip trailer.
        QCOMPARE(tarCheckArchive(input.get(), "archive", request).error, EIO);
    }
};

QTEST_GUILESS_MAIN(TestTarCheck)
#include "tst_tar_check.moc"
