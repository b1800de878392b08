#pragma once
// The progress of a run as lines of text, for a run nobody watches (the
// installer's -a, podtool into a pipe or a log): one line when an action
// begins, one per step it names, and one when it ends with its percentage, the
// bytes it moved and their speed. A step text that only counts on
// ("4.00k/40.0M", "8.00k/40.0M") is repeated at most once a second. While
// bytes move, a progress line with the speed and the time left follows once a
// second, as soon as the speed is stable. Qt Core only.
#include "actions/TransferRate.h"

#include <QString>
#include <QtGlobal>
#include <functional>

class ProgressLines {
public:
    using Writer = std::function<void(const QString& line)>;
    // Milliseconds from any fixed point; the default is a monotonic clock.
    using Clock = std::function<qint64()>;

    explicit ProgressLines(Writer writer, Clock clock = {});
    // How soon a step that only counts on is repeated (default a second).
    void setRepeatMs(qint64 ms) { repeatMs = ms; }

    // number counts from 1 among total; bytes: the counts are bytes.
    void actionStarting(int number, int total, bool bytes);
    void task(const QString& text);
    void step(const QString& text);
    void totalProgress(qint64 total);
    void currentProgress(qint64 done);
    // The running action has ended (also implied by the next actionStarting).
    void actionEnded();

    // A step text with its counts replaced, so that "Transferring data...
    // 1.00k/2.00M" and "Transferring data... 1.50M/2.00M" are one step.
    static QString stepStem(const QString& text);
    // "100%, 80.0M at 400M/s, 0.20 s": how far an action came (done of units,
    // units 0: not known), the bytes it moved and their speed when bytes is
    // set, and its time.
    static QString summary(qint64 done, qint64 units, bool bytes, qint64 ms);

private:
    Writer write;
    Clock clock;
    bool active = false;   // an action is running
    bool announced = false; // its first line is out
    int number = 0;
    int total = 0;
    bool bytes = false;
    qint64 startedAt = 0;
    qint64 lastStepAt = 0;
    qint64 repeatMs = 1000;
    qint64 units = 0;
    qint64 done = 0;
    QString lastStem;
    TransferRate rate;
};
