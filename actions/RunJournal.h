#pragma once
// The journal of a run that writes to the iPod: what it set out to do, on
// which disk, where its backup went, and which steps are finished. It lives
// in the temp directory and is synced after every line, so that a run cut
// short by a kill or a pulled cable can be recognised and either finished or
// undone by the next one. A copy of its plan goes onto the Linux partition as
// a marker as soon as that partition holds a filesystem, for the case where
// the journal itself is lost. UI-free: the window and -a both use it.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

class Action;
struct PodSession;

namespace VFS {
class Device;
class Filesystem;
}

// What tells one iPod from another well enough to trust a journal: the disk's
// size, the MBR disk signature (offset 440, left alone by partitioning and
// restored by a restore), the SCSI serial where the device has one, and for
// an image file its path.
struct DiskIdentity {
    quint64 sectors = 0;
    quint32 signature = 0;
    QString serial;
    QString imagePath;

    static DiskIdentity of(VFS::Device* disk);
    QString text() const;
    static bool parse(const QString& text, DiskIdentity* out);
    bool operator==(const DiskIdentity& o) const
    {
        return sectors == o.sectors && signature == o.signature && serial == o.serial && imagePath == o.imagePath;
    }
    bool operator!=(const DiskIdentity& o) const { return !(*this == o); }
};

// One step of the plan: its number in the run (from 1) and what it takes to
// queue it again (kind and arguments; the plan lines hold the human words).
struct JournalStep {
    int number = 0;
    QString kind;
    QStringList args;
};

// A journal (or marker) as read back.
struct JournalRecord {
    bool trusted = false;
    QString problem; // why it is not trusted, for the user
    QString runId;
    QString started; // ISO time of the first start
    DiskIdentity disk;
    QStringList command;
    int mode = 0;
    QString loader; // the loader type's token
    QString backupPath;
    QString backupSha256; // hex, empty until the backup was complete
    QStringList plan;     // the human lines, in run order
    QList<JournalStep> steps;
    QSet<int> done;
    QSet<int> begun; // steps that writes to the iPod had started
    // Per finished download step: the file it left on the host and its sha256.
    QMap<int, QPair<QString, QString>> files;
    bool fromMarker = false;

    bool isDone(int step) const { return done.contains(step); }
    int doneCount() const { return int(done.size()); }
};

// What the next run may do with an interrupted one found for its disk.
struct InterruptedRun {
    bool found = false;
    JournalRecord record;
    // Messages about journals or markers that were not used (damaged, for
    // another disk), for stderr and the page.
    QStringList notes;
    // Empty when every unfinished step can be queued again.
    QString cannotFinish;
    // Empty when the journal's backup exists and matches its sha256.
    QString cannotRestore;
};

namespace RunJournal {

constexpr const char* kFileName = "harrowfen-journal";
constexpr const char* kMarkerPath = "/etc/harrowfen-incomplete";

// Only the installer keeps journals (main turns it on); podtool and the
// tests that drive the runner alone do not.
void setEnabled(bool enabled);
bool enabled();

// session's tempDir + "/harrowfen-journal".
QString path(const PodSession& session);

// Parses a journal's bytes. A torn last line (no line end, or a check that
// does not match on the last line) is left out; anything else that does not
// check is damage and the record is not trusted.
JournalRecord parse(const QByteArray& bytes);

// The journal (or marker) that holds record, each line with its check.
QByteArray journalText(const JournalRecord& record);
// The step (kind and arguments) an action of the queue is recorded as.
JournalStep stepOf(Action* action, int number);

// Starts the journal of the run whose queue is actions (flush included), on
// session's disk, in its temp directory. A run that finishes an interrupted
// one carries its id and backup. A journal left by a run on another disk is
// moved aside, not overwritten.
void begin(const PodSession& session, const QList<Action*>& actions, const QStringList& command);
// The run now being journaled, if any.
bool active();
// The action begun by the last beforeAction() finished; a backup adds its sha256.
void stepDone(Action* action);
// The run is about to start action: the marker goes onto linuxFs before the
// first action that writes files there, and is removed before the last one
// (the flush) when every step before it is done; the flush writes that out.
void beforeAction(Action* action, VFS::Filesystem* linuxFs);
// The run ended well: the journal is copied into the installer log and removed.
void finish();
// A restore gave back the iPod as it was before the interrupted run: its
// journal for session's disk is of no use any more (copied into the log, removed).
void discardFor(const PodSession& session);

// The command line of this process, for begin() and the -a check.
void setCommandLine(const QStringList& arguments);
QStringList commandLine();

// Looks for an interrupted run on session's disk: the journal in its temp
// directory when it is for this disk, else the marker on linuxFs (may be null).
InterruptedRun findInterrupted(const PodSession& session, VFS::Filesystem* linuxFs);
// The same, mounting the Linux partition of the disk's table read-only for the
// marker when there is one.
InterruptedRun findInterrupted(const PodSession& session);

// Queues again every step of record not recorded done, on session's disk, and
// sets the choices the run had in session (mode, loader type, backup); the next begin() carries
// its id and backup. When a step on the Linux partition it made was cut
// short, that partition is formatted again and everything on it redone.
// False with why when a step cannot be redone; the queue is then empty.
bool queueResume(PodSession& session, const JournalRecord& record, QString* why);

// The sha256 (hex) of a host file; empty when it cannot be read.
QString fileSha256(const QString& path);

// When the run started and how many of its steps were finished, for the page.
QString summary(const JournalRecord& record);

} // namespace RunJournal
