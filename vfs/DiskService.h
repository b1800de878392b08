#pragma once
// The udisks2 service on the system bus: which whole disks it knows and a
// descriptor of one of them for a user who may not open its node. The
// service asks the user for authorisation (polkit) itself; nothing here asks.
// Without a bus or without the service every answer is "nothing". The bus
// is reached through the online module (vfs/OnlineModule.h) on first use;
// when that cannot be loaded, every answer is "nothing" too, and
// unreachable() says why.
#include "vfs/UdisksBus.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DiskService {
public:
    struct Disk {
        int number = -1;    // letter index of /dev/sdX: disk N is /dev/sd + ('a' + N)
        std::string device; // "/dev/sdb"
        std::string object; // the service's object path of its block device
        bool readOnly = false;
    };

    // On the system bus, or on the bus at busAddress.
    DiskService();
    explicit DiskService(const std::string& busAddress);
    ~DiskService();

    // The process's one service on the system bus.
    static DiskService& system();

    // True when the service's name has an owner on the bus.
    bool available() const;
    // Why the service cannot be asked at all, "" when it can (the bus and the
    // service may still be missing): the online module could not be loaded.
    // A user other than root is told so on standard error once.
    std::string unreachable() const;
    // Block devices that are /dev/sdX and no partition, by disk number.
    std::vector<Disk> wholeDisks() const;
    // True when wholeDisks() names devicePath.
    bool knows(const std::string& devicePath) const;

    // Opens devicePath through the service for reading ("r") or reading and
    // writing ("rw"): a descriptor owned by the caller (close-on-exec), or a
    // negative errno with refusal() saying what the service said. -EACCES
    // for an authorisation denied or cancelled, -EROFS for writes to a disk
    // the service marks read-only, -ENODEV for a device it does not know.
    int openDevice(const std::string& devicePath, bool writable);
    // Unmounts the filesystem on devicePath (a partition or a loop device):
    // 0, or a negative errno with refusal() saying why; -ENODEV when the
    // service knows no filesystem there.
    int unmount(const std::string& devicePath);
    // Ejects the drive of devicePath, then powers it off where the drive
    // offers that (*poweredOff tells); 0 or a negative errno with refusal().
    int eject(const std::string& devicePath, bool* poweredOff);
    // The message of the last failed call, "" when the last one worked.
    std::string refusal() const;

    // Whether the service may ask the user for a password (on by default).
    // An unattended run turns it off: a disk that needs one is then refused
    // at once instead of waiting for somebody to type it.
    void setInteractive(bool allowed) { interactive = allowed; }

private:
    // The bus connection, made on first use; null when the module is missing.
    UdisksBus* connection() const;
    int callOn(const std::string& object, UdisksBus::Call method, const std::string& what);
    int refuse(int error, const std::string& message);

    const std::string busAddress; // empty: the system bus
    mutable std::once_flag connecting;
    mutable std::unique_ptr<UdisksBus> bus;
    mutable std::string unreachableWhy;
    mutable std::mutex lock;
    std::string lastRefusal;
    std::atomic<bool> interactive{true};
};
