#include "actions/Action.h"

#include "vfs/Interrupt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstring>

namespace {
std::atomic<bool> someActionFailed{false};
DeviceSetupTarget* registeredSetupTarget = nullptr;
constexpr int kHeartbeatMs = 300;
} // namespace

Action::Action() = default;

Action::~Action()
{
    // Last line of defence only: a thread that had not yet entered the
    // concrete run() is now in the event loop of the base class.
    if (!hasFailed.load() && isRunning()) {
        quit();
        wait();
    }
}

void Action::waitAndDelete(Action* action)
{
    if (!action || action->failed())
        return;
    action->wait();
    delete action;
}

void Action::start(ActionOutlet* outlet)
{
    this->outlet = outlet;
    QObject* receiver = outlet->outletObject();
    connect(this, &Action::setTaskDescription, receiver,
            [outlet](const QString& text) { outlet->setTaskDescription(text); });
    connect(this, &Action::setCurrentAction, receiver,
            [outlet](const QString& text) { outlet->setCurrentAction(text); });
    connect(this, &Action::setTotalProgress, receiver,
            [outlet](qint64 total) { outlet->setTotalProgress(total); });
    connect(this, &Action::setCurrentProgress, receiver,
            [outlet](qint64 done) { outlet->setCurrentProgress(done); });
    connect(this, &Action::fatalError, receiver,
            [outlet](const QString& text) { outlet->fatalError(text); });

    if (DeviceSetupTarget* target = registeredSetupTarget) {
        QObject* object = target->setupObject();
        connect(this, &Action::doDeviceSetup, object,
                [target](PartitionTable* table) { target->setupDevices(table); });
        connect(this, &Action::doFilesystemSetup, object, [target]() { target->setupFilesystems(); });
    }
    QThread::start();
}

void Action::abortWithError(const QString& text)
{
    hasFailed.store(true);
    someActionFailed.store(true);
    emit fatalError(text);
    emit aborted(text);
    blockForever();
}

bool Action::anyFailed()
{
    return someActionFailed.load();
}

void Action::setSetupTarget(DeviceSetupTarget* target)
{
    registeredSetupTarget = target;
}

DeviceSetupTarget* Action::setupTarget()
{
    return registeredSetupTarget;
}

QString Action::systemText(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

bool Action::progressDue()
{
    if (sinceProgress.isValid() && sinceProgress.elapsed() < kProgressIntervalMs)
        return false;
    sinceProgress.start();
    return true;
}

bool Action::transferWithProgress(const QString& step, qint64 first, qint64 end,
                                  const std::function<int(qint64 at, int want)>& moveChunk)
{
    // A signal (and a formatted text) per chunk costs more than moving the
    // chunk: both go out at most every kProgressIntervalMs, and the text only
    // when it changed.
    QString shown;
    auto report = [&](qint64 done) {
        QString text = step.arg(formatSizePair(done, end));
        // Between chunks every earlier one is on the device whole.
        if (done > first) {
            Interrupt::setStep(text.toStdString());
            Interrupt::safePoint();
        }
        if (text != shown) {
            shown = std::move(text);
            emit setCurrentAction(shown);
        }
        emit setCurrentProgress(done);
    };
    sinceProgress.invalidate();
    qint64 done = first;
    while (done < end) {
        if (progressDue())
            report(done);
        const int want = int(std::min<qint64>(kChunkBytes, end - done));
        const int moved = moveChunk(done, want);
        if (moved <= 0)
            return false;
        done += moved;
    }
    // The end is always shown, however soon after the last report it comes.
    report(done);
    return true;
}

namespace {
struct FormatJob {
    FormatterEntry formatter;
    VFS::Device* device;
    int result;
};

int runFormatJob(FormatJob* job)
{
    job->result = job->formatter(job->device);
    return job->result;
}
} // namespace

int Action::formatWithHeartbeat(FormatterEntry formatter, VFS::Device* device)
{
    FormatJob job{formatter, device, -1};
    runWithHeartbeat(runFormatJob, &job);
    return job.result;
}

void Action::heartbeat(QThread* runner)
{
    for (int count = 0; runner->isRunning(); ++count) {
        // A runner that failed is blocked; stay blocked with it rather than
        // sending progress after the fatal message.
        if (hasFailed.load())
            blockForever();
        emit setCurrentProgress(count);
        runner->wait(QDeadlineTimer(kHeartbeatMs));
    }
    runner->wait();
}

void Action::blockForever()
{
    // Neither returning nor ending the thread: whatever follows in the queue
    // must never run once an action gave up half-way.
    for (;;)
        QThread::sleep(3600);
}
