/*
 * Turns the events of a running action into lines handed to the writer. actionStarting() resets
 * the state that the other calls share, steps and byte counts are thinned out on their way to the
 * writer, and actionEnded() sums the action up from the last counts it was given. Calls to task()
 * or step() outside a running action write nothing.
 */
#include "actions/ProgressLines.h"

#include "actions/FormatSize.h"

#include <QRegularExpression>

ProgressLines::ProgressLines(Writer writer, Clock clockFunction)
    : write(std::move(writer)), clock(clockFunction ? std::move(clockFunction) : Clock(TransferRate::monotonicMs)), rate(clock)
{
}

QString ProgressLines::stepStem(const QString& text)
{
    // The unit letter goes with its number, so "4.00k/40.0M" and "8.00k/40.0M" both become "#/#".
    static const QRegularExpression counts(QStringLiteral("[0-9]+(\\.[0-9]+)?[BkMGTPEZY%]?"));
    return QString(text).replace(counts, QStringLiteral("#"));
}

void ProgressLines::actionStarting(int actionNumber, int actionTotal, bool countsBytes)
{
    // Closes an action whose end was not reported, before its number and counts are overwritten.
    actionEnded();
    active = true;
    announced = false;
    number = actionNumber;
    total = actionTotal;
    bytes = countsBytes;
    startedAt = clock();
    lastStepAt = startedAt;
    units = done = 0;
    lastStem.clear();
    rate.start();
}

void ProgressLines::task(const QString& text)
{
    if (!active)
        return;
    announced = true;
    write(QStringLiteral("action %1/%2: %3").arg(number).arg(total).arg(text));
}

void ProgressLines::step(const QString& text)
{
    if (!active || text.isEmpty())
        return;
    const QString stem = stepStem(text);
    const qint64 now = clock();
    // The first step of an action passes at once, because lastStem was cleared at the start.
    if (stem == lastStem && now - lastStepAt < repeatMs)
        return;
    lastStem = stem;
    lastStepAt = now;
    announced = true;
    write(QStringLiteral("step: ") + text);
}

void ProgressLines::totalProgress(qint64 count)
{
    units = count;
    rate.setTotal(count);
}

void ProgressLines::currentProgress(qint64 count)
{
    done = count;
    if (!active || !bytes)
        return;
    rate.update(count);
    const QString report = rate.takeReport();
    if (report.isEmpty())
        return;
    announced = true;
    write(QStringLiteral("progress %1/%2: %3").arg(number).arg(total).arg(report));
}

void ProgressLines::actionEnded()
{
    if (!active)
        return;
    active = false;
    // An action that said nothing (a cache flush with nothing to write) stays silent.
    if (!announced)
        return;
    const qint64 ms = clock() - startedAt;
    write(QStringLiteral("done %1/%2: %3").arg(number).arg(total).arg(summary(done, units, bytes, ms)));
}

QString ProgressLines::summary(qint64 done, qint64 units, bool bytes, qint64 ms)
{
    QStringList parts;
    // Held to 0..100 and rounded down: 3 of 8 gives 37%.
    if (units > 0)
        parts << QStringLiteral("%1%").arg(qBound<qint64>(0, done, units) * 100 / units);
    if (bytes) {
        QString amount = formatSize(done);
        // An action that took under a millisecond gets no speed, which would divide by zero.
        if (ms > 0)
            amount += QStringLiteral(" at %1/s").arg(formatSize(done * 1000 / ms));
        parts << amount;
    } else if (units > 0) {
        parts << QStringLiteral("%1 of %2").arg(done).arg(units);
    }
    parts << QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', 2);
    return parts.join(QStringLiteral(", "));
}
