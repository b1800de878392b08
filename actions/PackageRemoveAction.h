#pragma once
// Deletes the files an installed package's packing list names, then the list.
#include "actions/PackageAction.h"

#include <QSet>

class PackageRemoveAction : public PackageAction {
    Q_OBJECT
public:
    QList<PlanLine> describe() const override;
    // keptPaths: paths that packages which stay or are being installed also
    // list; they are not unlinked (compared in normalised form: "//" and "/./" folded).
    PackageRemoveAction(Package* package, const QString& verb, QSet<QString> keptPaths, LinuxFilesystemSource fs);

protected:
    void run() override;

private:
    // Stops on a disk that fails under the removal of path.
    [[noreturn]] void failedOnDisk(const QString& path, int error);

    QSet<QString> kept; // normalised
    LinuxFilesystemSource filesystem;
};
