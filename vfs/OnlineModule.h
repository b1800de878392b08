#pragma once
// The code that talks to the network (Qt Network) and to system services on
// the bus (Qt D-Bus) is a module of its own: a program started for anything
// else, as most podtool commands are, then loads neither those libraries nor
// the dozens they pull in. The window and the tests have the same code linked
// in; podtool loads the module on first use, from the one place beside
// itself where both the build and the installation put it, and never from
// the current directory or a path the environment names.
//
// Each layer that uses the module asks for its own table of functions by
// name (packages/HttpTransport.h, vfs/UdisksBus.h, actions/LogindLock.h).
#include <string>

namespace OnlineModule {

// The module's file for the running program (found from /proc/self/exe);
// empty when the program's own path cannot be read.
std::string path();

// The table named name, loading the module the first time; null with
// *error saying which file could not be loaded and why (dlerror()).
const void* entry(const char* name, std::string* error);

// Starts loading the module on a thread of its own, for a caller that will
// need it soon (a writing command holds a sleep lock while it writes): the
// first entry() then waits only for what is left. The process waits for that
// thread when it exits.
void preload();

} // namespace OnlineModule
