#pragma once
// The words the steps use to say what they will do: the disk as the user
// named it, a partition table in one line, the room in use on a FAT32 volume.
#include <QString>
#include <QtGlobal>

class DOSPartitionTable;
struct PodSession;
namespace VFS {
class Device;
}

namespace PlanText {

// "/tmp/pod.img, iPod photo (generation 6), 1.00G": the host path the disk
// was opened from (the -i path or /dev/sdX), session's model and the size.
QString target(const PodSession& session, VFS::Device* disk);

// The host path alone: "/tmp/pod.img", "/dev/sdb"; "the iPod" for a device
// the process did not open from the host.
QString where(VFS::Device* disk);
// The same, naming session's disk for such a device.
QString where(const PodSession& session, VFS::Device* disk);

// "firmware 39.0M, music 930M, Linux 19.5M": the entries in use, by role.
QString table(DOSPartitionTable& table);

// The role of 1-based entry n: "firmware", "music", "Linux", "entry 4".
QString role(int entry);

// Bytes held by the clusters in use on the FAT32 volume of entry 2 of the
// table on disk (the root directory counts); -1 when it cannot be read.
qint64 musicBytesInUse(VFS::Device* disk);
// The same for the volume at [first, first + sectors) of disk.
qint64 fatBytesInUse(VFS::Device* disk, quint64 first, quint64 sectors);

} // namespace PlanText
