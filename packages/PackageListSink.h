#pragma once
// What reading a package list produces, for whoever keeps the package tree
// (the packages page). Every call arrives on the thread that runs the event
// loop of the reader, in the order the lines stand in the lists.
#include <QString>
#include <QStringList>

class Package;

class PackageListSink {
public:
    enum class TransferState { Unconnected, HostLookup, Connecting, Sending, Reading, Connected, Closing };

    virtual ~PackageListSink() = default;

    // "[category] key : title": creates the category, or retitles it.
    virtual void categoryLine(const QString& key, const QString& title) = 0;
    // "select name" / "deselect name".
    virtual void selectionLine(const QString& name, bool deselect) = 0;
    // Every package line, parsed; takes ownership of record. Returns the
    // record the tree now shows for the name (record itself, or the earlier
    // one it was merged into), or null when the package was dropped.
    virtual Package* addPackage(Package* record, bool extra) = 0;
    // Reads the installed state of a package that addPackage returned and
    // applies its default selection. Called at once for local packages; for
    // remote ones the sink does it itself when the list is done.
    virtual void initPackageState(Package* record) = 0;
    // version, url or subfile of a record were rewritten (placeholders).
    virtual void packageChanged(Package* record) = 0;

    // The capabilities no acceptable package can supply (checked when a
    // remote list has been read).
    virtual QStringList unsatisfiedProvides() const = 0;
    // Shown when that list is not empty: the run cannot continue.
    virtual void unsupportedRequiredProvide(const QString& capability) = 0;

    // A critical message box (local lists): title, text, the one button.
    virtual void criticalBox(const QString& title, const QString& text, const QString& button) = 0;
    // The state and progress of the transfer now running, for the status line.
    virtual void transferState(TransferState state, const QString& host) = 0;
    virtual void transferProgress(qint64 done, qint64 total) = 0;

    // The list could not be used; html is the status line's red text. Only
    // the first failure is reported, and listDone() never follows it.
    virtual void listFailed(const QString& html) = 0;
    // An included list (url, without credentials) could not be fetched;
    // html is the red text that names it and says why. True when the sink
    // will answer with the loader's retryIncludes() or skipIncludes();
    // false (the default) fails the whole list instead.
    virtual bool includeFailed(const QString& url, const QString& html)
    {
        (void)url;
        (void)html;
        return false;
    }
    // Every list and listing asked for so far has been read.
    virtual void listDone() = 0;
};
