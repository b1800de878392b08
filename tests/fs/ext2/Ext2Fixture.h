#pragma once
// Shared pieces of the ext2 driver tests: images made by mke2fs, the e2fsprogs
// oracles, and a volume held in memory behind a fault-injecting device.
#include "tests/common/FaultDevice.h"
#include "fs/ext2/Ext2FS.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace Ext2Test {

// mke2fs -t ext2 -b BLOCKSIZE IMAGE SIZEKIB [-d SRCDIR]; empty on success, else the tool's output.
QString makeImage(const QString& path, int blockSize, int sizeKiB, const QString& srcDir = {},
                  const QStringList& extra = {});

struct FsckResult {
    int exitCode = -1;
    QString output;
};
// e2fsck -fn: exit code 0 means nothing to fix.
FsckResult fsck(const QString& image);
// debugfs -R "cat PATH": the file's bytes as e2fsprogs reads them.
QByteArray debugfsCat(const QString& image, const QString& path);
QString debugfs(const QString& image, const QString& request);
// The entries of a directory as debugfs "ls -l" lists them, in its order.
struct ListedEntry {
    uint ino = 0;
    uint mode = 0;
    quint64 size = 0;
    QString name;
};
QList<ListedEntry> debugfsLs(const QString& image, const QString& dir);

// An image file loaded into memory and mounted through a partition window.
class Volume {
public:
    bool load(const QString& path);
    void loadBytes(const QByteArray& bytes);
    // Builds a new Ext2FS (dropping the old one) and runs init.
    int mount(bool writable = true);
    void unmount() { fs.reset(); }
    bool save(const QString& path) const;
    QByteArray bytes() const;

    std::unique_ptr<TestSupport::FaultDevice> disk;
    std::unique_ptr<PartitionDevice> part;
    std::unique_ptr<Ext2FS> fs;
};

// Whole contents through open/read; *error gets the open's error code (positive) or a read's (negative).
QByteArray readAll(VFS::Filesystem& fs, const QString& path, int* error = nullptr);
// open(kOpenForWriting), optional truncate, write in pieces, close; 0 or -errno.
int writeAll(VFS::Filesystem& fs, const QString& path, const QByteArray& data, bool truncate = true,
             int piece = 4096);
// Names of a directory in readdir order (empty and *error set on failure).
QStringList listDir(VFS::Filesystem& fs, const QString& path, int* error = nullptr);
VFS::Stat lstatOf(VFS::Filesystem& fs, const QString& path, int* result = nullptr);

} // namespace Ext2Test
