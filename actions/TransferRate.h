#pragma once
// Speed and time left of a transfer whose counts are bytes, for the action
// page and the console lines alike. The speed is smoothed over samples taken
// at least half a second apart, and only shown once a few of them have come
// in over a few seconds: the first chunks of a transfer (a cache filling, a
// server starting up) say little about the rest.
#include <QString>
#include <QtGlobal>
#include <functional>

class TransferRate {
public:
    // Milliseconds from any fixed point; the default is a monotonic clock.
    using Clock = std::function<qint64()>;

    static constexpr qint64 kSampleMs = 500;
    static constexpr qint64 kStableMs = 3000;
    static constexpr int kStableSamples = 3;
    static constexpr qint64 kReportMs = 1000;

    explicit TransferRate(Clock clock = {});
    // The default clock: milliseconds on a monotonic clock.
    static qint64 monotonicMs();

    // A new transfer starts now; total 0 means not known (yet).
    void start(qint64 total = 0);
    void setTotal(qint64 total);
    void update(qint64 done);

    bool stable() const;
    // Bytes a second, smoothed; 0 until the first sample.
    double bytesPerSecond() const { return rate; }
    // Whole seconds until the total is reached; -1 while not stable, without
    // a total, or with no speed to go by.
    qint64 secondsLeft() const;

    // "1.50M/2.00M, 12.3 MB/s, 0:42 left": the bytes (with the total when it
    // is known), then the speed and the time left once they are stable.
    QString text() const;
    // text() when the speed is stable and at least kReportMs have passed since
    // the last report; empty otherwise. For lines that must not flood.
    QString takeReport();

    // "812 B/s", "48.8 kB/s", "12.3 MB/s", "120 MB/s" (units of 1024, as the byte counts).
    static QString formatRate(double bytesPerSecond);
    // "0:42", "12:05", "1:02:09".
    static QString formatDuration(qint64 seconds);

private:
    Clock clock;
    qint64 total = 0;
    qint64 done = 0;
    qint64 startedAt = 0;
    qint64 sampledAt = 0;
    qint64 sampledDone = 0;
    qint64 lastReportAt = 0;
    bool reported = false;
    int samples = 0;
    double rate = 0;
};
