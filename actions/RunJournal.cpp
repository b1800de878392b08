/*
 * Keeps a durable record of a queued run, one checked line at a time, so that a later process can
 * tell what an interrupted run had finished and queue the rest. begin() writes the whole plan,
 * beforeAction() and stepDone() append a line around each action, and finish() removes the file
 * once every step is done. A copy of the plan goes onto the iPod's Linux filesystem as a marker.
 * Later, findInterrupted() weighs journal against marker, and queueResume() rebuilds the queue and
 * leaves the old run's identity for the next begin(). The open journal and that identity are
 * process-wide, so one run is journaled at a time.
 */
#include "actions/RunJournal.h"

#include "actions/Action.h"
#include "actions/ActionQueue.h"
#include "actions/BackupAction.h"
#include "actions/CacheFlushAction.h"
#include "actions/FSSetupAction.h"
#include "actions/FirmwareRecreateAction.h"
#include "actions/FormatAction.h"
#include "actions/InstallQueue.h"
#include "actions/InstallerLog.h"
#include "actions/PackageDownloadAction.h"
#include "actions/PackageInstallAction.h"
#include "actions/PackageRemoveAction.h"
#include "actions/PartitionAction.h"
#include "actions/PreflightAction.h"
#include "actions/TableSetupAction.h"
#include "fs/ext2/Ext2FS.h"
#include "fs/fat32/MkDosFs.h"
#include "fs/mkext2/Mke2fs.h"
#include "packages/Package.h"
#include "packages/PackageListWriter.h"
#include "pod/IPodDetect.h"
#include "pod/PodDevices.h"
#include "state/PodSession.h"
#include "vfs/Partition.h"
#include "vfs/VFS.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compared as a whole with the first line, number included: a journal that begins with any other
// text is refused.
constexpr const char* kMagic = "harrowfen-journal 1";
constexpr const char* kStepsEnd = "steps-end";
// The MBR's disk signature (4 bytes, before the partition entries).
constexpr int kDiskSignatureOffset = 440;

// A journal or marker larger than this is not ours.
constexpr qint64 kMaxJournalBytes = 1 << 20;

// Off until setEnabled() turns it on. While it is off begin() opens nothing, and the calls made
// during a run return at once because no journal is active.
bool journaling = false;
QStringList processCommand;

// The run being journaled.
struct OpenJournal {
    // Set as the last part of begin(), after the file is in place. A journal that could not be
    // written leaves it false, and the run goes on without one.
    bool active = false;
    QString path;
    int fd = -1;
    VFS::Device* disk = nullptr; // what a finished step is synced to
    // The copy in memory. A checksum or a finished step enters it after its line has reached the
    // file, so it does not run ahead of the journal.
    JournalRecord record;
    bool markerWritten = false;
    // Where the marker was last written or tried; the flush step removes it there, and falls back
    // on the filesystem it is passed when this is null.
    VFS::Filesystem* markerFs = nullptr;
    int runningStep = 0; // its number in the plan; a cancel skips steps
};
OpenJournal current;

// What a run finishing an interrupted one carries over (id, start, backup).
JournalRecord carried;
// Set by queueResume() and good for one run: the next begin() that journals takes the values of
// carried and clears it.
bool carrying = false;

// Packages of resumed steps live as long as the process, like the list's.
std::vector<std::unique_ptr<Package>> resumedPackages;

// An empty text becomes a lone "%", since an empty word would vanish when the line is split at its
// spaces. It cannot be mistaken for an encoded text, where a percent sign is written "%25". A
// space becomes "%20", so one text stays one word.
QString encode(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("%") : QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString decode(const QString& text)
{
    return text == QLatin1String("%") ? QString() : QUrl::fromPercentEncoding(text.toLatin1());
}

// Joining with spaces is reversible because encode() leaves none inside a word and gives an empty
// text a word of its own.
QString encodeAll(const QStringList& list)
{
    QStringList out;
    for (const QString& s : list)
        out << encode(s);
    return out.join(QLatin1Char(' '));
}

QStringList decodeAll(const QStringList& words)
{
    QStringList out;
    for (const QString& w : words)
        out << decode(w);
    return out;
}

// Each line carries a check of its text: a line torn by a kill, or bytes that
// are not a journal, do not pass.
QByteArray lineCheck(const QByteArray& text)
{
    // The first eight hex digits of the digest, enough to notice a torn or altered line while
    // keeping lines short.
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(8);
}

// "done 3" is stored as "done 3 *" followed by eight hex digits and a line end. The parser looks
// for the last " *", so the text itself may contain one.
QByteArray checkedLine(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return bytes + " *" + lineCheck(bytes) + "\n";
}

// Steps that write to the iPod; the others only read it or the host.
bool writesToPod(const QString& kind)
{
    // The list names the readers, so a kind it does not hold, "other" among them, counts as
    // writing: it is synced before it is called done, and makes an interrupted run worth
    // reporting.
    static const QStringList readers{"backup", "download", "preflight", "fssetup", "tablesetup", "flush"};
    return !readers.contains(kind);
}

bool writesLinuxFiles(Action* action)
{
    // A download is a package action too, but it fetches to the host and must not bring the marker
    // onto the iPod.
    return (qobject_cast<PackageAction*>(action) && !qobject_cast<PackageDownloadAction*>(action)) ||
           qobject_cast<FirmwareRecreateAction*>(action);
}

QString hostPath(VFS::Device* disk)
{
    return QString::fromStdString(podDevices().hostPathOf(disk));
}

QString serialFromDeviceInfo(const QByteArray& info)
{
    // A plain text search, not an XML parse: the value is what stands between the first string
    // tags after the key. The 8 below is the length of "<string>". A missing tag, or tags more
    // than 200 bytes apart, gives no serial.
    static const QByteArray key = "<key>SerialNumber</key>";
    const int at = info.indexOf(key);
    if (at < 0)
        return QString();
    const int open = info.indexOf("<string>", at + key.size());
    const int close = info.indexOf("</string>", open);
    if (open < 0 || close < 0 || close - open > 200)
        return QString();
    return QString::fromLatin1(info.mid(open + 8, close - open - 8)).trimmed();
}

// Appends one synced line to the open journal; false when it failed.
bool appendLine(const QString& text)
{
    if (current.fd < 0)
        return false;
    const QByteArray line = checkedLine(text);
    // A short write counts as a failure. The sync comes before the return, so a "start" line is on
    // the host's disk before the step it announces touches the iPod.
    const bool ok = ::write(current.fd, line.constData(), size_t(line.size())) == line.size() && ::fsync(current.fd) == 0;
    if (!ok)
        fprintf(stderr, "installer: cannot write the journal %s: %s\n", qPrintable(current.path), strerror(errno));
    return ok;
}

void closeJournal()
{
    if (current.fd >= 0)
        ::close(current.fd);
    // Resets the marker state and the running step along with the descriptor, so that nothing of
    // one run is taken for the next. The file itself stays where it is.
    current = OpenJournal();
}

// The folder holds the new name only once it is synced.
void syncFolder(const QString& file)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

QByteArray readSmallFile(const QString& path, bool* exists)
{
    QFile file(path);
    *exists = file.exists();
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // One byte more than the limit is asked for, so that parse() can tell a file of exactly
    // 1048576 bytes, which it accepts, from a larger one cut off here. A file that exists but
    // cannot be opened gives no bytes with exists set, and so is reported as damaged, not as
    // missing.
    return file.read(kMaxJournalBytes + 1);
}

QByteArray readMarker(VFS::Filesystem* fs, bool* exists)
{
    *exists = false;
    if (!fs)
        return QByteArray();
    // A marker that cannot be opened for whatever reason is treated as absent. The file object is
    // returned even on an error, so it is deleted on both paths, but closed only if it was opened.
    VFS::File* file = fs->open(RunJournal::kMarkerPath, VFS::kOpenRead);
    QByteArray bytes;
    if (file->error() == 0) {
        *exists = true;
        char buf[4096];
        int n;
        // The size test may let one buffer too many through; that is enough for parse() to refuse
        // the text as too large.
        while ((n = file->read(buf, sizeof buf)) > 0 && bytes.size() <= kMaxJournalBytes)
            bytes.append(buf, n);
        file->close();
    }
    delete file;
    return bytes;
}

void copyToLog(const QString& what, const QByteArray& bytes)
{
    InstallerLog::write(what);
    for (const QByteArray& line : bytes.split('\n'))
        if (!line.isEmpty())
            InstallerLog::write(QStringLiteral("  ") + QString::fromUtf8(line));
}

// Whether the table on disk already has the Linux partition a step asked for.
bool tableHasLinuxPartition(VFS::Device* disk, int entry, int type)
{
    std::unique_ptr<DOSPartitionTable> table(readPartitionTable(disk));
    if (!table || !table->valid())
        return false;
    // Entries count from 1 in the plan and from 0 in the table. A kill can fall between writing
    // the table and recording the step as done, and finding the entry here keeps a resumed run
    // from partitioning a second time.
    Partition* p = table->partition(entry - 1);
    return p && p->type() == type && p->length() > 0;
}

// Gives the same Package for the same line, so that the url set for a download step is the one its
// install step reads. The pointer stays good while resumedPackages grows, because the vector moves
// its owning pointers and not the packages. An invalid line gives null and is not remembered.
Package* resumedPackage(const QString& line, LoaderType loaderType, std::map<QString, Package*>& byLine)
{
    auto found = byLine.find(line);
    if (found != byLine.end())
        return found->second;
    auto package = std::make_unique<Package>(line, loaderType);
    if (!package->valid)
        return nullptr;
    Package* raw = package.get();
    resumedPackages.push_back(std::move(package));
    byLine[line] = raw;
    return raw;
}

// Returns the untranslated text, merely marked for the translators. Partition 2 is the music
// partition and everything else gets the Linux text; whyNotRepeatable() lets just 2 and 3 reach a
// repeated format.
const char* formatMessage(int partition)
{
    return partition == 2 ? QT_TRANSLATE_NOOP("Action", "Formatting the music partition.")
                          : QT_TRANSLATE_NOOP("Action", "Formatting the Linux partition.");
}

// The texts of this file, in the translation context "RunJournal".
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(RunJournal)
};


} // namespace

// ---- identity ----

DiskIdentity DiskIdentity::of(VFS::Device* disk)
{
    // Without a device the default identity is returned. A failed read of the MBR leaves the
    // signature at its default and the rest is still filled in.
    DiskIdentity id;
    if (!disk)
        return id;
    id.sectors = deviceSectors(disk);
    unsigned char mbr[512];
    if (disk->readAt(mbr, 512, 0) == 512)
        id.signature = quint32(mbr[kDiskSignatureOffset]) | quint32(mbr[kDiskSignatureOffset + 1]) << 8 |
                       quint32(mbr[kDiskSignatureOffset + 2]) << 16 | quint32(mbr[kDiskSignatureOffset + 3]) << 24;
    const QString path = hostPath(disk);
    struct stat st;
    if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        // A disk image is known by its canonical path, so that reaching it through a relative path
        // or a symbolic link still gives the same identity.
        id.imagePath = QFileInfo(path).canonicalFilePath();
    } else if (!path.isEmpty()) {
        // Anything that is not a regular file is asked for its device information. The buffer
        // starts out zeroed because the answer is taken as text up to its first null byte; when
        // the query fails the serial stays empty.
        std::vector<char> info(8192, 0);
        if (readDeviceInfoFromPath(QFile::encodeName(path).constData(), info.data(), int(info.size())) == 0)
            id.serial = serialFromDeviceInfo(QByteArray(info.data()));
    }
    return id;
}

QString DiskIdentity::text() const
{
    // The signature takes eight hex digits, so 42 is written 0000002a. Both encoded texts go in
    // with one arg() call: with two calls, a "%2F" in the serial would be read as a place marker
    // by the second.
    return QStringLiteral("sectors=%1 signature=%2 serial=%3 image=%4")
        .arg(sectors)
        .arg(signature, 8, 16, QLatin1Char('0'))
        .arg(encode(serial), encode(imagePath));
}

bool DiskIdentity::parse(const QString& text, DiskIdentity* out)
{
    const QStringList words = text.split(QLatin1Char(' '));
    // Serial and image path are encoded and thus free of spaces, so a whole identity splits into
    // exactly four words.
    if (words.size() != 4)
        return false;
    DiskIdentity id;
    bool ok1 = false, ok2 = false;
    for (const QString& w : words) {
        // Everything after the first equals sign, including any further ones.
        const QString value = w.section(QLatin1Char('='), 1);
        if (w.startsWith(QLatin1String("sectors=")))
            id.sectors = value.toULongLong(&ok1);
        else if (w.startsWith(QLatin1String("signature=")))
            id.signature = value.toUInt(&ok2, 16);
        else if (w.startsWith(QLatin1String("serial=")))
            id.serial = decode(value);
        else if (w.startsWith(QLatin1String("image=")))
            id.imagePath = decode(value);
        else
            return false;
    }
    // The two numbers must read as numbers, while an empty serial or image is normal: a device has
    // no image path and an image no serial. The caller's object is assigned after this test, so a
    // refused text leaves it unchanged.
    if (!ok1 || !ok2)
        return false;
    *out = id;
    return true;
}

// ---- reading and writing the text ----

void RunJournal::setEnabled(bool enabled)
{
    journaling = enabled;
}

bool RunJournal::enabled()
{
    return journaling;
}

QString RunJournal::path(const PodSession& session)
{
    return session.tempDir + QLatin1Char('/') + QLatin1String(kFileName);
}

void RunJournal::setCommandLine(const QStringList& arguments)
{
    processCommand = arguments;
}

QStringList RunJournal::commandLine()
{
    return processCommand;
}

// Builds the text from the record alone, and serves both the journal's first version and the
// marker. The steps in begun are not written: "start" lines exist only where beforeAction()
// appended them, which is why a record read from the marker cannot tell a step cut short from one
// that did not start.
QByteArray RunJournal::journalText(const JournalRecord& r)
{
    QByteArray out = checkedLine(QString::fromLatin1(kMagic));
    out += checkedLine(QStringLiteral("run ") + r.runId);
    out += checkedLine(QStringLiteral("started ") + r.started);
    out += checkedLine(QStringLiteral("disk ") + r.disk.text());
    out += checkedLine(QStringLiteral("command ") + encodeAll(r.command));
    out += checkedLine(QStringLiteral("mode %1").arg(r.mode));
    out += checkedLine(QStringLiteral("loader ") + encode(r.loader));
    out += checkedLine(QStringLiteral("backup ") + encode(r.backupPath));
    for (const QString& line : r.plan)
        out += checkedLine(QStringLiteral("plan ") + encode(line));
    // The trim takes off the space that a step without arguments would end with, giving for
    // example "step 4 preflight".
    for (const JournalStep& s : r.steps)
        out += checkedLine(QStringLiteral("step %1 %2 %3").arg(s.number).arg(s.kind, encodeAll(s.args)).trimmed());
    // Divides plan from progress. parse() refuses a text without it, so a plan that was cut short
    // is not mistaken for a shorter one.
    out += checkedLine(QString::fromLatin1(kStepsEnd));
    if (!r.backupSha256.isEmpty())
        out += checkedLine(QStringLiteral("backup-sha256 ") + r.backupSha256);
    // Path and checksum are filled in by a single arg() call. The slashes of the path are encoded
    // as "%2F", and a further call would take the "%2" in them for its place marker.
    for (auto f = r.files.cbegin(); f != r.files.cend(); ++f)
        out += checkedLine(QStringLiteral("file %1 %2 %3").arg(f.key()).arg(encode(f.value().first), f.value().second));
    // A set has no fixed order; sorting makes equal records give equal text.
    QList<int> done(r.done.begin(), r.done.end());
    std::sort(done.begin(), done.end());
    for (int n : done)
        out += checkedLine(QStringLiteral("done %1").arg(n));
    return out;
}

// One line of the header (before "steps-end") into r; false with why.
static bool readHeaderLine(JournalRecord& r, const QString& key, const QString& rest, int line, QString* why)
{
    if (key == QLatin1String("run")) {
        r.runId = rest;
    } else if (key == QLatin1String("started")) {
        r.started = rest;
    } else if (key == QLatin1String("disk")) {
        if (!DiskIdentity::parse(rest, &r.disk)) {
            *why = Texts::tr("line %1 names no disk").arg(line);
            return false;
        }
    } else if (key == QLatin1String("command")) {
        // Empty parts are skipped so that a run without arguments reads back as an empty list and
        // not as one empty argument.
        r.command = decodeAll(rest.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    } else if (key == QLatin1String("mode")) {
        r.mode = rest.toInt();
    } else if (key == QLatin1String("loader")) {
        r.loader = decode(rest);
    } else if (key == QLatin1String("backup")) {
        r.backupPath = decode(rest);
    } else if (key == QLatin1String("plan")) {
        r.plan << decode(rest);
    } else if (key == QLatin1String("step")) {
        JournalStep s;
        const QStringList words = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = false;
        s.number = words.value(0).toInt(&ok);
        // Numbers must run 1, 2, 3 without a gap: after two steps the next line has to say 3.
        // Other code relies on this when it finds step n at index n - 1 and checks progress lines
        // against the size of the list.
        if (!ok || words.size() < 2 || s.number != r.steps.size() + 1) {
            *why = Texts::tr("line %1 is not a step of the plan").arg(line);
            return false;
        }
        s.kind = words[1];
        s.args = decodeAll(words.mid(2));
        r.steps << s;
    } else {
        *why = Texts::tr("line %1 is not part of a journal").arg(line);
        return false;
    }
    return true;
}

// One line after the header: the backup's checksum, a step begun or done.
static bool readProgressLine(JournalRecord& r, const QString& key, const QString& rest, int line, QString* why)
{
    // A SHA-256 takes 64 hex digits. A checksum of any other length falls through to the refusal
    // further down.
    if (key == QLatin1String("backup-sha256") && rest.size() == 64) {
        r.backupSha256 = rest;
        return true;
    }
    if (key == QLatin1String("file")) {
        const QStringList words = rest.split(QLatin1Char(' '));
        bool ok = false;
        const int n = words.value(0).toInt(&ok);
        // Needs exactly a step number, an encoded path and a checksum. The number can be checked
        // against the plan because all steps stand before "steps-end".
        if (words.size() != 3 || !ok || n < 1 || n > r.steps.size() || words[2].size() != 64) {
            *why = Texts::tr("line %1 names no step of the plan").arg(line);
            return false;
        }
        // A later line for the same step replaces the earlier one.
        r.files[n] = qMakePair(decode(words[1]), words[2]);
        return true;
    }
    if (key != QLatin1String("done") && key != QLatin1String("start")) {
        *why = Texts::tr("line %1 is not part of a journal").arg(line);
        return false;
    }
    bool ok = false;
    const int n = rest.toInt(&ok);
    if (!ok || n < 1 || n > r.steps.size()) {
        *why = Texts::tr("line %1 names no step of the plan").arg(line);
        return false;
    }
    (key == QLatin1String("done") ? r.done : r.begun).insert(n);
    return true;
}

// Accepts a text as a whole or not at all, with one exception: a bad last line after the header,
// which a kill explains, is dropped. On a refusal the record still holds what was read up to
// there, so callers must look at trusted before using it.
JournalRecord RunJournal::parse(const QByteArray& bytes)
{
    JournalRecord r;
    auto refuse = [&r](const QString& why) {
        r.trusted = false;
        r.problem = why;
        return r;
    };
    if (bytes.size() > kMaxJournalBytes)
        return refuse(Texts::tr("it is too large to be a journal"));
    // A text that ends in a line end gives an empty last piece, so removing the last piece takes
    // away no complete line.
    QList<QByteArray> lines = bytes.split('\n');
    // What follows the last line end is a line cut short by the kill.
    lines.removeLast();
    bool headerDone = false;
    QSet<QString> seen;
    QString why;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& raw = lines[i];
        const int mark = raw.lastIndexOf(" *");
        if (mark < 0 || raw.mid(mark + 2) != lineCheck(raw.left(mark))) {
            // A torn last line is expected after a kill; anywhere else it is damage.
            if (i == lines.size() - 1 && headerDone)
                break;
            return refuse(Texts::tr("line %1 is damaged").arg(i + 1));
        }
        const QString text = QString::fromUtf8(raw.left(mark));
        const QString key = text.section(QLatin1Char(' '), 0, 0);
        const QString rest = text.section(QLatin1Char(' '), 1);
        if (i == 0 && text != QLatin1String(kMagic))
            return refuse(Texts::tr("it does not begin as a journal does"));
        if (i == 0)
            continue;
        if (!headerDone && key == QLatin1String(kStepsEnd)) {
            headerDone = true;
            continue;
        }
        // Which lines are allowed depends on the side of "steps-end": a "done" among the steps, or
        // a "step" after them, is refused as not belonging there.
        const bool ok = headerDone ? readProgressLine(r, key, rest, i + 1, &why)
                                   : readHeaderLine(r, key, rest, i + 1, &why);
        if (!ok)
            return refuse(why);
        seen.insert(key);
    }
    if (!headerDone)
        return refuse(Texts::tr("it ends before its plan does"));
    // The loader line is not demanded: a journal without one is accepted and leaves the loader
    // text empty.
    for (const char* needed : {"run", "started", "disk", "command", "mode", "backup"})
        if (!seen.contains(QLatin1String(needed)))
            return refuse(Texts::tr("it has no \"%1\" line").arg(QLatin1String(needed)));
    r.trusted = true;
    return r;
}

// Boils an action down to a kind and the arguments that queueResume() needs to build it again. The
// arguments are read back by position, so their order here must match ResumeQueue::queue() and
// whyNotRepeatable().
JournalStep RunJournal::stepOf(Action* action, int number)
{
    JournalStep s;
    s.number = number;
    if (auto* b = qobject_cast<BackupAction*>(action)) {
        s.kind = QStringLiteral("backup");
        s.args << b->path;
    } else if (auto* p = qobject_cast<PartitionAction*>(action)) {
        s.kind = QStringLiteral("partition");
        // The order is: entry to shrink, new entry, its type, its size.
        s.args << QString::number(p->shrinkFrom) << QString::number(p->newPartition) << QString::number(p->newType)
               << QString::number(p->newSize);
    } else if (auto* f = qobject_cast<FormatAction*>(action)) {
        s.kind = QStringLiteral("format");
        s.args << QString::number(f->partitionNumber);
    } else if (qobject_cast<FSSetupAction*>(action)) {
        s.kind = QStringLiteral("fssetup");
    } else if (qobject_cast<TableSetupAction*>(action)) {
        s.kind = QStringLiteral("tablesetup");
    } else if (auto* d = qobject_cast<PackageDownloadAction*>(action)) {
        s.kind = QStringLiteral("download");
        // The package is stored as its list line, from which a later process can construct an
        // equal Package. The trim removes the line end, which has no place in a journal argument.
        s.args << d->verb << PackageListWriter::packageLine(*d->package).trimmed();
    } else if (auto* i = qobject_cast<PackageInstallAction*>(action)) {
        s.kind = QStringLiteral("install");
        s.args << i->verb << PackageListWriter::packageLine(*i->package).trimmed();
    } else if (auto* rm = qobject_cast<PackageRemoveAction*>(action)) {
        s.kind = QStringLiteral("remove");
        // The name serves the message that explains why a removal is not repeated; it is not
        // enough to queue one.
        s.args << rm->verb << rm->package->name;
    } else if (qobject_cast<PreflightAction*>(action)) {
        s.kind = QStringLiteral("preflight");
    } else if (auto* fw = qobject_cast<FirmwareRecreateAction*>(action)) {
        s.kind = QStringLiteral("firmware");
        s.args << QString::fromLatin1(loaderTypeToken(fw->job.loaderType)) << QString::number(int(fw->job.mode));
    } else if (qobject_cast<CacheFlushAction*>(action)) {
        s.kind = QStringLiteral("flush");
    } else {
        // An action of an unlisted class still takes its place, so that the step numbers match the
        // queue. Its class name is kept for the message when the step has to be refused.
        s.kind = QStringLiteral("other");
        s.args << QString::fromLatin1(action->metaObject()->className());
    }
    return s;
}

// ---- the running journal ----

void RunJournal::begin(const PodSession& session, const QList<Action*>& actions, const QStringList& command)
{
    // Ends the journal of an earlier run first, even when journaling is off, so that its
    // descriptor is closed and no later call adds to it.
    closeJournal();
    if (!journaling)
        return;
    JournalRecord r;
    r.disk = DiskIdentity::of(session.iPodDevice);
    r.command = command;
    r.mode = session.installMode;
    r.loader = QString::fromLatin1(loaderTypeToken(session.loaderType));
    r.plan = describeQueue();
    for (int i = 0; i < actions.size(); ++i)
        r.steps << stepOf(actions[i], i + 1);
    // A run that finishes an interrupted one keeps that run's id, start and backup. The backup to
    // return to is the one made before the first run's changes, and the id lets journal and marker
    // be matched.
    if (carrying) {
        r.runId = carried.runId;
        r.started = carried.started;
        r.backupPath = carried.backupPath;
        r.backupSha256 = carried.backupSha256;
        carrying = false;
    } else {
        r.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        r.started = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        for (Action* a : actions)
            if (auto* b = qobject_cast<BackupAction*>(a))
                r.backupPath = QFileInfo(b->path).absoluteFilePath(); // found again from any folder
    }

    const QString file = path(session);
    bool exists = false;
    // The old journal is read before the rename further down would replace it. One of this same
    // disk, or a damaged one, is not moved aside and is overwritten.
    const JournalRecord old = parse(readSmallFile(file, &exists));
    if (exists && old.trusted && old.disk != r.disk) {
        // Another iPod's interrupted run keeps its journal under its own name.
        // The id comes from the file: only its letters, digits and dashes name anything.
        QString id = old.runId;
        id.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]")));
        const QString aside = file + QLatin1Char('-') + (id.isEmpty() ? QStringLiteral("other") : id);
        if (::rename(QFile::encodeName(file).constData(), QFile::encodeName(aside).constData()) == 0)
            fprintf(stderr, "installer: the journal of a run on another disk was moved to %s\n", qPrintable(aside));
    }

    // The folder (-d) may not exist yet: the downloads would make it later.
    QDir().mkpath(QFileInfo(file).absolutePath());
    // Written whole under another name first: a journal is never half a header.
    const QString part = file + QStringLiteral(".part");
    const QByteArray text = journalText(r);
    // The descriptor stays with the file through the rename, so the lines appended later land in
    // the journal under its final name. It is closed in child processes, and the file is readable
    // by its owner alone.
    const int fd = ::open(QFile::encodeName(part).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, text.constData(), size_t(text.size())) != text.size() || ::fsync(fd) != 0 ||
        ::rename(QFile::encodeName(part).constData(), QFile::encodeName(file).constData()) != 0) {
        // A journal that cannot be written does not stop the run: current stays inactive, and the
        // later calls do nothing.
        fprintf(stderr, "installer: cannot write the journal %s: %s\n", qPrintable(file), strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return;
    }
    syncFolder(file);
    current.active = true;
    current.path = file;
    current.fd = fd;
    current.disk = session.iPodDevice;
    current.record = r;
}

bool RunJournal::active()
{
    return current.active;
}

void RunJournal::stepDone(Action* action)
{
    if (!current.active || current.runningStep == 0)
        return;
    // Taken and cleared at once, so that a second call for the same action records nothing.
    const int number = current.runningStep;
    current.runningStep = 0;
    // A sync that fails leaves the step without its "done" line, and a later run will treat it as
    // unfinished.
    const JournalStep& step = current.record.steps.value(number - 1);
    // Done means on the disk: what rests in the cache would be lost by a kill.
    if (writesToPod(step.kind) && current.disk && current.disk->sync() < 0)
        return;
    if (auto* backup = qobject_cast<BackupAction*>(action)) {
        // The checksum goes out before the "done" line. A kill between the two leaves a backup
        // step still to do, not a finished one whose checksum is lost.
        const QString sha = backup->sha256;
        if (!sha.isEmpty() && appendLine(QStringLiteral("backup-sha256 ") + sha))
            current.record.backupSha256 = sha;
    }
    // A later run installs from this copy without the server, if it is still the same.
    if (auto* download = qobject_cast<PackageDownloadAction*>(action)) {
        const QString file = download->package->url;
        // Gives an empty text when the copy cannot be read; then no "file" line is written and a
        // resumed run downloads again.
        const QString sha = RunJournal::fileSha256(file);
        if (!sha.isEmpty() && appendLine(QStringLiteral("file %1 %2 %3").arg(number).arg(encode(file), sha)))
            current.record.files[number] = qMakePair(file, sha);
    }
    if (appendLine(QStringLiteral("done %1").arg(number)))
        current.record.done.insert(number);
}

// Puts the record as it stands now onto the iPod. It is written once in a run and not updated, so
// its "done" lines stop at the steps finished before the first one that writes Linux files.
static void writeMarker(VFS::Filesystem* fs)
{
    const QByteArray text = RunJournal::journalText(current.record);
    // A freshly made Linux partition has no /etc until the first package brings one.
    VFS::Stat st;
    if (fs->lstat("/etc", &st) == -ENOENT)
        fs->mkdir("/etc");
    VFS::File* file = fs->open(RunJournal::kMarkerPath, VFS::kOpenForWriting);
    bool ok = file->error() == 0 && file->write(text.constData(), int(text.size())) == text.size();
    if (file->error() == 0)
        file->close();
    delete file;
    // The sync puts the marker on the disk before the action that needs it begins to change files.
    ok = ok && fs->sync() >= 0;
    if (!ok)
        fprintf(stderr, "installer: cannot write %s on the iPod\n", RunJournal::kMarkerPath);
    // After a failure this stays false, and the next action that writes Linux files tries again.
    current.markerWritten = ok;
    current.markerFs = fs;
}

void RunJournal::beforeAction(Action* action, VFS::Filesystem* linuxFs)
{
    if (!current.active)
        return;
    // Relies on the running action having left the queue already: with 10 steps planned and 7
    // still waiting, step 3 is running.
    const int number = current.record.steps.size() - int(ActionQueue::count());
    current.runningStep = number;
    if (qobject_cast<CacheFlushAction*>(action)) {
        appendLine(QStringLiteral("start %1").arg(number));
        // Only a run that did everything it set out to do is complete. A run
        // finishing an interrupted one removes the marker that one wrote.
        VFS::Filesystem* fs = current.markerFs ? current.markerFs : linuxFs;
        // All earlier steps must be done: when the flush is step 9, eight must be recorded. After
        // a cancel or a failed sync the count falls short and the marker stays, so the run can
        // still be found. Removing it ahead of the flush lets the flush carry the removal to the
        // disk.
        if (fs && current.record.doneCount() == number - 1) {
            const int r = fs->unlink(kMarkerPath);
            // No marker to remove is normal for a run that wrote no Linux files.
            if (r < 0 && r != -ENOENT)
                fprintf(stderr, "installer: cannot remove %s on the iPod: %s\n", kMarkerPath, strerror(-r));
            current.markerWritten = false;
        }
        return;
    }
    // The marker is written ahead of the "start" line and the action itself. Before the Linux
    // filesystem has been set up linuxFs is null, and until then the journal on the host is the
    // sole record.
    if (!current.markerWritten && linuxFs && writesLinuxFiles(action))
        writeMarker(linuxFs);
    appendLine(QStringLiteral("start %1").arg(number));
}

void RunJournal::finish()
{
    if (!current.active)
        return;
    // Copied first, because closeJournal() clears the path along with everything else.
    const QString file = current.path;
    const bool complete = current.record.doneCount() == current.record.steps.size();
    closeJournal();
    // A cancelled run keeps its journal for the next one to finish or undo.
    if (!complete)
        return;
    bool exists = false;
    // The log keeps the text, since the file is deleted next. Syncing the folder afterwards makes
    // the deletion last; if it were lost, a finished run's journal would turn up again.
    copyToLog(QStringLiteral("journal of this run (%1):").arg(file), readSmallFile(file, &exists));
    QFile::remove(file);
    syncFolder(file);
}

// Drops the journal of a run whose changes a restore has undone. A damaged journal, or one that
// names another disk, is left in place.
void RunJournal::discardFor(const PodSession& session)
{
    bool exists = false;
    const QString file = path(session);
    const JournalRecord r = parse(readSmallFile(file, &exists));
    if (!exists || !r.trusted || r.disk != DiskIdentity::of(session.iPodDevice))
        return;
    copyToLog(QStringLiteral("journal of the run this restore undid (%1):").arg(file), readSmallFile(file, &exists));
    QFile::remove(file);
    syncFolder(file);
}

// ---- finding an interrupted run ----

static bool wroteAnything(const JournalRecord& r)
{
    // A step that began may have written something even if it did not finish, so "start" is
    // enough. A run that was stopped while still downloading changed nothing on the iPod and is
    // not reported.
    for (const JournalStep& s : r.steps)
        if (writesToPod(s.kind) && (r.begun.contains(s.number) || r.done.contains(s.number)))
            return true;
    return false;
}

static void judgeResume(InterruptedRun& found);

// Decides between two witnesses. The journal on the host is the fuller one, with its "start" lines
// and later "done" lines, and is kept when both carry the same run id. The marker travels with the
// iPod, so it wins when it names another run, or when the host has no usable journal.
InterruptedRun RunJournal::findInterrupted(const PodSession& session, VFS::Filesystem* linuxFs)
{
    InterruptedRun found;
    const DiskIdentity here = DiskIdentity::of(session.iPodDevice);
    bool exists = false;
    const QString file = path(session);
    const JournalRecord journal = parse(readSmallFile(file, &exists));
    if (exists) {
        if (!journal.trusted)
            found.notes << Texts::tr("The journal %1 is damaged (%2); it is not used.").arg(file, journal.problem);
        else if (journal.disk != here)
            found.notes << Texts::tr("The journal %1 is of a run on another disk (%2); it is not used for this one.")
                               .arg(file, journal.disk.imagePath.isEmpty() ? journal.disk.serial : journal.disk.imagePath);
        else if (wroteAnything(journal)) {
            found.found = true;
            found.record = journal;
        }
    }
    bool markerExists = false;
    const QByteArray markerBytes = readMarker(linuxFs, &markerExists);
    if (markerExists) {
        JournalRecord marker = parse(markerBytes);
        // Tells stepsTakenAsDone() that missing "start" lines prove nothing here.
        marker.fromMarker = true;
        if (!marker.trusted) {
            found.notes << Texts::tr("The marker %1 on the iPod is damaged (%2).").arg(QLatin1String(kMarkerPath), marker.problem);
        } else if (!found.found || found.record.runId != marker.runId) {
            if (found.found)
                found.notes << Texts::tr("The marker %1 on the iPod names another run than the journal %2; the marker is "
                                  "followed.")
                                   .arg(QLatin1String(kMarkerPath), file);
            // The marker exists only once the filesystem does: everything before it is done.
            marker.disk = here;
            found.found = true;
            found.record = marker;
        }
        // A damaged marker still shows that a run was interrupted, but nothing in it can be relied
        // on. Both ways out are closed here, and the early return keeps judgeResume() from reading
        // the refused record.
        if (!marker.trusted && !found.found) {
            found.found = true;
            found.record = marker;
            found.cannotFinish = Texts::tr("the marker %1 on the iPod is damaged and no journal of the run was found")
                                     .arg(QLatin1String(kMarkerPath));
            found.cannotRestore = Texts::tr("the backup made before it is not known");
            return found;
        }
    }
    if (found.found)
        judgeResume(found);
    return found;
}

// For callers that have no filesystem open yet: looks for a Linux partition in the third entry,
// index 2, and mounts it for the length of the search. With no readable table, no such partition
// or a filesystem that does not open, the journal alone is consulted.
InterruptedRun RunJournal::findInterrupted(const PodSession& session)
{
    VFS::Device* disk = session.iPodDevice;
    std::unique_ptr<DOSPartitionTable> table(disk ? readPartitionTable(disk) : nullptr);
    Partition* entry = table && table->valid() ? table->partition(2) : nullptr;
    if (!entry || entry->type() != PartitionType::Linux || entry->length() == 0)
        return findInterrupted(session, nullptr);
    PartitionDevice linux(disk, entry->offset(), entry->length());
    Ext2FS fs(&linux);
    if (fs.init() < 0)
        return findInterrupted(session, nullptr);
    return findInterrupted(session, &fs);
}

// Reads the file in pieces, so large packages need not fit in memory. The empty text returned on
// an error cannot equal a recorded checksum, which has 64 digits.
QString RunJournal::fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

QString RunJournal::summary(const JournalRecord& r)
{
    return Texts::tr("It was started on %1; %2 of its %3 steps were finished.")
        .arg(r.started)
        .arg(r.doneCount())
        .arg(r.steps.size());
}

// ---- queueing the rest ----

// Steps whose work is on the disk. A step on the Linux partition that was
// cut short may have left its filesystem inconsistent (a kill between the
// writes of one sync), and nothing here can repair one: when this run made
// that filesystem, it is made again and everything put on it since is redone.
static QSet<int> stepsTakenAsDone(const JournalRecord& r)
{
    // Say step 5 formats partition 3 and is done, step 6 sets up the filesystem and step 7, an
    // install, was begun but not finished. Then 5, 6 and 7 all go back to not done, while a
    // finished download stays done because its file lies on the host.
    QSet<int> done = r.done;
    int format = 0;
    bool cut = false;
    for (const JournalStep& s : r.steps) {
        if (s.kind == QLatin1String("format") && s.args.value(0) == QLatin1String("3"))
            format = s.number;
        else if (format && (writesToPod(s.kind) || s.kind == QLatin1String("flush")))
            cut = cut || (!r.isDone(s.number) && (r.begun.contains(s.number) || r.fromMarker));
    }
    // Nothing to take back when the run made no Linux filesystem, when no step on it was cut
    // short, or when the format itself is unfinished and will be repeated anyway.
    if (!format || !cut || !r.isDone(format))
        return done;
    for (const JournalStep& s : r.steps)
        if (s.number >= format && s.kind != QLatin1String("download") && s.kind != QLatin1String("preflight"))
            done.remove(s.number);
    return done;
}

// Why step cannot be queued again by a later run; empty when it can.
static QString whyNotRepeatable(const JournalStep& s, LoaderType loader)
{
    // A kind has to be listed here before a resumed run will accept it; "remove" and "other" are
    // left out because they get messages of their own.
    static const QStringList known{"backup", "partition", "format", "fssetup", "tablesetup", "download",
                                   "install", "preflight", "firmware", "flush"};
    if (s.kind == QLatin1String("remove"))
        return Texts::tr("the removal of %1 was cut short, and a removal is not repeated without the package choices it was "
                  "made with")
            .arg(s.args.value(1));
    if (s.kind == QLatin1String("other"))
        return Texts::tr("its step \"%1\" cannot be repeated").arg(s.args.value(0));
    if (!known.contains(s.kind))
        return Texts::tr("its step %1 is of a kind this installer does not know (%2)").arg(s.number).arg(s.kind);
    if (s.kind == QLatin1String("format") && s.args.value(0) != QLatin1String("2") && s.args.value(0) != QLatin1String("3"))
        return Texts::tr("its step %1 formats no partition it knows").arg(s.number);
    // Builds a throwaway Package to see whether the recorded line still parses. Later code can
    // then count on resumedPackage() giving a package for each install it has to repeat.
    if ((s.kind == QLatin1String("download") || s.kind == QLatin1String("install")) &&
        !Package(s.args.value(1), loader).valid)
        return Texts::tr("its step %1 names a package line that does not read back").arg(s.number);
    return QString();
}

static LoaderType recordedLoader(const JournalRecord& r)
{
    return loaderTypeFromRecord(r.loader.toLatin1().constData());
}

static void judgeResume(InterruptedRun& found)
{
    const JournalRecord& r = found.record;
    const QSet<int> done = stepsTakenAsDone(r);
    // Just the steps that would be repeated are examined, and the first obstacle is the one
    // reported.
    for (const JournalStep& s : r.steps)
        if (!done.contains(s.number) && found.cannotFinish.isEmpty())
            found.cannotFinish = whyNotRepeatable(s, recordedLoader(r));
    // The path is known from the beginning of the run, before the backup exists; the checksum is
    // recorded once the backup step has ended. Both are needed to call the backup complete.
    if (r.backupPath.isEmpty() || r.backupSha256.isEmpty())
        found.cannotRestore = Texts::tr("the interrupted run made no complete backup");
    else if (!QFileInfo(r.backupPath).isFile())
        found.cannotRestore = Texts::tr("its backup %1 is not there any more").arg(r.backupPath);
}

// What a later run needs to redo the steps of one run.
struct ResumeQueue {
    PodSession& session;
    const JournalRecord& record;
    const QSet<int> done; // the steps taken as done
    VFS::Device* disk;
    std::map<QString, Package*> packages; // by package line: a download and its install share one

    // Tells whether a download is still of use: even one that is done matters while an install
    // with the same package line is outstanding, since that install needs the file.
    bool installStillToDo(const QString& line) const
    {
        for (const JournalStep& s : record.steps)
            if (s.kind == QLatin1String("install") && s.args.value(1) == line && !done.contains(s.number))
                return true;
        return false;
    }

    void queueFirmware(const JournalStep& s)
    {
        FirmwareRecreateJob job;
        job.loaderType = loaderTypeFromRecord(s.args.value(0).toLatin1().constData());
        job.mode = InstallMode(s.args.value(1).toInt());
        // Taken from the session, so queueResume() has to set the session's backup fields before
        // it queues any step.
        job.backupSource = session.backupOfThisRun().toStdString();
        job.target = FirmwareTarget::of(session);
        auto* action = new FirmwareRecreateAction(job);
        followRecordedLoaderType(action, session);
        ActionQueue::append(action);
    }

    // Turns one recorded step into what a new process needs. Work that is on the disk is left out,
    // but the setup steps are queued even when done, because the table and filesystem they
    // prepared went with the old process. A preflight or flush step queues nothing here.
    void queue(const JournalStep& s)
    {
        const bool isDone = done.contains(s.number);
        const QString& kind = s.kind;
        if (kind == QLatin1String("backup") && !isDone) {
            ActionQueue::append(new BackupAction(disk, s.args.value(0)));
        } else if (kind == QLatin1String("partition")) {
            const int entry = s.args.value(1).toInt();
            const int type = s.args.value(2).toInt();
            // A finished partitioning is replaced by reading the table again, and so is one that
            // has reached the disk without its "done" line.
            if (isDone || tableHasLinuxPartition(disk, entry, type))
                ActionQueue::append(new TableSetupAction(disk));
            else
                ActionQueue::append(
                    new PartitionAction(disk, s.args.value(0).toInt(), entry, type, s.args.value(3).toUInt()));
        } else if (kind == QLatin1String("format") && !isDone) {
            const int partition = s.args.value(0).toInt();
            ActionQueue::append(
                new FormatAction(disk, partition, partition == 2 ? mkdosfs : mke2fs, formatMessage(partition)));
        } else if (kind == QLatin1String("fssetup")) {
            ActionQueue::append(new FSSetupAction);
        } else if (kind == QLatin1String("tablesetup")) {
            ActionQueue::append(new TableSetupAction(disk));
        } else if (kind == QLatin1String("download") && installStillToDo(s.args.value(1))) {
            // The Package is shared through the map, so the url set here, or by the download
            // action, is what the install queued later will use.
            Package* package = resumedPackage(s.args.value(1), session.loaderType, packages);
            const auto file = record.files.value(s.number);
            // The copy the run fetched, when it is still what it was: no server needed.
            if (!file.first.isEmpty() && RunJournal::fileSha256(file.first) == file.second)
                package->url = file.first;
            else
                ActionQueue::append(
                    new PackageDownloadAction(session, package, s.args.value(0),
                                              PackageDownloadAction::defaultFolder(session)));
        } else if (kind == QLatin1String("install") && !isDone) {
            ActionQueue::append(new PackageInstallAction(resumedPackage(s.args.value(1), session.loaderType, packages),
                                                         s.args.value(0), PackageAction::linuxFilesystemOf(session)));
        } else if (kind == QLatin1String("firmware") && !isDone) {
            queueFirmware(s);
        }
    }
};

// Checks every step that has to be repeated before it queues the first one or changes the session.
// When it returns false the queue is empty, the session is as it was, and why, if given, holds the
// reason.
bool RunJournal::queueResume(PodSession& session, const JournalRecord& r, QString* why)
{
    VFS::Device* disk = session.iPodDevice;
    ActionQueue::clear();
    const QSet<int> done = stepsTakenAsDone(r);
    for (const JournalStep& s : r.steps) {
        const QString problem = done.contains(s.number) ? QString() : whyNotRepeatable(s, recordedLoader(r));
        if (!problem.isEmpty()) {
            if (why)
                *why = problem;
            return false;
        }
    }
    session.installMode = r.mode;
    session.loaderType = recordedLoader(r);
    // Without a recorded checksum the backup is not complete, so the session is not told that
    // there is one to use.
    if (!r.backupSha256.isEmpty()) {
        session.makeBackup = true;
        session.backupPath = r.backupPath;
        session.backupMadeThisRun = true;
    }

    // The Linux partition's filesystem, needed by every step after it; a run
    // on an installed iPod (update) had it from the start.
    bool hasDeviceSteps = false;
    for (const JournalStep& s : r.steps)
        hasDeviceSteps = hasDeviceSteps || s.kind == QLatin1String("partition") || s.kind == QLatin1String("fssetup");
    // A plan with neither a partitioning nor a filesystem setup step queues nothing that would
    // open the Linux partition, so both setups go in front of the first repeated step.
    if (!hasDeviceSteps) {
        ActionQueue::append(new TableSetupAction(disk));
        ActionQueue::append(new FSSetupAction);
    }
    ResumeQueue resume{session, r, done, disk, {}};
    for (const JournalStep& s : r.steps)
        resume.queue(s);
    // The new plan is numbered afresh from the shorter queue; begin() takes over the old run's id,
    // start and backup, and not its "done" steps.
    carried = r;
    carrying = true;
    return true;
}
