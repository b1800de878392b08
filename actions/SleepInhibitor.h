#pragma once
// Keeps the machine from suspending or idling out while the iPod is written:
// a logind inhibitor lock ("sleep:idle", mode "block") on the system bus. The
// lock lasts as long as the descriptor logind hands back stays open. Without
// a bus, without logind or without the online module that speaks to it
// (actions/LogindLock.h) there is simply no lock, and nothing is said.
#include <QObject>
#include <QString>

class ActionRunner;

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    // who names the program in logind's list of inhibitors; the lock is asked
    // for on the system bus, or on the bus at busAddress.
    explicit SleepInhibitor(const QString& who, const QString& busAddress = QString(), QObject* parent = nullptr);
    ~SleepInhibitor() override;

    // Takes the lock (a second call keeps the one held); true when it is held.
    bool acquire(const QString& why);
    void release();
    bool held() const { return fd >= 0; }

    // Holds the lock from the start of runner's first action until it has
    // finished or one of its actions failed.
    void holdDuring(ActionRunner* runner, const QString& why);

private:
    QString who;
    QString busAddress;
    int fd = -1;
};
