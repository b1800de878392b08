#pragma once
// Runs the action queue one action at a time, for the action-running page,
// podtool and the tests alike. Qt Core only; lives on the GUI thread.
#include "vfs/MountedFilesystems.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class Action;
class ActionOutlet;
struct PodSession;

namespace VFS {
class Device;
}

class ActionRunner : public QObject {
    Q_OBJECT
public:
    // Runs the queue built for session (its disk is the one checked, journaled
    // and flushed).
    ActionRunner(PodSession& session, ActionOutlet* outlet, QObject* parent = nullptr);
    // Waits for a running action to end and deletes it; a failed one is left
    // alone (its thread never ends).
    ~ActionRunner() override;

    // With an empty queue: returns false and does nothing (no flush either).
    // Otherwise appends the final cache flush of flushDevice (none when it is
    // null), starts the first action before returning, and returns true.
    // A queue that writes to the iPod does not start while a filesystem on
    // its disk is mounted (or held): the handler may end those uses; if it
    // does not (or there is none), the outlet gets a fatal error naming them
    // and the run fails before anything was written.
    // With journals on (the installer), a run that writes to the iPod keeps
    // one (actions/RunJournal.h) from here to its end; a restore that ends
    // well drops the journal of the run it undid.
    bool start(VFS::Device* flushDevice);

    // True while any runner has an action running: a signal then waits for
    // the action's next safe point (or its end) instead of ending at once.
    static bool anyRunning();

    // Asked with the uses of the iPod's disk; true when it has ended them
    // (the user chose to unmount), false to leave the disk alone.
    using InUseHandler = std::function<bool(const std::vector<DiskUse>& uses)>;
    static void setInUseHandler(InUseHandler handler);

    // While held, no further action starts: the running one finishes, the next
    // waits for release() (a question to the user is open meanwhile).
    void hold();
    void release();
    bool held() const { return holding; }

    // The action now running, null between actions and after the end.
    Action* current() const { return running; }
    // Actions in this run, the cache flush included (fixed by start()).
    int total() const { return actionCount; }
    bool failed() const { return hasFailed; }

signals:
    // number counts from 1; emitted just before the action's thread starts.
    void actionStarting(Action* action, int number);
    // The last action finished; the queue is empty.
    void finished();
    // An action reported a fatal error (after the outlet got it). The queue
    // stops for good: neither actionStarting nor finished follows.
    void failedWith(const QString& text);

private:
    bool diskFreeForWriting();
    void setRunning(Action* action);
    void onSignal();
    void startNext();
    void actionEnded();

    PodSession& session;
    ActionOutlet* outlet;
    Action* running = nullptr;
    QString runningTask; // the running action's task text, for the interrupted line
    int actionCount = 0;
    int startedCount = 0;
    bool hasFailed = false;
    bool holding = false;
    bool nextWaiting = false; // an action ended while held
};
