#pragma once
// The last page before anything is written: the plan of the run in plain
// words, destructive steps in red and marked in words, and Next named for the
// act. Under the auto-pilot it passes by itself, after the plan went to stderr.
#include "actions/Action.h"
#include "wizard/WizardPage.h"

class QLabel;
class QListWidget;

class ReviewPage : public InstallerPage {
    Q_OBJECT
public:
    // The queue as it stands now is the plan; the action page that runs it
    // is made only when Next is pressed here.
    explicit ReviewPage(Installer* wizard);

    void resetPage() override {}
    WizardPage* nextPage() override;
    bool isComplete() override { return true; }

    // The name of the Next button for the plan: "Install", "Erase music and
    // install", "Update", "Change loader", "Restore backup".
    QString actText() const { return act; }
    const QList<PlanLine>& planLines() const { return plan; }

    QLabel* introLabel;
    QListWidget* planList;

private:
    void shown(WizardPage* page);

    QList<PlanLine> plan;
    QString act;
    WizardPage* actionsPage = nullptr;
};
