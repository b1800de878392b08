/*
 * Ties the lock to one descriptor, fd, where -1 means none: acquire() fills it, release() closes
 * it, and holdDuring() drives both from a runner's signals.
 */
#include "actions/SleepInhibitor.h"

#include "actions/Action.h"
#include "actions/ActionRunner.h"
#include "actions/LogindLock.h"
#include "vfs/OnlineModule.h"

#include <unistd.h>

namespace {

// logind answers at once; a bus that does not must not hold up the start.
constexpr int kCallTimeoutMs = 2000;

} // namespace

SleepInhibitor::SleepInhibitor(const QString& who, const QString& busAddress, QObject* parent)
    : QObject(parent), who(who), busAddress(busAddress)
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
    // With a null entry fd stays -1 and the caller gets false.
    const auto* logind = static_cast<const LogindLock*>(OnlineModule::entry(kLogindLockEntry, nullptr));
    if (logind)
        fd = logind->inhibit(busAddress, who, why, kCallTimeoutMs);
    return held();
}

void SleepInhibitor::release()
{
    if (fd >= 0)
        ::close(fd);
    // Lets release() run again harmlessly, as when the destructor follows a finished run.
    fd = -1;
}

void SleepInhibitor::holdDuring(ActionRunner* runner, const QString& why)
{
    connect(runner, &ActionRunner::actionStarting, this, [this, why](Action*, int number) {
        // Later actions do not ask again, even when the first request got no lock.
        if (number == 1)
            acquire(why);
    });
    connect(runner, &ActionRunner::finished, this, &SleepInhibitor::release);
    connect(runner, &ActionRunner::failedWith, this, &SleepInhibitor::release);
}
