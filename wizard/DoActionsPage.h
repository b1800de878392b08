#pragma once
// Runs the action queue one action at a time, shows the progress of the current
// action and of the whole run, appends the final cache flush, ends the installer
// on a fatal error and moves on to its successor by itself when all is done.
#include "actions/Action.h"
#include "actions/ActionRunner.h"
#include "actions/TransferRate.h"
#include "wizard/WizardPage.h"

#include <memory>

class PackageDownloadAction;
class ProgressLines;
class SleepInhibitor;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class DoActionsPage : public InstallerPage, public ActionOutlet {
    Q_OBJECT
public:
    // The first action starts here, before the wizard shows the page.
    DoActionsPage(Installer* wizard, WizardPage* successor);
    ~DoActionsPage() override;

    void resetPage() override {}
    WizardPage* nextPage() override { return successor; }
    bool isLastPage() override { return successor == nullptr; }
    bool isComplete() override { return done; }

    QObject* outletObject() override { return this; }
    bool cancelRequested() const { return cancelling; }

    WizardPage* successor;
    QLabel* taskLabel;
    QLabel* stepLabel;
    QLabel* itemLabel;
    QProgressBar* itemBar;
    // Under the item bar: bytes, speed and time left of an action that moves bytes.
    QLabel* rateLabel;
    QLabel* totalLabel;
    QProgressBar* totalBar;
    // "Show details": the run's log as it grows.
    QPushButton* detailsButton;
    // Shown when a download failed: fetches it again (the run waits meanwhile).
    QPushButton* retryButton;
    QPlainTextEdit* detailsView;
    ActionRunner runner;
    bool done = false;

    // The action now running (owned by the runner), null when none is.
    Action* currentAction() const { return runner.current(); }

public slots:
    void setTaskDescription(const QString& text) override;
    void setCurrentAction(const QString& text) override;
    void setTotalProgress(qint64 total) override;
    void setCurrentProgress(qint64 done) override;
    void fatalError(const QString& text) override;

protected:
    // Closing the window (Cancel included) while an action runs asks first.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void actionStarting(int number);
    void showDetails(bool show);
    void allDone();
    bool confirmCancel();
    void downloadFailed(PackageDownloadAction* download, const QString& text, const QString& url);
    void retryDownload();
    // What was done, what was not and the way on, after a cancel or a fatal error.
    QString runSummary(bool richText, bool failed) const;
    void tellCancelled();
    // The bar takes int: counts past its range are shifted down by this.
    int progressShift = 0;

    bool cancelling = false;

    // The steps of this run as they end: the task text of each finished
    // action, and whether one of them changed the iPod.
    struct FinishedStep {
        QString task;
        bool changesPod;
    };
    QList<FinishedStep> finished;
    QString runningTask;
    bool runningChangesPod = false;
    QString stoppedTask; // a download cancelled half-way: not done
    QString backupPath; // a backup this run made
    // The next try of a failed download, queued when Retry is pressed.
    PackageDownloadAction* nextTry = nullptr;
    // The steps still waiting when the run was cancelled, in run order.
    QStringList skipped;
    bool countsBytes = false;
    TransferRate rate;
    // No suspend while the iPod is written.
    std::unique_ptr<SleepInhibitor> inhibitor;
    // The progress as lines: to stderr under auto-pilot (and so into the
    // log), otherwise into the log alone.
    std::unique_ptr<ProgressLines> lines;
};
