#include "wizard/Installer.h"

#include "actions/ActionQueue.h"
#include "actions/ActionRunner.h"
#include "state/Settings.h"
#include "wizard/UnmountDialog.h"
#include "wizard/IntroductionPage.h"
#include "wizard/MessageBox.h"
#include "vfs/Partition.h"
#include "actions/PodSetup.h"

#include <QIcon>

namespace {
Installer* theWindow = nullptr;
}

Installer* Installer::instance() { return theWindow; }

Installer::Installer(QWidget* parent) : ComplexWizard(parent)
{
    theWindow = this;
    Action::setSetupTarget(this);
    setFirstPage(new IntroductionPage(this));
    setWindowTitle(tr("Harrowfen Installer"));
    setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
    resize(530, 410);
    setMinimumSize(500, 410);
    setMaximumSize(640, 500);
    ActionQueue::clear();
    // Unattended, a mounted filesystem refuses the run; otherwise the user
    // is asked before the first write.
    if (!autoPilot)
        ActionRunner::setInUseHandler([this](const std::vector<DiskUse>& uses) {
            return UnmountDialog::askToUnmount(uses, this);
        });
}

Installer::~Installer()
{
    ActionRunner::setInUseHandler(nullptr);
    if (Action::setupTarget() == this)
        Action::setSetupTarget(nullptr);
    if (theWindow == this)
        theWindow = nullptr;
}

void Installer::setupDevices(PartitionTable* table)
{
    podSetupDevices(table);
}

void Installer::setupFilesystems()
{
    QString message;
    if (podSetupFilesystems(&message) < 0)
        MessageBox::fatal(tr("Error"), message, tr("Quit"), 1);
}
