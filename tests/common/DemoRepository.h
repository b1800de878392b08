#pragma once
// The demo repository (demo/make-repo.py) served on 127.0.0.1 by demo/serve.py.
// Header only: it needs the including test's SOURCE_DIR.
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>

namespace TestSupport {

class DemoRepository {
public:
    // Builds the repository in DIR/repo and serves it; false when either fails.
    bool start(const QString& dir)
    {
        folder = dir + "/repo";
        const QString demo = QStringLiteral(SOURCE_DIR "/demo");
        if (run("python3", {demo + "/make-repo.py", folder}).exitCode != 0)
            return false;
        const QString portFile = dir + "/port";
        QFile::remove(portFile);
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start("python3", {demo + "/serve.py", folder, portFile});
        if (!server.waitForStarted(10000))
            return false;
        if (!QTest::qWaitFor([&] { return !readFile(portFile).trimmed().isEmpty(); }, 10000))
            return false;
        port = readFile(portFile).trimmed().toInt();
        return port > 0;
    }
    void stop()
    {
        if (server.state() == QProcess::NotRunning)
            return;
        server.kill();
        server.waitForFinished(10000);
    }
    ~DemoRepository() { stop(); }

    QString url(const QString& list = "packages.list") const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(list);
    }
    QString file(const QString& name) const { return folder + "/" + name; }

    QString folder;
    int port = 0;

private:
    QProcess server;
};

} // namespace TestSupport
