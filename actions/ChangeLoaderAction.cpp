/*
 * Changes which slot holds the Apple firmware and which the kernel by renaming images that are
 * already there. run turns away unusable requests, sets up the firmware library and calls
 * rearrange under fw_try. rearrange loads the images, has checkArrangement confirm the old layout,
 * renames them and writes the partition last. An error before that final write leaves the
 * partition as it was.
 */
#include "actions/ChangeLoaderAction.h"

#include "firmware/Firmware.h"
#include "state/PodModel.h"

ChangeLoaderAction::ChangeLoaderAction(LoaderType oldType, LoaderType newType, FirmwareTarget target,
                                       std::string backupSource)
    : oldType(oldType), newType(newType), target(std::move(target)), backupSource(std::move(backupSource))
{
}

void ChangeLoaderAction::run()
{
    // Equal types end the action normally, with no signal sent and the library not touched.
    if (oldType == newType)
        return;
    emit setTaskDescription(tr("Rejiggering the loader..."));
    emit setTotalProgress(0);
    emit setCurrentProgress(0);
    if (!isSupportedGeneration(target.generation))
        abortWithError(tr("Unable to rejigger the loader: the iPod's model is not known (generation %1), so the "
                          "layout of its firmware partition cannot be chosen.")
                           .arg(target.generation));
    if (oldType == LoaderType::Unknown || newType == LoaderType::Unknown)
        abortWithError(tr("Unable to rejigger the loader: the current and the new loader type must both be known."));
    prepareFirmwareLibrary(target, newType);
    int code = 0;
    try {
        // Two kinds of failure come out of here: a library error as a non-zero code, and a layout
        // that does not match as an exception, which is thrown before anything is written.
        code = fw_try([this] { rearrange(); });
    } catch (const ArrangementMismatch& e) {
        abortWithError(tr("Unable to rejigger the loader: %1 Nothing was changed.").arg(QString::fromStdString(e.what())));
    }
    if (code != 0)
        abortWithError(tr("Unable to rejigger the loader (error %1)").arg(code));
}

// The images must sit where the old arrangement puts them; renaming images of
// another arrangement would swap the Apple firmware and the kernel.
void ChangeLoaderAction::checkArrangement(const std::string& source)
{
    const LoaderTypeInfo& old = loaderTypeInfo(oldType);
    const std::string where = " (" + source + ")";
    if (!fw_find_image("osos@"))
        throw ArrangementMismatch("the firmware partition holds no boot loader" + where + ".");
    const FirmwareImage* apple = fw_find_image(old.appleImage);
    // Finding an image in the Apple slot is not enough: a kernel there means the slots are the
    // other way round from what oldType claims.
    if (!apple || isKernelImage(apple))
        throw ArrangementMismatch(std::string("the firmware partition holds no Apple firmware in ") + old.appleImage +
                                  ", as the " + old.token + " arrangement has it" + where + ".");
    if (!isKernelImage(fw_find_image(old.kernelImage)))
        throw ArrangementMismatch(std::string("the firmware partition holds no Linux kernel in ") + old.kernelImage +
                                  ", as the " + old.token + " arrangement has it" + where + ".");
}

// Inside the library's recovery point.
void ChangeLoaderAction::rearrange()
{
    // The backup replaces the iPod only as the source of the images; the result is written to
    // target either way.
    const std::string source = backupSource.empty() ? firmwarePartitionPath(target) : backupSource;
    loadExistingImages(source, "osos", target.generation);
    checkArrangement(source);

    if (oldType == LoaderType::Loader2) {
        // Brings the kernel from linx to osos1, beside the Apple firmware in osos0. That is
        // already the Apple1 layout; Linux1 needs the exchange as well.
        fw_rename_image("linx", "osos1");
        if (newType == LoaderType::Linux1)
            fw_rename_image("osos1", "osos0"); // exchanges the two slots
    } else if (newType == LoaderType::Apple1 || newType == LoaderType::Linux1) {
        // Equal types were turned away in run(), so the slots really have to change places here.
        fw_rename_image("osos0", "osos1"); // exchanges the two slots
    } else {
        const bool linuxFirst = oldType == LoaderType::Linux1;
        // The kernel must move first. From Linux1 it goes from osos0 to linx, which frees osos0
        // for the Apple firmware from osos1; from Apple1 the firmware is already in osos0 and only
        // the kernel moves.
        fw_rename_image(linuxFirst ? "osos0" : "osos1", "linx");
        if (linuxFirst)
            fw_rename_image("osos1", "osos0");
    }
    writeFirmwarePartition(target);
}
