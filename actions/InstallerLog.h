#pragma once
// The log of one installer run: a file under the user's state directory that
// receives the command line, every line written to stderr (the toolkit's
// messages, the libraries' diagnostics, the progress lines) and the end
// status. Someone who started the installer from a menu never sees stderr;
// this file is what they can read or attach to a bug report. Credentials in
// URLs never reach it.
#include <QObject>
#include <QString>
#include <QStringList>

class InstallerLog : public QObject {
    Q_OBJECT
public:
    // ${XDG_STATE_HOME:-$HOME/.local/state}/harrowfen
    static QString directory();

    // Opens installer-YYYYMMDD-HHMMSS.log in directory(), writes the command
    // line and from now on copies stderr into it. False (with a warning on
    // stderr) when the file cannot be made; the run goes on without a log.
    static bool start(const QStringList& commandLine);
    // The open log, or null before start() and after finish().
    static InstallerLog* instance();
    // Its path; empty when there is no log.
    static QString path();

    // A line for the log alone (stderr is copied already).
    static void write(const QString& line);
    // Writes what is still on its way from stderr, then the end status, and
    // closes the file. Safe to call more than once; only the first counts.
    static void finish(int status);
    // The status an exit() is about to end the run with (1 until set), for
    // the exit handler that finishes the log after the caches are written.
    static void setExitStatus(int status);
    static int exitStatus();

    // "user:pass@" in a URL (or in a proxy given as user:pass@host:port)
    // becomes "***@".
    static QString withoutCredentials(const QString& text);

    // The whole file as written so far.
    QString contents() const;

signals:
    // Each line as it reaches the file (time stamp first, as contents() has
    // it), sent from the thread that wrote it.
    void lineAdded(const QString& line);

private:
    InstallerLog() = default;
};
