#include "actions/ActionQueue.h"
#include "actions/CacheFlushAction.h"
#include "state/RawSettings.h"
#include "tests/actions/engine/RecordingOutlet.h"
#include "tests/common/Capture.h"
#include "tests/common/TestSupport.h"
#include "vfs/BlockCache.h"
#include "vfs/CacheDevice.h"
#include "vfs/DeviceFactory.h"
#include <QtTest>
#include <set>
#include <unistd.h>

namespace {

constexpr int kSector = 512;

// Not a cache at all.
class PlainDevice : public VFS::Device {
public:
    int read(void*, int) override { return -EIO; }
    int write(const void*, int) override { return -EIO; }
};

// A device whose cache sits over memory and can refuse the write-back of one sector.
class MemoryCache : public PlainDevice, public BlockCache {
public:
    // Nothing leaves the cache on its own during a test.
    explicit MemoryCache(int entries) : BlockCache(entries, kSector, CachePolicy{false, 1000000}) {}
    int rawread(void* buf, u64) override
    {
        memset(buf, 0, kSector);
        return 0;
    }
    int rawwrite(const void* buf, u64 sector) override
    {
        if (int64_t(sector) == failSector)
            return -EIO;
        written.insert(sector);
        firstBytes[sector] = static_cast<const uint8_t*>(buf)[0];
        return 0;
    }
    int64_t failSector = -1;
    std::set<u64> written;
    std::map<u64, uint8_t> firstBytes;
};

void writeSectors(BlockCache& cache, const QList<int>& sectors)
{
    uint8_t buf[kSector];
    for (int s : sectors) {
        memset(buf, s & 0xFF, sizeof buf);
        QCOMPARE(cache.writeblock(buf, u_int64_t(s)), 0);
    }
}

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
        auto* cache = new MemoryCache(16);
        writeSectors(*cache, sectors);
        QCOMPARE(cache->dirtyCount(), sectors.size());
        QVERIFY(cache->written.empty());
        cache->failSector = failSector;

        auto* outlet = new RecordingOutlet;
        auto* action = new CacheFlushAction(cache);
        QCOMPARE(action->cache, cache);
        bool finished = false;
        connect(action, &QThread::finished, outlet, [&finished] { finished = true; });
        action->start(outlet);
        QStringList expectedLog = flushLog(sectors.size());
        if (failSector < 0) {
            QTRY_VERIFY(finished); // queued behind the progress signals
        } else {
            // Every other entry is still written; then the run stops for good.
            QTRY_VERIFY(!outlet->log.isEmpty() && outlet->log.last().startsWith("fatal "));
            expectedLog << outlet->log.last();
            QVERIFY(outlet->log.last().contains(strerror(EIO)));
            QVERIFY(action->isRunning());
        }
        QCOMPARE(outlet->log, expectedLog);
        QCOMPARE(cache->dirtyCount(), dirtyAfter);
        std::set<u_int64_t> expected;
        for (int s : sectors)
            if (s != failSector)
                expected.insert(u_int64_t(s));
        QCOMPARE(cache->written, expected);
        for (u_int64_t s : expected)
            QCOMPARE(int(cache->firstBytes[s]), int(s & 0xFF));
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
        options.commitInterval = 1000000;
        CacheDevice* device = DeviceFactory(options).buildStack(image.toStdString(), true).release();
        QCOMPARE(device->openStatus(), 1);
        writeSectors(*device, {3, 7, 9});
        QCOMPARE(TestSupport::readFile(image), QByteArray(64 * kSector, '\0'));

        RecordingOutlet outlet;
        auto* action = CacheFlushAction::queueFor(device);
        QVERIFY(action);
        QCOMPARE(ActionQueue::takeFirst(), action);
        action->start(&outlet);
        QVERIFY(action->wait(10000));
        QCOMPARE(device->dirtyCount(), 0);

        const QByteArray data = TestSupport::readFile(image);
        QCOMPARE(data.size(), 64 * kSector);
        for (int s = 0; s < 64; ++s) {
            const char want = (s == 3 || s == 7 || s == 9) ? char(s) : '\0';
            QCOMPARE(data.mid(s * kSector, kSector), QByteArray(kSector, want));
        }
        delete action;
        delete device;
    }

    void queueForHonoursTheCacheSetting()
    {
        MemoryCache cache(4);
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
        PlainDevice device;
        char pointerText[32];
        snprintf(pointerText, sizeof pointerText, "%p", (void*)&device);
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
