// The udisks2 service's calls over Qt D-Bus, answered in plain values.
#include "online/Entries.h"
#include "vfs/UdisksBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cerrno>
#include <fcntl.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kRoot = QStringLiteral("/org/freedesktop/UDisks2");
// The interface names do double duty: they are the keys looked up in each object's interface map
// and the interfaces the method calls are addressed to.
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kPartition = QStringLiteral("org.freedesktop.UDisks2.Partition");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");

using Interfaces = QMap<QString, QVariantMap>;

// The service's byte-string properties end in a NUL.
std::string byteString(const QVariant& value)
{
    // The std::string takes the whole array, so a NUL left in would become part of the path:
    // "/dev/sdb1" arrives as 10 bytes and must leave as 9. Bytes without a NUL are kept whole, and
    // a missing property gives an empty string.
    QByteArray bytes = value.toByteArray();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return bytes.toStdString();
}

// a{oa{sa{sv}}} of GetManagedObjects.
QMap<QString, Interfaces> managedObjects(const QDBusArgument& arg)
{
    // The begin and end calls must mirror the nesting of the reply exactly, because they move one
    // shared read position through it; a value read out of order would put everything after it out
    // of step.
    QMap<QString, Interfaces> out;
    arg.beginMap();
    while (!arg.atEnd()) {
        QDBusObjectPath path;
        Interfaces interfaces;
        arg.beginMapEntry();
        arg >> path;
        arg.beginMap();
        // atEnd() now speaks of the inner map, until endMap() returns the position to the outer
        // one.
        while (!arg.atEnd()) {
            QString name;
            QVariantMap properties;
            arg.beginMapEntry();
            arg >> name >> properties;
            arg.endMapEntry();
            interfaces.insert(name, properties);
        }
        arg.endMap();
        arg.endMapEntry();
        out.insert(path.path(), interfaces);
    }
    arg.endMap();
    return out;
}

UdisksBus::Object objectOf(const QString& path, const Interfaces& interfaces)
{
    UdisksBus::Object o;
    o.path = path.toStdString();
    o.block = interfaces.contains(kBlock);
    o.partition = interfaces.contains(kPartition);
    o.filesystem = interfaces.contains(kFilesystem);
    o.drive = interfaces.contains(kDrive);
    if (o.block) {
        // operator[] on a const QMap returns a copy; binding it to the reference keeps that copy
        // alive to the end of the block.
        const QVariantMap& block = interfaces[kBlock];
        o.device = byteString(block.value(QStringLiteral("Device")));
        o.readOnly = block.value(QStringLiteral("ReadOnly")).toBool();
        o.driveObject = block.value(QStringLiteral("Drive")).value<QDBusObjectPath>().path().toStdString();
    }
    if (o.drive)
        o.canPowerOff = interfaces[kDrive].value(QStringLiteral("CanPowerOff")).toBool();
    return o;
}

void refusedBy(const QDBusMessage& reply, UdisksBus::Failure* failure)
{
    // Qt reports its own failures as error messages too, so a call that got no answer within its
    // timeout also ends up here as Refused.
    failure->kind = UdisksBus::Failure::Kind::Refused;
    failure->name = reply.errorName().toStdString();
    failure->message = reply.errorMessage().toStdString();
}

// Each call blocks the calling thread for up to its timeoutMs. The failure pointers are written
// without a check, so callers must pass a real one.
class UdisksConnection : public UdisksBus {
public:
    explicit UdisksConnection(const std::string& busAddress)
    {
        if (busAddress.empty()) {
            // The system bus connection is shared by the whole process and is not ours to close,
            // so privateName stays empty and the destructor leaves it alone.
            bus = QDBusConnection::systemBus();
            return;
        }
        // connectToBus() returns the existing connection when a name is already in use, so each
        // object needs its own: "hf-disk-service-1", then "hf-disk-service-2". With a shared name,
        // destroying one object would disconnect the other. The counter is atomic so that objects
        // may be made on several threads.
        static std::atomic<int> made{0};
        privateName = QStringLiteral("hf-disk-service-%1").arg(++made);
        bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress), privateName);
    }
    ~UdisksConnection() override
    {
        if (!privateName.isEmpty())
            QDBusConnection::disconnectFromBus(privateName);
    }

    bool serviceKnown() const override
    {
        if (!bus.isConnected())
            return false;
        QDBusConnectionInterface* daemon = bus.interface();
        if (!daemon)
            return false;
        // A failed query reads as false here and falls through to the list of activatable names.
        if (daemon->isServiceRegistered(kService).value())
            return true;
        // Not running yet: the bus starts it on the first call.
        const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
        return activatable.isValid() && activatable.value().contains(kService);
    }

    // An empty result can mean no connection, an error, a timeout or no objects; the caller can't
    // tell which.
    std::vector<Object> objects(int timeoutMs) const override
    {
        if (!bus.isConnected())
            return {};
        QDBusMessage call = QDBusMessage::createMethodCall(
            kService, kRoot, QStringLiteral("org.freedesktop.DBus.ObjectManager"), QStringLiteral("GetManagedObjects"));
        const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        // Qt has no ready type for this nested map, so it hands over the raw argument to be
        // unpacked by hand.
        const QMap<QString, Interfaces> all = managedObjects(reply.arguments().first().value<QDBusArgument>());
        std::vector<Object> out;
        // QMap iterates in key order, so the objects come out sorted by path.
        for (auto it = all.begin(); it != all.end(); ++it)
            out.push_back(objectOf(it.key(), *it));
        return out;
    }

    // Returns a descriptor the caller owns and must close, or -1.
    int openDevice(const std::string& object, bool writable, bool interactive, int timeoutMs,
                   Failure* failure) override
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, QString::fromStdString(object), kBlock, QStringLiteral("OpenDevice"));
        call << (writable ? QStringLiteral("rw") : QStringLiteral("r")) << options(interactive);
        // The choice travels twice, as a flag on the message and in the options dictionary; both
        // come from the same argument and should stay in step.
        call.setInteractiveAuthorizationAllowed(interactive);
        const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
        *failure = Failure();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            refusedBy(reply, failure);
            return -1;
        }
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return -1;
        const auto handed = reply.arguments().first().value<QDBusUnixFileDescriptor>();
        if (!handed.isValid()) {
            failure->kind = Failure::Kind::NoDescriptor;
            return -1;
        }
        // Our own copy: the reply's closes with it. Not inherited by programs
        // an action starts.
        const int fd = fcntl(handed.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            // errno is read before any other call can change it.
            failure->kind = Failure::Kind::NotKept;
            failure->errnoValue = errno;
        }
        return fd;
    }

    bool call(const std::string& object, Call method, bool interactive, int timeoutMs, Failure* failure) override
    {
        // Unmount belongs to the filesystem interface, Eject and PowerOff to the drive interface,
        // so object must be the path of a block object for the first and of a drive for the
        // others.
        const bool unmount = method == Call::Unmount;
        // The last branch takes every remaining value: a new Call enumerator would go out as
        // PowerOff unless it gets a case here.
        const QString name = unmount                   ? QStringLiteral("Unmount")
                             : method == Call::Eject ? QStringLiteral("Eject")
                                                     : QStringLiteral("PowerOff");
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, QString::fromStdString(object), unmount ? kFilesystem : kDrive, name);
        call << options(interactive);
        call.setInteractiveAuthorizationAllowed(interactive);
        const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
        *failure = Failure();
        if (reply.type() == QDBusMessage::ErrorMessage)
            refusedBy(reply, failure);
        // Success is any proper reply; its arguments are not looked at.
        return reply.type() == QDBusMessage::ReplyMessage;
    }

private:
    static QVariantMap options(bool interactive)
    {
        // The dictionary is sent even when empty, since the methods take it as their last
        // argument.
        QVariantMap options;
        if (!interactive)
            options.insert(QStringLiteral("auth.no_user_interaction"), true);
        return options;
    }

    // QDBusConnection has no default constructor, so the member needs some name to start with;
    // both paths of the constructor replace it.
    QDBusConnection bus{QString()};
    QString privateName; // set for a connection of our own, closed with it
};

UdisksBus* connectTo(const std::string& busAddress)
{
    // The caller owns the object. The base destructor is virtual, so deleting it through UdisksBus
    // also closes a private connection.
    return new UdisksConnection(busAddress);
}

} // namespace

const UdisksConnector kUdisksConnector{connectTo};
