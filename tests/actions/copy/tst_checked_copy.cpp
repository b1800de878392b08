#include "actions/CheckedCopy.h"

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr int kWindow = 4096;

// A target whose writes stay in a host cache until settled: a window read
// back before its settle reads the medium's old bytes and fails the check.
struct FakeTarget {
    explicit FakeTarget(qint64 size) : cache(size_t(size), 0xAA), medium(size_t(size), 0xAA) {}

    std::vector<unsigned char> cache;
    std::vector<unsigned char> medium;
    qint64 droppedAt = -1;      // the medium keeps its old byte here
    qint64 settleFailsAt = -1;  // the settle of the window holding it fails
    qint64 readFailsAt = -1;    // the read-back of the window holding it fails
    qint64 shortReadAt = -1;    // the read-back stops here
    std::mutex lock;
    std::vector<std::pair<qint64, int>> settled;

    CheckedCopy::Target target(bool beside)
    {
        CheckedCopy::Target t;
        t.beside = beside;
        t.settle = [this](qint64 at, int n) {
            std::lock_guard<std::mutex> hold(lock);
            settled.emplace_back(at, n);
            if (settleFailsAt >= at && settleFailsAt < at + n)
                return -EIO;
            for (qint64 i = at; i < at + n; ++i)
                if (i != droppedAt)
                    medium[size_t(i)] = cache[size_t(i)];
            return 0;
        };
        t.readBack = [this](unsigned char* buf, int n, qint64 at) {
            std::lock_guard<std::mutex> hold(lock);
            if (readFailsAt >= at && readFailsAt < at + n)
                return -EIO;
            if (shortReadAt >= at && shortReadAt < at + n)
                n = int(shortReadAt - at);
            memcpy(buf, medium.data() + at, size_t(n));
            return n;
        };
        return t;
    }
};

std::vector<unsigned char> sourceBytes(qint64 size)
{
    std::vector<unsigned char> data(static_cast<size_t>(size));
    quint32 x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 23);
    }
    return data;
}

struct Run {
    CheckedCopy::Outcome outcome;
    std::vector<std::pair<qint64, int>> windows; // (start, length) as taken
    int takeError = 0;
};

// Copies as the restore does: take, write into the target's cache, hand back.
Run copyAll(const std::vector<unsigned char>& source, FakeTarget& fake, CheckedCopy::Target target, qint64 first,
            qint64 shift, qint64 sourceFailsAt = -1)
{
    const qint64 end = qint64(source.size());
    CheckedCopy copy(
        [&](unsigned char* buf, int n, qint64 at) {
            if (sourceFailsAt >= at && sourceFailsAt < at + n)
                return -EIO;
            memcpy(buf, source.data() + at, size_t(n));
            return n;
        },
        std::move(target), first, end, kWindow, shift);
    Run run;
    for (qint64 at = first; at < end;) {
        const CheckedCopy::Window w = copy.take(at);
        if (w.result < 0) {
            run.takeError = -w.result;
            return run; // the copy goes without its checks, as an aborted action's does
        }
        run.windows.emplace_back(at, w.result);
        memcpy(fake.cache.data() + at, w.data, size_t(w.result));
        copy.written();
        at += w.result;
    }
    run.outcome = copy.finish();
    return run;
}

} // namespace

class CheckedCopyTest : public QObject {
    Q_OBJECT
private slots:
    void outcome_data();
    void outcome();
    void windowsEndOnTargetBoundaries_data();
    void windowsEndOnTargetBoundaries();
    void sourceFailureEndsTheCopy();
    void copyWithoutReadBack();
};

void CheckedCopyTest::outcome_data()
{
    QTest::addColumn<bool>("beside");
    QTest::addColumn<qint64>("dropped");
    QTest::addColumn<qint64>("settleFails");
    QTest::addColumn<qint64>("readFails");
    QTest::addColumn<qint64>("shortRead");
    QTest::addColumn<qint64>("differsAt");
    QTest::addColumn<int>("error");

    const qint64 size = 5 * kWindow + 700;
    for (bool beside : {false, true}) {
        const char* how = beside ? "beside: " : "in line: ";
        auto row = [&](const char* name) -> QTestData& { return QTest::newRow(qPrintable(QString(how) + name)) << beside; };
        row("clean") << -1LL << -1LL << -1LL << -1LL << -1LL << 0;
        row("dropped byte in the first window") << 100LL << -1LL << -1LL << -1LL << 100LL << 0;
        row("dropped byte in a middle window") << qint64(2 * kWindow + 9) << -1LL << -1LL << -1LL
                                               << qint64(2 * kWindow + 9) << 0;
        // The last window is checked only by finish(): nobody settles after it.
        row("dropped last byte") << size - 1 << -1LL << -1LL << -1LL << size - 1 << 0;
        row("settle fails") << -1LL << qint64(3 * kWindow) << -1LL << -1LL << -1LL << EIO;
        row("read-back fails in the last window") << -1LL << -1LL << size - 5 << -1LL << -1LL << EIO;
        row("short read-back") << -1LL << -1LL << -1LL << qint64(4 * kWindow + 17) << qint64(4 * kWindow + 17) << 0;
        // Two faults: the earlier window's is the one named.
        row("dropped byte before a failed read-back") << qint64(kWindow + 1) << -1LL << qint64(3 * kWindow) << -1LL
                                                      << qint64(kWindow + 1) << 0;
        row("failed read-back before a dropped byte") << qint64(3 * kWindow + 1) << -1LL << qint64(kWindow) << -1LL
                                                      << -1LL << EIO;
    }
}

// Every window is read back after its settle and compared; the first fault
// in the order of the target is the one reported.
void CheckedCopyTest::outcome()
{
    QFETCH(bool, beside);
    QFETCH(qint64, dropped);
    QFETCH(qint64, settleFails);
    QFETCH(qint64, readFails);
    QFETCH(qint64, shortRead);
    QFETCH(qint64, differsAt);
    QFETCH(int, error);

    const std::vector<unsigned char> source = sourceBytes(5 * kWindow + 700);
    FakeTarget fake(qint64(source.size()));
    fake.droppedAt = dropped;
    fake.settleFailsAt = settleFails;
    fake.readFailsAt = readFails;
    fake.shortReadAt = shortRead;
    const Run run = copyAll(source, fake, fake.target(beside), 0, 0);
    QCOMPARE(run.takeError, 0);
    QCOMPARE(run.outcome.differsAt, differsAt);
    QCOMPARE(run.outcome.readBackError, error);
    QCOMPARE(run.outcome.equal(), differsAt < 0 && error == 0);
    // The whole source went to the target, faults or not.
    QVERIFY(fake.cache == source);
    // Windows are settled once each, in order: all of them on a clean run;
    // past a failure the rest are only let go.
    qint64 next = 0;
    for (const auto& [at, n] : fake.settled) {
        QCOMPARE(at, next);
        next = at + n;
    }
    if (run.outcome.equal())
        QCOMPARE(next, qint64(source.size()));
}

void CheckedCopyTest::windowsEndOnTargetBoundaries_data()
{
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("shift");
    QTest::addColumn<qint64>("size");
    QTest::newRow("aligned") << 0LL << 0LL << qint64(3 * kWindow);
    QTest::newRow("after a header, target shifted like a partition at sector 63")
        << 512LL << qint64(63 * 512 - 512) << qint64(3 * kWindow + 512);
    QTest::newRow("first window of one sector") << 512LL << qint64(kWindow - 1024) << qint64(2 * kWindow);
    QTest::newRow("everything inside one window") << 512LL << 1024LL << 2048LL;
}

// A window never shares a page of the target with the next one: it ends
// where the target's offset is a multiple of the window.
void CheckedCopyTest::windowsEndOnTargetBoundaries()
{
    QFETCH(qint64, first);
    QFETCH(qint64, shift);
    QFETCH(qint64, size);
    const std::vector<unsigned char> source = sourceBytes(size);
    FakeTarget fake(size);
    const Run run = copyAll(source, fake, fake.target(true), first, shift);
    QVERIFY(run.outcome.equal());
    QVERIFY(!run.windows.empty());
    qint64 next = first;
    for (size_t i = 0; i < run.windows.size(); ++i) {
        const auto [at, n] = run.windows[i];
        QCOMPARE(at, next);
        QVERIFY(n > 0 && n <= kWindow);
        const bool last = i + 1 == run.windows.size();
        if (!last)
            QCOMPARE((at + n + shift) % kWindow, 0LL);
        next = at + n;
    }
    QCOMPARE(next, size);
    QVERIFY(std::equal(source.begin() + first, source.end(), fake.medium.begin() + first));
}

// A failed read of the source ends the copy at that window, and the copy
// goes away without waiting on its threads.
void CheckedCopyTest::sourceFailureEndsTheCopy()
{
    const std::vector<unsigned char> source = sourceBytes(6 * kWindow);
    for (bool beside : {false, true}) {
        FakeTarget fake(qint64(source.size()));
        const Run run = copyAll(source, fake, fake.target(beside), 0, 0, 3 * kWindow + 10);
        QCOMPARE(run.takeError, EIO);
        QCOMPARE(run.windows.size(), size_t(3));
        // Nothing past the failure reached the target.
        QVERIFY(std::all_of(fake.cache.begin() + 3 * kWindow, fake.cache.end(), [](unsigned char b) { return b == 0xAA; }));
    }
}

// Without a read-back (the target is checked in a pass of its own after
// the copy) every window is still handed out in order, and nothing waits for
// a check: more windows than the ring holds go through.
void CheckedCopyTest::copyWithoutReadBack()
{
    const std::vector<unsigned char> source = sourceBytes(20 * kWindow + 1);
    FakeTarget fake(qint64(source.size()));
    CheckedCopy::Target none;
    none.beside = true;
    const Run run = copyAll(source, fake, none, 0, 0);
    QVERIFY(run.outcome.equal());
    QCOMPARE(run.windows.size(), size_t(21));
    QVERIFY(fake.cache == source);
    QVERIFY(fake.settled.empty());
}

QTEST_GUILESS_MAIN(CheckedCopyTest)
#include "tst_checked_copy.moc"
