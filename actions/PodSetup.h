#pragma once
// Rebuilding the partition devices and filesystems of a session. The installer
// window's two setup slots and podtool both go through here, on the thread
// that owns the session, while no action runs.
#include <QString>

class PartitionTable;
struct PodSession;

// Deletes session's Linux, music and firmware partition devices (in that
// order) and the table they came from, makes table (taken over) its
// iPodPartitionTable and creates new devices over its iPodDevice for entries
// 1, 2 and 3. Missing entries give empty devices.
void podSetupDevices(PodSession& session, PartitionTable* table);

// Mounts a FATFS on session's musicPartition as its musicFilesystem, then an
// Ext2FS on its linuxPartition as its linuxFilesystem. Returns 0, or the negative error of the
// first mount that failed with the user text for it in *message (context
// "Installer"); the Linux partition is not tried after a music failure.
// The objects replaced are not used again and are left alone: the devices
// under them may already be gone.
int podSetupFilesystems(PodSession& session, QString* message);
