#pragma once
// What the resume tests share: the real installer run unattended on an iPod
// image, killed by SIGKILL at a chosen write of a chosen step (the preloaded
// killatstep library), and the judgement of what a finished run must leave,
// asked of e2fsck, debugfs-free podtool reads and plain byte comparisons.
#include "tests/actions/device/PodImage.h"
#include "tests/common/DemoRepository.h"
#include "tests/common/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <map>

namespace Resume {

using namespace TestSupport;
using namespace PodImage;

constexpr int kRunMs = 120000;
const QStringList kPackages{"linux", "loader2", "userland", "tinysh"};

struct Run {
    int exitCode = -1;
    bool killed = false;
    QByteArray err;
};

// One step of a clean run: its number, the title its action line gave and how
// many writes it made to the image and the backup.
struct Step {
    int number = 0;
    QString title;
    long writes = 0;
};

// The installer with the kill library preloaded. killStep 0: it only counts,
// into countFile. terminate: SIGTERM instead of SIGKILL, so that the run
// stops at its next safe point.
inline Run installer(const QStringList& args, const QString& image, const QString& backup, int killStep = 0,
                     long killWrite = 0, const QString& countFile = {}, bool terminate = false)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", QStringLiteral(KILL_LIBRARY));
    const QString absoluteBackup = QFileInfo(backup).absoluteFilePath();
    env.insert("HF_KILL_FILES", QFileInfo(image).canonicalFilePath() + ":" + absoluteBackup + ".part");
    if (killStep > 0) {
        env.insert("HF_KILL_STEP", QString::number(killStep));
        env.insert("HF_KILL_WRITE", QString::number(killWrite));
    }
    if (!countFile.isEmpty())
        env.insert("HF_KILL_COUNT_FILE", countFile);
    if (terminate)
        env.insert("HF_KILL_SIGNAL", "TERM");
    p.setProcessEnvironment(env);
    p.start(installerPath(), args);
    Run r;
    if (!p.waitForStarted(30000))
        return r;
    p.closeWriteChannel();
    if (!p.waitForFinished(kRunMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "(timed out)\n";
    }
    r.err += p.readAllStandardError();
    r.killed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = r.killed ? -1 : p.exitCode();
    return r;
}

// The unattended install command of an image in dir.
inline QStringList installArgs(const QString& dir, const QString& listUrl)
{
    return {"-a", "-i", dir + "/ipod.img", "-d", dir, "-l", listUrl, "-b", dir + "/backup.fw"};
}

// The steps of a clean run from its stderr lines and the library's counts.
inline QList<Step> stepsOf(const QByteArray& err, const QByteArray& counts)
{
    std::map<int, long> writes;
    for (const QByteArray& line : counts.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2)
            writes[words[0].toInt()] = words[1].toLong();
    }
    static const QRegularExpression started(QStringLiteral("^action (\\d+)/\\d+: (.*)$"));
    QList<Step> steps;
    for (const QString& line : lines(err)) {
        const QRegularExpressionMatch m = started.match(line);
        if (m.hasMatch()) {
            Step s;
            s.number = m.captured(1).toInt();
            s.title = m.captured(2);
            s.writes = writes.count(s.number) ? writes[s.number] : 0;
            steps << s;
        }
    }
    return steps;
}

inline QByteArray rangeSha256(const QString& image, qint64 offset, qint64 length)
{
    return QCryptographicHash::hash(readBytes(image, offset, length), QCryptographicHash::Sha256).toHex();
}

// The MBR and the firmware partition (as the MBR of `layout` places it).
struct PodState {
    QByteArray mbr;
    QByteArray firmware;
};

inline PodState podState(const QString& image, const QString& layout)
{
    const Entry fw = entries(layout).value(0);
    return {rangeSha256(image, 0, 512), rangeSha256(image, qint64(fw.start) * 512, qint64(fw.length) * 512)};
}

// What a clean install leaves, to compare a finished run with.
struct Installed {
    std::map<QString, QByteArray> packingLists;
    QByteArray loaderType;
    QByteArray firmware; // sha256 of the firmware partition
};

inline QByteArray ext2Cat(const QString& image, const QString& path, int* status = nullptr)
{
    const RunResult r = onImage(image, {"ext2", "cat", path});
    if (status)
        *status = r.exitCode;
    return r.exitCode == 0 ? r.out : QByteArray();
}

inline Installed installedState(const QString& image)
{
    Installed s;
    for (const QString& name : kPackages)
        s.packingLists[name] = ext2Cat(image, "/etc/packages/" + name);
    s.loaderType = ext2Cat(image, "/etc/loadertype");
    s.firmware = podState(image, image).firmware;
    return s;
}

// Why image is not the complete install `clean` is; empty when it is.
inline QStringList incompleteness(const QString& image, const QString& dir, const Installed& clean)
{
    QStringList problems;
    const QString linux = extractPartition(image, 3, dir + "/linux.part");
    const RunResult fsck = run(toolPath("e2fsck"), {"-fn", linux});
    if (fsck.exitCode != 0)
        problems << QStringLiteral("e2fsck -fn: status %1: %2").arg(fsck.exitCode).arg(QString::fromLocal8Bit(fsck.out).simplified().left(300));
    QFile::remove(linux);
    for (const QString& name : kPackages)
        if (ext2Cat(image, "/etc/packages/" + name) != clean.packingLists.at(name))
            problems << "the packing list of " + name + " is not a clean install's";
    if (ext2Cat(image, "/etc/loadertype") != clean.loaderType)
        problems << "/etc/loadertype is not a clean install's";
    int status = 0;
    ext2Cat(image, "/etc/harrowfen-incomplete", &status);
    if (status == 0)
        problems << "/etc/harrowfen-incomplete is still there";
    if (podState(image, image).firmware != clean.firmware)
        problems << "the firmware partition is not patched as a clean install patches it";
    if (QFile::exists(dir + "/harrowfen-journal"))
        problems << "the journal is still there";
    return problems;
}

// Rewrites the journal line that starts with prefix to text, with a check
// that passes, as a journal of another run would hold it.
inline bool rewriteJournalLine(const QString& journal, const QString& prefix, const QString& text)
{
    QList<QByteArray> out;
    bool found = false;
    for (const QByteArray& line : readFile(journal).split('\n')) {
        if (line.startsWith(prefix.toUtf8())) {
            const QByteArray body = text.toUtf8();
            out << body + " *" + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().left(8);
            found = true;
        } else {
            out << line;
        }
    }
    return found && writeFile(journal, out.join('\n'));
}

} // namespace Resume
