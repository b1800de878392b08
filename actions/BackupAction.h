#pragma once
// Saves the iPod's MBR and its whole firmware partition into one file, then
// reads the file back and compares it with the iPod.
#include "actions/Action.h"

#include <algorithm>

namespace VFS {
class Device;
}
class PartitionDevice;

// The backup file: sector 0 of the iPod, then the firmware partition (entry 1
// of that MBR) byte for byte. No header, checksum or trailer.
constexpr int kBackupMbrBytes = 512;

// Backup, verify and restore move this much per transfer (a whole number of
// progress chunks); the progress still counts the chunks one by one, and a
// failure names the chunk it happened in.
constexpr int kWindowBytes = 1 << 20;

// The window of a transfer that holds offset at: [start, start + length).
struct TransferWindow {
    qint64 start = 0;
    int length = 0;
    bool whole = false; // moved in one piece; else chunk by chunk (a short backup file)
    bool holds(qint64 at) const { return at >= start && at < start + length; }
    // The next window from at, of at most kWindowBytes before end.
    void moveTo(qint64 at, qint64 end)
    {
        start = at;
        length = int(std::min<qint64>(kWindowBytes, end - at));
        whole = false;
    }
    bool endsWith(qint64 at, int n) const { return at + n == start + length; }
};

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
    void verify(const unsigned char* mbr, PartitionDevice* firmware, qint64 length);
};
