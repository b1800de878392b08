#include "wizard/InstallPage.h"

#include "wizard/PackagesPage.h"
#include "state/Settings.h"

InstallPage::InstallPage(Installer* wizard)
    : PlaceholderPage(wizard, tr("<b>Installation Information</b>"), tr("Fill in the information below and click Next."))
{
}

WizardPage* InstallPage::nextPage()
{
    return new PackagesPage(wizard, installMode == Install);
}
