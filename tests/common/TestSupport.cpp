#include "tests/common/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

namespace TestSupport {

RunResult run(const QString& program, const QStringList& args, const QByteArray& input, int timeoutMs)
{
    RunResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(30000))
        return r;
    r.started = true;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

static QString fromEnv(const char* name)
{
    return QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(name));
}

QString podtoolPath() { return fromEnv("PODTOOL"); }
QString installerPath() { return fromEnv("INSTALLER"); }

RunResult podtool(const QStringList& args, const QByteArray& input, int timeoutMs)
{
    return run(podtoolPath(), args, input, timeoutMs);
}

QString toolPath(const QString& name)
{
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, {"/sbin", "/usr/sbin", "/usr/local/sbin"});
    return found;
}

bool haveTool(const QString& name) { return !toolPath(name).isEmpty(); }

QString scratchDir(const QString& name)
{
    QString base = fromEnv("HF_TEST_TMP");
    if (base.isEmpty())
        base = QDir::tempPath() + "/hf-test-tmp";
    QDir dir(base + "/" + name);
    dir.removeRecursively();
    QDir().mkpath(dir.path());
    return dir.absolutePath();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray fileSha256(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

bool makeSparseFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.resize(size);
}

QByteArray pseudoRandomBytes(int n, quint32 seed)
{
    QByteArray out(n, Qt::Uninitialized);
    quint32 x = seed ? seed : 0x9E3779B9u;
    for (int i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x & 0xFF);
    }
    return out;
}

} // namespace TestSupport
