#pragma once
// Runs the action queue without a window: progress lines on stderr, the
// partition and filesystem setup through the same code the installer uses,
// and a fatal error printed before the process exits with status 1.
#include <string>

namespace ConsoleRunner {

// Runs every queued action in order, then (with flushAfter) the cache flush
// of iPodDevice. Returns 0; a fatal error ends the process with status 1 instead.
int runQueue(bool flushAfter = true);

} // namespace ConsoleRunner
