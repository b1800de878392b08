// The write-back cache: its choices checked through the exact rawread/rawwrite
// calls it makes, against scripted cases and against a plain linear-scan model.
#include "vfs/BlockCache.h"
#include "tests/common/FaultDevice.h"
#include "tests/common/LinearCache.h"
#include "tests/common/TestSupport.h"

#include <QtTest>

#include <map>
#include <sys/time.h>
#include <random>

using TestSupport::BlockCall;
using TestSupport::FaultCache;
using TestSupport::FaultDevice;
using TestSupport::FaultStore;

namespace {

// Drives the write-back cache over a store that logs its calls and fails on request, with a clock
// the tests move by hand, so evictions and write-backs are fully determined. Scripted rows are
// small programs run token by token, and their call log must match a fixed string. Randomized rows
// feed one operation stream to the cache and to the linear model, comparing as they go. Both sides
// read testNow, which init() puts back to kBase before each data row, so no row inherits another's
// time.
constexpr uint64_t kBase = uint64_t(10000) << 20; // test clock origin
uint64_t testNow = kBase;
// The linear model is given this same function, so within a step both sides see the same tick.
uint64_t testClock() { return testNow; }

// A call prints as operation, sector and "!" when its result is negative: "w1! r2 w1" is a failed
// write, a read and a write that succeeded. A non-zero from skips the calls before it.
QString callLog(const std::vector<BlockCall>& calls, size_t from = 0)
{
    QStringList out;
    for (size_t i = from; i < calls.size(); ++i)
        out << QStringLiteral("%1%2%3").arg(QChar(calls[i].op)).arg(calls[i].block).arg(calls[i].result < 0 ? "!" : "");
    return out.join(' ');
}

QByteArray filled(char c) { return QByteArray(512, c); }

} // namespace

// QtTest runs the private slots; a slot ending in _data supplies the rows for the slot of the same
// name.
class BlockCacheTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        testNow = kBase;
        BlockCache::setClock(testClock);
    }
    // The clock is static, so it would outlive the cache under test; the null pointer selects the
    // system clock again.
    void cleanup()
    {
        BlockCache::setClock(nullptr);
    }

    void scripted_data();
    void scripted();
    void disabledCachePassesThrough();
    void zeroEntriesPassThrough();
    void realClockTicks();
    void randomizedAgainstLinearScan_data();
    void randomizedAgainstLinearScan();
};

// Script tokens (clock times are ticks after kBase, one second = 1048576 ticks):
//   @T       set the clock        I=K   commitInterval = K seconds
//   rN       read sector N        wN=X  write sector N filled with byte X
//   F        flushBefore(all)     bT    flushBefore(kBase + T)
//   eI       flushEntry(I)        dK    expect dirtyCount() == K
//   XwN/XrN  the Nth store write/read from now fails with -EIO
//   W        writeBackAll()
// A trailing '!' on r, w, F, b, e or W expects the operation to fail.
// Reads also check the data against the last successful write of the sector.
void BlockCacheTest::scripted_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expectedCalls");

    // Sector 10 is touched again at 3, so r12 at tick 4 takes the entry of sector 11, last used at
    // 2. The final r11 then has to go to the store.
    QTest::newRow("older entry is evicted") << 2 << "@1 r10 @2 r11 @3 r10 @4 r12 @5 r10 @6 r11"
                                            << "r10 r11 r12 r11";
    // Both entries carry tick 1, so r12 takes entry 0, which held 10. Had it taken entry 1, the
    // log would end in r11 instead of r10.
    QTest::newRow("equal ticks: lowest entry wins") << 2 << "@1 r10 r11 r10 r12 r11 r10" << "r10 r11 r12 r10";
    // Sector 2 has the oldest time when r3 comes, but entry 2 is still empty and is used first, so
    // 2 and 1 both hit afterwards.
    QTest::newRow("empty entry before the least recent") << 3 << "@9 r1 @1 r2 @5 r3 @6 r2 r1"
                                                         << "r1 r2 r3";
    // With times 9, 1 and 5, r4 evicts sector 2. The times are then 9, 6 and 5, so r2 evicts
    // sector 3, and 1 and 4 still hit.
    QTest::newRow("least recent after the cache filled") << 3 << "@9 r1 @1 r2 @5 r3 @6 r4 @7 r2 r1 r4"
                                                         << "r1 r2 r3 r4 r2";
    // Writing the same bytes leaves the dirty time at 10, which is below the cutoff 15. In the
    // next row the bytes differ, the time becomes 20 and b15 writes nothing.
    QTest::newRow("identical rewrite keeps first dirty time") << 4 << "I=100 @10 w5=A @20 w5=A d1 b15 d0"
                                                              << "w5";
    QTest::newRow("changed rewrite renews dirty time") << 4 << "I=100 @10 w5=A @20 w5=B b15 d1 F d0" << "w5";
    QTest::newRow("interval 0 writes back earlier writes") << 4 << "I=0 @1 w1=A @2 w2=B @3 w3=C d1" << "w1 w2";
    QTest::newRow("interval 0 keeps writes of the same tick") << 4 << "I=0 @1 w1=A w2=B w3=C d3" << "";
    // At tick 1048576 the entry written at 0 is exactly one second old and stays; one tick later
    // it is older than the interval and goes out.
    QTest::newRow("one second is not older than one second")
        << 4 << "I=1 @0 w1=A @1048576 w2=B d2 @1048577 w3=C d2" << "w1";
    // 4096 * 1048576 is 2^32, which is 0 in 32 bits. An interval cut down to that would write w1
    // back already at the second write.
    QTest::newRow("interval of 4096 seconds does not wrap")
        << 4 << "I=4096 @0 w1=A @4294967296 w2=B d2 @4294967297 w3=C d2" << "w1";
    QTest::newRow("dirty sector is read from the cache") << 4 << "w7=A r7 d1" << "";
    // Entry 1 holds sector 2. The second e1 finds it clean and succeeds without a store call.
    QTest::newRow("dirty count and flushEntry") << 4 << "w1=A w2=B w3=C d3 e1 d2 e1 d2" << "w2";
    // A write replaces the whole sector, so its old content is not needed.
    QTest::newRow("write miss never reads") << 2 << "w9=A w10=B" << "";
    // The single entry must give up A before sector 2 overwrites it; the last r1 gets A back from
    // the store.
    QTest::newRow("dirty victim written before the read") << 1 << "@1 w1=A @2 r2 d0 r1" << "w1 r2 r1";
    QTest::newRow("write-back in entry order") << 4 << "I=100 @5 w30=A @4 w20=B @3 w10=C F d0"
                                               << "w30 w20 w10";
    // Cutoff 5 takes ticks 1 and 3 but not the entry at exactly 5. Cutoff 9 takes that one and
    // leaves the entry at 9 dirty.
    QTest::newRow("cutoff flushes only older entries in entry order")
        << 4 << "I=100 @5 w30=A @1 w20=B @3 w10=C @9 w40=D b5 d2 b9 d1" << "w20 w10 w30";
    QTest::newRow("read never triggers the commit flush") << 4 << "I=0 @1 w1=A @5 r2 r3 d1" << "r2 r3";
    QTest::newRow("write hit refreshes the access time") << 2 << "@1 r1 @2 r2 @3 w1=A @4 r3 d1 r1"
                                                         << "r1 r2 r3";
    QTest::newRow("all-ones cutoff") << 4 << "I=100 @9 w1=A b-1 d0" << "w1";

    // The victim is written first, so its failure stops the operation before the store is read or
    // the entry reused. Sector 1 stays cached and dirty both times.
    QTest::newRow("failed eviction write-back changes nothing")
        << 1 << "@1 w1=A Xw1 @2 r2! d1 r1 Xw1 w3=C! d1 r1" << "w1! w1!";
    // The victim is written back before the read fails, so it ends up clean, yet still answers r1
    // without a store call.
    QTest::newRow("failed read leaves the victim with its old sector")
        << 1 << "@1 w1=A Xr1 @2 r2! d0 r1 r2" << "w1 r2! r2";
    // The r2 after the failed write goes to the store and must see zeros, which shows that B was
    // not kept in an entry.
    QTest::newRow("failed commit flush drops the new write")
        << 4 << "I=0 @1 w1=A Xw1 @2 w2=B! d1 r2 @3 w2=B d1" << "w1! r2 w1";
    QTest::newRow("flush stops at the first failure")
        << 4 << "I=100 @1 w1=A w2=B w3=C Xw2 F! d2 F d0" << "w1 w2! w2 w3";
    QTest::newRow("failed flushEntry stays dirty") << 4 << "w1=A Xw1 e0! d1 e0 d0" << "w1! w1";
    // Unlike flushBefore in the row above, writeBackAll still reports the failure but tries the
    // remaining entries, so only sector 1 is left for the second W.
    QTest::newRow("write-back of everything carries on past a failure")
        << 4 << "I=100 @1 w1=A w2=B w3=C Xw1 W! d1 W d0" << "w1! w2 w3 w1";
    // The store has sectors 0 to 99. Writing sector 100 into the cache succeeds, and the error
    // appears only at write-back.
    QTest::newRow("a sector past the end does not take the others with it")
        << 4 << "I=100 @1 w100=D w10=A w11=B w12=C W! d1 r10 r11 r12" << "w100! w10 w11 w12";
}

void BlockCacheTest::scripted()
{
    QFETCH(int, entries);
    QFETCH(QString, script);
    QFETCH(QString, expectedCalls);

    FaultCache cache(100, entries);
    // A sector missing here was never written successfully and must read as zeros.
    std::map<uint64_t, char> content; // last successful write of each sector
    for (const QString& raw : script.split(' ', Qt::SkipEmptyParts)) {
        QString token = raw;
        const bool expectFail = token.endsWith('!');
        if (expectFail)
            token.chop(1);
        const QChar op = token[0];
        const QString arg = token.mid(1);
        auto checkResult = [&](int r) {
            if (expectFail)
                QVERIFY2(r < 0, qPrintable(raw));
            else
                QVERIFY2(r == 0, qPrintable(raw + " returned " + QString::number(r)));
        };
        if (op == '@') {
            testNow = kBase + arg.toULongLong();
        } else if (token.startsWith("I=")) {
            cache.setPolicy(CachePolicy{false, token.mid(2).toInt()});
        } else if (op == 'r') {
            const uint64_t s = arg.toULongLong();
            // The filler byte shows up a read that reports success without filling the buffer.
            QByteArray buf(512, '\x5a');
            int r = cache.readblock(buf.data(), s);
            checkResult(r);
            if (r == 0) {
                auto it = content.find(s);
                QCOMPARE(buf, filled(it == content.end() ? '\0' : it->second));
            }
        } else if (op == 'w') {
            const QStringList parts = arg.split('=');
            const uint64_t s = parts[0].toULongLong();
            const char c = parts[1].at(0).toLatin1();
            int r = cache.writeblock(filled(c).constData(), s);
            checkResult(r);
            // After a failed write the previous byte stays the expected one.
            if (r == 0)
                content[s] = c;
        } else if (op == 'F') {
            checkResult(cache.flushBefore(~uint64_t(0)));
        } else if (op == 'b') {
            const uint64_t cutoff = arg == "-1" ? ~uint64_t(0) : kBase + arg.toULongLong();
            checkResult(cache.flushBefore(cutoff));
        } else if (op == 'W') {
            checkResult(cache.writeBackAll());
        } else if (op == 'e') {
            checkResult(cache.flushEntry(arg.toInt()));
        } else if (op == 'd') {
            QVERIFY2(cache.dirtyCount() == arg.toInt(),
                     qPrintable(raw + ": dirtyCount is " + QString::number(cache.dirtyCount())));
        } else if (op == 'X') {
            if (arg[0] == 'w')
                cache.store().failWriteAt(arg.mid(1).toInt());
            else
                cache.store().failReadAt(arg.mid(1).toInt());
        } else {
            // A mistyped token must fail the row, or its check would silently be skipped.
            QFAIL(qPrintable("bad script token " + raw));
        }
    }
    QCOMPARE(callLog(cache.store().calls), expectedCalls);
}

// With the cache disabled each call reaches the store at once, even for the same sector, and
// nothing becomes dirty. A write error therefore comes back from the write itself, with its code
// unchanged.
void BlockCacheTest::disabledCachePassesThrough()
{
    FaultCache cache(50, 8, CachePolicy{true, 5});
    QByteArray buf(512, '\0');
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(cache.writeblock(filled('a' + i).constData(), 4), 0);
        QCOMPARE(cache.dirtyCount(), 0);
        QCOMPARE(cache.readblock(buf.data(), 4), 0);
        QCOMPARE(buf, filled('a' + i));
    }
    QCOMPARE(callLog(cache.store().calls), QString("w4 r4 w4 r4 w4 r4"));
    cache.store().failWriteAt(1, -ENOSPC);
    QCOMPARE(cache.writeblock(buf.constData(), 5), -ENOSPC);
}

void BlockCacheTest::zeroEntriesPassThrough()
{
    FaultCache cache(50, 0);
    QCOMPARE(cache.entryCount(), 0);
    QByteArray buf(512, '\0');
    QCOMPARE(cache.writeblock(filled('q').constData(), 3), 0);
    QCOMPARE(cache.readblock(buf.data(), 3), 0);
    QCOMPARE(buf, filled('q'));
    QCOMPARE(cache.dirtyCount(), 0);
    QCOMPARE(cache.flushBefore(~uint64_t(0)), 0);
    QCOMPARE(callLog(cache.store().calls), QString("w3 r3"));
}

void BlockCacheTest::realClockTicks()
{
    BlockCache::setClock(nullptr);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // A second spans 2^20 ticks but microseconds stop at 999999, so the count jumps by 48577 when
    // a second ends.
    const uint64_t before = (uint64_t(tv.tv_sec) << 20) + uint64_t(tv.tv_usec);
    const uint64_t t = BlockCache::nowTicks();
    QVERIFY(t >= before);
    QVERIFY(t - before < (uint64_t(5) << 20));
    QVERIFY((t & ((uint64_t(1) << 20) - 1)) < 1000000); // low bits are microseconds
}

// Every row has more sectors than entries, so evictions happen at each size; "tight" has just one
// sector too many.
void BlockCacheTest::randomizedAgainstLinearScan_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("sectors");
    QTest::addColumn<int>("ops");
    QTest::addColumn<uint>("seed");
    QTest::newRow("1 entry") << 1 << 6 << 3000 << 1u;
    QTest::newRow("2 entries") << 2 << 7 << 5000 << 2u;
    QTest::newRow("3 entries, tight") << 3 << 4 << 5000 << 3u;
    QTest::newRow("7 entries") << 7 << 24 << 8000 << 4u;
    QTest::newRow("64 entries") << 64 << 200 << 20000 << 5u;
    QTest::newRow("64 entries, other seed") << 64 << 90 << 20000 << 6u;
    QTest::newRow("500 entries") << 500 << 1600 << 40000 << 7u;
    QTest::newRow("4096 entries") << 4096 << 6000 << 30000 << 8u;
}

void BlockCacheTest::randomizedAgainstLinearScan()
{
    QFETCH(int, entries);
    QFETCH(int, sectors);
    QFETCH(int, ops);
    QFETCH(uint, seed);

    FaultCache cache(uint64_t(sectors), entries);
    FaultStore refStore{uint64_t(sectors)};
    int commitInterval = cache.cachePolicy().commitInterval;
    LinearCache<TestSupport::FaultStore> ref(entries, 512, refStore, testClock, commitInterval);
    // The fixed seed makes a failing step repeatable. An added or removed draw shifts everything
    // after it.
    std::mt19937_64 rng(seed);
    auto pick = [&](uint64_t n) { return n ? rng() % n : 0; };

    // Two thirds of the writes choose among these four contents, so rewriting a sector with
    // identical bytes, which keeps its dirty time, happens often.
    std::vector<QByteArray> patterns;
    for (int i = 0; i < 4; ++i)
        patterns.push_back(TestSupport::pseudoRandomBytes(512, seed * 16 + uint(i)));

    QByteArray got(512, '\0'), want(512, '\0');
    for (int step = 0; step < ops; ++step) {
        const QString where = QStringLiteral("step %1").arg(step);
        // Clock: often unchanged (equal ticks are common on a fast host), and
        // now and then set back, as a system clock can be.
        switch (pick(20)) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: break;
        case 8: case 9: case 10: case 11: case 12: case 13: testNow += 1; break;
        case 14: case 15: case 16: testNow += 1 + pick(uint64_t(1) << 21); break;
        case 17: case 18: testNow += pick(uint64_t(8) << 20); break;
        // Steps back by less than three seconds. The bound testNow - 1 keeps the clock from
        // reaching zero or wrapping below it.
        default: testNow -= pick(std::min<uint64_t>(testNow - 1, uint64_t(3) << 20)); break;
        }
        if (pick(200) == 0) {
            // The cache and the model need the same interval, or their commit flushes part ways.
            commitInterval = int(pick(3)) * 2; // 0, 2 or 4 seconds
            cache.setPolicy(CachePolicy{false, commitInterval});
        }

        const uint64_t kind = pick(100);
        // Steps that only arm a fault or compare dirty flags leave both at 0 and pass the common
        // check below.
        int rc = 0, rr = 0;
        if (kind < 40) {
            const uint64_t s = pick(uint64_t(sectors));
            // Equal filler lets the comparison hold for failed reads too, as long as both sides
            // leave the buffers alike.
            got.fill('\x11');
            want.fill('\x11');
            rc = cache.readblock(got.data(), s);
            rr = ref.readblock(want.data(), s);
            QVERIFY2(got == want, qPrintable(where + ": read data differs"));
        } else if (kind < 80) {
            const uint64_t s = pick(uint64_t(sectors));
            QByteArray data = pick(3) == 0 ? TestSupport::pseudoRandomBytes(512, uint32_t(rng()))
                                            : patterns[size_t(pick(patterns.size()))];
            rc = cache.writeblock(data.constData(), s);
            rr = ref.writeblock(data.constData(), s);
        } else if (kind < 87) {
            uint64_t cutoff;
            switch (pick(4)) {
            case 0: cutoff = ~uint64_t(0); break;
            // A cutoff with the top bit set would count as negative in a signed comparison and
            // flush nothing.
            case 1: cutoff = uint64_t(1) << 63; break;
            case 2: cutoff = testNow - pick(uint64_t(4) << 20); break;
            default: cutoff = pick(testNow + 1); break;
            }
            rc = cache.flushBefore(cutoff);
            rr = ref.flushBefore(cutoff);
        } else if (kind < 93) {
            const int i = int(pick(uint64_t(entries)));
            rc = cache.flushEntry(i);
            rr = ref.flushEntry(i);
        } else if (kind < 96) {
            // The same fault on both stores: their call sequences must stay in step.
            const int nth = 1 + int(pick(6));
            const int err = pick(2) ? -EIO : -ENOSPC;
            if (pick(2)) {
                cache.store().failWriteAt(nth, err);
                refStore.failWriteAt(nth, err);
            } else {
                cache.store().failReadAt(nth, err);
                refStore.failReadAt(nth, err);
            }
        } else {
            // This costs one check per entry, up to 4096, so only about 4 steps in 100 do it;
            // dirtyCount is compared at every step.
            for (int i = 0; i < entries; ++i)
                QVERIFY2(cache.isDirty(i) == ref.isDirty(i), qPrintable(where + ": dirty state of entry " + QString::number(i)));
        }
        QVERIFY2(rc == rr, qPrintable(where + QStringLiteral(": result %1, linear model %2").arg(rc).arg(rr)));
        QVERIFY2(cache.dirtyCount() == ref.dirtyCount(), qPrintable(where + ": dirtyCount differs"));
        // Comparing the length and the last call keeps a step cheap while the logs grow. A
        // difference in the middle of one step's calls is left to the full comparison at the end.
        if (cache.store().calls.size() != refStore.calls.size() ||
            (!cache.store().calls.empty() && !(cache.store().calls.back() == refStore.calls.back()))) {
            size_t first = 0;
            while (first < cache.store().calls.size() && first < refStore.calls.size() && cache.store().calls[first] == refStore.calls[first])
                ++first;
            QFAIL(qPrintable(where + ": calls differ from #" + QString::number(first) + "\n cache: " +
                             callLog(cache.store().calls, first).left(200) + "\n model: " +
                             callLog(refStore.calls, first).left(200)));
        }
    }
    // A fault armed late may still be pending and would make the final flush fail.
    cache.store().clearFaults();
    refStore.clearFaults();
    QCOMPARE(cache.flushBefore(~uint64_t(0)), 0);
    QCOMPARE(ref.flushBefore(~uint64_t(0)), 0);
    QVERIFY(cache.store().calls == refStore.calls);
    // With both sides flushed, the stores must hold the same bytes, so a lost or stale write shows
    // here.
    QVERIFY(cache.store().memory() == refStore.memory());
    // Guards against a stream that agrees because little happened: 3000 operations must give more
    // than 60 store writes.
    QVERIFY(cache.store().writes > ops / 50); // the stream really exercised write-backs
}

QTEST_GUILESS_MAIN(BlockCacheTest)
#include "tst_block_cache.moc"
