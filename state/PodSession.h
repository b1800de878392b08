#pragma once
// What one run acts on: the iPod's disk with its table, partition devices and
// filesystems as detection and the setup found them, and the choices the
// command line and the pages made for it. Whoever builds a plan hands the
// session to each step, so two sessions over two disks never mix.
//
// The settings that concern the program rather than a disk or a run (the
// auto-pilot, the package list source, the proxy, where the project lives)
// stay process-wide in state/Settings.h.
#include "state/LoaderType.h"

#include <QString>
#include <cstdint>

namespace VFS {
class Device;
class Filesystem;
} // namespace VFS

class DOSPartitionTable;
class PartitionDevice;

enum InstallMode { Install = 0, AdvancedInstall = 1, Update = 2, ChangeLoader = 3, Uninstall = 4 };

struct PodSession {
    // Its tempDir is the current directory's absolute path.
    PodSession();

    VFS::Device* iPodDevice = nullptr; // the disk's shared device (cache over host), opened writable
    int iPodDisk = 0;                  // 0..7; 0 for an override; -1 none found
    int iPodGeneration = 0;            // 0 = unknown
    DOSPartitionTable* iPodPartitionTable = nullptr;

    PartitionDevice* firmwarePartition = nullptr; // MBR entry 1
    PartitionDevice* musicPartition = nullptr;    // MBR entry 2 (FAT32)
    PartitionDevice* linuxPartition = nullptr;    // MBR entry 3 (ext2)
    VFS::Filesystem* musicFilesystem = nullptr;   // a FATFS
    VFS::Filesystem* linuxFilesystem = nullptr;   // an Ext2FS

    int installMode = Install;                  // an InstallMode, kept as a plain int
    LoaderType loaderType = LoaderType::Unknown; // Unknown until chosen or read back from the iPod
    bool makeBackup = false;
    QString backupPath;
    // Set when this run queued a backup to backupPath (the install page). Only
    // then may a firmware rebuild read the existing images from that file: a -b
    // file of another run may hold a different firmware.
    bool backupMadeThisRun = false;
    QString tempDir;

    // 1-based entry that gives up space: 1 the firmware partition, 2 the music
    // partition; 0 outside the install paths.
    int shrinkPartition = 0;
    // Size of the new Linux partition in 512-byte sectors.
    uint32_t linuxPartitionSize = 0;

    // Drops the disk's device, table, partitions and filesystems, which their
    // owner (the device factory) closes; the run's choices stay.
    void forgetDisk()
    {
        iPodDevice = nullptr;
        iPodPartitionTable = nullptr;
        firmwarePartition = musicPartition = linuxPartition = nullptr;
        musicFilesystem = linuxFilesystem = nullptr;
    }

    // backupPath when this run made that backup, else empty (read the iPod).
    QString backupOfThisRun() const { return backupMadeThisRun ? backupPath : QString(); }
};
