#include "FSSetupAction.h"

void FSSetupAction::run()
{
    emit doFilesystemSetup();
}
