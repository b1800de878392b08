/*
 * Runs host programs and prepares the files the tests feed them. Everything that starts a program
 * goes through run(), which hands back exit code and output together. Paths of the built programs
 * and the scratch root are looked up in the environment at each call. makeDetectable() ties most
 * of it together: it marks the image, has mkfs.fat format the music partition, writes SysInfo into
 * a scratch directory and has mtools copy it in.
 */
#include "tests/common/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

#include <sys/stat.h>

namespace TestSupport {

// The program's output goes to files, not pipes: under load, a pipe read
// back through QProcess lost the tail of a large output (debugfs cat of a
// 400 KiB file came back short, with exit status 0).
RunResult run(const QString& program, const QStringList& args, const QByteArray& input, int timeoutMs)
{
    RunResult r;
    QTemporaryFile in, out, err;
    // The flush matters: the child opens the input by name and would miss bytes still in Qt's
    // buffer.
    if (!in.open() || !out.open() || !err.open() || in.write(input) != input.size() || !in.flush())
        return r;
    QProcess p;
    p.setStandardInputFile(in.fileName());
    p.setStandardOutputFile(out.fileName());
    p.setStandardErrorFile(err.fileName());
    p.start(program, args);
    if (!p.waitForStarted(30000))
        return r;
    r.started = true;
    // A program killed at the timeout ends as a crash, so its result has started true, exitCode -1
    // and whatever it had printed by then.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    // The child wrote through its own descriptor, so this one still stands at offset 0 and reads
    // everything.
    r.out = out.readAll();
    r.err = err.readAll();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

static QString fromEnv(const char* name)
{
    return QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(name));
}

QString podtoolPath() { return fromEnv("PODTOOL"); }
QString installerPath() { return fromEnv("INSTALLER"); }

QString podtoolCopyWithModule(const QString& folder)
{
    const QString built = podtoolPath();
    const QString program = folder + "/bin/podtool";
    const QString from = QFileInfo(built).absolutePath() + "/" HF_ONLINE_MODULE_FROM_PROGRAM "/" HF_ONLINE_MODULE_FILE;
    const QString to = QDir::cleanPath(folder + "/bin/" HF_ONLINE_MODULE_FROM_PROGRAM "/" HF_ONLINE_MODULE_FILE);
    if (!QDir().mkpath(folder + "/bin") || !QDir().mkpath(QFileInfo(to).absolutePath()))
        return {};
    // QFile::copy refuses an existing target, so leftovers of an earlier call must go first.
    QFile::remove(program);
    QFile::remove(to);
    if (!QFile::copy(built, program) || !QFile::copy(QDir::cleanPath(from), to))
        return {};
    // Climbs from the module's folder up to folder itself: for a module in /t/a/lib and folder
    // /t/a it opens /t/a/lib, then /t/a, and stops. bin may lie off that path, hence its own chmod
    // below.
    for (QString f = QFileInfo(to).absolutePath(); f.startsWith(folder); f = QFileInfo(f).absolutePath()) {
        ::chmod(QFile::encodeName(f).constData(), 0755);
        if (f == folder)
            break;
    }
    ::chmod(QFile::encodeName(folder + "/bin").constData(), 0755);
    ::chmod(QFile::encodeName(program).constData(), 0755);
    ::chmod(QFile::encodeName(to).constData(), 0644);
    return program;
}

RunResult podtool(const QStringList& args, const QByteArray& input, int timeoutMs)
{
    return run(podtoolPath(), args, input, timeoutMs);
}

QString toolPath(const QString& name)
{
    QString found = QStandardPaths::findExecutable(name);
    // Given a list, findExecutable searches only there; the sbin directories are often not on an
    // ordinary user's PATH.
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
    // A second call with the same name wipes what the first one's caller put there.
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

bool copySparse(const QString& from, const QString& to)
{
    QFile in(from), out(to);
    if (out.exists() || !in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    constexpr qint64 kPiece = 64 * 1024;
    QByteArray buf(int(kPiece), '\0');
    const QByteArray zeros(int(kPiece), '\0');
    qint64 at = 0;
    for (;;) {
        const qint64 n = in.read(buf.data(), kPiece);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        // Only a full 64 KiB piece of zeros is skipped; a shorter last piece is always written.
        const bool hole = n == kPiece && buf == zeros;
        if (!hole && (!out.seek(at) || out.write(buf.constData(), n) != n))
            return false;
        at += n;
    }
    // Skipped pieces at the end wrote nothing, so the length is set here: 128 KiB of zeros becomes
    // one hole of 131072 bytes.
    return out.resize(at) && out.flush();
}

bool makeSparseFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.resize(size);
}

bool makeDetectable(const QString& image, quint32 musicStart, quint32 musicSectors, quint32 revision)
{
    QFile f(image);
    // Bytes 430 to 439 lie in the boot code area, below the partition table at 446.
    if (!f.open(QIODevice::ReadWrite) || !f.seek(430) || f.write("Apple iPod", 10) != 10)
        return false;
    f.close();
    // The offset counts 512-byte sectors but the size counts 1024-byte blocks, hence the half:
    // 204800 sectors are 102400 blocks, 100 MiB.
    RunResult fat = run(toolPath("mkfs.fat"), {"-F", "32", "-s", "1", "--offset=" + QString::number(musicStart), image,
                                               QString::number(musicSectors / 2)});
    if (fat.exitCode != 0) {
        qWarning("mkfs.fat failed: %s", fat.err.constData());
        return false;
    }
    const QString dir = scratchDir("detectable-sysinfo");
    const QString sysInfo = dir + "/SysInfo";
    if (!writeFile(sysInfo, QStringLiteral("boardHwSwInterfaceRev: 0x%1\n").arg(revision, 8, 16, QChar('0')).toLatin1()))
        return false;
    // mtools takes the offset in bytes; without the cast, 32-bit arithmetic would wrap from sector
    // 8388608 (4 GiB) on.
    const QString at = image + "@@" + QString::number(qint64(musicStart) * 512);
    // Stays set in the test process, so later children inherit it too.
    qputenv("MTOOLS_SKIP_CHECK", "1");
    RunResult md = run(toolPath("mmd"), {"-i", at, "::/iPod_Control", "::/iPod_Control/Device"});
    RunResult cp = run(toolPath("mcopy"), {"-i", at, sysInfo, "::/iPod_Control/Device/SysInfo"});
    if (md.exitCode != 0 || cp.exitCode != 0) {
        qWarning("mtools failed: %s %s", md.err.constData(), cp.err.constData());
        return false;
    }
    return true;
}

QByteArray pseudoRandomBytes(int n, quint32 seed)
{
    QByteArray out(n, Qt::Uninitialized);
    // Xorshift never leaves a zero state, so seed 0 is replaced. Seed 1 goes to 0x2001, then
    // 0x42021, and gives 0x21 as first byte.
    quint32 x = seed ? seed : 0x9E3779B9u;
    for (int i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x & 0xFF);
    }
    return out;
}

RunResult makeImage(const QString& path, int generation, int diskMb, int firmwareMb, const QStringList& extra)
{
    QStringList args{"make-image", path, "--generation", QString::number(generation), "--disk-mb",
                     QString::number(diskMb)};
    if (firmwareMb > 0)
        args << "--firmware-mb" << QString::number(firmwareMb);
    return podtool(args + extra);
}

} // namespace TestSupport
