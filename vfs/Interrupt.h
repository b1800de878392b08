#pragma once
// Ending a run cleanly on SIGINT, SIGTERM or SIGHUP. The first signal only
// marks the process as interrupted: the work stops at its next safe point
// (between tar members, between chunks of a transfer, between filesystem
// operations, between actions), where nothing is half written, and the
// program's ending writes the caches back and exits with 128 + the signal.
// A second signal ends the process at once.
#include <functional>
#include <string>

namespace Interrupt {

// Catches the three signals. ending(signal) is what a safe point runs once a
// signal came: it writes back, says so and exits; it never returns.
void install(std::function<void(int signal)> ending);

// The signal that came, 0 for none.
int pending();
// "SIGTERM" for SIGTERM, and so on.
const char* signalName(int signal);

// What the disk holds completely so far (the last finished step); empty
// before any.
void setStep(const std::string& step);
std::string step();

// A point where the work may stop: with a signal pending, runs the ending
// (which does not return); otherwise returns at once.
void safePoint();

// A descriptor that becomes readable when a signal comes, for an event loop
// that has no safe points of its own while it waits; -1 before install().
int wakeDescriptor();

// The line the programs print: "interrupted by SIGTERM: the iPod holds
// everything up to STEP".
std::string interruptedLine(int signal);

} // namespace Interrupt
