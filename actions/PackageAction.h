#pragma once
// The base of the three package actions: the record a page keeps alive for
// the whole run and the word put before its name in the task description.
#include "actions/Action.h"

#include <QString>
#include <functional>

class Package;
struct PodSession;

namespace VFS {
class Filesystem;
}

// The Linux filesystem a package action works on, looked up when it runs: the
// installer mounts the filesystems between the actions queued before it.
using LinuxFilesystemSource = std::function<VFS::Filesystem*()>;

class PackageAction : public Action {
    Q_OBJECT
public:
    // package is not owned. verb carries its trailing blank ("Installing ").
    PackageAction(Package* package, const QString& verb);

    Package* const package;
    const QString verb;

    // session's linuxFilesystem as it stands when called; the session must
    // outlive the source.
    static LinuxFilesystemSource linuxFilesystemOf(PodSession& session);

protected:
    // verb + name + "-" + version.
    QString taskText() const;
};
