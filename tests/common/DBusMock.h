#pragma once
// A private system bus with a python3-dbusmock service on it, for code that
// talks to system services. The bus is open to every user, so programs run
// as another user reach it too; bus and mock end with the test, even when it
// is killed.
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>
#include <csignal>
#include <sys/prctl.h>

namespace TestSupport {

// A python that has dbusmock: the one on PATH may be another installation.
inline QString dbusmockPython()
{
    static const QString found = [] {
        for (const QString& candidate : {QStringLiteral("python3"), QStringLiteral("/usr/bin/python3")}) {
            QProcess probe;
            probe.start(candidate, {"-c", "import dbusmock"});
            if (probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
                return candidate;
        }
        return QString();
    }();
    return found;
}

inline void diesWithTheTest(QProcess& process)
{
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

class PrivateSystemBus {
public:
    ~PrivateSystemBus() { stop(); }

    // Why the bus cannot be had here (for a skip), empty when it can.
    static QString missing()
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            return QStringLiteral("dbus-daemon is not installed");
        if (dbusmockPython().isEmpty())
            return QStringLiteral("python3-dbusmock is not installed");
        return QString();
    }

    // Starts the bus with its socket in dir and points DBUS_SYSTEM_BUS_ADDRESS
    // at it. Call before the first use of the system bus: Qt connects once.
    bool start(const QString& dir)
    {
        const QString config = dir + "/bus.conf";
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <listen>unix:path=%1/bus.socket</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow user=\"*\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
                       .arg(dir)
                       .toUtf8());
        file.close();
        diesWithTheTest(daemon);
        daemon.setStandardErrorFile(QProcess::nullDevice()); // it grumbles about its fd limit
        daemon.start(QStandardPaths::findExecutable("dbus-daemon"),
                     {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
        if (!daemon.waitForStarted())
            return false;
        const QDeadlineTimer deadline(10000);
        while (!daemon.canReadLine() && !deadline.hasExpired())
            daemon.waitForReadyRead(int(deadline.remainingTime()));
        busAddress = daemon.readLine().trimmed();
        if (busAddress.isEmpty())
            return false;
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress);
        return QDBusConnection::systemBus().isConnected();
    }

    QByteArray address() const { return busAddress; }
    bool mockRunning() const { return mock.state() != QProcess::NotRunning; }

    // python3 -m dbusmock --system --template TEMPLATE [-p PARAMETERS], ready
    // once it answers on the bus.
    bool startMock(const QString& templateName, const QString& busName, const QString& parameters = QString())
    {
        stopMock();
        diesWithTheTest(mock);
        mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock.setStandardOutputFile(QProcess::nullDevice()); // its call log
        QStringList args{"-m", "dbusmock", "--system", "--template", templateName};
        if (!parameters.isEmpty())
            args << "-p" << parameters;
        mock.start(dbusmockPython(), args);
        if (!mock.waitForStarted())
            return false;
        if (!QTest::qWaitFor([&] { return registered(busName) || mock.state() == QProcess::NotRunning; }, 20000) ||
            !registered(busName))
            return false;
        // The name is taken before the template is loaded; calls are answered
        // only after that.
        const QDBusMessage ping =
            QDBusMessage::createMethodCall(busName, "/", "org.freedesktop.DBus.Peer", "Ping");
        return QDBusConnection::systemBus().call(ping, QDBus::Block, 30000).type() == QDBusMessage::ReplyMessage &&
               mockRunning();
    }

    // Takes the mock off the bus; true once its name has gone.
    bool stopMock(const QString& busName = QString())
    {
        if (mock.state() != QProcess::NotRunning) {
            mock.terminate();
            if (!mock.waitForFinished(10000))
                mock.kill();
            mock.waitForFinished(5000);
        }
        return busName.isEmpty() || QTest::qWaitFor([&] { return !registered(busName); }, 10000);
    }

    void stop()
    {
        stopMock();
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            daemon.waitForFinished(5000);
        }
    }

private:
    static bool registered(const QString& name)
    {
        QDBusConnectionInterface* bus = QDBusConnection::systemBus().interface();
        return bus && bus->isServiceRegistered(name).value();
    }

    QProcess daemon;
    QProcess mock;
    QByteArray busAddress;
};

} // namespace TestSupport
