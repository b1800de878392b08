#pragma once
// The second page: runs the iPod detection and shows one of three variants —
// fresh install, existing installation (update / change loader / uninstall),
// or an error with the offer to restore a backup — and routes into the paths.
#include "actions/RunJournal.h"
#include "pod/IPodDetect.h"
#include "state/LoaderType.h"
#include "wizard/WizardPage.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace VFS {
class Filesystem;
}

class PodLocationPage : public InstallerPage {
    Q_OBJECT
public:
    enum Variant { ErrorVariant, FreshVariant, InstalledVariant, InterruptedVariant };

    explicit PodLocationPage(Installer* wizard);

    void resetPage() override;
    WizardPage* nextPage() override;
    bool isLastPage() override { return errorPage; }
    bool isComplete() override { return complete; }

    Variant variant() const { return shownVariant; }
    const DetectResult& detection() const { return detected; }
    // What the page found of a run cut short on this iPod.
    const InterruptedRun& interruptedRun() const { return interrupted; }

    // loaderType from "/etc/loadertype" on fs: "2" 3, "A"/"a" 1, "L"/"l" 2,
    // anything else, an empty or an unreadable file 0.
    static LoaderType loaderTypeFromFile(VFS::Filesystem* fs);

    QLabel* infoLabel = nullptr;
    QCheckBox* advancedBox = nullptr;
    QRadioButton* updateRadio = nullptr;
    QRadioButton* changeLoaderRadio = nullptr;
    QRadioButton* uninstallRadio = nullptr;
    QLabel* blurbLabel = nullptr;
    QPushButton* restoreButton = nullptr;
    QRadioButton* finishRadio = nullptr;
    QRadioButton* restoreJournalRadio = nullptr;
    bool complete = false;
    bool errorPage = false;

public slots:
    void uninstallRadioClicked(bool);
    void changeLoaderRadioClicked(bool);
    void upgradeRadioClicked(bool);
    void doBackupRestore(bool);
    void finishRadioClicked(bool);
    void restoreJournalRadioClicked(bool);

private:
    QString foundSentence(bool installed) const;
    void buildFresh();
    void buildInstalled();
    void buildError(int errorCode);
    void buildInterrupted();
    // Empty when the journal's backup matches the sha256 it recorded.
    QString backupMismatch() const;
    WizardPage* interruptedNextPage();
    void setDefaultPlan();

    DetectResult detected;
    InterruptedRun interrupted;
    Variant shownVariant = ErrorVariant;
    // Started with -r: the fresh variant leads to the uninstall page, never into an install.
    bool restoreRun = false;
};
