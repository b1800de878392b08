#pragma once
// Loader type and firmware backup; queues the repartitioning and formatting.
// Placeholder for now: queues nothing.
#include "wizard/PlaceholderPage.h"

class InstallPage : public PlaceholderPage {
    Q_OBJECT
public:
    explicit InstallPage(Installer* wizard);
    WizardPage* nextPage() override;
};
