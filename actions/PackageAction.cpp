/*
 * Gives the package actions their task text and a source that reads the session's filesystem
 * pointer afresh on each call.
 */
#include "actions/PackageAction.h"

#include "packages/Package.h"
#include "state/PodSession.h"

PackageAction::PackageAction(Package* package, const QString& verb)
    : package(package), verb(verb)
{
}

LinuxFilesystemSource PackageAction::linuxFilesystemOf(PodSession& session)
{
    PodSession* s = &session;
    return [s] { return s->linuxFilesystem; };
}

QString PackageAction::taskText() const
{
    return verb + package->name + QLatin1Char('-') + package->version;
}
