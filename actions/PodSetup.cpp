/*
 * Keeps the global partition devices and filesystems in step with a partition table.
 * podSetupDevices() has to run first, because podSetupFilesystems() mounts on the devices it
 * creates. Between the two calls the filesystem globals may still point to objects over deleted
 * devices, so they must not be used then.
 */
#include "actions/PodSetup.h"

#include "vfs/Partition.h"
#include "state/PodGlobals.h"
#include "fs/ext2/Ext2FS.h"
#include "fs/fat32/FATFS.h"

#include <QCoreApplication>
#include <cstring>

void podSetupDevices(PartitionTable* table)
{
    // On a first call these may be null, which delete accepts.
    delete linuxPartition;
    delete musicPartition;
    delete firmwarePartition;
    linuxPartition = musicPartition = firmwarePartition = nullptr;

    // The tables handed around are the iPod's MBR tables. Nothing keeps
    // entries of the old one: users look them up in iPodPartitionTable.
    if (iPodPartitionTable != table)
        delete iPodPartitionTable;
    iPodPartitionTable = static_cast<DOSPartitionTable*>(table);
    // The order is that of the table: entry 0 is firmware, 1 music, 2 Linux.
    PartitionDevice** devices[3] = {&firmwarePartition, &musicPartition, &linuxPartition};
    for (int i = 0; i < 3; ++i) {
        // Without a table or an entry the device gets start 0 and length 0, so the three globals
        // are never null afterwards.
        Partition* entry = table ? table->partition(i) : nullptr;
        const VFS::u64 start = entry ? entry->offset() : 0;
        const VFS::u64 length = entry ? entry->length() : 0;
        *devices[i] = new PartitionDevice(iPodDevice, start, length);
    }
}

namespace {

// text is only marked for translation by the callers and is looked up here. err is negative, as
// init() returns it.
QString mountError(const char* text, int err)
{
    return QCoreApplication::translate("Installer", text).arg(QString::fromLocal8Bit(strerror(-err)));
}

} // namespace

int podSetupFilesystems(QString* message)
{
    auto* music = new FATFS(musicPartition);
    // Set before init(), so after a failure the global points to a filesystem that is not mounted.
    musicFilesystem = music;
    if (int err = music->init(); err < 0) {
        if (message)
            *message = mountError(QT_TRANSLATE_NOOP("Installer",
                                                    "Error creating filesystem accessor for music partition: %1"),
                                  err);
        // linuxFilesystem keeps its former value on this path.
        return err;
    }
    auto* ext2 = new Ext2FS(linuxPartition);
    linuxFilesystem = ext2;
    if (int err = ext2->init(); err < 0) {
        if (message)
            *message = mountError(QT_TRANSLATE_NOOP("Installer",
                                                    "Error creating filesystem accessor for ext2 partition: %1"),
                                  err);
        return err;
    }
    return 0;
}
