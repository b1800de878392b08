#pragma once
// The last page of every working path: a closing text chosen by installMode.
#include "wizard/WizardPage.h"

class QLabel;
class QPushButton;

class DonePage : public InstallerPage {
    Q_OBJECT
public:
    explicit DonePage(Installer* wizard);

    // Puts the "Finished" header up as the page is entered (the page is built
    // before the action page, which writes its own header).
    void resetPage() override;
    WizardPage* nextPage() override { return nullptr; }
    bool isLastPage() override { return true; }
    bool isComplete() override { return true; }
    // The header's second line for an installMode: what has been done.
    static QString headerSubtitle(int mode);

    QLabel* textLabel;
    // Ejects the iPod's drive; hidden when the iPod is an image file.
    QPushButton* ejectButton;
    // What the eject said.
    QLabel* ejectLabel;

private:
    void eject();
    bool hidButtons = false;
};
