/*
 * Turns the queued actions into a readable plan and holds the run until Next is pressed. The
 * constructor takes the plan and the button text from the session and the queue, so both have to
 * be complete before this page is made. Next then creates the page that carries out the actions.
 */
#include "wizard/ReviewPage.h"

#include "actions/ActionQueue.h"
#include "actions/InstallQueue.h"
#include "actions/RestoreBackupAction.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "wizard/DoActionsPage.h"
#include "wizard/DonePage.h"
#include "wizard/Installer.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Tells a restore from a backup apart from an uninstall without one, as both run in the Uninstall
// mode.
bool queueRestores()
{
    for (Action* action : ActionQueue::actions())
        if (qobject_cast<RestoreBackupAction*>(action))
            return true;
    return false;
}

QString actFor(int installMode, bool erasesMusic)
{
    // Both install modes leave the switch and are named by whether the queue erases the music.
    switch (InstallMode(installMode)) {
    case Update: return ReviewPage::tr("Update");
    case ChangeLoader: return ReviewPage::tr("Change loader");
    case Uninstall: return queueRestores() ? ReviewPage::tr("Restore backup") : ReviewPage::tr("Uninstall");
    case Install:
    case AdvancedInstall: break;
    }
    return erasesMusic ? ReviewPage::tr("Erase music and install") : ReviewPage::tr("Install");
}

} // namespace

ReviewPage::ReviewPage(Installer* wizard)
    : InstallerPage(wizard), plan(runPlan(session)), act(actFor(session.installMode, queueErasesMusic()))
{
    // Nothing has been written yet: the action page starts only after this.
    if (autoPilot)
        printPlan(plan);

    wizard->titleLabel->setText(tr("<b>Review</b>"));
    wizard->subtitleLabel->setText(tr("Check what will be done, then click %1.").arg(act));

    introLabel = new QLabel(tr("Nothing has been written to your iPod yet. This is what will be done, in this order; "
                               "the steps marked <font color=\"red\">Destructive</font> erase or overwrite what is "
                               "there now. Click Back to change your choices."));
    introLabel->setWordWrap(true);

    planList = new QListWidget;
    planList->setWordWrap(true);
    planList->setSelectionMode(QAbstractItemView::NoSelection);
    planList->setAccessibleName(tr("What will be done"));
    // Destructive steps are coloured as well as marked in their text.
    for (const PlanLine& line : plan) {
        auto* item = new QListWidgetItem(planLineText(line), planList);
        if (line.destructive)
            item->setForeground(QColor(Qt::red));
    }
    // A plan of one line counts as empty too: it takes at least two lines for something to be
    // changed.
    if (plan.size() < 2)
        new QListWidgetItem(tr("Nothing on the iPod will be changed."), planList);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(introLabel);
    layout->addWidget(planList, 1);

    connect(wizard, &ComplexWizard::pageShown, this, &ReviewPage::shown);
}

// Runs for every page the wizard shows, hence the comparison.
void ReviewPage::shown(WizardPage* page)
{
    // The wizard names the button "Next" for every page; this one is the act.
    if (page == this)
        wizard->nextButton->setText(act);
}

WizardPage* ReviewPage::nextPage()
{
    // Made once and kept, so pressing Next again returns the same page.
    if (!actionsPage)
        actionsPage = new DoActionsPage(wizard, new DonePage(wizard));
    return actionsPage;
}
