/*
 * Turns running byte counts into a smoothed speed and a time left. start() resets the sampling
 * state, and update() records each count but samples the speed only after kSampleMs. text(),
 * secondsLeft() and takeReport() read that state and hold the speed back until stable() accepts
 * it.
 */
#include "actions/TransferRate.h"

#include "actions/FormatSize.h"

#include <QElapsedTimer>
#include <QObject>
#include <cmath>

namespace {

// Weight of the newest sample: enough to follow a real change of speed within
// a few seconds, little enough that one slow chunk does not swing the estimate.
constexpr double kSmoothing = 0.3;

} // namespace

qint64 TransferRate::monotonicMs()
{
    static QElapsedTimer since;
    // The first call sets the zero point that later calls measure from.
    if (!since.isValid())
        since.start();
    return since.elapsed();
}

TransferRate::TransferRate(Clock clockFunction)
    : clock(clockFunction ? std::move(clockFunction) : Clock(monotonicMs))
{
    start();
}

void TransferRate::start(qint64 bytes)
{
    total = bytes;
    done = sampledDone = 0;
    startedAt = sampledAt = clock();
    samples = 0;
    rate = 0;
    reported = false;
}

void TransferRate::setTotal(qint64 bytes)
{
    total = bytes;
}

void TransferRate::update(qint64 count)
{
    if (count < sampledDone) {
        // The count went back: a new pass over other data. Start over.
        const qint64 keepTotal = total;
        start(keepTotal);
    }
    done = count;
    const qint64 now = clock();
    const qint64 elapsed = now - sampledAt;
    // done already holds the new count for display, while the sample marks stay put, so the next
    // sample spans the whole wait. This also keeps a zero elapsed out of the division.
    if (elapsed < kSampleMs)
        return;
    const double instant = double(count - sampledDone) * 1000.0 / double(elapsed);
    // The first sample has nothing to blend with. Afterwards a rate of 1000 and an instant speed
    // of 2000 give 0.3 * 2000 + 0.7 * 1000 = 1300.
    rate = samples == 0 ? instant : kSmoothing * instant + (1.0 - kSmoothing) * rate;
    ++samples;
    sampledAt = now;
    sampledDone = count;
}

bool TransferRate::stable() const
{
    // Three samples can arrive within 1.5 seconds, so the time they span is tested as well.
    return samples >= kStableSamples && sampledAt - startedAt >= kStableMs;
}

qint64 TransferRate::secondsLeft() const
{
    if (!stable() || total <= 0 || rate <= 0)
        return -1;
    // A count beyond the total leaves zero, not a negative time; a fraction of a second rounds up.
    const qint64 left = qMax<qint64>(0, total - done);
    return qint64(std::ceil(double(left) / rate));
}

QString TransferRate::text() const
{
    QString out = total > 0 ? formatSizePair(done, total) : formatSize(done);
    if (!stable())
        return out;
    out = QObject::tr("%1, %2").arg(out, formatRate(rate));
    const qint64 seconds = secondsLeft();
    if (seconds >= 0)
        out = QObject::tr("%1, %2 left").arg(out, formatDuration(seconds));
    return out;
}

QString TransferRate::takeReport()
{
    if (!stable())
        return QString();
    const qint64 now = clock();
    if (reported && now - lastReportAt < kReportMs)
        return QString();
    reported = true;
    lastReportAt = now;
    return text();
}

QString TransferRate::formatRate(double bytesPerSecond)
{
    static const char* const kUnits[] = {"B/s", "kB/s", "MB/s", "GB/s", "TB/s"};
    int unit = 0;
    double value = qMax(0.0, bytesPerSecond);
    // 1536 becomes 1.5 with unit 1, shown as kB/s; the last unit takes whatever is larger.
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    // Bytes are whole, and three digits need no decimal.
    const int decimals = (unit == 0 || value >= 99.95) ? 0 : 1;
    return QObject::tr("%1 %2").arg(QString::number(value, 'f', decimals), QLatin1String(kUnits[unit]));
}

QString TransferRate::formatDuration(qint64 seconds)
{
    seconds = qMax<qint64>(0, seconds);
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const QString secs = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(secs);
    return QStringLiteral("%1:%2").arg(minutes).arg(secs);
}
