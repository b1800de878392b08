#pragma once
// Writes a backup file (MBR and firmware partition) back onto the iPod, and
// rebuilds the music partition when the restored MBR moved it.
#include "actions/BackupAction.h"
#include "actions/CheckedCopy.h"

class DOSPartitionTable;
class MediumReader;

namespace VFS {
class Device;
}

class RestoreBackupAction : public BackupFileAction {
    Q_OBJECT
public:
    QList<PlanLine> describe() const override;
    QString refusal() const override { return problemWith(path, device); }
    // device: the whole iPod (the shared iPod device; not owned).
    RestoreBackupAction(VFS::Device* device, const QString& path);

    VFS::Device* device;
    QString path;

    // Why the file at path cannot be restored onto device (the whole iPod;
    // null: the file alone is judged), empty when it can: every check the
    // restore makes before its first write. The uninstall page asks it when
    // a file is chosen.
    static QString problemWith(const QString& path, VFS::Device* device);

protected:
    void run() override;

private:
    struct Candidate {
        VFS::Device* device = nullptr;
        DOSPartitionTable* current = nullptr; // the disk's table now, if readable
        DOSPartitionTable* backup = nullptr;  // the file's
        unsigned char mbr[kBackupMbrBytes] = {};
        int mbrBytes = 0; // what reading the file's first sector gave
        qint64 fileSize = 0;
    };
    static QString backupProblem(const QString& path, const Candidate& c);
    static QString diskSizeProblem(const QString& path, DOSPartitionTable* backup, DOSPartitionTable* current,
                                   quint64 diskSectors);
    // The first difference between the backup and the medium: with medium,
    // the MBR read back from it, then what the copy found in the firmware
    // partition; without, the whole file read back after the copy.
    void verify(MediumReader* medium, const unsigned char* mbr, VFS::u64 firmwareStart, qint64 length,
                const CheckedCopy::Outcome& firmware);
};
