#pragma once
// The one process-wide queue of actions waiting to run. GUI thread only.
// Pages append (tagged with themselves, so a page left with Back can take back
// what it queued); the action-running page takes from the front.
#include <QList>

#include <functional>

class Action;

class ActionQueue {
public:
    // Takes ownership of action.
    static void append(Action* action, const void* owner = nullptr);
    // The same at position index (clamped to the queue), for work that must
    // run before what is already waiting.
    static void insert(int index, Action* action, const void* owner = nullptr);
    // First waiting action, now owned by the caller; null when empty.
    static Action* takeFirst();
    static bool isEmpty();
    static int count();
    // Waiting actions in run order (still owned by the queue).
    static QList<Action*> actions();

    // Deletes every waiting action that owner appended; returns how many.
    static int withdraw(const void* owner);
    // The same for the actions of owner that which picks.
    static int withdraw(const void* owner, const std::function<bool(Action*)>& which);
    // Deletes every waiting action except the final cache flushes, so that a
    // cancelled run still writes back what the finished actions left in the cache.
    static int dropPending();
    // Deletes every waiting action.
    static void clear();
};
