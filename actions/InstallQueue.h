#pragma once
// Building the action queue from a plan: the device part of a fresh
// installation and the package part of any run, shared by the window's pages
// and podtool so that both queue exactly the same work.
#include <QString>
#include <QStringList>
#include <cstdint>

#include "actions/Action.h"
#include "state/LoaderType.h"

class PackageTree;
struct PodSession;

namespace VFS {
class Device;
class Filesystem;
}

// The default plan of a fresh installation for session's table and this
// generation: sets its shrinkPartition (the firmware partition, or the music
// partition on a video or nano) and linuxPartitionSize, as the iPod location
// page does.
void setDefaultInstallPlan(PodSession& session, int generation);

// The arrangement "/etc/loadertype" on fs records; Unknown without fs or file.
LoaderType recordedLoaderType(VFS::Filesystem* fs);

// The device part of a fresh installation of session's disk, in queue order:
// the backup of the MBR and firmware partition to backupPath (none when
// empty), then the repartitioning its plan asks for, the formats and the
// filesystem setup. owner tags the entries.
void queueFreshInstall(PodSession& session, const QString& backupPath, const void* owner = nullptr);

// What the tree's final state asks for: downloads of changing packages at the
// front of the queue (a failed transfer must leave the iPod as it was), then
// the preflight check of every package to install and of a queued backup
// (before anything is written: a refusal leaves the iPod as it was), then
// removals, installations and upgrades in tree order, and one firmware rebuild
// last when a kernel or loader changes. Replaces what owner (when not null)
// queued before.
// The records stay the tree's. Every step acts on session.
void queuePackageActions(PodSession& session, const PackageTree& tree, const QString& downloadFolder,
                         const void* owner);

// Queues the preflight of what waits (on session), after the downloads at the
// front, when none is queued and there is something for it to check.
void ensurePreflight(PodSession& session);

// What the waiting actions will do, in run order: each one's describe().
QList<PlanLine> queuePlan();
// session's disk, as the user named it, with model and size.
PlanLine planTargetLine(const PodSession& session);
// The whole plan of a run on session: the target, then queuePlan().
QList<PlanLine> runPlan(const PodSession& session);
// True when a waiting action erases the music partition.
bool queueErasesMusic();
// A plan line as plain text: a destructive one begins with "Destructive: ",
// so that it stands out without colour.
QString planLineText(const PlanLine& line);
// The plan lines on standard error, each beginning "plan: ".
void printPlan(const QList<PlanLine>& lines);

// planLineText of each line of queuePlan().
QStringList describeQueue();
