#pragma once
// Formats a device as ext2 through libext2fs and the VFS I/O manager.
#include "vfs/VFS.h"

constexpr int kMke2fsOk = 0;
// Writing the superblocks or closing the filesystem reported trouble.
constexpr int kMke2fsTrouble = 1;
// A fatal problem (zero-sized device, no room for the tables, a failed write of
// the inode tables...): the message is on stderr and the device is unusable.
constexpr int kMke2fsFatal = 2;

// Ownership: mke2fs takes the device. It is handed to the I/O channel, which
// deletes it when the filesystem is closed; on every early return mke2fs
// deletes it itself. The caller must not touch the device afterwards.
//
// Uses process-wide state (the channel registry name); never run two at once.
int mke2fs(VFS::Device* device);
