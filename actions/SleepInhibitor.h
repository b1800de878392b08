#pragma once
// Keeps the machine from suspending or idling out while the iPod is written:
// a logind inhibitor lock ("sleep:idle", mode "block") on the system bus. The
// lock lasts as long as the descriptor logind hands back stays open. Without
// a bus or without logind there is simply no lock, and nothing is said.
#include <QDBusConnection>
#include <QObject>
#include <QString>

class ActionRunner;

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    // who names the program in logind's list of inhibitors.
    explicit SleepInhibitor(const QString& who, QDBusConnection bus = QDBusConnection::systemBus(),
                            QObject* parent = nullptr);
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
    QDBusConnection bus;
    int fd = -1;
};
