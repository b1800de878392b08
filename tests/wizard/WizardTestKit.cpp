#include "tests/wizard/WizardTestKit.h"

#include "actions/ActionQueue.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {
QMutex logLock;
QStringList logEntries;
} // namespace

void RunLog::add(const QString& entry)
{
    QMutexLocker locker(&logLock);
    logEntries.append(entry);
}

QStringList RunLog::entries()
{
    QMutexLocker locker(&logLock);
    return logEntries;
}

void RunLog::clear()
{
    QMutexLocker locker(&logLock);
    logEntries.clear();
}

void TestAction::run()
{
    RunLog::add(name);
    if (!markerFile.isEmpty()) {
        QFile marker(markerFile);
        (void)marker.open(QIODevice::WriteOnly);
    }
    if (!task.isEmpty())
        emit setTaskDescription(task);
    // A total of 0 is still sent; only a negative one means no total.
    if (total >= 0)
        emit setTotalProgress(total);
    for (qint64 value : progress)
        emit setCurrentProgress(value);
    // Blocks after the log entry and progress are out, so a test can look at the action half done.
    if (gate)
        gate->acquire();
    if (!fatalText.isEmpty())
        abortWithError(fatalText);
}

// Call this before the box opens: the timer fires once, 50 ms later, inside the box's own event
// loop. Both flags must outlive that shot; looked set without seen means no message box was
// active.
void answerNextBox(QMessageBox::StandardButton which, bool* seen, bool* looked)
{
    QTimer::singleShot(50, [which, seen, looked] {
        if (looked)
            *looked = true;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (seen)
            *seen = true;
        box->button(which)->click();
    });
}

TestAction* queueTestAction(const QString& name)
{
    auto* action = new TestAction(name);
    ActionQueue::append(action);
    return action;
}
