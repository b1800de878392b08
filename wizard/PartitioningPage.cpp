#include "wizard/PartitioningPage.h"

#include "wizard/InstallPage.h"

PartitioningPage::PartitioningPage(Installer* wizard)
    : PlaceholderPage(wizard, tr("<b>Advanced Partitioning</b>"), tr("Fill in the requested information and click Next."))
{
}

WizardPage* PartitioningPage::nextPage()
{
    return new InstallPage(wizard);
}
