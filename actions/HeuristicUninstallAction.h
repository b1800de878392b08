#pragma once
// The uninstall without a backup. Not available: it stops the run and changes nothing.
#include "actions/Action.h"

class HeuristicUninstallAction : public Action {
    Q_OBJECT
public:
    QList<PlanLine> describe() const override;
    explicit HeuristicUninstallAction(int disk);

    int disk;

protected:
    void run() override;
};
