#pragma once
// Saves the iPod's MBR and its whole firmware partition into one file, then
// reads the file back and compares it with the iPod.
#include "actions/Action.h"

namespace VFS {
class Device;
}

// The backup file: sector 0 of the iPod, then the firmware partition (entry 1
// of that MBR) byte for byte. No header, checksum or trailer.
constexpr int kBackupMbrBytes = 512;

class BackupAction : public Action {
    Q_OBJECT
public:
    ProgressUnit progressUnit() const override { return ProgressUnit::Bytes; }
    BackupAction(VFS::Device* device, const QString& path);

    VFS::Device* device; // the whole iPod (shared, not owned)
    QString path;

protected:
    void run() override;

private:
    void checkTableFitsDisk();
    void verify(const unsigned char* mbr, VFS::Device* firmware, qint64 length);
};
