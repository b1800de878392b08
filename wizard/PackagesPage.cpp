#include "wizard/PackagesPage.h"

PackagesPage::PackagesPage(Installer* wizard, bool automaticSelection)
    : PlaceholderPage(wizard, tr("<b>Package Selection</b>"), tr("Choose the packages you want and click Next.")),
      automaticSelection(automaticSelection)
{
}
