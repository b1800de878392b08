#pragma once
// Runs the action queue one action at a time, shows the progress of the current
// action and of the whole run, appends the final cache flush, ends the installer
// on a fatal error and moves on to its successor by itself when all is done.
#include "actions/Action.h"
#include "wizard/WizardPage.h"

class QLabel;
class QProgressBar;

class DoActionsPage : public InstallerPage, public ActionOutlet {
    Q_OBJECT
public:
    // The first action starts here, before the wizard shows the page.
    DoActionsPage(Installer* wizard, WizardPage* successor);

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
    QLabel* totalLabel;
    QProgressBar* totalBar;
    Action* currentAction = nullptr;
    bool done = false;

public slots:
    void setTaskDescription(const QString& text) override;
    void setCurrentAction(const QString& text) override;
    void setTotalProgress(int total) override;
    void setCurrentProgress(int done) override;
    void fatalError(const QString& text) override;
    void nextAction();

protected:
    // Closing the window (Cancel included) while an action runs asks first.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startAction(Action* action);
    bool confirmCancel();

    bool cancelling = false;
};
