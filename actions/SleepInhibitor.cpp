#include "actions/SleepInhibitor.h"

#include "actions/Action.h"
#include "actions/ActionRunner.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <fcntl.h>
#include <unistd.h>

namespace {

// logind answers at once; a bus that does not must not hold up the start.
constexpr int kCallTimeoutMs = 2000;

} // namespace

SleepInhibitor::SleepInhibitor(const QString& who, QDBusConnection bus, QObject* parent)
    : QObject(parent), who(who), bus(std::move(bus))
{
}

SleepInhibitor::~SleepInhibitor()
{
    release();
}

bool SleepInhibitor::acquire(const QString& why)
{
    if (held())
        return true;
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << who << why << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const auto lock = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!lock.isValid())
        return false;
    // Our own copy: the reply's goes away with it. Not inherited by the
    // programs an action may start, or the lock would outlive the run.
    fd = fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    return held();
}

void SleepInhibitor::release()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void SleepInhibitor::holdDuring(ActionRunner* runner, const QString& why)
{
    connect(runner, &ActionRunner::actionStarting, this, [this, why](Action*, int number) {
        if (number == 1)
            acquire(why);
    });
    connect(runner, &ActionRunner::finished, this, &SleepInhibitor::release);
    connect(runner, &ActionRunner::failedWith, this, &SleepInhibitor::release);
}
