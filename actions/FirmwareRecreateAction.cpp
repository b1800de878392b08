#include "actions/FirmwareRecreateAction.h"

#include "firmware/Firmware.h"
#include "state/PodGlobals.h"
#include "state/Settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr unsigned char kKernelSignature[4] = {0xFE, 0x1F, 0x00, 0xEA};
// A master stored without its master flag still carries its sub-image
// directory in the stub: the first entry reads "!ATA" then "osos" reversed.
constexpr char kStrayMasterMark[] = "!ATAsoso";
constexpr int kStrayMasterMarkLength = 8;

bool startsWithKernel(const FirmwareImage* image)
{
    return image && image->data && image->data->size() >= sizeof kKernelSignature &&
           memcmp(image->data->data(), kKernelSignature, sizeof kKernelSignature) == 0;
}

bool isStrayMaster(const FirmwareImage* image)
{
    if (!image || !image->data)
        return false;
    const uint64_t at = uint64_t(image->header.entryOffset) + FirmwareLayout::kSubDirectoryOffset;
    return at + kStrayMasterMarkLength <= image->data->size() &&
           memcmp(image->data->data() + at, kStrayMasterMark, kStrayMasterMarkLength) == 0;
}

bool onLinuxPartition(const char* path)
{
    VFS::Stat st;
    return linuxFilesystem && linuxFilesystem->stat(path, &st) >= 0;
}

} // namespace

void prepareFirmwareLibrary()
{
    fw_use_vfs_file_ops();
    fw_set_options(loaderTypeInfo(loaderType).firmwareOptions);
    fw_set_generation(iPodGeneration);
    fw_clear_images();
}

std::string firmwareSourcePath()
{
    if (makeBackup)
        return backupPath.toLocal8Bit().toStdString();
    return fw_device_path(iPodDisk, 1);
}

std::string firmwareDestinationPath()
{
    return fw_device_path(iPodDisk, 1);
}

FirmwareRecreateAction::FirmwareRecreateAction() = default;

FirmwareRecreateAction::~FirmwareRecreateAction()
{
    free(source);
}

void FirmwareRecreateAction::run()
{
    free(source);
    source = strdup(firmwareSourcePath().c_str());
    emit setTaskDescription(tr("Patching the iPod's firmware."));
    emit setTotalProgress(0);
    emit setCurrentProgress(0);
    prepareFirmwareLibrary();
    runWithHeartbeat(work, this);
}

// Runs on the runner thread: all library work happens here.
void FirmwareRecreateAction::work(FirmwareRecreateAction* self)
{
    emit self->setCurrentAction(tr("Loading the existing images from the iPod..."));
    int type = int(loaderType);
    bool known = true;
    const int code = fw_try([&] { known = self->rebuild(&type); });
    if (code != 0)
        self->abortWithError(tr("Unable to modify the firmware (error %1)").arg(code));
    if (!known)
        self->abortWithError(tr("You've apparently installed Harrowfen manually, and I can't figure out what "
                                "type of firmware layout your iPod has. Sorry, but I can't continue."));
    loaderType = loaderTypeFromNumber(type);
    self->recordLoaderType(type);
    emit self->setCurrentAction(tr("Done."));
}

void FirmwareRecreateAction::addLoader(bool existing)
{
    if (existing && !onLinuxPartition("/loader.bin"))
        return;
    fw_load_raw(fw_device_path(iPodDisk, 3, "loader.bin"), "osos@");
}

void FirmwareRecreateAction::addKernel(bool existing, const char* imageName)
{
    if (existing && !onLinuxPartition("/linux.bin"))
        return;
    fw_load_raw(fw_device_path(iPodDisk, 3, "linux.bin"), imageName);
}

// Inside the library's recovery point. False when the arrangement on the iPod
// cannot be recognised (nothing has been written then).
bool FirmwareRecreateAction::rebuild(int* loaderTypeOut)
{
    fw_clear_ignore();
    fw_ignore_image("aupd");
    fw_ignore_image("hibe");
    const bool existing = installMode == Update || installMode == ChangeLoader;

    switch (*loaderTypeOut) {
    case 1:
        fw_load_dump(source, existing ? "osos" : "osos0");
        addLoader(existing);
        addKernel(existing, "osos1");
        break;
    case 2:
        fw_load_dump(source, existing ? "osos" : "osos1");
        addLoader(existing);
        addKernel(existing, "osos0");
        break;
    case 3:
        fw_load_dump(source, existing ? "osos" : "osos0");
        addLoader(existing);
        addKernel(existing, "linx");
        break;
    default:
        if (!detectArrangement(existing, loaderTypeOut))
            return false;
        break;
    }

    emit setCurrentAction(tr("Writing the new firmware..."));
    // 1 means the header could not be written: the partition was not rewritten.
    if (fw_write_dump(firmwareDestinationPath().c_str()) != 0)
        throw FirmwareError(kFwErrorIO, "the firmware partition header could not be written");
    return true;
}

// An installation whose loader type was never recorded: learn it from where
// the kernel sits.
bool FirmwareRecreateAction::detectArrangement(bool existing, int* loaderTypeOut)
{
    fw_load_dump(source, "osos");
    FirmwareImage* plain = fw_find_image("osos");
    if (isStrayMaster(plain)) {
        plain->header.setMaster(true);
        // The repaired partition never goes over a backup file: its first
        // sector is the backup's partition table. It goes to the iPod, which
        // is rewritten from it below anyway.
        const std::string repaired = makeBackup ? firmwareDestinationPath() : std::string(source);
        if (fw_write_dump(repaired.c_str()) != 0)
            throw FirmwareError(kFwErrorIO, "the firmware partition header could not be written");
        fw_clear_images();
        fw_load_dump(repaired.c_str(), "osos");
    }

    if (fw_find_image("osos@") && !fw_find_image("linx")) {
        addLoader(existing);
        if (startsWithKernel(fw_find_image("osos0"))) {
            addKernel(existing, "osos0");
            *loaderTypeOut = 2;
        } else if (startsWithKernel(fw_find_image("osos1"))) {
            addKernel(existing, "osos1");
            *loaderTypeOut = 1;
        } else {
            addKernel(existing, "linx");
            *loaderTypeOut = 3;
        }
        return true;
    }
    if (fw_find_image("linx")) {
        addLoader(existing);
        addKernel(existing, "linx");
        *loaderTypeOut = 3;
        return true;
    }
    return false;
}

void FirmwareRecreateAction::recordLoaderType(int type)
{
    emit setCurrentAction(tr("Writing firmware information to the ext2 partition..."));
    if (!linuxFilesystem)
        return;
    // A fresh Linux partition may not have /etc yet; without it the record
    // would be lost and the next run could not tell the arrangement.
    VFS::Stat st;
    if (linuxFilesystem->stat("/etc", &st) < 0)
        linuxFilesystem->mkdir("/etc");
    VFS::File* file = linuxFilesystem->open(kLoaderTypeRecordPath, VFS::kOpenForWriting);
    if (file->error() == 0) {
        const std::string text = std::string(loaderTypeToken(loaderTypeFromNumber(type))) + "\n";
        file->write(text.data(), int(text.size()));
        file->close();
    }
    delete file;
}
