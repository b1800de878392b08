#include "vfs/DiskService.h"

#include "vfs/HostDevice.h"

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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kRoot = QStringLiteral("/org/freedesktop/UDisks2");
const QString kBlockPrefix = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kPartition = QStringLiteral("org.freedesktop.UDisks2.Partition");

// Listing may start the service first.
constexpr int kListTimeoutMs = 30000;
// polkit may be waiting for the user to type a password.
constexpr int kOpenTimeoutMs = 300000;

using Interfaces = QMap<QString, QVariantMap>;

// The service's byte-string properties end in a NUL.
std::string byteString(const QVariant& value)
{
    QByteArray bytes = value.toByteArray();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return bytes.toStdString();
}

const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");

// Unmounting writes back what the host holds of the filesystem; ejecting
// waits for the drive.
constexpr int kUnmountTimeoutMs = 120000;

// a{oa{sa{sv}}} of GetManagedObjects.
QMap<QString, Interfaces> managedObjects(const QDBusArgument& arg)
{
    QMap<QString, Interfaces> out;
    arg.beginMap();
    while (!arg.atEnd()) {
        QDBusObjectPath path;
        Interfaces interfaces;
        arg.beginMapEntry();
        arg >> path;
        arg.beginMap();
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

// A refusal of the authorisation, whether denied, dismissed or cancelled.
bool isAuthorisationRefusal(const QString& name)
{
    return name.startsWith(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorized")) ||
           name == QStringLiteral("org.freedesktop.UDisks2.Error.Cancelled");
}

int errnoOfError(const QString& name)
{
    if (isAuthorisationRefusal(name))
        return EACCES;
    if (name == QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"))
        return EBUSY;
    if (name == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
        name == QStringLiteral("org.freedesktop.DBus.Error.Timeout"))
        return ETIMEDOUT;
    if (name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"))
        return ENODEV;
    return EIO;
}

} // namespace

struct DiskService::Bus {
    QDBusConnection connection;
    QString privateName; // set for a connection of our own, closed with it
};

DiskService::DiskService() : bus(new Bus{QDBusConnection::systemBus(), QString()}) {}

DiskService::DiskService(const std::string& busAddress)
{
    static std::atomic<int> made{0};
    const QString name = QStringLiteral("hf-disk-service-%1").arg(++made);
    bus.reset(new Bus{QDBusConnection::connectToBus(QString::fromStdString(busAddress), name), name});
}

DiskService::~DiskService()
{
    if (!bus->privateName.isEmpty())
        QDBusConnection::disconnectFromBus(bus->privateName);
}

DiskService& DiskService::system()
{
    // Never destroyed: devices may still be closed from exit handlers.
    static DiskService* service = new DiskService;
    return *service;
}

bool DiskService::available() const
{
    if (!bus->connection.isConnected())
        return false;
    QDBusConnectionInterface* daemon = bus->connection.interface();
    if (!daemon)
        return false;
    if (daemon->isServiceRegistered(kService).value())
        return true;
    // Not running yet: the bus starts it on the first call.
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kService);
}

namespace {

// Every object the service manages; empty without a service (or a bus). One
// the bus can start is started by the call.
QMap<QString, Interfaces> listObjects(const QDBusConnection& connection)
{
    if (!connection.isConnected())
        return {};
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kRoot, QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                       QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = connection.call(call, QDBus::Block, kListTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return managedObjects(reply.arguments().first().value<QDBusArgument>());
}

// The block object whose device node is devicePath, empty when none is.
QString blockObjectOf(const QMap<QString, Interfaces>& objects, const std::string& devicePath)
{
    for (auto it = objects.begin(); it != objects.end(); ++it)
        if (it.key().startsWith(kBlockPrefix) && it->contains(kBlock) &&
            byteString((*it)[kBlock].value(QStringLiteral("Device"))) == devicePath)
            return it.key();
    return QString();
}

} // namespace

std::vector<DiskService::Disk> DiskService::wholeDisks() const
{
    std::vector<Disk> disks;
    const QMap<QString, Interfaces> objects = listObjects(bus->connection);
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        if (!it.key().startsWith(kBlockPrefix) || !it->contains(kBlock) || it->contains(kPartition))
            continue;
        const QVariantMap& block = (*it)[kBlock];
        Disk d;
        d.device = byteString(block.value(QStringLiteral("Device")));
        d.number = diskNumberOfPath(d.device);
        if (d.number < 0)
            continue; // loop devices, optical drives, memory cards: never an iPod in disk mode
        d.object = it.key().toStdString();
        d.readOnly = block.value(QStringLiteral("ReadOnly")).toBool();
        disks.push_back(d);
    }
    std::sort(disks.begin(), disks.end(), [](const Disk& a, const Disk& b) { return a.number < b.number; });
    return disks;
}

bool DiskService::knows(const std::string& devicePath) const
{
    for (const Disk& d : wholeDisks())
        if (d.device == devicePath)
            return true;
    return false;
}

int DiskService::openDevice(const std::string& devicePath, bool writable)
{
    auto refuse = [this](int error, const std::string& message) {
        std::lock_guard<std::mutex> guard(lock);
        lastRefusal = message;
        return -error;
    };
    const std::vector<Disk> disks = wholeDisks();
    auto disk = std::find_if(disks.begin(), disks.end(), [&](const Disk& d) { return d.device == devicePath; });
    if (disk == disks.end())
        return refuse(ENODEV, "udisks2 does not know " + devicePath);
    // It could only fail after the user was asked for a password.
    if (writable && disk->readOnly)
        return refuse(EROFS, "udisks2 marks " + devicePath + " read-only");

    QDBusMessage call = QDBusMessage::createMethodCall(kService, QString::fromStdString(disk->object), kBlock,
                                                       QStringLiteral("OpenDevice"));
    QVariantMap options;
    if (!interactive)
        options.insert(QStringLiteral("auth.no_user_interaction"), true);
    call << (writable ? QStringLiteral("rw") : QStringLiteral("r")) << options;
    call.setInteractiveAuthorizationAllowed(interactive);
    const QDBusMessage reply = bus->connection.call(call, QDBus::Block, kOpenTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return refuse(errnoOfError(reply.errorName()),
                      reply.errorMessage().toStdString() + " (" + reply.errorName().toStdString() + ")");
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return refuse(EIO, "udisks2 gave no answer to opening " + devicePath);
    const auto handed = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!handed.isValid())
        return refuse(EIO, "udisks2 handed no descriptor for " + devicePath);
    // Our own copy: the reply's closes with it. Not inherited by programs an
    // action starts.
    const int fd = fcntl(handed.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    const int copyError = errno;
    if (fd < 0)
        return refuse(copyError, "cannot keep the descriptor udisks2 handed for " + devicePath);
    std::lock_guard<std::mutex> guard(lock);
    lastRefusal.clear();
    return fd;
}

std::string DiskService::refusal() const
{
    std::lock_guard<std::mutex> guard(lock);
    return lastRefusal;
}

int DiskService::callOn(const QString& object, const QString& interface, const QString& method, int timeoutMs,
                        const std::string& what)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, object, interface, method);
    QVariantMap options;
    if (!interactive)
        options.insert(QStringLiteral("auth.no_user_interaction"), true);
    call << options;
    call.setInteractiveAuthorizationAllowed(interactive);
    const QDBusMessage reply = bus->connection.call(call, QDBus::Block, timeoutMs);
    std::lock_guard<std::mutex> guard(lock);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        lastRefusal = "udisks2 did not " + what + ": " + reply.errorMessage().toStdString() + " (" +
                      reply.errorName().toStdString() + ")";
        return -errnoOfError(reply.errorName());
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
        lastRefusal = "udisks2 gave no answer (" + what + ")";
        return -EIO;
    }
    lastRefusal.clear();
    return 0;
}

int DiskService::unmount(const std::string& devicePath)
{
    const QMap<QString, Interfaces> objects = listObjects(bus->connection);
    const QString object = blockObjectOf(objects, devicePath);
    if (object.isEmpty() || !objects[object].contains(kFilesystem)) {
        std::lock_guard<std::mutex> guard(lock);
        lastRefusal = "udisks2 knows no filesystem on " + devicePath;
        return -ENODEV;
    }
    return callOn(object, kFilesystem, QStringLiteral("Unmount"), kUnmountTimeoutMs, "unmount " + devicePath);
}

int DiskService::eject(const std::string& devicePath, bool* poweredOff)
{
    if (poweredOff)
        *poweredOff = false;
    const QMap<QString, Interfaces> objects = listObjects(bus->connection);
    const QString object = blockObjectOf(objects, devicePath);
    const QString drive = object.isEmpty()
                              ? QString()
                              : objects[object][kBlock].value(QStringLiteral("Drive")).value<QDBusObjectPath>().path();
    if (drive.isEmpty() || drive == QStringLiteral("/") || !objects.contains(drive)) {
        std::lock_guard<std::mutex> guard(lock);
        lastRefusal = "udisks2 knows no drive of " + devicePath;
        return -ENODEV;
    }
    if (int r = callOn(drive, kDrive, QStringLiteral("Eject"), kUnmountTimeoutMs, "eject " + devicePath); r < 0)
        return r;
    if (!objects[drive][kDrive].value(QStringLiteral("CanPowerOff")).toBool())
        return 0;
    if (int r = callOn(drive, kDrive, QStringLiteral("PowerOff"), kUnmountTimeoutMs, "power off " + devicePath); r < 0)
        return r;
    if (poweredOff)
        *poweredOff = true;
    return 0;
}
