#pragma once
// The first page: welcome text and picture, no header.
#include "wizard/WizardPage.h"

class QLabel;

class IntroductionPage : public InstallerPage {
    Q_OBJECT
public:
    explicit IntroductionPage(Installer* wizard);

    // A new location page each time, so the detection runs again after Back.
    WizardPage* nextPage() override;

    QLabel* textLabel;
    QLabel* pictureLabel;
};
