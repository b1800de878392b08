#pragma once
// Small pieces the wizard tests share: a configurable page and a scripted action.
#include "actions/Action.h"
#include "wizard/WizardPage.h"

#include <QMessageBox>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <functional>

// Answers the message box that opens next: 50 ms from now, the modal box
// present then gets `which` clicked. seen (if given) is set when there was
// a box, looked (if given) once the check was made, box or not.
void answerNextBox(QMessageBox::StandardButton which, bool* seen, bool* looked = nullptr);

// A page whose answers the test sets; counts its resets.
class TestPage : public WizardPage {
    Q_OBJECT
public:
    explicit TestPage(QWidget* parent, const QString& name = QString()) : WizardPage(parent), name(name) {}

    void resetPage() override { ++resets; }
    WizardPage* nextPage() override { return makeNext ? makeNext() : nullptr; }
    bool isLastPage() override { return last; }
    bool isComplete() override { return complete; }

    void setComplete(bool on)
    {
        complete = on;
        emit completeStateChanged();
    }

    QString name;
    bool complete = true;
    bool last = false;
    int resets = 0;
    std::function<WizardPage*()> makeNext;
};

// The order in which test actions ran, across threads.
class RunLog {
public:
    static void add(const QString& entry);
    static QStringList entries();
    static void clear();
};

// An action that reports the progress it was given, may wait for a gate, and
// may fail fatally instead of finishing.
class TestAction : public Action {
    Q_OBJECT
public:
    explicit TestAction(const QString& name) : name(name) {}

    QString name;
    QString task;                   // sent as the task description when set
    qint64 total = -1;              // sent as setTotalProgress when >= 0
    QList<qint64> progress;         // each sent as setCurrentProgress
    QSemaphore* gate = nullptr;     // acquired before finishing when set
    QString fatalText;              // abortWithError(fatalText) when set
    QString markerFile;             // created when the action runs

protected:
    void run() override;
};

// A new TestAction appended to the action queue.
TestAction* queueTestAction(const QString& name);
