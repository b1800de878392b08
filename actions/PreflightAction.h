#pragma once
// Runs after the downloads and before the first action that writes to the
// iPod: everything the queued work will read is looked at first, so a missing
// file, a hostile or damaged archive, a partition too small for the packages or
// a backup that cannot be written ends the run with the disk untouched.
#include "actions/PackageAction.h"

#include <QList>
#include <QString>
#include <cstdint>

class Package;
struct PodSession;

namespace VFS {
class Device;
}

struct PreflightPlan {
    QList<Package*> installs; // in queue order; their urls are read when the check runs
    QList<Package*> removals; // their files give room back before the installs run
    QString backupPath;       // empty: no backup queued
    uint32_t backupSectors = 0; // the MBR and the firmware partition, in sectors
    uint32_t plannedLinuxSectors = 0; // the Linux partition still to be made; 0: the existing one
    int plannedShrinkFrom = 0;        // the entry that gives it up (1 firmware, 2 music)
    VFS::Device* disk = nullptr;      // whose table the partitioning changes
};

class PreflightAction : public Action {
    Q_OBJECT
public:
    // Checks against the partitions and filesystems of session as they stand when it runs.
    PreflightAction(PodSession& session, PreflightPlan plan);

    const PreflightPlan& plan() const { return checks; }

    // Room for files an ext2 format of this many sectors leaves, by the
    // geometry the formatter picks for that size: bytes and inodes.
    static uint64_t plannedRoomBytes(uint32_t sectors);
    static uint64_t plannedRoomInodes(uint32_t sectors);

protected:
    void run() override;

private:
    void checkFile(const Package& package);
    // What the package will take on the Linux partition, in bytes and inodes.
    void checkContents(const Package& package, uint64_t& bytes, uint64_t& inodes);
    void checkRoom(const Package& package, uint64_t bytes, uint64_t inodes);
    void checkBackup();
    // The planned Linux partition fits beside what the shrunk partition keeps.
    void checkPartitionPlan();
    // Adds what the queued removals free on the existing partition.
    void creditRemovals(VFS::Filesystem& fs);

    PodSession& session;
    PreflightPlan checks;
    LinuxFilesystemSource filesystem;
    uint64_t roomBytes = 0;
    uint64_t roomInodes = 0;
    uint64_t usedBytes = 0;
    uint64_t usedInodes = 0;
    int blockSize = 1024;
};
