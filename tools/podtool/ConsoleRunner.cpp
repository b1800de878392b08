#include "tools/podtool/ConsoleRunner.h"

#include "actions/Action.h"
#include "actions/ActionQueue.h"
#include "actions/InstallQueue.h"
#include "actions/PackageDownloadAction.h"
#include "actions/PreflightAction.h"
#include "actions/ProgressLines.h"
#include "actions/ActionRunner.h"
#include "actions/SleepInhibitor.h"
#include "actions/TransferRate.h"
#include "pod/PodDevices.h"
#include "state/PodSession.h"
#include "actions/PodSetup.h"
#include "tools/podtool/Podtool.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

namespace {

bool quietRun = false;

// Where the lines go: whole lines into a pipe or a file; on a terminal the
// current step's line is rewritten in place until another step begins.
class ConsoleLines {
public:
    ConsoleLines() : terminal(isatty(STDERR_FILENO) == 1) {}

    bool onTerminal() const { return terminal; }

    void line(const QString& text)
    {
        closeOpenLine();
        fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
    // A line that replaces the open one on a terminal.
    void update(const QString& text)
    {
        if (!terminal) {
            fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
            return;
        }
        fprintf(stderr, "\r\033[K%s", text.toLocal8Bit().constData());
        fflush(stderr);
        open = true;
    }
    void closeOpenLine()
    {
        if (open)
            fputc('\n', stderr);
        open = false;
    }

private:
    bool terminal;
    bool open = false;
};

ConsoleLines* activeLines = nullptr;

// The process ends as the installer's does after a fatal error: what rests in
// the caches is written back, nothing else runs.
[[noreturn]] void exitAfterFatal(const QString& text)
{
    if (activeLines)
        activeLines->closeOpenLine();
    Podtool::fail(text.toLocal8Bit().toStdString());
    fflush(stdout);
    fflush(stderr);
    closePodDevices("podtool");
    // Not exit(): the failed action's thread is blocked for good and must not
    // be torn down by static destructors.
    _exit(1);
}

class ConsoleOutlet : public QObject, public ActionOutlet, public DeviceSetupTarget {
public:
    ConsoleOutlet(ConsoleLines& out, PodSession& session) : out(out), session(session) {}

    void setTaskDescription(const QString& text) override
    {
        lastStem.clear();
        if (!quietRun)
            out.line(QStringLiteral("task: ") + text);
    }
    // A step that only counts on ("4.00k/40.0M") is one step: rewritten in
    // place on a terminal, repeated at most once a second elsewhere.
    void setCurrentAction(const QString& text) override
    {
        if (quietRun || text.isEmpty())
            return;
        const QString stem = ProgressLines::stepStem(text);
        const qint64 now = TransferRate::monotonicMs();
        const bool sameStep = stem == lastStem;
        if (sameStep && !out.onTerminal() && now - lastStepAt < kRepeatMs)
            return;
        if (!sameStep)
            out.closeOpenLine();
        lastStem = stem;
        lastStepAt = now;
        lastStep = text;
        showStep();
    }
    // Bytes moving get their speed and time left: once a second into a pipe,
    // behind the step on a terminal.
    void actionStarting(int number, int total, bool bytes)
    {
        actionNumber = number;
        actionTotal = total;
        countsBytes = bytes;
        done = units = 0;
        rate.start();
        startedAt = TransferRate::monotonicMs();
        lastStem.clear();
        lastStep.clear();
        rateText.clear();
    }
    void actionEnded()
    {
        if (quietRun || !countsBytes || actionNumber == 0)
            return;
        out.line(QStringLiteral("done %1/%2: %3").arg(actionNumber).arg(actionTotal)
                             .arg(ProgressLines::summary(done, units, true, TransferRate::monotonicMs() - startedAt)));
        actionNumber = 0;
    }
    void setTotalProgress(qint64 total) override
    {
        units = total;
        rate.setTotal(total);
    }
    void setCurrentProgress(qint64 count) override
    {
        done = count;
        if (!countsBytes || quietRun)
            return;
        rate.update(count);
        const QString report = rate.takeReport();
        if (report.isEmpty())
            return;
        if (out.onTerminal()) {
            rateText = report;
            showStep();
        } else {
            out.line(QStringLiteral("progress: ") + report);
        }
    }
    void fatalError(const QString& text) override { exitAfterFatal(text); }
    QObject* outletObject() override { return this; }

    void setupDevices(PartitionTable* table) override { podSetupDevices(session, table); }
    void setupFilesystems() override
    {
        QString message;
        if (podSetupFilesystems(session, &message) < 0)
            exitAfterFatal(message);
    }
    QObject* setupObject() override { return this; }

private:
    static constexpr qint64 kRepeatMs = 1000;

    void showStep()
    {
        QString text = QStringLiteral("step: ") + lastStep;
        if (out.onTerminal() && !rateText.isEmpty())
            text += QStringLiteral(" (%1)").arg(rateText);
        out.update(text);
    }

    ConsoleLines& out;
    PodSession& session;
    QString lastStem;
    QString lastStep;
    QString rateText;
    qint64 lastStepAt = 0;
    qint64 startedAt = 0;
    qint64 done = 0;
    qint64 units = 0;
    int actionNumber = 0;
    int actionTotal = 0;
    bool countsBytes = false;
    TransferRate rate;
};

// Under -n: the preflight alone stays queued. It needs the downloads on the
// host first, so with downloads queued nothing stays. False when nothing does.
bool keepOnlyChecks()
{
    bool downloads = false;
    for (Action* action : ActionQueue::actions())
        downloads = downloads || qobject_cast<PackageDownloadAction*>(action);
    QList<Action*> checks;
    while (Action* action = ActionQueue::takeFirst()) {
        if (!downloads && qobject_cast<PreflightAction*>(action))
            checks.append(action);
        else
            delete action;
    }
    for (Action* check : checks)
        ActionQueue::append(check);
    return !checks.isEmpty();
}

} // namespace

namespace ConsoleRunner {

static int runActions(PodSession& session, bool flushAfter);

void setQuiet(bool quiet)
{
    quietRun = quiet;
}

bool quiet()
{
    return quietRun;
}

int runQueue(PodSession& session, bool flushAfter)
{
    if (!Podtool::dryRun())
        return runActions(session, flushAfter);
    printPlan(runPlan(session));
    // The checks run as in the real run, the preflight first, so that a
    // refusal keeps its words and status.
    ensurePreflight(session);
    QString refused;
    for (Action* action : ActionQueue::actions())
        if (refused.isEmpty())
            refused = action->refusal();
    if (keepOnlyChecks())
        runActions(session, false);
    return refused.isEmpty() ? 0 : Podtool::fail(refused.toLocal8Bit().toStdString());
}

static int runActions(PodSession& session, bool flushAfter)
{
    static int argc = 1;
    static char name[] = "podtool";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    ConsoleLines lines;
    activeLines = &lines;
    ConsoleOutlet outlet(lines, session);
    Action::setSetupTarget(&outlet);
    {
        ActionRunner runner(session, &outlet);
        // A fatal error ends the process, which lets the lock go with it.
        SleepInhibitor inhibitor(QStringLiteral("podtool"));
        inhibitor.holdDuring(&runner, QStringLiteral("Writing to the iPod"));
        QObject::connect(&runner, &ActionRunner::actionStarting, &outlet, [&](Action* action, int number) {
            outlet.actionEnded();
            if (!quietRun)
                lines.line(QStringLiteral("action %1/%2: %3").arg(number).arg(runner.total())
                                         .arg(QLatin1String(action->metaObject()->className())));
            outlet.actionStarting(number, runner.total(), action->progressUnit() == Action::ProgressUnit::Bytes);
        });
        QObject::connect(&runner, &ActionRunner::finished, &app, [&] {
            outlet.actionEnded();
            lines.closeOpenLine();
            app.quit();
        });
        if (runner.start(flushAfter ? session.iPodDevice : nullptr))
            app.exec();
    }
    activeLines = nullptr;
    Action::setSetupTarget(nullptr);
    return 0;
}

} // namespace ConsoleRunner
