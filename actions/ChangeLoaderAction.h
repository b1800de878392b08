#pragma once
// Rearranges the images already in the iPod's firmware partition from one
// loader arrangement to another (the kernel and the Apple firmware change slots).
#include "actions/FirmwareRecreateAction.h"

class ChangeLoaderAction : public Action {
    Q_OBJECT
public:
    QList<PlanLine> describe() const override;
    // backupSource: a backup made in this run to read the images from; empty: the iPod.
    ChangeLoaderAction(LoaderType oldType, LoaderType newType, FirmwareTarget target, std::string backupSource = {});

    const LoaderType oldType;
    const LoaderType newType;
    const FirmwareTarget target;
    const std::string backupSource;

protected:
    void run() override;

private:
    void checkArrangement(const std::string& source);
    void rearrange();
};
