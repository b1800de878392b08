#pragma once
// Writes a backup file (MBR and firmware partition) back onto the iPod, and
// rebuilds the music partition when the restored MBR moved it.
#include "actions/Action.h"

class DOSPartitionTable;

class RestoreBackupAction : public Action {
    Q_OBJECT
public:
    RestoreBackupAction(int disk, const QString& path);

    int disk; // the iPod's disk number
    QString path;

protected:
    void run() override;

private:
    void checkBackup(DOSPartitionTable* backup, const unsigned char* mbr, qint64 fileSize, quint64 diskSectors);
};
