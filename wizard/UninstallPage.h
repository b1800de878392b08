#pragma once
// Backup to restore; queues the restore or the heuristic uninstall.
// Placeholder for now: shows the backup path it was preset with, queues nothing.
#include "wizard/PlaceholderPage.h"

class QLineEdit;

class UninstallPage : public PlaceholderPage {
    Q_OBJECT
public:
    explicit UninstallPage(Installer* wizard);

    QLineEdit* pathEdit;
};
