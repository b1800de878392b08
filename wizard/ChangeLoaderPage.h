#pragma once
// Choice of the new loader arrangement; queues the loader change.
// Placeholder for now: queues nothing and has no successor.
#include "wizard/PlaceholderPage.h"

class ChangeLoaderPage : public PlaceholderPage {
    Q_OBJECT
public:
    explicit ChangeLoaderPage(Installer* wizard);
};
