#include "wizard/UninstallPage.h"

#include "state/Settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

UninstallPage::UninstallPage(Installer* wizard)
    : PlaceholderPage(wizard, tr("<b>Uninstallation Information</b>"), tr("Fill in the information below and click Next."))
{
    pathEdit = new QLineEdit;
    pathEdit->setReadOnly(true);
    if (autoPilot && makeBackup)
        pathEdit->setText(backupPath);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Load backup:")));
    row->addWidget(pathEdit);
    pageLayout->insertLayout(0, row);
}
