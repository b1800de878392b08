#pragma once
// Package selection; queues downloads, installs, removals and the firmware rebuild.
// Placeholder for now: remembers whether it was to select automatically.
#include "wizard/PlaceholderPage.h"

class PackagesPage : public PlaceholderPage {
    Q_OBJECT
public:
    PackagesPage(Installer* wizard, bool automaticSelection);

    bool automaticSelection;
};
