/*
 * Takes actions off the shared queue and runs them one after another, each on its own thread.
 * start() checks the disk, adds the flush and opens the journal; then startNext() and
 * actionEnded() follow each other through the event loop until the queue is empty, a hold pauses
 * it or an action fails. What an action's thread signals to this object arrives as queued calls,
 * so the plain fields here need no lock.
 */
#include "actions/ActionRunner.h"

#include "actions/Action.h"
#include "actions/ActionQueue.h"
#include "actions/BackupAction.h"
#include "actions/CacheFlushAction.h"
#include "actions/RunJournal.h"
#include "pod/PodDevices.h"
#include "state/PodSession.h"
#include "vfs/Interrupt.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace {

ActionRunner::InUseHandler inUseHandler;
// Counts over all runners, so anyRunning() can answer without knowing them.
std::atomic<int> runningCount{0};

// Only a backup leaves the disk as it is.
bool queueWritesToDisk()
{
    for (Action* action : ActionQueue::actions())
        if (!dynamic_cast<BackupAction*>(action))
            return true;
    return false;
}

} // namespace

void ActionRunner::setInUseHandler(InUseHandler handler)
{
    inUseHandler = std::move(handler);
}

ActionRunner::ActionRunner(PodSession& session, ActionOutlet* outlet, QObject* parent)
    : QObject(parent), session(session), outlet(outlet)
{
    if (Interrupt::wakeDescriptor() >= 0) {
        auto* notifier = new QSocketNotifier(Interrupt::wakeDescriptor(), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &ActionRunner::onSignal);
    }
}

ActionRunner::~ActionRunner()
{
    Action::waitAndDelete(running);
    setRunning(nullptr);
}

bool ActionRunner::anyRunning()
{
    return runningCount.load() > 0;
}

void ActionRunner::setRunning(Action* action)
{
    // Only a change between null and an action counts, so clearing twice, as when a runner is
    // destroyed after its run, does not lower the count again.
    if (bool(running) != bool(action))
        runningCount += action ? 1 : -1;
    running = action;
}

// Between actions (or while a question holds the queue) nothing is half
// written: a signal ends the run here. A running action stops at its own
// safe points, or when it ends.
void ActionRunner::onSignal()
{
    char drained[16];
    // Emptied first: bytes left behind would make the notifier fire again.
    while (::read(Interrupt::wakeDescriptor(), drained, sizeof drained) > 0) {
    }
    if (!running)
        Interrupt::safePoint();
}

bool ActionRunner::start(VFS::Device* flushDevice)
{
    if (ActionQueue::isEmpty())
        return false;
    // True here means there was a queue, not that it ran: the failure has already been reported.
    // This check and the journal choice come before the flush is queued, because
    // queueWritesToDisk() would count the flush as a write, even in a run that only makes a
    // backup.
    if (!diskFreeForWriting())
        return true;
    // A restore undoes a run instead of being one to finish later.
    const bool journaled = RunJournal::enabled() && session.installMode != Uninstall && queueWritesToDisk();
    // Not counted by the callers' own figures: the flush is always the last action.
    if (flushDevice)
        CacheFlushAction::queueFor(flushDevice);
    actionCount = ActionQueue::count();
    // Must precede startNext(), which takes the first action off the queue.
    if (journaled)
        RunJournal::begin(session, ActionQueue::actions(), RunJournal::commandLine());
    startNext();
    return true;
}

bool ActionRunner::diskFreeForWriting()
{
    VFS::Device* device = session.iPodDevice;
    if (!device || !queueWritesToDisk())
        return true;
    DeviceFactory& factory = podDevices();
    std::vector<DiskUse> uses = factory.usesOf(device);
    // The handler's yes is not taken as proof: the uses are listed again after the reopen, and
    // whatever is left still stops the run.
    if (!uses.empty() && inUseHandler && inUseHandler(uses)) {
        factory.reopenForWriting(device);
        uses = factory.usesOf(device);
    }
    const QString disk = QString::fromStdString(factory.hostPathOf(device));
    QString text;
    if (!uses.empty())
        text = tr("The iPod's disk %1 is in use, so nothing was written to it: %2.")
                   .arg(disk, QString::fromStdString(describeDiskUses(uses, std::string())));
    else if (factory.writeProtection(device) == EBUSY)
        text = tr("The iPod's disk %1 is held open exclusively by another program, so nothing was written to "
                  "it. Close that program and try again.")
                   .arg(disk);
    else
        return true;
    ActionQueue::clear();
    hasFailed = true;
    outlet->fatalError(text);
    emit failedWith(text);
    return false;
}

void ActionRunner::startNext()
{
    Interrupt::safePoint();
    setRunning(ActionQueue::takeFirst());
    if (!running) {
        if (RunJournal::active())
            RunJournal::finish();
        else if (RunJournal::enabled() && session.installMode == Uninstall && !hasFailed)
            RunJournal::discardFor(session);
        emit finished();
        return;
    }
    Action* action = running;
    RunJournal::beforeAction(action, session.linuxFilesystem);
    runningTask.clear();
    connect(action, &Action::setTaskDescription, this, [this](const QString& text) { runningTask = text; },
            Qt::QueuedConnection);
    // Queued behind the action's own signals (all sent from its thread before
    // it ends), so its setup requests are handled before the next one starts.
    connect(action, &QThread::finished, this, &ActionRunner::actionEnded, Qt::QueuedConnection);
    // A failed action's thread never ends, so its finished signal never comes and nothing calls
    // startNext() again.
    connect(action, &Action::aborted, this,
            [this](const QString& text) {
                hasFailed = true;
                emit failedWith(text);
            },
            Qt::QueuedConnection);
    emit actionStarting(action, ++startedCount);
    action->start(outlet);
}

void ActionRunner::actionEnded()
{
    // The field is cleared before the delete so that current() never gives a dead pointer; the
    // journal is told while the action still exists.
    Action* done = running;
    setRunning(nullptr);
    RunJournal::stepDone(done);
    delete done;
    if (!runningTask.isEmpty())
        Interrupt::setStep("the end of \"" + runningTask.trimmed().toStdString() + "\"");
    if (holding) {
        Interrupt::safePoint();
        nextWaiting = true;
        return;
    }
    startNext();
}

void ActionRunner::hold()
{
    holding = true;
}

void ActionRunner::release()
{
    if (!holding)
        return;
    holding = false;
    // If the action is still running, nothing is started here: actionEnded() goes on by itself,
    // and starting now would run two at once.
    if (nextWaiting) {
        nextWaiting = false;
        startNext();
    }
}
