#include "wizard/WizardPage.h"

#include "wizard/Installer.h"

WizardPage::WizardPage(QWidget* parent) : QWidget(parent)
{
    hide();
}

void WizardPage::resetPage() {}

WizardPage* WizardPage::nextPage()
{
    return nullptr;
}

bool WizardPage::isLastPage()
{
    return false;
}

bool WizardPage::isComplete()
{
    return true;
}

InstallerPage::InstallerPage(Installer* wizard)
    : WizardPage(wizard), wizard(wizard), session(wizard->session())
{
}
