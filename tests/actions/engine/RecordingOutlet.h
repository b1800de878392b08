/*
 * Each report becomes one line in log, a keyword plus its value, so a test can compare a whole run
 * with a QStringList.
 */
#pragma once
// An outlet that writes down every call it gets, and on which thread.
#include "actions/Action.h"
#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <QThread>

class RecordingOutlet : public QObject, public ActionOutlet {
public:
    void setTaskDescription(const QString& text) override { note("task " + text); }
    void setCurrentAction(const QString& text) override { note("step " + text); }
    void setTotalProgress(qint64 total) override { note("total " + QString::number(total)); }
    void setCurrentProgress(qint64 done) override { note("current " + QString::number(done)); }
    void fatalError(const QString& text) override { note("fatal " + text); }
    QObject* outletObject() override { return this; }

    void note(const QString& entry)
    {
        log.append(entry);
        // thread() is the thread this object lives in; one entry from elsewhere leaves offThread
        // true for good, and log itself has no lock.
        if (QThread::currentThread() != thread())
            offThread = true;
    }

    QStringList log;
    bool offThread = false;
};
