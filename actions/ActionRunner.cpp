#include "actions/ActionRunner.h"

#include "actions/Action.h"
#include "actions/ActionQueue.h"
#include "actions/CacheFlushAction.h"

ActionRunner::ActionRunner(ActionOutlet* outlet, QObject* parent) : QObject(parent), outlet(outlet) {}

ActionRunner::~ActionRunner()
{
    Action::waitAndDelete(running);
}

bool ActionRunner::start(VFS::Device* flushDevice)
{
    if (ActionQueue::isEmpty())
        return false;
    // Not counted by the callers' own figures: the flush is always the last action.
    if (flushDevice)
        CacheFlushAction::queueFor(flushDevice);
    actionCount = ActionQueue::count();
    startNext();
    return true;
}

void ActionRunner::startNext()
{
    running = ActionQueue::takeFirst();
    if (!running) {
        emit finished();
        return;
    }
    Action* action = running;
    // Queued behind the action's own signals (all sent from its thread before
    // it ends), so its setup requests are handled before the next one starts.
    connect(action, &QThread::finished, this, &ActionRunner::actionEnded, Qt::QueuedConnection);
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
    Action* done = running;
    running = nullptr;
    delete done;
    if (holding) {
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
    if (nextWaiting) {
        nextWaiting = false;
        startNext();
    }
}
