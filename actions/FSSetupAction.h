#pragma once
// Makes the installer window mount the music and Linux filesystems on the
// partition devices as they now stand.
#include "actions/Action.h"

class FSSetupAction : public Action {
    Q_OBJECT
public:
    QList<PlanLine> describe() const override;
    FSSetupAction() = default;

protected:
    void run() override;
};
