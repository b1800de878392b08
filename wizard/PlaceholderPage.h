#pragma once
// Stand-in for a page of a working path that this build cannot carry out yet.
// It shows the path's header and a notice, queues nothing and never reports
// complete, so neither the user nor the auto-pilot can run into work that is
// not there.
#include "wizard/WizardPage.h"

class QLabel;
class QVBoxLayout;

class PlaceholderPage : public InstallerPage {
    Q_OBJECT
public:
    PlaceholderPage(Installer* wizard, const QString& title, const QString& subtitle);

    bool isComplete() override { return false; }

    QLabel* noticeLabel;

protected:
    QVBoxLayout* pageLayout;
};
