#include "wizard/Installer.h"

#include "actions/ActionQueue.h"
#include "wizard/IntroductionPage.h"
#include "wizard/MessageBox.h"
#include "vfs/Partition.h"
#include "actions/PodSetup.h"

Installer* installerWindow = nullptr;

Installer::Installer(QWidget* parent) : ComplexWizard(parent)
{
    installerWindow = this;
    Action::setSetupTarget(this);
    setFirstPage(new IntroductionPage(this));
    setWindowTitle(tr("Harrowfen Installer"));
    resize(530, 410);
    setMinimumSize(500, 410);
    setMaximumSize(640, 500);
    ActionQueue::clear();
}

Installer::~Installer()
{
    if (Action::setupTarget() == this)
        Action::setSetupTarget(nullptr);
    if (installerWindow == this)
        installerWindow = nullptr;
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
