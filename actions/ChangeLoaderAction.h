#pragma once
// Rearranges the images already in the iPod's firmware partition from one
// loader arrangement to another (the kernel and the Apple firmware change slots).
#include "actions/Action.h"

class ChangeLoaderAction : public Action {
    Q_OBJECT
public:
    ChangeLoaderAction(int oldType, int newType);

    int oldType;
    int newType;

protected:
    void run() override;

private:
    void rearrange();
};
