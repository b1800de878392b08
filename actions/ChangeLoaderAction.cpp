#include "actions/ChangeLoaderAction.h"

#include "firmware/Firmware.h"
#include "actions/FirmwareRecreateAction.h"

ChangeLoaderAction::ChangeLoaderAction(int oldType, int newType) : oldType(oldType), newType(newType) {}

void ChangeLoaderAction::run()
{
    if (oldType == newType)
        return;
    emit setTaskDescription(tr("Rejiggering the loader..."));
    emit setTotalProgress(0);
    emit setCurrentProgress(0);
    prepareFirmwareLibrary();
    const int code = fw_try([this] { rearrange(); });
    if (code != 0)
        abortWithError(tr("Unable to rejigger the loader (error %1)").arg(code));
}

// Inside the library's recovery point.
void ChangeLoaderAction::rearrange()
{
    const std::string source = firmwareSourcePath();
    fw_clear_ignore();
    fw_ignore_image("aupd");
    fw_ignore_image("hibe");
    fw_load_dump(source.c_str(), "osos");

    if (oldType == 3) {
        fw_rename_image("linx", "osos1");
        if (newType == 2)
            fw_rename_image("osos1", "osos0");
    } else if (newType == 1 || newType == 2) {
        fw_rename_image("osos0", "osos1"); // exchanges the two slots
    } else {
        fw_rename_image(oldType == 2 ? "osos0" : "osos1", "linx");
        if (oldType == 2)
            fw_rename_image("osos1", "osos0");
    }
    // 1 means the header could not be written: the partition was not rewritten.
    if (fw_write_dump(firmwareDestinationPath().c_str()) != 0)
        throw FirmwareError(kFwErrorIO, "the firmware partition header could not be written");
}
