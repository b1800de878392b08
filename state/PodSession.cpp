#include "state/PodSession.h"

#include <QDir>

PodSession::PodSession() : tempDir(QDir::currentPath()) {}

void PodSession::resetRun()
{
    installMode = Install;
    loaderType = LoaderType::Unknown;
    makeBackup = false;
    backupPath.clear();
    backupMadeThisRun = false;
    tempDir = QDir::currentPath();
    shrinkPartition = 0;
    linuxPartitionSize = 0;
}
