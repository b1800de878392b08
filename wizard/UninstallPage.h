#pragma once
// The backup to restore; queues the restore, or the heuristic uninstall when
// the user has no backup.
#include "wizard/WizardPage.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class UninstallPage : public InstallerPage {
    Q_OBJECT
public:
    explicit UninstallPage(Installer* wizard);

    // Unattended, a backup file that is not there ends the run.
    void resetPage() override;
    WizardPage* nextPage() override;
    // With the box ticked: the path names a backup that can be restored onto this iPod.
    bool isComplete() override;

    QLabel* introLabel;
    QLabel* noBackupLabel;
    QCheckBox* backupBox;
    QLabel* loadLabel;
    QLineEdit* pathEdit;
    QPushButton* browseButton;
    // Why the chosen file cannot be restored (red; hidden when it can).
    QLabel* problemLabel;

public slots:
    void setBackupBlurb(bool on);
    void openBrowseDialog();
    void checkBackupFile();

private:
    QString problem; // empty when the path names a restorable backup
};
