#pragma once
// What the online module does for the disk service: the udisks2 calls on one
// bus connection, their answers as plain values. What the answers mean (which
// disks count, which error is which errno, what the user is told) is the
// disk service's.
#include <string>
#include <vector>

class UdisksBus {
public:
    // One object of the service's GetManagedObjects.
    struct Object {
        std::string path;
        bool block = false;       // has the Block interface
        bool partition = false;   // has the Partition interface
        bool filesystem = false;  // has the Filesystem interface
        bool drive = false;       // has the Drive interface
        std::string device;       // Block.Device without its closing NUL
        bool readOnly = false;    // Block.ReadOnly
        std::string driveObject;  // Block.Drive
        bool canPowerOff = false; // Drive.CanPowerOff
    };
    // Why a call gave nothing.
    struct Failure {
        enum class Kind {
            Refused,      // an error came back: name and message
            NoAnswer,     // no reply at all
            NoDescriptor, // OpenDevice's reply held no usable descriptor
            NotKept,      // the descriptor could not be copied: errnoValue
        };
        Kind kind = Kind::NoAnswer;
        std::string name;
        std::string message;
        int errnoValue = 0;
    };
    enum class Call { Unmount, Eject, PowerOff }; // methods that take only options

    virtual ~UdisksBus() = default;

    // True when the service's name has an owner on the bus or the bus can
    // start it; false without a bus.
    virtual bool serviceKnown() const = 0;
    // Every object the service manages; empty without a service (one the bus
    // can start is started by the call).
    virtual std::vector<Object> objects(int timeoutMs) const = 0;
    // Block.OpenDevice on object: a descriptor of our own (close-on-exec),
    // or -1 with *failure set.
    virtual int openDevice(const std::string& object, bool writable, bool interactive, int timeoutMs,
                           Failure* failure) = 0;
    // Filesystem.Unmount, Drive.Eject or Drive.PowerOff on object: true when
    // answered without error.
    virtual bool call(const std::string& object, Call method, bool interactive, int timeoutMs, Failure* failure) = 0;
};

// The module's table for this layer, found by the name below.
struct UdisksConnector {
    // A connection to the system bus (busAddress empty) or to the bus at
    // busAddress, closed when the object is deleted.
    UdisksBus* (*connect)(const std::string& busAddress);
};

inline constexpr char kUdisksConnectorEntry[] = "udisks-connector-1";
