#pragma once
// Advanced install: where the Linux partition comes from and how big it is.
// Placeholder for now: follows the page graph, asks nothing yet.
#include "wizard/PlaceholderPage.h"

class PartitioningPage : public PlaceholderPage {
    Q_OBJECT
public:
    explicit PartitioningPage(Installer* wizard);
    WizardPage* nextPage() override;
};
