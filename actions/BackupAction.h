#pragma once
// Saves the iPod's MBR and its whole firmware partition into one file, then
// reads the file back and compares it with the iPod.
#include "actions/Action.h"

#include <algorithm>
#include <memory>

namespace VFS {
class Device;
}
class BackgroundHash;
class DOSPartitionTable;
class PartitionDevice;

// The backup file: sector 0 of the iPod, then the firmware partition (entry 1
// of that MBR) byte for byte. No header, checksum or trailer.
constexpr int kBackupMbrBytes = 512;

// Backup, verify and restore move this much per transfer (a whole number of
// progress chunks); the progress still counts the chunks one by one, and a
// failure names the chunk it happened in.
constexpr int kWindowBytes = 1 << 20;

// A backup is written here first and renamed over the file once verified, so
// an interrupted one never replaces the last good backup.
const QString kBackupPartSuffix = QStringLiteral(".part");

// The window of a transfer that holds offset at: [start, start + length).
struct TransferWindow {
    qint64 start = 0;
    int length = 0;
    bool holds(qint64 at) const { return at >= start && at < start + length; }
    // The next window from at, up to the next multiple of kWindowBytes in
    // the target's offsets (at + shift) or end.
    void moveTo(qint64 at, qint64 end, qint64 shift = 0)
    {
        start = at;
        length = int(std::min<qint64>(kWindowBytes - (at + shift) % kWindowBytes, end - at));
    }
    bool endsWith(qint64 at, int n) const { return at + n == start + length; }
};

// What backing up and restoring share: comparing a backup file with what the
// iPod's medium holds, both read past the host's page cache.
class BackupFileAction : public Action {
    Q_OBJECT
public:
    ProgressUnit progressUnit() const override { return ProgressUnit::Bytes; }

protected:
    struct Comparison {
        qint64 differsAt = -1; // file offset of the first differing byte; -1: equal
        int fileError = 0;     // positive errno of reading the file
        int diskError = 0;     // positive errno of reading the iPod
        bool equal() const { return differsAt < 0 && !fileError && !diskError; }
    };
    // The file's sector 0 against the disk's, and its firmware part (length
    // bytes from offset 512) against length bytes from sector firmwareStart,
    // with step as the progress text.
    // Only the side under test is read from its medium (past every cache);
    // the other is the reference and is read as usual. With fileHash, every
    // byte read from the file goes into it as well (whole only when equal).
    enum class UnderTest { File, Disk };
    Comparison compareWithMedium(VFS::Device* disk, const QString& file, VFS::u64 firmwareStart, qint64 length,
                                 const QString& step, UnderTest underTest, BackgroundHash* fileHash = nullptr);
    // The disk sector a file offset of a backup lies over.
    static VFS::u64 diskSector(qint64 fileOffset, VFS::u64 firmwareStart)
    {
        return fileOffset < kBackupMbrBytes ? 0 : firmwareStart + VFS::u64(fileOffset - kBackupMbrBytes) / 512;
    }
};

class BackupAction : public BackupFileAction {
    Q_OBJECT
public:
    QList<PlanLine> describe() const override;
    QString refusal() const override;
    // An existing file at path that holds another state is replaced only
    // with replaceDifferent (the user said so); one that already holds what
    // would be written is kept as it is.
    BackupAction(VFS::Device* device, const QString& path, bool replaceDifferent = false);

    VFS::Device* device; // the whole iPod (shared, not owned)
    QString path;
    bool replaceDifferent;
    // The sha256 (hex) of the backup file once it is complete, for the run's
    // journal; empty when no journal is kept (nobody would read it).
    QString sha256;

protected:
    void run() override;

private:
    std::unique_ptr<DOSPartitionTable> checkTableFitsDisk();
    // True when path already holds this backup; stops when it holds another
    // that may not be replaced.
    bool existingFileIsCurrent(VFS::u64 firmwareStart, qint64 length, BackgroundHash* hash);
    void writePart(const QString& partPath, const unsigned char* mbr, PartitionDevice* firmware, qint64 length);
    void verify(const QString& partPath, VFS::u64 firmwareStart, qint64 length, BackgroundHash* hash);
    void replaceWithPart(const QString& partPath);
};
