// CompressedFile over zlib: compressed and plain input, positions, closing.
#include "tests/common/TestSupport.h"
#include "fs/gzip/CompressedFile.h"

#include <QFile>
#include <QTest>

#include <cerrno>
#include <memory>

using namespace TestSupport;

namespace {

// Reads gzip and plain files through CompressedFile and compares the bytes, the position and the
// error state with what went in. makeInput prepares the file, openFile hands a fresh gzFile to a
// CompressedFile that the caller must delete, and readAll drains it in chunks of a chosen size.
// Positions count decompressed bytes throughout. Several tests mix reads with lseek, handle or
// close, since the answers must stay consistent whatever the order of calls.
CompressedFile* openFile(const QString& path)
{
    // Cleared just before gzopen, so that an errno found afterwards comes from this open and not
    // from some earlier call.
    errno = 0;
    return new CompressedFile(gzopen(QFile::encodeName(path).constData(), "rb"));
}

// Reads until 0 or a negative result. Short reads are accepted, but an error throws away what was
// gathered and returns the marker text, so a partly read file cannot pass for a good one.
QByteArray readAll(VFS::File* f, int chunk)
{
    QByteArray out;
    QByteArray buf(chunk, 0);
    int n;
    while ((n = f->read(buf.data(), chunk)) > 0)
        out.append(buf.constData(), n);
    return n < 0 ? QByteArray("read failed") : out;
}

// Writes data to dir/name, gzip-compressed by the host tool when asked.
QString makeInput(const QString& dir, const QByteArray& data, bool compressed)
{
    QString plain = dir + "/data.bin";
    writeFile(plain, data);
    if (!compressed)
        return plain;
    // gzip replaces data.bin by data.bin.gz, and -f lets it overwrite one left from before. If the
    // tool fails the path comes back empty.
    RunResult r = run(toolPath("gzip"), {"-f", "-9", plain});
    return r.exitCode == 0 ? plain + ".gz" : QString();
}

} // namespace

class TestCompressedFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { REQUIRE_TOOL("gzip"); }

    void missingFileReportsENOENT()
    {
        std::unique_ptr<CompressedFile> f(openFile(scratchDir("gz-missing") + "/no-such-file.gz"));
        QCOMPARE(f->error(), ENOENT);
        // Other calls between the open and the question do not change the answer.
        errno = EAGAIN;
        QCOMPARE(f->error(), ENOENT);
        char c;
        QVERIFY(f->read(&c, 1) < 0);
        // Closing a file that never opened counts as success, although reading from it fails.
        QCOMPARE(f->close(), 0);
    }

    void reads_data()
    {
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("chunk");
        QTest::newRow("plain, empty") << false << 0 << 512;
        QTest::newRow("plain, 1000 bytes") << false << 1000 << 512;
        QTest::newRow("plain, 300 KiB") << false << 300 * 1024 << 4096;
        QTest::newRow("gzip, empty") << true << 0 << 512;
        QTest::newRow("gzip, 1000 bytes") << true << 1000 << 512;
        // 307200 is no multiple of 777: after 395 full chunks 285 bytes remain, so the last read
        // is a short one.
        QTest::newRow("gzip, 300 KiB, odd chunks") << true << 300 * 1024 << 777;
        // Around the hand-over from direct reads to the thread.
        QTest::newRow("gzip, just under 256 KiB") << true << 256 * 1024 - 1 << 4096;
        // 87 chunks of 3000 end at 261000; the next one starts below 262144 and reaches over it to
        // the last byte, at offset 262144.
        QTest::newRow("gzip, just over 256 KiB, a chunk across it") << true << 256 * 1024 + 1 << 3000;
        QTest::newRow("gzip, 3 MiB") << true << 3 * 1024 * 1024 << 65536;
    }

    void reads()
    {
        QFETCH(bool, compressed);
        QFETCH(int, size);
        QFETCH(int, chunk);
        QByteArray data = pseudoRandomBytes(size, 42);
        QString path = makeInput(scratchDir("gz-read"), data, compressed);
        QVERIFY(!path.isEmpty());
        std::unique_ptr<CompressedFile> f(openFile(path));
        QCOMPARE(f->error(), 0);
        // gzdirect is non-zero when zlib passes the input through unchanged. That holds for an
        // empty plain file too, while an empty file run through gzip still has a header and counts
        // as compressed.
        QCOMPARE(gzdirect(f->handle()) != 0, !compressed);
        QCOMPARE(readAll(f.get(), chunk), data);
        // An offset of 0 from the current position moves nothing and just reports where the file
        // stands.
        QCOMPARE(f->lseek(0, 1), VFS::s64(size));
        char c;
        QCOMPARE(f->read(&c, 1), 0);
    }

    void positionCountsDecompressedBytes_data()
    {
        QTest::addColumn<bool>("compressed");
        QTest::newRow("gzip") << true;
        QTest::newRow("plain") << false;
    }

    void positionCountsDecompressedBytes()
    {
        QFETCH(bool, compressed);
        // Compressible data, so compressed and decompressed positions differ widely.
        QByteArray data(5000, 'a');
        QString path = makeInput(scratchDir("gz-pos"), data, compressed);
        std::unique_ptr<CompressedFile> f(openFile(path));
        QByteArray buf(1000, 0);
        QCOMPARE(f->read(buf.data(), 1000), 1000);
        QCOMPARE(f->lseek(0, 1), VFS::s64(1000));
        // Whence 1 is relative, so 1000 + 500 gives 1500; the 10 bytes read next lead to 1510.
        QCOMPARE(f->lseek(500, 1), VFS::s64(1500));
        QCOMPARE(f->read(buf.data(), 10), 10);
        QCOMPARE(f->lseek(0, 1), VFS::s64(1510));
        // Whence 0 is absolute. From 4000 exactly 1000 bytes are left, so the read after the next
        // returns 0 and the position rests at 5000.
        QCOMPARE(f->lseek(4000, 0), VFS::s64(4000));
        QCOMPARE(f->read(buf.data(), 1000), 1000);
        QCOMPARE(f->read(buf.data(), 1000), 0);
        QCOMPARE(f->lseek(0, 1), VFS::s64(5000));
    }

    void seekPastEndGivesLengthAfterARead()
    {
        QByteArray data = pseudoRandomBytes(3000, 9);
        std::unique_ptr<CompressedFile> f(openFile(makeInput(scratchDir("gz-end"), data, true)));
        // Offsets beyond 32 bits are kept whole, not cut to their low bits.
        VFS::s64 far = (VFS::s64(1) << 32) + 10;
        QCOMPARE(f->lseek(far, 0), far);
        char c;
        // The seek itself was accepted; this read finds that the data ends at 3000, and from then
        // on the position is the real length.
        QCOMPARE(f->read(&c, 1), 0);
        QCOMPARE(f->lseek(0, 1), VFS::s64(3000));
    }

    void closeTwiceIsHarmless()
    {
        QByteArray data = pseudoRandomBytes(100, 1);
        // A plain pointer, so that the delete after two closes is itself a step of the test.
        auto* f = openFile(makeInput(scratchDir("gz-close"), data, true));
        QCOMPARE(f->error(), 0);
        QCOMPARE(f->close(), 0);
        QCOMPARE(f->close(), 0);
        QVERIFY(f->error() != 0);
        char c;
        QVERIFY(f->read(&c, 1) < 0);
        delete f; // nothing left to close
    }

    void corruptDataIsAnError()
    {
        QByteArray data = pseudoRandomBytes(20000, 3);
        QString path = makeInput(scratchDir("gz-corrupt"), data, true);
        QByteArray gz = readFile(path);
        // XOR with a non-zero value changes each of these 100 bytes. Offset 100 lies behind the
        // gzip header, so the file still opens as gzip and the damage is met while reading.
        for (int i = 100; i < 200; ++i)
            gz[i] = char(gz[i] ^ 0x5A);
        writeFile(path, gz);
        std::unique_ptr<CompressedFile> f(openFile(path));
        // Whatever comes before the damage is found, the reading ends in an
        // error, and keeps answering with it.
        QCOMPARE(readAll(f.get(), 4096), QByteArray("read failed"));
        char c;
        QVERIFY(f->read(&c, 1) < 0);
    }

    void pausingForTheStreamLosesNothing_data()
    {
        QTest::addColumn<bool>("compressed");
        QTest::newRow("gzip") << true;
        QTest::newRow("plain") << false;
    }

    void pausingForTheStreamLosesNothing()
    {
        QFETCH(bool, compressed);
        // Many pieces ahead of the reader; asking for the zlib stream in
        // between (as the damage check does) must not drop or repeat any.
        QByteArray data = pseudoRandomBytes(2 * 1024 * 1024 + 123, 17);
        std::unique_ptr<CompressedFile> f(openFile(makeInput(scratchDir("gz-pause"), data, compressed)));
        QByteArray out, buf(50000, 0);
        int n;
        while ((n = f->read(buf.data(), buf.size())) > 0) {
            out.append(buf.constData(), n);
            int code = Z_OK;
            // Going through handle() between two reads is the pause under test; the position
            // checked next must still equal the bytes handed out so far.
            gzerror(f->handle(), &code);
            QCOMPARE(code, Z_OK);
            QCOMPARE(f->lseek(0, 1), VFS::s64(out.size()));
        }
        // The loop also ends on a negative result, so the end of the data is told apart from an
        // error here.
        QCOMPARE(n, 0);
        QVERIFY(out == data);
    }

    // A stream that ends before the end of its trailer fails like one whose
    // trailer is wrong: the reader gets an error, never a clean end, and zlib
    // says why. Small streams are read directly, large ones (past 256 KiB)
    // through the read-ahead thread.
    void cutOrWrongTrailerIsAnError_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("damage"); // "cut N": N bytes off the end; "crc", "length": a trailer byte flipped
        QTest::addColumn<QString>("zlibText");
        QTest::addColumn<bool>("allDataFirst"); // every byte comes before the error
        for (int size : {1000, 3 * 1024 * 1024 + 17}) {
            const char* kind = size < 256 * 1024 ? "small" : "large";
            for (int cut = 1; cut <= 8; ++cut)
                QTest::addRow("%s, %d trailer bytes missing", kind, cut)
                    << size << QString("cut %1").arg(cut) << "unexpected end of file" << true;
            QTest::addRow("%s, cut in the middle", kind) << size << "cut half" << "unexpected end of file" << false;
            // zlib drops the data of the read that meets a wrong trailer.
            QTest::addRow("%s, wrong CRC", kind) << size << "crc" << "incorrect data check" << false;
            QTest::addRow("%s, wrong length", kind) << size << "length" << "incorrect length check" << false;
        }
    }
    void cutOrWrongTrailerIsAnError()
    {
        QFETCH(int, size);
        QFETCH(QString, damage);
        QFETCH(QString, zlibText);
        QFETCH(bool, allDataFirst);
        const QByteArray data = pseudoRandomBytes(size, 11);
        const QString path = makeInput(scratchDir("gz-trailer"), data, true);
        QVERIFY(!path.isEmpty());
        QByteArray gz = readFile(path);
        if (damage == "crc")
            gz[gz.size() - 8] = char(gz[gz.size() - 8] ^ 1);
        else if (damage == "length")
            gz[gz.size() - 4] = char(gz[gz.size() - 4] ^ 1);
        else if (damage == "cut half")
            gz.truncate(gz.size() / 2);
        else
            gz.chop(damage.mid(4).toInt());
        QVERIFY(writeFile(path, gz));
        std::unique_ptr<CompressedFile> f(openFile(path));
        QByteArray out, buf(7000, 0);
        int n;
        while ((n = f->read(buf.data(), buf.size())) > 0)
            out.append(buf.constData(), n);
        QVERIFY2(n < 0, "the damaged stream read as a clean end");
        QVERIFY(data.startsWith(out));
        if (allDataFirst)
            QCOMPARE(out.size(), data.size());
        int code = Z_OK;
        const QString text = QString::fromLatin1(gzerror(f->handle(), &code));
        QVERIFY2(text.endsWith(zlibText), qPrintable(text));
        // And it stays an error.
        QVERIFY(f->read(buf.data(), 1) < 0);
    }

    // The same stream whole ends cleanly, small and large.
    void wholeStreamEndsCleanly_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("small") << 1000;
        QTest::newRow("large") << 3 * 1024 * 1024 + 17;
        QTest::newRow("empty") << 0;
    }
    void wholeStreamEndsCleanly()
    {
        QFETCH(int, size);
        const QByteArray data = pseudoRandomBytes(size, 11);
        std::unique_ptr<CompressedFile> f(openFile(makeInput(scratchDir("gz-whole"), data, true)));
        QByteArray out, buf(7000, 0);
        int n;
        while ((n = f->read(buf.data(), buf.size())) > 0)
            out.append(buf.constData(), n);
        QCOMPARE(n, 0);
        QVERIFY(out == data);
        QCOMPARE(f->read(buf.data(), 1), 0);
        int code = Z_OK;
        gzerror(f->handle(), &code);
        QCOMPARE(code, Z_OK);
    }
};

QTEST_APPLESS_MAIN(TestCompressedFile)
#include "tst_compressed_file.moc"
