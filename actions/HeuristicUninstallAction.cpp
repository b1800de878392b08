/*
 * run() goes straight to abortWithError with a fixed message, touching no device.
 */
#include "actions/HeuristicUninstallAction.h"

HeuristicUninstallAction::HeuristicUninstallAction(int disk) : disk(disk) {}

void HeuristicUninstallAction::run()
{
    abortWithError(QStringLiteral("Heuristic uninstall is not yet implemented. Use iTunes."));
}
