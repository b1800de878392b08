#pragma once
// The process's device factory, with its options taken from the raw-device
// settings of the command line. Detection, the pages and podtool get the
// iPod's devices from here; the programs close it at exit.
#include "vfs/DeviceFactory.h"

DeviceOptions deviceOptionsFromSettings();

// The factory; its options follow the settings (for devices made afterwards).
DeviceFactory& podDevices();

// Writes back, syncs and closes every device the factory made. Each failure
// goes to stderr as "PROGRAM: cannot write back to PATH: TEXT". True when
// nothing failed.
bool closePodDevices(const char* program);
