#pragma once
// What the online module does for the sleep inhibitor: logind's Inhibit
// call on the system bus or a bus of the caller's choosing.
#include <QString>

// The module's table for this layer, found by the name below.
struct LogindLock {
    // A "sleep:idle" lock in mode "block" for who, on the system bus
    // (busAddress empty) or the bus at busAddress: the descriptor that holds
    // it (close-on-exec), or -1 when there is no bus, no logind or no answer
    // within timeoutMs.
    int (*inhibit)(const QString& busAddress, const QString& who, const QString& why, int timeoutMs);
};

inline constexpr char kLogindLockEntry[] = "logind-lock-1";
