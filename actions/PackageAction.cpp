/*
 * Gives package actions their task text and a lambda that reads the global filesystem pointer only
 * when called.
 */
#include "actions/PackageAction.h"

#include "packages/Package.h"
#include "state/PodGlobals.h"

PackageAction::PackageAction(Package* package, const QString& verb)
    : package(package), verb(verb)
{
}

LinuxFilesystemSource PackageAction::sharedLinuxFilesystem()
{
    return [] { return linuxFilesystem; };
}

QString PackageAction::taskText() const
{
    return verb + package->name + QLatin1Char('-') + package->version;
}
