/*
 * Mounts nothing itself; run() emits one signal and the receiver does the work.
 */
#include "actions/FSSetupAction.h"

void FSSetupAction::run()
{
    emit doFilesystemSetup();
}
