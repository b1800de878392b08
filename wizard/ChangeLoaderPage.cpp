#include "wizard/ChangeLoaderPage.h"

ChangeLoaderPage::ChangeLoaderPage(Installer* wizard)
    : PlaceholderPage(wizard, tr("<b>Loader Selection</b>"),
                      tr("Select the radio button for the loader to which you would like to change and click Next."))
{
}
