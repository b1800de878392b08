#pragma once
// The process-wide iPod record and the shared partition devices and filesystems.
namespace VFS {
class Device;
class Filesystem;
} // namespace VFS

class DOSPartitionTable;
class PartitionDevice;

extern VFS::Device* iPodDevice;          // the shared device of the iPod's disk (cache over host), opened writable
extern int iPodDisk;                      // 0..7; 0 for an override; -1 none found
extern int iPodGeneration;                // 0 = unknown
extern DOSPartitionTable* iPodPartitionTable;

extern PartitionDevice* firmwarePartition; // MBR entry 1
extern PartitionDevice* musicPartition;    // MBR entry 2 (FAT32)
extern PartitionDevice* linuxPartition;    // MBR entry 3 (ext2)
extern VFS::Filesystem* musicFilesystem;   // a FATFS
extern VFS::Filesystem* linuxFilesystem;   // an Ext2FS
