#pragma once
// The tests' HTTP server (tests/packages/http/test_server.py) as a child
// process on 127.0.0.1: its port, and the lines it logs for every request.
#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTest>

class HttpTestServer {
public:
    HttpTestServer() { process.setProcessChannelMode(QProcess::ForwardedErrorChannel); }
    ~HttpTestServer() { stop(); }

    // Starts the script and reads the port it announces; false with error() set.
    bool start(const QString& script, int lifetimeSeconds = 280)
    {
        process.start(QStringLiteral("python3"),
                      {script, QStringLiteral("--lifetime"), QString::number(lifetimeSeconds)});
        if (!process.waitForStarted(10000)) {
            problem = process.errorString();
            return false;
        }
        if (!QTest::qWaitFor([this] { return (output += process.readAllStandardOutput()).contains('\n'); }, 15000)) {
            problem = QStringLiteral("the server announced no port");
            return false;
        }
        const QByteArray first = output.left(output.indexOf('\n'));
        serverPort = first.startsWith("PORT ") ? first.mid(5).toInt() : 0;
        output.remove(0, first.size() + 1);
        if (serverPort <= 0)
            problem = QStringLiteral("unexpected first line: ") + QString::fromLatin1(first);
        return serverPort > 0;
    }
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    QString error() const { return problem; }
    int port() const { return serverPort; }
    QString url(const QString& pathAndQuery) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort).arg(pathAndQuery);
    }

    // From now on linesSinceMark() starts here.
    void mark()
    {
        output += process.readAllStandardOutput();
        seenLines = int(output.count('\n'));
    }
    // The whole lines logged since the last mark().
    QStringList linesSinceMark()
    {
        output += process.readAllStandardOutput();
        QStringList lines = QString::fromLatin1(output).split(QLatin1Char('\n'));
        lines.removeLast(); // the unfinished rest
        return lines.mid(seenLines);
    }

    // A port on 127.0.0.1 that nothing listens on (just closed), 0 if none.
    static int closedPort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            return 0;
        const int free = probe.serverPort();
        probe.close();
        return free;
    }

private:
    QProcess process;
    QByteArray output;
    QString problem;
    int serverPort = 0;
    int seenLines = 0;
};
