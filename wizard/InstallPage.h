#pragma once
// Loader type and firmware backup; queues the backup, the repartitioning,
// the formatting and the filesystem setup.
#include "wizard/WizardPage.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class InstallPage : public InstallerPage {
    Q_OBJECT
public:
    explicit InstallPage(Installer* wizard);

    // Unattended, a backup without a path ends the run.
    void resetPage() override;
    WizardPage* nextPage() override;
    // A backup needs somewhere to go.
    bool isComplete() override;

    // The loader blurbs, shown by the change-loader page too.
    static QString loader1Blurb();
    static QString loader2Blurb();

    QLabel* introLabel;
    QLabel* loaderLabel;
    QLabel* backupLabel;
    QLabel* blurbLabel;
    QLabel* warningLabel;
    QRadioButton* appleRadio;
    QRadioButton* linuxRadio;
    QRadioButton* ostrelRadio;
    QCheckBox* backupBox;
    QLabel* saveAsLabel;
    QLineEdit* pathEdit;
    QPushButton* browseButton;
    // Red, when the planned partition cannot give up the Linux partition.
    QLabel* roomLabel;
    QCheckBox* musicInsteadBox;

public slots:
    void setLoader1Blurb(bool on);
    void setLoader2Blurb(bool on);
    void setBackupBlurb(bool on);
    void openBrowseDialog();

private:
    // False when path is an existing file the user would not have replaced.
    bool mayReplace(const QString& path);
    QString replaceAgreed; // the existing file the user agreed to replace
    // Checks the plan against the disk before anything is queued; false when
    // it cannot be carried out as it stands (roomLabel says why).
    bool checkRoom();
    bool room = true;
    QString noRoomReason;
};
