#pragma once
// Runs the action queue without a window: progress lines on stderr, the
// partition and filesystem setup through the same code the installer uses,
// and a fatal error printed before the process exits with status 1.
//
// The lines: "action N/M: NAME", "task: TEXT", "step: TEXT", "progress: BYTES,
// SPEED, TIME left" and, after an action that moved bytes, "done N/M: ...".
// Into a pipe or a file a step that only counts on is repeated at most once a
// second, as the progress; on a terminal each step is one line updated in place.
#include <string>

struct PodSession;

namespace ConsoleRunner {

// No progress lines at all (podtool -q); errors are still written.
void setQuiet(bool quiet);
bool quiet();

// Runs every queued action (built for session) in order, then (with
// flushAfter) the cache flush of its iPodDevice; the partition and filesystem
// setup rebuild session. Returns 0; a fatal error ends the process with
// status 1 instead.
int runQueue(PodSession& session, bool flushAfter = true);

} // namespace ConsoleRunner
