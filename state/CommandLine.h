#pragma once
// The installer's command line: options into the settings, left to right.
#include <string>

struct PodSession;

struct CommandLineResult {
    // False: the process must end with the usage text and exitStatus.
    bool proceed = true;
    int exitStatus = 0;
    // Written to stderr before the usage text (empty, or whole lines).
    std::string message;
};

// Parses argv[1..] into the settings and the choices of session's run.
// Callable again: the option scan restarts each time. Never exits and never prints.
CommandLineResult parseCommandLine(int argc, char** argv, PodSession& session);

// The usage text, exactly as -h prints it.
extern const char kUsageText[];

// Writes the usage text to stderr and ends the process with status.
[[noreturn]] void usage(int status);
