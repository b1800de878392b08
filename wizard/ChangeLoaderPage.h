#pragma once
// Choice of the new loader arrangement; queues the loader change and either
// the firmware rebuild or, for a change to or from Ostrel2, the packages page.
#include "actions/LoaderRepair.h"
#include "state/LoaderType.h"
#include "wizard/WizardPage.h"

class QLabel;
class QRadioButton;

class ChangeLoaderPage : public InstallerPage {
    Q_OBJECT
public:
    explicit ChangeLoaderPage(Installer* wizard);

    // Selects the button of the loader the iPod has now.
    void resetPage() override;
    WizardPage* nextPage() override;
    bool isComplete() override;

    QLabel* introLabel;
    QLabel* blurbLabel;
    // Why the firmware is rebuilt besides the change; hidden when the
    // installation needs no repair.
    QLabel* repairLabel;
    QRadioButton* appleRadio;
    QRadioButton* linuxRadio;
    QRadioButton* ostrelRadio;

public slots:
    void setLoader1Blurb(bool on);
    void setLoader2Blurb(bool on);

private:
    // The loader on the iPod, as read when the page was made: Next rewrites
    // loaderType, and a second Next after Back still changes from this one.
    LoaderType installedType;
    // "/etc/loadertype" as read when the page was made.
    const LoaderType recordedType;
};
