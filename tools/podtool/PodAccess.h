#pragma once
// How podtool reaches the iPod: finding and opening its disk, the session the
// actions read, and the partition or filesystem image a command works on.
// Every device comes from the process's factory (pod/PodDevices.h), which
// writes back and closes them at exit.
//
// Whatever is opened for writing must be an iPod that detection accepts, as
// the installer requires: a disk it refuses is never changed. Only the raw
// sector commands (openRawDisk) reach a disk without that check.
#include "tools/podtool/Podtool.h"

#include <string>

namespace VFS {
class BlockDevice;
class Device;
}
class PartitionDevice;
struct PodSession;

namespace PodAccess {

// Under podtool -n every device is opened read-only, whatever a command
// asks for, after the same checks as for writing: nothing can reach the disk.
//
// Under -n with a -w overlay not made yet: the writes would go there, so the
// disk need not be writable.
void setOverlayAsked(bool asked);

// Every disk opened for writing is first checked for filesystems the host has
// mounted from it (or devices stacked on it): those refuse the command, or
// with unmount (podtool -u) are unmounted first.
void setUnmountFirst(bool unmount);
// Before an eject: with -u the disk's mounted filesystems are unmounted;
// without it a mounted one refuses (after printing what and how). True when
// nothing on the disk is mounted any more.
bool unmountBeforeEject(int disk);

// The iPod's whole disk without any check: the -i override, or the disk
// findIPod finds; never another host disk. Null (after printing why) when
// there is none or it cannot be opened.
VFS::BlockDevice* openRawDisk(bool writable, std::string* path = nullptr);

// The same, but for writing only a disk that detection accepts (detection
// fills session).
VFS::BlockDevice* openPodDisk(PodSession& session, bool writable);

// Opens the target as a partition device (owned by the caller; the disk under
// it belongs to the factory). A --fs-image target is a bare filesystem image
// and needs no detection. Null after printing why.
PartitionDevice* openTarget(PodSession& session, const Podtool::Target& target, bool writable);

// Fills session for a command. With detect or writable, the detection runs
// first (it learns the generation and opens iPodDevice) and a writable
// session needs a usable iPod; otherwise the disk is only opened. False after
// printing why.
// givenGeneration (0: none) stands in for a generation detection could not
// tell; one that contradicts detection is refused.
bool openPodRecord(PodSession& session, bool detect, bool writable = true, int givenGeneration = 0);

// A run of actions holds a sleep lock, asked for through the online module:
// a command that will run one has the module load while the iPod is looked
// at (nothing under -n). openPodRecord for writing and openPodForRestore
// do it themselves.
void startLoadingForRun();

// session for a restore: the disk is found and opened writable
// without asking detection, since restoring is how an iPod that detection
// rejects (a damaged table, a wiped music partition) is mended.
bool openPodForRestore(PodSession& session);

// The iPod's disk number without opening it (the -i override counts as 0).
// -1 after printing why when there is none. Restoring a backup needs no more,
// as in the installer, which offers it for an iPod detection refuses: the
// backup is how a broken table is mended.
int podDiskNumber();

// "Target: PATH, MODEL, SIZE" for the plan of a command that writes to disk:
// the path as given (the -i path or /dev/sdX); the model only for session's iPod.
std::string targetLine(const PodSession& session, VFS::Device* disk);
// The same for what openTarget opened: the bare image, else the iPod.
std::string targetLine(const PodSession& session, const Podtool::Target& target, VFS::Device* opened);

// Builds session's partition devices from the MBR on its iPodDevice and,
// with mount, the two filesystems. False after printing why.
bool setUpPod(PodSession& session, bool mount);

} // namespace PodAccess
