#include "tools/podtool/ConsoleRunner.h"

#include "actions/Action.h"
#include "actions/ActionRunner.h"
#include "actions/SleepInhibitor.h"
#include "actions/TransferRate.h"
#include "pod/PodDevices.h"
#include "state/PodGlobals.h"
#include "actions/PodSetup.h"
#include "tools/podtool/Podtool.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

namespace {

// The process ends as the installer's does after a fatal error: what rests in
// the caches is written back, nothing else runs.
[[noreturn]] void exitAfterFatal(const QString& text)
{
    Podtool::fail(text.toLocal8Bit().toStdString());
    fflush(stdout);
    fflush(stderr);
    closePodDevices("podtool");
    // Not exit(): the failed action's thread is blocked for good and must not
    // be torn down by static destructors.
    _exit(1);
}

void printLine(const char* tag, const QString& text)
{
    fprintf(stderr, "%s: %s\n", tag, text.toLocal8Bit().constData());
}

class ConsoleOutlet : public QObject, public ActionOutlet, public DeviceSetupTarget {
public:
    void setTaskDescription(const QString& text) override
    {
        lastStep.clear();
        printLine("task", text);
    }
    // Progress texts repeat while a rounded count stands still; one line each.
    void setCurrentAction(const QString& text) override
    {
        if (text == lastStep)
            return;
        lastStep = text;
        printLine("step", text);
    }
    // Bytes moving get a line a second with their speed and time left.
    void actionStarting(bool bytes)
    {
        countsBytes = bytes;
        rate.start();
    }
    void setTotalProgress(qint64 total) override { rate.setTotal(total); }
    void setCurrentProgress(qint64 done) override
    {
        if (!countsBytes)
            return;
        rate.update(done);
        const QString report = rate.takeReport();
        if (!report.isEmpty())
            printLine("progress", report);
    }
    void fatalError(const QString& text) override { exitAfterFatal(text); }
    QObject* outletObject() override { return this; }

    void setupDevices(PartitionTable* table) override { podSetupDevices(table); }
    void setupFilesystems() override
    {
        QString message;
        if (podSetupFilesystems(&message) < 0)
            exitAfterFatal(message);
    }
    QObject* setupObject() override { return this; }

private:
    QString lastStep;
    bool countsBytes = false;
    TransferRate rate;
};

} // namespace

namespace ConsoleRunner {

int runQueue(bool flushAfter)
{
    static int argc = 1;
    static char name[] = "podtool";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    ConsoleOutlet outlet;
    Action::setSetupTarget(&outlet);
    {
        ActionRunner runner(&outlet);
        // A fatal error ends the process, which lets the lock go with it.
        SleepInhibitor inhibitor(QStringLiteral("podtool"));
        inhibitor.holdDuring(&runner, QStringLiteral("Writing to the iPod"));
        QObject::connect(&runner, &ActionRunner::actionStarting, &outlet, [&](Action* action, int number) {
            fprintf(stderr, "action %d/%d: %s\n", number, runner.total(), action->metaObject()->className());
            outlet.actionStarting(action->progressUnit() == Action::ProgressUnit::Bytes);
        });
        QObject::connect(&runner, &ActionRunner::finished, &app, &QCoreApplication::quit);
        if (runner.start(flushAfter ? iPodDevice : nullptr))
            app.exec();
    }
    Action::setSetupTarget(nullptr);
    return 0;
}

} // namespace ConsoleRunner
