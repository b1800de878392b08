/*
 * Keeps the waiting actions in one list, each paired with a tag for who queued it. The tag is only
 * compared, never followed as a pointer. Removals by tag or by kind go through one helper, which
 * also deletes what it takes out.
 */
#include "actions/ActionQueue.h"
#include "actions/Action.h"
#include "actions/CacheFlushAction.h"

namespace {
struct Entry {
    Action* action;
    const void* owner;
};

QList<Entry>& entries()
{
    // Built on the first call, so the list exists however early it is asked for.
    static QList<Entry> queue;
    return queue;
}

template <typename Pred>
int deleteWhere(Pred pred)
{
    QList<Action*> doomed;
    QList<Entry>& queue = entries();
    for (auto it = queue.begin(); it != queue.end();) {
        if (pred(*it)) {
            doomed.append(it->action);
            it = queue.erase(it);
        } else {
            ++it;
        }
    }
    // Deleted only once the list is settled, so no iterator is live while destructors run. A
    // failed action is left undeleted yet still counted.
    for (Action* action : doomed)
        Action::waitAndDelete(action);
    return int(doomed.size());
}
} // namespace

void ActionQueue::append(Action* action, const void* owner)
{
    entries().append({action, owner});
}

void ActionQueue::insert(int index, Action* action, const void* owner)
{
    QList<Entry>& queue = entries();
    // With 3 waiting, index 9 becomes 3 and -1 becomes 0.
    queue.insert(qBound(0, index, int(queue.size())), {action, owner});
}

Action* ActionQueue::takeFirst()
{
    if (entries().isEmpty())
        return nullptr;
    return entries().takeFirst().action;
}

bool ActionQueue::isEmpty()
{
    return entries().isEmpty();
}

int ActionQueue::count()
{
    return int(entries().size());
}

QList<Action*> ActionQueue::actions()
{
    QList<Action*> list;
    for (const Entry& e : entries())
        list.append(e.action);
    return list;
}

int ActionQueue::withdraw(const void* owner)
{
    return deleteWhere([owner](const Entry& e) { return e.owner == owner; });
}

int ActionQueue::withdraw(const void* owner, const std::function<bool(Action*)>& which)
{
    return deleteWhere([owner, &which](const Entry& e) { return e.owner == owner && which(e.action); });
}

int ActionQueue::dropPending()
{
    return deleteWhere([](const Entry& e) { return !qobject_cast<CacheFlushAction*>(e.action); });
}

void ActionQueue::clear()
{
    deleteWhere([](const Entry&) { return true; });
}
