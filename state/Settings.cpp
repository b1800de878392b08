/*
 * Defines the program-wide settings and rebuilds the default package list address from the
 * project's host name.
 */
#include "state/Settings.h"

bool autoPilot = false;
QString packageListSource;
QString proxy;

QString projectWebHost = QStringLiteral("www.harrowfen.org");
QString projectIrcChannel = QStringLiteral("#harrowfen");
QString projectIrcNetwork = QStringLiteral("irc.libera.chat");

// Built anew on each call, so it follows the current projectWebHost.
QString defaultPackageListSource()
{
    return QStringLiteral("http://") + projectWebHost
        + QStringLiteral("/w/index.php?title=Harrowfen:Installation_sources&action=raw");
}

void resetInstallerSettings()
{
    autoPilot = false;
    packageListSource = defaultPackageListSource();
    proxy = QString();
}
