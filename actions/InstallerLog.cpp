#include "actions/InstallerLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Never freed: the copying thread may still be draining while static
// destructors run at exit.
struct LogState {
    std::mutex lock;
    std::condition_variable drained;
    FILE* file = nullptr;
    QString path;
    InstallerLog* object = nullptr;
    int terminal = -1; // the original stderr
    int pipeRead = -1;
    bool endOfInput = false;
    bool finished = false;
    std::atomic<int> exitStatus{1};
};

LogState& state()
{
    static LogState* s = new LogState;
    return *s;
}

// The caller holds the lock. Returns the line as written, without its newline.
QString appendLocked(LogState& s, const QString& line)
{
    if (!s.file)
        return QString();
    // The C clock: the toolkit's time zone data may be gone in an exit handler.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    const size_t n = strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    snprintf(stamp + n, sizeof stamp - n, ".%03ld ", now.tv_nsec / 1000000);
    const QString written = QLatin1String(stamp) + InstallerLog::withoutCredentials(line);
    const QByteArray text = written.toUtf8() + '\n';
    fwrite(text.constData(), 1, size_t(text.size()), s.file);
    fflush(s.file);
    return written;
}

void append(const QString& line)
{
    LogState& s = state();
    InstallerLog* object;
    QString written;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.file)
            return;
        written = appendLocked(s, line);
        object = s.object;
    }
    if (object)
        emit object->lineAdded(written);
}

void writeAll(int fd, const char* data, ssize_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, size_t(length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        length -= n;
    }
}

// Passes everything on to the terminal as it comes and hands whole lines to the log.
void copyStderr()
{
    LogState& s = state();
    QByteArray pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(s.pipeRead, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        writeAll(s.terminal, buffer, n);
        pending.append(buffer, int(n));
        int newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            append(QString::fromLocal8Bit(pending.left(newline)));
            pending.remove(0, newline + 1);
        }
    }
    if (!pending.isEmpty())
        append(QString::fromLocal8Bit(pending));
    ::close(s.pipeRead);
    std::lock_guard<std::mutex> hold(s.lock);
    s.endOfInput = true;
    s.drained.notify_all();
}

// The first free name of this second's log; O_EXCL so two runs never share one.
FILE* createLogFile(const QString& dir, QString* path)
{
    const QString stem = QStringLiteral("installer-%1").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    for (int n = 1; n < 100; ++n) {
        const QString name = n == 1 ? stem + QStringLiteral(".log") : QStringLiteral("%1-%2.log").arg(stem).arg(n);
        const QString candidate = dir + QLatin1Char('/') + name;
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *path = candidate;
            return fdopen(fd, "w");
        }
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

} // namespace

QString InstallerLog::directory()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/harrowfen");
}

bool InstallerLog::start(const QStringList& commandLine)
{
    LogState& s = state();
    if (s.file || s.finished)
        return s.file != nullptr;
    const QString dir = directory();
    QString path;
    FILE* file = QDir().mkpath(dir) ? createLogFile(dir, &path) : nullptr;
    if (!file) {
        fprintf(stderr, "installer: cannot write a log in %s: %s\n", QFile::encodeName(dir).constData(), strerror(errno));
        return false;
    }
    int ends[2];
    const bool copying = ::pipe2(ends, O_CLOEXEC) == 0;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.file = file;
        s.path = path;
        s.object = new InstallerLog;
        appendLocked(s, QStringLiteral("command line: ") + commandLine.join(QLatin1Char(' ')));
    }
    if (!copying)
        return true;
    fflush(stderr);
    s.terminal = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    s.pipeRead = ends[0];
    // fd 2 becomes the pipe (without close-on-exec, as stderr was).
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    std::thread(copyStderr).detach();
    return true;
}

InstallerLog* InstallerLog::instance()
{
    LogState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.file ? s.object : nullptr;
}

QString InstallerLog::path()
{
    LogState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.path;
}

void InstallerLog::write(const QString& line)
{
    append(line);
}

void InstallerLog::finish(int status)
{
    LogState& s = state();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.finished || !s.file)
            return;
        s.finished = true;
    }
    fflush(stderr);
    if (s.terminal >= 0) {
        // Giving fd 2 back closes our end of the pipe: the copier reads what
        // is left and stops. A child that inherited the pipe could keep it
        // open for ever, so the wait is bounded.
        ::dup2(s.terminal, STDERR_FILENO);
        std::unique_lock<std::mutex> hold(s.lock);
        s.drained.wait_for(hold, std::chrono::seconds(1), [&s] { return s.endOfInput; });
    }
    std::lock_guard<std::mutex> hold(s.lock);
    appendLocked(s, QStringLiteral("end status: %1").arg(status));
    fclose(s.file);
    s.file = nullptr;
}

void InstallerLog::setExitStatus(int status)
{
    state().exitStatus.store(status);
}

int InstallerLog::exitStatus()
{
    return state().exitStatus.load();
}

QString InstallerLog::withoutCredentials(const QString& text)
{
    // An optional scheme, then name:password@ where neither holds a space, a
    // slash or an @.
    // Never destroyed: the last lines are written from exit handlers.
    static const QRegularExpression* credentials = new QRegularExpression(
        QStringLiteral("((?:[A-Za-z][A-Za-z0-9+.-]*://)?)[^\\s/@:'\"]+:[^\\s/@'\"]*@"));
    QString out = text;
    return out.replace(*credentials, QStringLiteral("\\1***@"));
}

QString InstallerLog::contents() const
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
