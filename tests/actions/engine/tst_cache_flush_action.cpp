/*
 * Tests writing back a cache's dirty sectors through CacheFlushAction, first over a FaultCache
 * that records what reaches its store, then over a real device stack on an image file. Sectors are
 * dirtied through the cache, the action runs on its own thread, and the tests compare the progress
 * log, the remaining dirty count and the bytes below the cache. The last two tests cover queueFor,
 * which either queues an action or returns null. The action queue and the settings are global, so
 * init and cleanup reset them around each test.
 */
#include "actions/ActionQueue.h"
#include "actions/CacheFlushAction.h"
#include "state/RawSettings.h"
#include "tests/actions/engine/RecordingOutlet.h"
#include "tests/common/Capture.h"
#include "tests/common/FaultDevice.h"
#include "tests/common/TestSupport.h"
#include "vfs/BlockCache.h"
#include "vfs/CacheDevice.h"
#include "vfs/DeviceFactory.h"
#include <QtTest>
#include <set>
#include <unistd.h>

namespace {

constexpr int kSector = 512;

using TestSupport::FaultCache;
using TestSupport::FaultDevice;

// Nothing leaves the cache on its own during a test.
const CachePolicy kNoCommit{false, 1000000};

// The sectors that reached the store.
std::set<u_int64_t> writtenSectors(FaultCache& cache)
{
    // A set drops repeats and order, so the tests depend on which sectors were written, not on the
    // order of the flush. Calls with a nonzero result are left out, which keeps a refused write
    // from counting as stored.
    std::set<u_int64_t> out;
    for (const TestSupport::BlockCall& c : cache.store().calls)
        if (c.op == 'w' && c.result == 0)
            out.insert(c.block);
    return out;
}

// Fills each sector with the low byte of its own number, so a sector that lands in the wrong place
// shows up in its data. A failed QCOMPARE here returns from this helper only; the calling test
// goes on to its next check.
void writeSectors(BlockCache& cache, const QList<int>& sectors)
{
    uint8_t buf[kSector];
    for (int s : sectors) {
        memset(buf, s & 0xFF, sizeof buf);
        QCOMPARE(cache.writeblock(buf, u_int64_t(s)), 0);
    }
}

// The log expected for a given number of dirty sectors. The count starts at 0 and includes the
// total, so 5 dirty sectors give "current 0" to "current 5", six lines after the task and total
// lines. With none dirty even the task line is absent.
QStringList flushLog(int dirty)
{
    QStringList log;
    if (dirty == 0)
        return log;
    log << "task Flushing cache." << QStringLiteral("total %1").arg(dirty);
    for (int i = 0; i <= dirty; ++i)
        log << QStringLiteral("current %1").arg(i);
    return log;
}

} // namespace

class CacheFlushActionTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        resetGriselSettings();
    }
    void cleanup()
    {
        ActionQueue::clear();
        resetGriselSettings();
    }

    void flushReportsEachEntry_data()
    {
        QTest::addColumn<QList<int>>("sectors");
        QTest::addColumn<int>("failSector");
        QTest::addColumn<int>("dirtyAfter");
        // A negative failSector means that no write fails, and it selects the path on which the
        // thread ends and everything is deleted.
        QTest::newRow("five dirty") << QList<int>{10, 20, 30, 40, 50} << -1 << 0;
        QTest::newRow("nothing dirty") << QList<int>{} << -1 << 0;
        QTest::newRow("a failed write-back is fatal once the others are written") << QList<int>{10, 20, 30, 40, 50} << 30 << 1;
    }
    void flushReportsEachEntry()
    {
        QFETCH(QList<int>, sectors);
        QFETCH(int, failSector);
        QFETCH(int, dirtyAfter);

        // On the heap: an action stopped by a fatal error blocks for good and
        // keeps using its cache.
        auto* cache = new FaultCache(64, 16, kNoCommit);
        writeSectors(*cache, sectors);
        QCOMPARE(cache->dirtyCount(), sectors.size());
        // Nothing may be in the store yet, or the writes found later could not be put down to the
        // action.
        QVERIFY(writtenSectors(*cache).empty());
        cache->store().failBlock(failSector);

        auto* outlet = new RecordingOutlet;
        auto* action = new CacheFlushAction(cache);
        QCOMPARE(action->cache, cache);
        bool finished = false;
        // The outlet is the context object, so the lambda runs on the test's thread through its
        // event loop and not on the worker's. The plain bool therefore needs no lock.
        connect(action, &QThread::finished, outlet, [&finished] { finished = true; });
        action->start(outlet);
        QStringList expectedLog = flushLog(sectors.size());
        if (failSector < 0) {
            QTRY_VERIFY(finished); // queued behind the progress signals
        } else {
            // Every other entry is still written; then the run stops for good.
            QTRY_VERIFY(!outlet->log.isEmpty() && outlet->log.last().startsWith("fatal "));
            // The fatal line is copied from the log so that the whole log can be compared below;
            // its content is checked separately for the EIO text.
            expectedLog << outlet->log.last();
            QVERIFY(outlet->log.last().contains(strerror(EIO)));
            QVERIFY(action->isRunning());
        }
        QCOMPARE(outlet->log, expectedLog);
        QCOMPARE(cache->dirtyCount(), dirtyAfter);
        // With sector 30 failing, this set is 10, 20, 40 and 50, while 30 stays behind as the one
        // dirty entry.
        std::set<u_int64_t> expected;
        for (int s : sectors)
            if (s != failSector)
                expected.insert(u_int64_t(s));
        QCOMPARE(writtenSectors(*cache), expected);
        for (u_int64_t s : expected)
            QCOMPARE(int(cache->store().blockData(s)[0]), int(s & 0xFF));
        if (failSector < 0) {
            delete action;
            delete outlet;
            delete cache;
        }
    }

    void flushReachesTheImageFile()
    {
        const QString dir = TestSupport::scratchDir("cacheflush-image");
        const QString image = dir + "/ipod.img";
        QVERIFY(TestSupport::writeFile(image, QByteArray(64 * kSector, '\0')));
        DeviceOptions options;
        // A long interval keeps a timed commit from writing to the image before the action does;
        // the check that the image is still all zero relies on it.
        options.commitInterval = 1000000;
        CacheDevice* device = DeviceFactory(options).buildStack(image.toStdString(), true).release();
        QCOMPARE(device->openStatus(), 1);
        writeSectors(*device, {3, 7, 9});
        QCOMPARE(TestSupport::readFile(image), QByteArray(64 * kSector, '\0'));

        RecordingOutlet outlet;
        auto* action = CacheFlushAction::queueFor(device);
        QVERIFY(action);
        // Taking the action off the queue leaves the test to start and delete it, and cleanup no
        // longer finds it there.
        QCOMPARE(ActionQueue::takeFirst(), action);
        action->start(&outlet);
        // The thread must have ended before the action is deleted, and the action before the
        // device it flushes.
        QVERIFY(action->wait(10000));
        QCOMPARE(device->dirtyCount(), 0);

        const QByteArray data = TestSupport::readFile(image);
        QCOMPARE(data.size(), 64 * kSector);
        for (int s = 0; s < 64; ++s) {
            // Sector 3 must hold 512 bytes of value 3, and sectors 2 and 4 only zeros, so a write
            // that is misplaced or too long is caught as well.
            const char want = (s == 3 || s == 7 || s == 9) ? char(s) : '\0';
            QCOMPARE(data.mid(s * kSector, kSector), QByteArray(kSector, want));
        }
        delete action;
        delete device;
    }

    void queueForHonoursTheCacheSetting()
    {
        FaultCache cache(64, 4, kNoCommit);
        cacheDisabled = true;
        QCOMPARE(CacheFlushAction::queueFor(&cache), nullptr);
        QVERIFY(ActionQueue::isEmpty());

        cacheDisabled = false;
        CacheFlushAction* action = CacheFlushAction::queueFor(&cache);
        QVERIFY(action);
        QCOMPARE(action->cache, static_cast<BlockCache*>(&cache));
        QCOMPARE(ActionQueue::actions(), (QList<Action*>{action}));
    }

    void queueForWarnsAboutADeviceWithoutCache()
    {
        FaultDevice device(1);
        char pointerText[32];
        snprintf(pointerText, sizeof pointerText, "%p", (void*)&device);
        // Descriptor 2 is captured just around the call, and the text is fetched before any check
        // can leave the function.
        FdCapture capture(2);
        CacheFlushAction* action = CacheFlushAction::queueFor(&device);
        const QByteArray err = capture.text();
        QCOMPARE(action, nullptr);
        QVERIFY(ActionQueue::isEmpty());
        const QByteArray expected = "Warning: iPodDevice " + QByteArray(pointerText)
            + " does not seem to be a BlockCache\n";
        QCOMPARE(err, expected);
    }
};

QTEST_GUILESS_MAIN(CacheFlushActionTest)
#include "tst_cache_flush_action.moc"
