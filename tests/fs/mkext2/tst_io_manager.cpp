// The libext2fs I/O manager over a VFS::Device: registry, cache, raw I/O rules.
#include "tests/common/FaultDevice.h"
#include "tests/fs/mkext2/MemDevice.h"
#include "fs/mkext2/VfsIoManager.h"

#include <QTest>

#include <ext2fs/ext2_err.h>

#include <map>

namespace {

// Drives the I/O manager through its function table and the io_channel calls of libext2fs, on top
// of test devices. openOn registers a device under a name and opens it by that name; from then on
// the channel owns the device and deletes it at the last close. Cache behaviour is judged by the
// block traffic that FaultDevice logs while a Script runs. MemDevice serves the raw I/O and error
// cases, because its shared MemRecord can still be looked at once the channel has deleted the
// device.
constexpr int kSector = 512;
// One name is enough for the whole file, because an open uses up the registry entry.
const char* kName = "test-device";

// Returns null if the open fails. The device is then taken back out of the registry and deleted,
// so the caller has nothing to release either way.
io_channel openOn(VFS::Device* dev)
{
    registerIoDevice(kName, dev);
    io_channel ch = nullptr;
    errcode_t r = vfsIoManager()->open(kName, IO_FLAG_RW, &ch);
    if (r) {
        delete takeIoDevice(kName);
        return nullptr;
    }
    return ch;
}

// Gives {3, 0, 1} as "3 0 1" and an empty list as an empty string, the form used in the table of
// cache cases.
QString joined(const std::vector<uint64_t>& v)
{
    QStringList out;
    for (uint64_t b : v)
        out << QString::number(b);
    return out.join(' ');
}

// Runs a script of channel calls over 512-byte blocks, checking every read
// against what was written:  wN  write block N | WN:C  write C blocks from N |
// rN, RN:C  reads | f  flush | bS  set the block size to S (then back to 512).
class Script {
public:
    // Takes ownership of neither argument. The channel must already be set to 512-byte blocks,
    // since run sizes its buffers by kSector.
    explicit Script(TestSupport::FaultDevice* dev, io_channel ch) : dev(dev), ch(ch) {}

    // Stops at the first token that fails or reads back wrong data, and names it in a warning.
    // "W0:5" splits into the letter W, block 0 and count 5; without a colon the count is 1.
    bool run(const QString& script)
    {
        for (const QString& tok : script.split(' ', Qt::SkipEmptyParts)) {
            QChar op = tok[0];
            QStringList nums = tok.mid(1).split(':');
            // For "f" the rest of the token is empty and converts to 0, which the flush does not
            // use.
            uint64_t block = nums[0].toULongLong();
            int count = nums.size() > 1 ? nums[1].toInt() : 1;
            errcode_t r = 0;
            if (op == 'w' || op == 'W') {
                std::vector<unsigned char> buf(size_t(count) * kSector);
                for (int i = 0; i < count; ++i) {
                    std::vector<unsigned char>& m = model[block + i];
                    // The fill byte depends on a counter that grows with each block written, so a
                    // rewrite differs from the copy before it. "w1 w1" fills block 1 first with 1
                    // * 7 + 1 = 8, then with 2 * 7 + 1 = 15; a stale 8 would be noticed.
                    m.assign(kSector, (unsigned char)(++generation * 7 + block + i));
                    memcpy(buf.data() + size_t(i) * kSector, m.data(), kSector);
                }
                r = io_channel_write_blk64(ch, block, count, buf.data());
            } else if (op == 'r' || op == 'R') {
                // Pre-filled with 0xEE, so a read that reports success without filling the buffer
                // does not look like a block of zeros.
                std::vector<unsigned char> buf(size_t(count) * kSector, 0xEE);
                r = io_channel_read_blk64(ch, block, count, buf.data());
                for (int i = 0; i < count && !r; ++i) {
                    std::vector<unsigned char> want = expected(block + i);
                    if (memcmp(buf.data() + size_t(i) * kSector, want.data(), kSector) != 0) {
                        qWarning("block %llu read back stale data", (unsigned long long)(block + i));
                        return false;
                    }
                }
            } else if (op == 'f') {
                r = io_channel_flush(ch);
            } else if (op == 'b') {
                // Both calls have to succeed. The way back to 512 is needed because the tokens
                // that follow count in 512-byte blocks.
                r = io_channel_set_blksize(ch, int(block));
                if (!r)
                    r = io_channel_set_blksize(ch, kSector);
            }
            if (r) {
                qWarning("%s failed: %ld", qPrintable(tok), long(r));
                return false;
            }
        }
        return true;
    }

    // A block the script never wrote is expected to be zero, which relies on the device starting
    // out zeroed.
    std::vector<unsigned char> expected(uint64_t block) const
    {
        auto it = model.find(block);
        return it == model.end() ? std::vector<unsigned char>(kSector, 0) : it->second;
    }

private:
    TestSupport::FaultDevice* dev;
    io_channel ch;
    // The last content written to each block, whether or not it has reached the device yet.
    std::map<uint64_t, std::vector<unsigned char>> model;
    int generation = 0;
};

} // namespace

class TestIoManager : public QObject {
    Q_OBJECT

private slots:
    void managerRecord()
    {
        io_manager m = vfsIoManager();
        QCOMPARE(m->magic, EXT2_ET_MAGIC_IO_MANAGER);
        QCOMPARE(QByteArray(m->name), QByteArray("Unix I/O Manager"));
        // The 64-bit pair serves the io_channel_read_blk64 and io_channel_write_blk64 calls made
        // below; the table must carry the older pair as well.
        QVERIFY(m->read_blk64 && m->write_blk64 && m->read_blk && m->write_blk);
        QVERIFY(m->flush && m->set_blksize && m->close && m->open);
    }

    void openUnknownNameFails()
    {
        // Starts as a non-null value, so the check for null shows that a failed open resets the
        // caller's pointer.
        io_channel ch = reinterpret_cast<io_channel>(1);
        QCOMPARE(vfsIoManager()->open("nothing registered", IO_FLAG_RW, &ch), EXT2_ET_BAD_DEVICE_NAME);
        QCOMPARE(ch, io_channel(nullptr));
        QCOMPARE(vfsIoManager()->open(nullptr, IO_FLAG_RW, &ch), EXT2_ET_BAD_DEVICE_NAME);
    }

    void openedChannel()
    {
        auto rec = std::make_shared<MemRecord>();
        rec->bytes.resize(8192);
        io_channel ch = openOn(new MemDevice(rec));
        QVERIFY(ch);
        QCOMPARE(ch->magic, EXT2_ET_MAGIC_IO_CHANNEL);
        QCOMPARE(QByteArray(ch->name), QByteArray("<grisel device>"));
        // The block size before any io_channel_set_blksize. Tests that do not change it count in
        // 1024-byte blocks.
        QCOMPARE(ch->block_size, 1024);
        QCOMPARE(ch->refcount, 1);
        QCOMPARE(ch->manager, vfsIoManager());
        // The registry entry is used up by the open.
        QCOMPARE(takeIoDevice(kName), static_cast<VFS::Device*>(nullptr));
        QCOMPARE(io_channel_close(ch), 0L);
        QCOMPARE(rec->destroyed, 1);
    }

    void cache_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("writes"); // device block writes before the channel is closed
        QTest::addColumn<QString>("reads");

        QTest::newRow("small write stays cached") << "w1" << "" << "";
        QTest::newRow("flush writes it back once") << "w1 w1 w1 f" << "1" << "";
        QTest::newRow("flush twice writes once") << "w1 f f" << "1" << "";
        QTest::newRow("four blocks are cached") << "W0:4" << "" << "";
        // Together with the row above this pins the limit: up to four blocks go through the cache,
        // five bypass it.
        QTest::newRow("five blocks go straight through") << "W0:5" << "0 1 2 3 4" << "";
        // The cache holds eight blocks. Block 0 is the least recently used when block 8 needs a
        // place, and being dirty it is written first.
        QTest::newRow("ninth block evicts the oldest") << "w0 w1 w2 w3 w4 w5 w6 w7 w8" << "0" << "";
        // Here r0 makes block 0 the newest, so block 1 is the one that has to go.
        QTest::newRow("a read refreshes an entry") << "w0 w1 w2 w3 w4 w5 w6 w7 r0 w8" << "1" << "";
        QTest::newRow("clean victims are not written") << "r0 r1 r2 r3 r4 r5 r6 r7 w9" << "" << "0 1 2 3 4 5 6 7";
        QTest::newRow("cached read hits") << "R0:3 r1 r2" << "" << "0 1 2";
        QTest::newRow("direct read does not fill the cache") << "R0:5 r0" << "" << "0 1 2 3 4 0";
        // The dirty block 3 must be written before the direct read, or the device would return its
        // old content.
        QTest::newRow("direct read sees dirty blocks") << "w3 R0:5" << "3" << "0 1 2 3 4";
        // Block 3 is written back first and then again as part of 0 to 4. The later r3 goes to the
        // device, which shows that the cached copy was dropped.
        QTest::newRow("direct write drops stale copies") << "w3 W0:5 r3" << "3 0 1 2 3 4" << "3";
        QTest::newRow("read after write is served from cache") << "w6 r6" << "" << "";
        // Cached blocks are cut to the old size, so they have to be written before the size
        // changes.
        QTest::newRow("block size change writes back") << "w2 w5 b1024" << "2 5" << "";
        // Block 1 is served from the cache, which splits the request into two device reads, block
        // 0 and block 2.
        QTest::newRow("run of uncached blocks around a hit") << "w1 R0:3" << "" << "0 2";
    }

    void cache()
    {
        QFETCH(QString, script);
        QFETCH(QString, writes);
        QFETCH(QString, reads);
        auto* dev = new TestSupport::FaultDevice(64);
        io_channel ch = openOn(dev);
        QVERIFY(ch);
        // At 512 bytes a channel block and a device block are the same thing, so the numbers in
        // the script and in the log agree.
        QCOMPARE(io_channel_set_blksize(ch, kSector), 0L);
        Script s(dev, ch);
        QVERIFY(s.run(script));
        // Compared before the flush below, which would add writes of its own to the log.
        QCOMPARE(joined(dev->blocksOf('w')), writes);
        QCOMPARE(joined(dev->blocksOf('r')), reads);
        // Everything written reaches the device by the flush.
        QCOMPARE(io_channel_flush(ch), 0L);
        // The scripts use no block above 9; the rest up to 15 must still be zero. This has to come
        // before the close, since the channel deletes dev there.
        for (uint64_t b = 0; b < 16; ++b)
            QVERIFY2(memcmp(dev->blockData(b), s.expected(b).data(), kSector) == 0, qPrintable(QString::number(b)));
        QCOMPARE(io_channel_close(ch), 0L);
    }

    void closeWritesBackAndDeletesAtLastReference()
    {
        auto rec = std::make_shared<MemRecord>();
        rec->bytes.resize(8192);
        io_channel ch = openOn(new MemDevice(rec));
        std::vector<unsigned char> buf(1024, 0x5A);
        QCOMPARE(io_channel_write_blk64(ch, 2, 1, buf.data()), 0L);
        // Raises the reference count to 2. The first close then just lowers it: the device lives
        // on and byte 2048 is still 0, because the block is in the cache. The second close writes
        // it back and deletes the device.
        io_channel_bumpcount(ch);
        QCOMPARE(io_channel_close(ch), 0L);
        QCOMPARE(rec->destroyed, 0);
        QCOMPARE(rec->bytes[2048], (unsigned char)0);
        QCOMPARE(io_channel_close(ch), 0L);
        QCOMPARE(rec->destroyed, 1);
        QCOMPARE(rec->bytes[2048], (unsigned char)0x5A);
        QCOMPARE(rec->bytes[3071], (unsigned char)0x5A);
        QCOMPARE(rec->bytes[3072], (unsigned char)0);
    }

    void negativeCountIsBytes()
    {
        auto rec = std::make_shared<MemRecord>();
        rec->bytes.assign(8192, 0x11);
        io_channel ch = openOn(new MemDevice(rec));
        std::vector<unsigned char> buf(512, 0);
        // Block 3 at 1024-byte blocks, 512 bytes only.
        QCOMPARE(io_channel_write_blk64(ch, 3, -512, buf.data()), 0L);
        // Block 3 starts at 3 * 1024 = 3072, and 512 bytes end at 3583. The bytes on either side
        // must keep 0x11.
        QCOMPARE(rec->bytes[3071], (unsigned char)0x11);
        QCOMPARE(rec->bytes[3072], (unsigned char)0);
        QCOMPARE(rec->bytes[3583], (unsigned char)0);
        QCOMPARE(rec->bytes[3584], (unsigned char)0x11);
        std::vector<unsigned char> in(600, 0xEE);
        // 600 bytes from the same place: 512 zeros just written, then 88 bytes of the old 0x11.
        QCOMPARE(io_channel_read_blk64(ch, 3, -600, in.data()), 0L);
        QCOMPARE(in[511], (unsigned char)0);
        QCOMPARE(in[512], (unsigned char)0x11);
        io_channel_close(ch);
    }

    void shortReadFillsZeros()
    {
        auto rec = std::make_shared<MemRecord>();
        rec->bytes.assign(1500, 0x33);
        io_channel ch = openOn(new MemDevice(rec));
        std::vector<unsigned char> buf(1024, 0xEE);
        // Block 1 starts at 1024 and the device ends at 1500, so 476 bytes arrive, in buf[0] to
        // buf[475]. The rest must be zeroed, not left at 0xEE.
        QCOMPARE(io_channel_read_blk64(ch, 1, -1024, buf.data()), EXT2_ET_SHORT_READ);
        QCOMPARE(buf[475], (unsigned char)0x33);
        QCOMPARE(buf[476], (unsigned char)0);
        QCOMPARE(buf[1023], (unsigned char)0);
        io_channel_close(ch);
    }

    void shortWriteIsReported()
    {
        auto rec = std::make_shared<MemRecord>();
        rec->bytes.assign(1500, 0);
        io_channel ch = openOn(new MemDevice(rec));
        std::vector<unsigned char> buf(1024, 1);
        // Just 476 of the 1024 bytes fit in front of the device's end, and a partial write counts
        // as a failure.
        QCOMPARE(io_channel_write_blk64(ch, 1, -1024, buf.data()), EXT2_ET_SHORT_WRITE);
        io_channel_close(ch);
    }

    void seekFailures()
    {
        auto rec = std::make_shared<MemRecord>();
        rec->bytes.assign(4096, 0);
        rec->seekFails = true;
        // The open succeeds although every seek fails; the error comes with the first transfer.
        io_channel ch = openOn(new MemDevice(rec));
        std::vector<unsigned char> buf(1024);
        // The device's own error when it gives one...
        QCOMPARE(io_channel_read_blk64(ch, 0, -1024, buf.data()), long(ESPIPE));
        io_channel_close(ch);

        // ...the library's when it lands somewhere else.
        auto* dev = new TestSupport::FaultDevice(4); // lseek clamps to 2048 bytes
        ch = openOn(dev);
        // Block 5 asks for offset 5120 but the clamped seek lands on 2048. Without comparing the
        // two, the channel would transfer the wrong bytes.
        QCOMPARE(io_channel_read_blk64(ch, 5, -512, buf.data()), EXT2_ET_LLSEEK_FAILED);
        io_channel_close(ch);
    }

    void deviceErrorsPassThrough()
    {
        auto rec = std::make_shared<MemRecord>();
        rec->bytes.assign(8192, 0);
        rec->writesFail = true;
        io_channel ch = openOn(new MemDevice(rec));
        std::vector<unsigned char> buf(1024 * 5);
        // Five blocks bypass the cache, so the error appears at once; the single block below is
        // accepted and fails no earlier than the flush.
        QCOMPARE(io_channel_write_blk64(ch, 0, 5, buf.data()), long(EIO));
        QCOMPARE(io_channel_write_blk64(ch, 0, 1, buf.data()), 0L); // cached
        QCOMPARE(io_channel_flush(ch), long(EIO));
        // The failed flush left the block dirty, so the close tries again and reports the error
        // once more. The device is deleted all the same.
        QCOMPARE(io_channel_close(ch), long(EIO));
        QCOMPARE(rec->destroyed, 1);
    }

    void wrongMagicIsRefused()
    {
        auto rec = std::make_shared<MemRecord>();
        rec->bytes.assign(4096, 0);
        io_channel ch = openOn(new MemDevice(rec));
        std::vector<unsigned char> buf(1024);
        ch->magic = 0;
        QCOMPARE(io_channel_read_blk64(ch, 0, 1, buf.data()), EXT2_ET_MAGIC_IO_CHANNEL);
        QCOMPARE(io_channel_flush(ch), EXT2_ET_MAGIC_IO_CHANNEL);
        // A refused close releases nothing, so the magic is put back below for the channel to be
        // closed properly at the end.
        QCOMPARE(io_channel_close(ch), EXT2_ET_MAGIC_IO_CHANNEL);
        ch->magic = EXT2_ET_MAGIC_IO_CHANNEL;
        // Relies on the private data starting with its own magic number as an errcode_t. If that
        // structure gets another first member, this line changes the wrong field.
        errcode_t* privateMagic = static_cast<errcode_t*>(ch->private_data);
        *privateMagic = 0;
        QCOMPARE(io_channel_write_blk64(ch, 0, 1, buf.data()), EXT2_ET_MAGIC_UNIX_IO_CHANNEL);
        QCOMPARE(io_channel_set_blksize(ch, 2048), EXT2_ET_MAGIC_UNIX_IO_CHANNEL);
        *privateMagic = EXT2_ET_MAGIC_UNIX_IO_CHANNEL;
        QCOMPARE(io_channel_close(ch), 0L);
        QCOMPARE(rec->destroyed, 1);
    }
};

QTEST_APPLESS_MAIN(TestIoManager)
#include "tst_io_manager.moc"
