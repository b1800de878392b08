#pragma once
// Ending the session with a disk so it may be unplugged: the udisks2 service
// ejects the drive and powers it off where it can; root without the service
// writes everything out and drops the kernel's buffers of it.
#include <string>

struct EjectOutcome {
    enum Kind {
        NothingToEject, // an image file
        Ejected,        // safe to unplug now
        Failed,
    };
    Kind kind = Failed;
    std::string message; // a sentence for the user
};

// True when path names an image file rather than a drive.
bool isImageFile(const std::string& path);

// Ejects the disk at path. A disk with a mounted filesystem is refused (the
// message names each one); unmount them first.
EjectOutcome ejectDisk(const std::string& path);
