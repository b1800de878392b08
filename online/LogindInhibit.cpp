// logind's inhibitor lock over Qt D-Bus.
#include "actions/LogindLock.h"
#include "online/Entries.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <atomic>
#include <fcntl.h>

namespace {

int inhibitOn(const QDBusConnection& bus, const QString& who, const QString& why, int timeoutMs)
{
    if (!bus.isConnected())
        return -1;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << who << why << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    const auto lock = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!lock.isValid())
        return -1;
    // Our own copy: the reply's goes away with it. Not inherited by the
    // programs an action may start, or the lock would outlive the run.
    return fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

int inhibit(const QString& busAddress, const QString& who, const QString& why, int timeoutMs)
{
    if (busAddress.isEmpty())
        return inhibitOn(QDBusConnection::systemBus(), who, why, timeoutMs);
    static std::atomic<int> made{0};
    const QString name = QStringLiteral("hf-sleep-inhibitor-%1").arg(++made);
    const int fd = inhibitOn(QDBusConnection::connectToBus(busAddress, name), who, why, timeoutMs);
    QDBusConnection::disconnectFromBus(name);
    return fd;
}

} // namespace

const LogindLock kLogindLock{inhibit};
