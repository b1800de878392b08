#pragma once
// A libext2fs I/O manager that reads and writes a VFS::Device, with a small
// write-back cache of whole blocks in front of it.
//
// libext2fs opens a channel by name; the device reaches the manager's open
// through a registry: registerIoDevice(name, device) parks it, open takes it
// out again and from then on the channel owns it. Closing the channel's last
// reference writes the cache back and deletes the device.
#include "vfs/VFS.h"

#include <ext2fs/ext2fs.h>

// Every channel carries this name, whatever it was opened under.
constexpr const char* kVfsChannelName = "<grisel device>";
constexpr int kVfsChannelInitialBlockSize = 1024;
constexpr int kVfsCacheEntries = 8;
// Transfers of more blocks than this bypass the cache.
constexpr int kVfsDirectTransferBlocks = 4;

io_manager vfsIoManager();

// Parks a device for the next open under this name. The registry does not own
// it; a device still parked must be taken back with takeIoDevice.
void registerIoDevice(const char* name, VFS::Device* device);
// Removes and returns the device parked under the name (null when none).
VFS::Device* takeIoDevice(const char* name);
