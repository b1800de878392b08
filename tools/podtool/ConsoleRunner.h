#pragma once
// Runs the action queue without a window: progress lines on stderr, the
// partition and filesystem setup through the same code the installer uses,
// and a fatal error printed before the process exits with status 1.
#include <string>

namespace ConsoleRunner {

// Fills the iPod record for a command. With detect, the detection runs first
// (it learns the generation and opens iPodDevice); otherwise the disk is only
// opened. False after printing why.
bool openPodRecord(bool detect, bool writable = true);

// The iPod's disk number without opening it (the -i override counts as 0).
// -1 after printing why when there is none.
int podDiskNumber();

// Builds the partition devices from the MBR on iPodDevice and, with mount,
// the two filesystems. False after printing why.
bool setUpPod(bool mount);

// Runs every queued action in order, then the cache flush of iPodDevice.
// Returns 0; a fatal error ends the process with status 1 instead.
int runQueue();

} // namespace ConsoleRunner
