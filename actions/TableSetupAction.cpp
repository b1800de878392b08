/*
 * Reads the table and passes it on as a raw pointer through doDeviceSetup.
 */
#include "actions/TableSetupAction.h"

#include "vfs/Partition.h"

void TableSetupAction::run()
{
    emit setTaskDescription(tr("Reading the partition table of the iPod."));
    DOSPartitionTable* table = readPartitionTable(disk);
    if (!table || !table->valid()) {
        // Deleting null does nothing.
        delete table;
        abortWithError(tr("Invalid MBR on the iPod."));
    }
    emit doDeviceSetup(table);
}
