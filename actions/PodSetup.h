#pragma once
// Rebuilding the shared partition devices and filesystems of the iPod record.
// The installer window's two setup slots and podtool both go through here, on
// the thread that owns the record, while no action runs.
#include <QString>

class PartitionTable;

// Deletes the Linux, music and firmware partition devices (in that order) and
// the table they came from, makes table (taken over) iPodPartitionTable and creates new devices over
// iPodDevice for entries 1, 2 and 3. Missing entries give empty devices.
void podSetupDevices(PartitionTable* table);

// Mounts a FATFS on musicPartition as musicFilesystem, then an Ext2FS on
// linuxPartition as linuxFilesystem. Returns 0, or the negative error of the
// first mount that failed with the user text for it in *message (context
// "Installer"); the Linux partition is not tried after a music failure.
// The objects replaced are not used again and are left alone: the devices
// under them may already be gone.
int podSetupFilesystems(QString* message);
