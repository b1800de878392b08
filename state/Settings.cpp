/*
 * Holds the installer's settings and the values derived from them. tempDir and packageListSource
 * start out empty and get their defaults from resetInstallerSettings, which therefore belongs
 * before parseCommandLine; run afterwards, it would discard the options.
 */
#include "state/Settings.h"
#include <QDir>

bool autoPilot = false;
int installMode = Install;
LoaderType loaderType = LoaderType::Unknown;
bool makeBackup = false;
QString backupPath;
bool backupMadeThisRun = false;
QString tempDir;
QString packageListSource;
QString proxy;

QString projectWebHost = QStringLiteral("www.harrowfen.org");
QString projectIrcChannel = QStringLiteral("#harrowfen");
QString projectIrcNetwork = QStringLiteral("irc.libera.chat");

QString defaultPackageListSource()
{
    return QStringLiteral("http://") + projectWebHost
        + QStringLiteral("/w/index.php?title=Harrowfen:Installation_sources&action=raw");
}

QString backupOfThisRun()
{
    return backupMadeThisRun ? backupPath : QString();
}

void resetInstallerSettings()
{
    autoPilot = false;
    installMode = Install;
    loaderType = LoaderType::Unknown;
    makeBackup = false;
    backupPath.clear();
    backupMadeThisRun = false;
    // Fixed at the moment of the reset; a later change of the current directory does not move it.
    tempDir = QDir::currentPath();
    packageListSource = defaultPackageListSource();
    proxy = QString();
}
