// Runs through the cache: adjacent dirty entries written back in one transfer
// (sector by sector the device sees exactly what it saw one write at a time),
// and the large transfers that pass the entries by without ever letting an
// entry write older data over newer.
#include "vfs/CacheDevice.h"
#include "tests/common/FaultDevice.h"

#include <QtTest>

#include <memory>

using TestSupport::BlockCall;
using TestSupport::FaultDevice;

namespace {

// A memory disk that logs every run it is handed as "FIRST+COUNT".
class RunDevice : public FaultDevice {
public:
    using FaultDevice::FaultDevice;
    int writeblocks(const void* buf, VFS::u64 first, int count, int& written) override
    {
        runs << QStringLiteral("w%1+%2").arg(first).arg(count);
        return FaultDevice::writeblocks(buf, first, count, written);
    }
    int readblocks(void* buf, VFS::u64 first, int count) override
    {
        runs << QStringLiteral("r%1+%2").arg(first).arg(count);
        return FaultDevice::readblocks(buf, first, count);
    }
    QStringList runs;
};

struct Stack {
    explicit Stack(int entries, uint64_t sectors = 4096)
        : cache(std::make_unique<RunDevice>(sectors), entries, CachePolicy{false, 1000})
    {
    }
    RunDevice& disk() { return *static_cast<RunDevice*>(cache.lower()); }
    QString sectorLog(size_t from = 0)
    {
        QStringList out;
        const auto& calls = disk().calls;
        for (size_t i = from; i < calls.size(); ++i)
            out << QStringLiteral("%1%2%3").arg(QChar(calls[i].op)).arg(calls[i].block).arg(calls[i].result < 0 ? "!" : "");
        return out.join(' ');
    }
    CacheDevice cache;
};

QByteArray filled(char c, int sectors = 1) { return QByteArray(512 * sectors, c); }

QByteArray sectorOf(RunDevice& d, uint64_t s)
{
    return QByteArray(reinterpret_cast<const char*>(d.blockData(s)), 512);
}

// "A..B" (B included) or a single sector number.
std::vector<uint64_t> sectorsOf(const QString& ranges)
{
    std::vector<uint64_t> out;
    for (const QString& part : ranges.split(' ', Qt::SkipEmptyParts)) {
        const QStringList ends = part.split("..");
        const uint64_t a = ends[0].toULongLong(), b = ends.size() > 1 ? ends[1].toULongLong() : a;
        if (a <= b)
            for (uint64_t s = a; s <= b; ++s)
                out.push_back(s);
        else
            for (uint64_t s = a + 1; s-- > b;)
                out.push_back(s);
    }
    return out;
}

QString joinedSectors(const std::vector<uint64_t>& sectors, char op)
{
    QStringList out;
    for (uint64_t s : sectors)
        out << QStringLiteral("%1%2").arg(op).arg(s);
    return out.join(' ');
}

} // namespace

class CacheRunsTest : public QObject {
    Q_OBJECT
private slots:
    void writeBackRuns_data();
    void writeBackRuns();
    void failureInsideRun_data();
    void failureInsideRun();
    void throughWriteOverCachedSectors();
    void throughReadSeesCachedData();
    void failedThroughWriteKeepsNewData();
    void shortRunsGoThroughEntries();
};

void CacheRunsTest::writeBackRuns_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<QString>("writes"); // sectors in the order they are written
    QTest::addColumn<QString>("runs");   // what the disk is handed at the flush
    QTest::newRow("one sequence, one run") << 128 << "0..99" << "w0+100";
    QTest::newRow("a gap splits the run") << 64 << "0..9 20..29" << "w0+10 w20+10";
    // Entries hold 9, 8, ... 0: neighbouring entries, but not neighbouring sectors.
    QTest::newRow("descending sectors stay single writes in entry order") << 16 << "9..0" << "";
    QTest::newRow("runs are capped") << 3000 << "0..2999" << "w0+2048 w2048+952";
    QTest::newRow("a lone sector is a single write") << 8 << "7" << "";
    QTest::newRow("run broken where entries jump") << 16 << "0..3 10 4..7" << "w0+4 w4+4";
}

// Whatever the runs, sector by sector the disk sees entry order, as before.
void CacheRunsTest::writeBackRuns()
{
    QFETCH(int, entries);
    QFETCH(QString, writes);
    QFETCH(QString, runs);
    Stack st(entries);
    const std::vector<uint64_t> order = sectorsOf(writes);
    for (uint64_t s : order)
        QCOMPARE(st.cache.writeblock(filled(char('a' + s % 23)).constData(), s), 0);
    QVERIFY(st.disk().calls.empty());
    QCOMPARE(st.cache.flushBefore(~uint64_t(0)), 0);
    QCOMPARE(st.disk().runs.join(' '), runs);
    QCOMPARE(st.sectorLog(), joinedSectors(order, 'w'));
    for (uint64_t s : order)
        QCOMPARE(sectorOf(st.disk(), s), filled(char('a' + s % 23)));
    QCOMPARE(st.cache.dirtyCount(), 0);
}

void CacheRunsTest::failureInsideRun_data()
{
    QTest::addColumn<bool>("all");        // writeBackAll rather than flushBefore
    QTest::addColumn<int>("failAt");      // the nth sector write fails
    QTest::addColumn<int>("dirtyAfter");
    QTest::addColumn<QString>("again");   // the runs of the next write-back
    QTest::newRow("flush stops at the failing sector") << false << 4 << 7 << "w3+7";
    QTest::newRow("first sector of the run") << false << 1 << 10 << "w0+10";
    QTest::newRow("last sector of the run") << false << 10 << 1 << "";
    QTest::newRow("write-back of all goes on past it") << true << 4 << 1 << "";
}

void CacheRunsTest::failureInsideRun()
{
    QFETCH(bool, all);
    QFETCH(int, failAt);
    QFETCH(int, dirtyAfter);
    QFETCH(QString, again);
    Stack st(16);
    for (uint64_t s = 0; s < 10; ++s)
        QCOMPARE(st.cache.writeblock(filled('k').constData(), s), 0);
    st.disk().failWriteAt(failAt, -EIO);
    QCOMPARE(all ? st.cache.writeBackAll() : st.cache.flushBefore(~uint64_t(0)), -EIO);
    QCOMPARE(st.cache.dirtyCount(), dirtyAfter);
    // The failed sector is not on the disk; everything before it is.
    for (int s = 0; s < failAt - 1; ++s)
        QCOMPARE(sectorOf(st.disk(), uint64_t(s)), filled('k'));
    QCOMPARE(sectorOf(st.disk(), uint64_t(failAt - 1)), filled('\0'));
    st.disk().runs.clear();
    QCOMPARE(st.cache.flushBefore(~uint64_t(0)), 0);
    QCOMPARE(st.disk().runs.join(' '), again);
    QCOMPARE(st.cache.dirtyCount(), 0);
    for (uint64_t s = 0; s < 10; ++s)
        QCOMPARE(sectorOf(st.disk(), s), filled('k'));
}

// Cached sectors inside a large write take its data and are clean after it:
// no later write-back puts the older data back.
void CacheRunsTest::throughWriteOverCachedSectors()
{
    Stack st(64);
    for (uint64_t s = 10; s < 20; ++s)
        QCOMPARE(st.cache.writeblock(filled('a').constData(), s), 0);
    QCOMPARE(st.cache.dirtyCount(), 10);
    int written = -1;
    const QByteArray big = filled('b', 200);
    QCOMPARE(st.cache.writeblocks(big.constData(), 0, 200, written), 0);
    QCOMPARE(written, 200);
    QCOMPARE(st.disk().runs.join(' '), QString("w0+200"));
    QCOMPARE(st.cache.dirtyCount(), 0);
    const size_t mark = st.disk().calls.size();
    QCOMPARE(st.cache.flushBefore(~uint64_t(0)), 0);
    QByteArray buf(512, '\0');
    QCOMPARE(st.cache.readblock(buf.data(), 15), 0); // a hit: no disk read
    QCOMPARE(buf, filled('b'));
    QCOMPARE(st.sectorLog(mark), QString());
    for (uint64_t s = 0; s < 200; ++s)
        QCOMPARE(sectorOf(st.disk(), s), filled('b'));
}

void CacheRunsTest::throughReadSeesCachedData()
{
    Stack st(64);
    const QByteArray base = filled('d', 128);
    int written = 0;
    QCOMPARE(st.disk().writeblocks(base.constData(), 0, 128, written), 0);
    QCOMPARE(st.cache.writeblock(filled('n').constData(), 70), 0); // dirty, not on the disk
    st.disk().runs.clear();
    QByteArray got(512 * 128, '\0');
    QCOMPARE(st.cache.readblocks(got.data(), 0, 128), 0);
    QCOMPARE(st.disk().runs.join(' '), QString("r0+128"));
    QByteArray want = base;
    want.replace(70 * 512, 512, filled('n'));
    QCOMPARE(got, want);
    QCOMPARE(st.cache.dirtyCount(), 1); // reading changed nothing
}

// A large write that fails part way: the sectors the disk took are known,
// cached copies of the rest keep the new data dirty and reach the disk later.
void CacheRunsTest::failedThroughWriteKeepsNewData()
{
    Stack st(64);
    QCOMPARE(st.cache.writeblock(filled('a').constData(), 5), 0);
    QCOMPARE(st.cache.writeblock(filled('a').constData(), 90), 0);
    st.disk().failWriteAt(50, -ENOSPC);
    int written = -1;
    const QByteArray big = filled('b', 100);
    QCOMPARE(st.cache.writeblocks(big.constData(), 0, 100, written), -ENOSPC);
    QCOMPARE(written, 49);
    QCOMPARE(st.cache.dirtyCount(), 1); // sector 90; sector 5 reached the disk
    st.disk().clearFaults();
    QCOMPARE(st.cache.flushBefore(~uint64_t(0)), 0);
    QCOMPARE(sectorOf(st.disk(), 5), filled('b'));
    QCOMPARE(sectorOf(st.disk(), 90), filled('b'));
    QCOMPARE(sectorOf(st.disk(), 49), filled('\0'));
}

// Below the pass-through size a run goes entry by entry, as single writes do.
void CacheRunsTest::shortRunsGoThroughEntries()
{
    Stack st(64);
    int written = -1;
    const QByteArray small = filled('s', CacheDevice::kThroughSectors - 1);
    QCOMPARE(st.cache.writeblocks(small.constData(), 0, CacheDevice::kThroughSectors - 1, written), 0);
    QCOMPARE(written, CacheDevice::kThroughSectors - 1);
    QVERIFY(st.disk().calls.empty());
    QCOMPARE(st.cache.dirtyCount(), CacheDevice::kThroughSectors - 1);
}

QTEST_GUILESS_MAIN(CacheRunsTest)
#include "tst_cache_runs.moc"
