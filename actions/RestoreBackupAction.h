#pragma once
// Writes a backup file (MBR and firmware partition) back onto the iPod, and
// rebuilds the music partition when the restored MBR moved it.
#include "actions/BackupAction.h"

class DOSPartitionTable;

namespace VFS {
class Device;
}

class RestoreBackupAction : public BackupFileAction {
    Q_OBJECT
public:
    // device: the whole iPod (the shared iPod device; not owned).
    RestoreBackupAction(VFS::Device* device, const QString& path);

    VFS::Device* device;
    QString path;

protected:
    void run() override;

private:
    void checkDiskSize(DOSPartitionTable* backup, DOSPartitionTable* current, quint64 diskSectors);
    void checkBackup(DOSPartitionTable* backup, const unsigned char* mbr, qint64 fileSize, quint64 diskSectors);
    // Reads back what was written and compares it with the file.
    void verify(DOSPartitionTable* backup, qint64 fileSize);
};
