/*
 * Defines the shared iPod record, which starts with null pointers throughout and generation 0,
 * meaning unknown.
 */
#include "state/PodGlobals.h"

VFS::Device* iPodDevice = nullptr;
int iPodDisk = 0;
int iPodGeneration = 0;
DOSPartitionTable* iPodPartitionTable = nullptr;

PartitionDevice* firmwarePartition = nullptr;
PartitionDevice* musicPartition = nullptr;
PartitionDevice* linuxPartition = nullptr;
VFS::Filesystem* musicFilesystem = nullptr;
VFS::Filesystem* linuxFilesystem = nullptr;
