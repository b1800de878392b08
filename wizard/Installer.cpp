#include "Installer.h"

#include "ActionQueue.h"
#include "IntroductionPage.h"
#include "MessageBox.h"
#include "Partition.h"
#include "PodGlobals.h"
#include "fs/ext2/Ext2FS.h"
#include "fs/fat32/FATFS.h"

#include <cstring>

Installer* installerWindow = nullptr;

Installer::Installer(QWidget* parent) : ComplexWizard(parent)
{
    installerWindow = this;
    Action::setSetupTarget(this);
    setFirstPage(new IntroductionPage(this));
    setWindowTitle(tr("Harrowfen Installer"));
    resize(530, 410);
    setMinimumSize(500, 410);
    setMaximumSize(640, 500);
    ActionQueue::clear();
}

Installer::~Installer()
{
    if (Action::setupTarget() == this)
        Action::setSetupTarget(nullptr);
    if (installerWindow == this)
        installerWindow = nullptr;
}

void Installer::setupDevices(PartitionTable* table)
{
    delete linuxPartition;
    delete musicPartition;
    delete firmwarePartition;
    linuxPartition = musicPartition = firmwarePartition = nullptr;

    // The actions hand over the table they wrote; the iPod's is a DOS table.
    iPodPartitionTable = static_cast<DOSPartitionTable*>(table);
    PartitionDevice** devices[3] = {&firmwarePartition, &musicPartition, &linuxPartition};
    for (int i = 0; i < 3; ++i) {
        Partition* entry = table ? table->partition(i) : nullptr;
        const VFS::u64 start = entry ? entry->offset() : 0;
        const VFS::u64 length = entry ? entry->length() : 0;
        *devices[i] = new PartitionDevice(iPodDevice, start, length);
    }
}

void Installer::setupFilesystems()
{
    // The objects replaced here are not used again; they are left alone because
    // the devices under them may already be gone.
    auto* music = new FATFS(musicPartition);
    musicFilesystem = music;
    if (int err = music->init(); err < 0)
        MessageBox::fatal(tr("Error"),
                          tr("Error creating filesystem accessor for music partition: %1")
                              .arg(QString::fromLocal8Bit(strerror(-err))),
                          tr("Quit"), 1);

    auto* ext2 = new Ext2FS(linuxPartition);
    linuxFilesystem = ext2;
    if (int err = ext2->init(); err < 0)
        MessageBox::fatal(tr("Error"),
                          tr("Error creating filesystem accessor for ext2 partition: %1")
                              .arg(QString::fromLocal8Bit(strerror(-err))),
                          tr("Quit"), 1);
}
