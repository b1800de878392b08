#pragma once
// The uninstall without a backup. Not available: it stops the run and changes nothing.
#include "actions/Action.h"

class HeuristicUninstallAction : public Action {
    Q_OBJECT
public:
    explicit HeuristicUninstallAction(int disk);

    int disk;

protected:
    void run() override;
};
