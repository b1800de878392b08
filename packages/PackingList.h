#pragma once
// The installed-package records on the Linux partition: one packing list per
// installed package, "/etc/packages/" + its name, holding "Version " + the
// version and then every path the installation wrote, each line ended by "\n".
#include <QString>

class Package;
struct PodSession;
class PartitionDevice;

namespace VFS {
class Filesystem;
}

class PackingList {
public:
    static constexpr const char* kDirectory = "/etc/packages";
    // A list longer than this is surely not one; only its complete lines up
    // to here are used.
    static constexpr int kMaxBytes = 4 * 1024 * 1024;

    // "/etc/packages/" + name.
    static QString pathOf(const QString& name);

    // Writes the package's list from version and packingList, replacing any
    // older one. 0, or the negative errno of the first failure (creating the
    // directories, opening, truncating, writing, closing), which is also
    // printed on stderr.
    static int write(VFS::Filesystem& fs, const Package& package);
    // The same on session's Linux filesystem; -ENODEV when there is none.
    static int write(const PodSession& session, const Package& package);

    // Sets installed, upgrade, selected and packingList from the package's
    // list, through a read-only ext2 driver of its own over the device. When
    // the filesystem or its "/etc/packages" cannot be read, the flags stay
    // as they were; otherwise they are cleared first and set only by a
    // readable, non-empty list. Never writes to the device.
    static void read(Package& package, PartitionDevice* linuxDevice);
    // The same on a mounted filesystem; installedVersion (when given) gets
    // the version the list records.
    static void read(Package& package, VFS::Filesystem& fs, QString* installedVersion = nullptr);
};
