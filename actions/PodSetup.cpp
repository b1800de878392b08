/*
 * Puts a session onto a new partition table in two stages. podSetupDevices replaces the three
 * partition devices and the table, and podSetupFilesystems then mounts on those devices, so it has
 * to be called second. The mounts stop at the first error and hand back its text if the caller
 * asked for it.
 */
#include "actions/PodSetup.h"

#include "vfs/Partition.h"
#include "state/PodSession.h"
#include "fs/ext2/Ext2FS.h"
#include "fs/fat32/FATFS.h"

#include <QCoreApplication>
#include <cstring>

void podSetupDevices(PodSession& session, PartitionTable* table)
{
    delete session.linuxPartition;
    delete session.musicPartition;
    delete session.firmwarePartition;
    session.linuxPartition = session.musicPartition = session.firmwarePartition = nullptr;

    // The tables handed around are the iPod's MBR tables. Nothing keeps
    // entries of the old one: users look them up in iPodPartitionTable.
    if (session.iPodPartitionTable != table)
        delete session.iPodPartitionTable;
    session.iPodPartitionTable = static_cast<DOSPartitionTable*>(table);
    PartitionDevice** devices[3] = {&session.firmwarePartition, &session.musicPartition, &session.linuxPartition};
    // partition() counts from 0, so i matches the order of devices; a null table or entry gives a
    // device of length 0, and the pointers are set in each case.
    for (int i = 0; i < 3; ++i) {
        Partition* entry = table ? table->partition(i) : nullptr;
        const VFS::u64 start = entry ? entry->offset() : 0;
        const VFS::u64 length = entry ? entry->length() : 0;
        *devices[i] = new PartitionDevice(session.iPodDevice, start, length);
    }
}

namespace {

QString mountError(const char* text, int err)
{
    return QCoreApplication::translate("Installer", text).arg(QString::fromLocal8Bit(strerror(-err)));
}

} // namespace

int podSetupFilesystems(PodSession& session, QString* message)
{
    auto* music = new FATFS(session.musicPartition);
    // Stored before init(), so after a failed mount the session still refers to this new object.
    session.musicFilesystem = music;
    if (int err = music->init(); err < 0) {
        if (message)
            *message = mountError(QT_TRANSLATE_NOOP("Installer",
                                                    "Error creating filesystem accessor for music partition: %1"),
                                  err);
        return err;
    }
    auto* ext2 = new Ext2FS(session.linuxPartition);
    session.linuxFilesystem = ext2;
    if (int err = ext2->init(); err < 0) {
        if (message)
            *message = mountError(QT_TRANSLATE_NOOP("Installer",
                                                    "Error creating filesystem accessor for ext2 partition: %1"),
                                  err);
        return err;
    }
    return 0;
}
