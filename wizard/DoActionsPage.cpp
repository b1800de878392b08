#include "wizard/DoActionsPage.h"

#include "actions/ActionQueue.h"
#include "actions/BackupAction.h"
#include "actions/CacheFlushAction.h"
#include "actions/InstallQueue.h"
#include "actions/PackageDownloadAction.h"
#include "actions/PreflightAction.h"
#include "actions/InstallerLog.h"
#include "actions/SleepInhibitor.h"
#include "actions/TableSetupAction.h"
#include "wizard/Installer.h"
#include "wizard/MessageBox.h"
#include "actions/ProgressLines.h"
#include "state/PodSession.h"
#include "state/Settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <limits>

namespace {

// Steps that read the iPod or write only to the host.
bool changesPod(Action* action)
{
    return !qobject_cast<PackageDownloadAction*>(action) && !qobject_cast<PreflightAction*>(action) &&
           !qobject_cast<BackupAction*>(action) && !qobject_cast<CacheFlushAction*>(action) &&
           !qobject_cast<TableSetupAction*>(action);
}

// The waiting steps in the words of the plan, without its warnings. A step
// that writes yet says nothing of itself is still one not done: it goes by
// its class name, as the finished ones do until they send a task text.
QStringList waitingSteps()
{
    QStringList steps;
    for (Action* action : ActionQueue::actions()) {
        const QList<PlanLine> lines = action->describe();
        for (const PlanLine& line : lines)
            steps << line.text;
        if (lines.isEmpty() && changesPod(action))
            steps << QString::fromLatin1(action->metaObject()->className());
    }
    return steps;
}

QString trimmedTask(QString task)
{
    task = task.trimmed();
    while (task.endsWith(QLatin1Char('.')))
        task.chop(1);
    return task;
}

} // namespace

DoActionsPage::DoActionsPage(Installer* wizard, WizardPage* successor)
    : InstallerPage(wizard), successor(successor), runner(session, this)
{
    wizard->titleLabel->setText(tr("<b>Installing</b>"));
    wizard->subtitleLabel->setText(tr("Please wait while the requested actions are performed."));
    wizard->setBackEnabled(false);
    setBackAllowed(false);

    taskLabel = new QLabel(tr("Initializing..."));
    taskLabel->setAlignment(Qt::AlignLeft);
    taskLabel->setIndent(10);
    stepLabel = new QLabel;
    stepLabel->setAlignment(Qt::AlignLeft);
    stepLabel->setIndent(10);
    itemLabel = new QLabel(tr("Progress for this item:"));
    itemLabel->setAlignment(Qt::AlignRight);
    totalLabel = new QLabel(tr("Total progress:"));
    totalLabel->setAlignment(Qt::AlignRight);
    itemBar = new QProgressBar;
    itemBar->setRange(0, 0);
    rateLabel = new QLabel;
    rateLabel->setAlignment(Qt::AlignRight);
    totalBar = new QProgressBar;
    totalBar->setRange(0, ActionQueue::count());
    totalBar->setValue(0);
    itemBar->setAccessibleName(tr("Progress for this item"));
    totalBar->setAccessibleName(tr("Total progress"));
    rateLabel->setAccessibleName(tr("Transfer speed and time left"));

    detailsButton = new QPushButton(tr("Show &details"));
    detailsButton->setCheckable(true);
    detailsButton->setAccessibleDescription(tr("Shows the log of this run as it grows"));
    detailsView = new QPlainTextEdit;
    detailsView->setReadOnly(true);
    detailsView->setLineWrapMode(QPlainTextEdit::NoWrap);
    detailsView->setAccessibleName(tr("Log of this run"));
    detailsView->hide();
    detailsButton->setEnabled(InstallerLog::instance() != nullptr);
    connect(detailsButton, &QPushButton::toggled, this, &DoActionsPage::showDetails);
    retryButton = new QPushButton(tr("Retry"));
    retryButton->setObjectName(QStringLiteral("retry"));
    retryButton->hide();
    connect(retryButton, &QPushButton::clicked, this, &DoActionsPage::retryDownload);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(taskLabel);
    layout->addSpacing(2);
    layout->addWidget(stepLabel);
    auto* retryRow = new QHBoxLayout;
    retryRow->addWidget(retryButton);
    retryRow->addStretch(1);
    layout->addLayout(retryRow);
    layout->addSpacing(15);
    auto* itemRow = new QHBoxLayout;
    itemRow->addWidget(itemLabel);
    itemRow->addSpacing(5);
    itemRow->addWidget(itemBar);
    layout->addLayout(itemRow);
    layout->addWidget(rateLabel);
    layout->addSpacing(10);
    auto* totalRow = new QHBoxLayout;
    totalRow->addWidget(totalLabel);
    totalRow->addSpacing(5);
    totalRow->addWidget(totalBar);
    layout->addLayout(totalRow);
    layout->addSpacing(10);
    auto* detailsRow = new QHBoxLayout;
    detailsRow->addWidget(detailsButton);
    detailsRow->addStretch(1);
    layout->addLayout(detailsRow);
    layout->addWidget(detailsView, 1);
    layout->addStretch(1);

    if (ActionQueue::isEmpty()) {
        totalBar->setRange(0, 1);
        totalBar->setValue(1);
        itemBar->setRange(0, 1);
        itemBar->setValue(1);
        taskLabel->setText(tr("Done."));
        stepLabel->setText(tr("(There was nothing to do.)"));
        done = true;
        setBackAllowed(true);
        wizard->setBackEnabled(true);
        emit completeStateChanged();
        return;
    }

    wizard->installEventFilter(this);
    // What is about to run, for whoever reads the log afterwards.
    QStringList plan;
    for (Action* action : ActionQueue::actions())
        plan << QString::fromLatin1(action->metaObject()->className());
    InstallerLog::write(QStringLiteral("plan: ") + plan.join(QStringLiteral(", ")));
    if (autoPilot)
        lines = std::make_unique<ProgressLines>([](const QString& line) {
            fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            fflush(stderr);
        });
    else if (InstallerLog::instance())
        lines = std::make_unique<ProgressLines>([](const QString& line) { InstallerLog::write(line); });
    inhibitor = std::make_unique<SleepInhibitor>(QStringLiteral("Harrowfen Installer"));
    inhibitor->holdDuring(&runner, tr("Writing to the iPod"));
    connect(&runner, &ActionRunner::actionStarting, this, [this](Action* action, int number) {
        if (!runningTask.isEmpty() || runningChangesPod)
            finished.append({runningTask, runningChangesPod});
        // Named by its task text once it sends one; the final write-back is no step of the plan.
        runningTask = qobject_cast<CacheFlushAction*>(action) ? QString()
                                                              : QString::fromLatin1(action->metaObject()->className());
        runningChangesPod = changesPod(action);
        if (auto* backup = qobject_cast<BackupAction*>(action))
            backupPath = backup->path;
        // Someone is there to decide: a failed transfer may be tried again.
        if (auto* download = qobject_cast<PackageDownloadAction*>(action); download && !autoPilot) {
            download->setRetryOffered(true);
            connect(download, &PackageDownloadAction::transferFailed, this,
                    [this, download](const QString& text, const QString& url) { downloadFailed(download, text, url); },
                    Qt::QueuedConnection);
        }
        countsBytes = action->progressUnit() == Action::ProgressUnit::Bytes;
        rate.start();
        rateLabel->clear();
        if (lines)
            lines->actionStarting(number, runner.total(), action->progressUnit() == Action::ProgressUnit::Bytes);
        actionStarting(number);
    });
    connect(&runner, &ActionRunner::finished, this, &DoActionsPage::allDone);
    // The total bar does not count the cache flush that the runner appends.
    runner.start(session.iPodDevice);
}

DoActionsPage::~DoActionsPage()
{
    delete nextTry;
}

// Queued before the action's end reaches the runner: holding now keeps the
// next action from starting while the user decides.
void DoActionsPage::downloadFailed(PackageDownloadAction* download, const QString& text, const QString& url)
{
    runner.hold();
    delete nextTry;
    nextTry = download->again();
    stepLabel->setText(QStringLiteral("<b><font color=\"red\">%1</font></b><br>%2")
                           .arg(text.toHtmlEscaped(), tr("Address: %1").arg(url.toHtmlEscaped())));
    stepLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stepLabel->setWordWrap(true);
    // Not done unless a retry succeeds.
    stoppedTask = runningTask;
    runningTask.clear();
    retryButton->show();
    retryButton->setFocus();
}

void DoActionsPage::retryDownload()
{
    if (!nextTry || cancelling)
        return;
    retryButton->hide();
    stepLabel->clear();
    stoppedTask.clear();
    ActionQueue::insert(0, nextTry);
    nextTry = nullptr;
    runner.release();
}

void DoActionsPage::showDetails(bool show)
{
    InstallerLog* log = InstallerLog::instance();
    detailsButton->setText(show ? tr("Hide &details") : tr("Show &details"));
    detailsView->setVisible(show && log);
    if (!show || !log) {
        if (log)
            disconnect(log, &InstallerLog::lineAdded, detailsView, nullptr);
        return;
    }
    detailsView->setPlainText(log->contents());
    detailsView->moveCursor(QTextCursor::End);
    connect(log, &InstallerLog::lineAdded, detailsView, &QPlainTextEdit::appendPlainText, Qt::UniqueConnection);
}

void DoActionsPage::actionStarting(int number)
{
    if (number == 1)
        return; // the bars are as the constructor set them
    // The start of one action marks the end of the one before: with three queued, the bar goes to
    // 1 when the second starts and to 2 when the third does.
    totalBar->setValue(totalBar->value() + 1);
    progressShift = 0;
    itemBar->setRange(0, 1);
    itemBar->setValue(0);
    stepLabel->clear();
}

void DoActionsPage::allDone()
{
    wizard->removeEventFilter(this);
    done = true;
    if (lines)
        lines->actionEnded();
    if (!runningTask.isEmpty() || runningChangesPod)
        finished.append({runningTask, runningChangesPod});
    runningTask.clear();
    runningChangesPod = false;
    if (cancelling) {
        // The step in progress and the cache flush are through: say where
        // the iPod stands, then quit.
        tellCancelled();
        qApp->closeAllWindows();
        return;
    }
    taskLabel->setText(tr("Done."));
    stepLabel->setText(tr("Press Next to continue."));
    totalBar->hide();
    totalLabel->hide();
    itemBar->hide();
    itemLabel->hide();
    rateLabel->hide();
    // The work is done: going back would only lead to doing it again.
    emit completeStateChanged();
    wizard->pressNextSoon();
}

void DoActionsPage::setTaskDescription(const QString& text)
{
    if (!runningTask.isEmpty() || runningChangesPod)
        runningTask = trimmedTask(text);
    if (lines)
        lines->task(text);
    taskLabel->setText(text);
}

void DoActionsPage::setCurrentAction(const QString& text)
{
    if (lines)
        lines->step(text);
    stepLabel->setText(text);
}

void DoActionsPage::setTotalProgress(qint64 total)
{
    if (lines)
        lines->totalProgress(total);
    // QProgressBar counts in int, so a larger total is halved until it fits. For 6000000000 one
    // shift leaves 3000000000, still above 2147483647, and a second gives 1500000000, so
    // progressShift is 2. The rate keeps the unshifted total.
    progressShift = 0;
    while ((total >> progressShift) > std::numeric_limits<int>::max())
        ++progressShift;
    itemBar->setRange(0, int(total >> progressShift));
    rate.setTotal(total);
}

void DoActionsPage::setCurrentProgress(qint64 done)
{
    if (lines)
        lines->currentProgress(done);
    // Scaled by the same shift as the total, which must therefore be set first: with a shift of 2,
    // 3000000000 becomes 750000000, half of the bar above. The parameter hides the member done,
    // which stays untouched.
    itemBar->setValue(int(done >> progressShift));
    if (countsBytes) {
        rate.update(done);
        rateLabel->setText(rate.text());
    }
}

void DoActionsPage::fatalError(const QString& text)
{
    // Nothing writes any more; the machine may sleep while the box is open.
    if (inhibitor)
        inhibitor->release();
    MessageBox::fatal(tr("Harrowfen Installer"), text + QStringLiteral("\n\n") + runSummary(false, true), tr("Quit"),
                      1);
}

QString DoActionsPage::runSummary(bool richText, bool failed) const
{
    QStringList doneSteps;
    bool podChanged = false;
    for (const FinishedStep& step : finished) {
        if (!step.task.isEmpty())
            doneSteps << step.task;
        podChanged = podChanged || step.changesPod;
    }
    // A failed or stopped step may have written part of its work.
    podChanged = podChanged || (failed && runningChangesPod);
    QStringList notDone = cancelling ? skipped : waitingSteps();
    if (failed && !runningTask.isEmpty())
        notDone.prepend(runningTask);
    if (!stoppedTask.isEmpty())
        notDone.prepend(stoppedTask);

    const QString none = tr("nothing");
    QStringList parts;
    parts << tr("Done: %1.").arg(doneSteps.isEmpty() ? none : doneSteps.join(QStringLiteral("; ")));
    parts << tr("Not done: %1.").arg(notDone.isEmpty() ? none : notDone.join(QStringLiteral("; ")));
    if (!podChanged) {
        parts << tr("Nothing on the iPod was changed; run the installer again when you are ready.");
    } else if (!backupPath.isEmpty()) {
        parts << tr("The iPod is only partly changed. Run the installer again to finish the work next time, or "
                    "restore the backup %1 to put the iPod back as it was.")
                     .arg(backupPath);
    } else {
        parts << tr("The iPod is only partly changed. Run the installer again to finish the work next time.");
    }
    if (!richText)
        return parts.join(QStringLiteral("\n"));
    QString html;
    for (const QString& part : parts)
        html += QStringLiteral("<p>%1</p>").arg(part.toHtmlEscaped());
    return html;
}

void DoActionsPage::tellCancelled()
{
    MessageBox::inform(QMessageBox::Information, tr("Harrowfen Installer"),
                       QStringLiteral("<p><b>%1</b></p>").arg(tr("The run was cancelled.")) + runSummary(true, false),
                       tr("Quit"));
}

bool DoActionsPage::confirmCancel()
{
    return MessageBox::ask(tr("Harrowfen Installer"),
                           tr("The installer is still working on your iPod. If you quit now, the step in "
                              "progress is finished first and the remaining steps are skipped, which may "
                              "leave the installation incomplete.\n\nQuit anyway?"));
}

bool DoActionsPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != wizard || event->type() != QEvent::Close || done || runner.failed())
        return InstallerPage::eventFilter(watched, event);
    event->ignore();
    if (cancelling)
        return true; // already on its way out
    // Nothing new may start on the iPod while the user makes up their mind.
    runner.hold();
    if (!confirmCancel()) {
        // A failed download still waits for Retry.
        if (!nextTry)
            runner.release();
        return true;
    }
    cancelling = true;
    skipped = waitingSteps();
    retryButton->hide();
    delete nextTry;
    nextTry = nullptr;
    // What is not started is dropped; the cache flush stays, so the finished
    // steps reach the iPod before the installer quits.
    ActionQueue::dropPending();
    wizard->cancelButton->setEnabled(false);
    // A download has written nothing to the iPod yet: it stops at once.
    if (auto* download = qobject_cast<PackageDownloadAction*>(runner.current())) {
        stoppedTask = runningTask;
        runningTask.clear();
        download->cancelTransfer();
        wizard->subtitleLabel->setText(tr("Stopping the download; the installer quits when it has stopped."));
    } else {
        wizard->subtitleLabel->setText(tr("Finishing the current step; the installer quits when it is done."));
    }
    // Released from the event loop: the flush may start and end at once, and
    // its end closes the window, which must not happen inside this close event.
    QTimer::singleShot(0, &runner, &ActionRunner::release);
    return true;
}
