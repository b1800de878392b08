#include "actions/FirmwareRecreateAction.h"

#include "firmware/Firmware.h"
#include "state/PodModel.h"
#include "vfs/Partition.h"

#include <cstring>

namespace {

constexpr unsigned char kKernelSignature[4] = {0xFE, 0x1F, 0x00, 0xEA};
// A master stored without its master flag still carries its sub-image
// directory in the stub: the first entry reads "!ATA" then "osos" reversed.
constexpr char kStrayMasterMark[] = "!ATAsoso";
constexpr int kStrayMasterMarkLength = 8;
// Images a rewritten partition never carries.
constexpr const char* kLeftOutImages[] = {"aupd", "hibe"};

} // namespace

FirmwareTarget FirmwareTarget::of(PodSession& session)
{
    FirmwareTarget t;
    PodSession* s = &session;
    t.diskNumber = session.iPodDisk;
    t.disk = [s] { return s->iPodDevice; };
    t.firmwarePartition = [s]() -> VFS::Device* { return s->firmwarePartition; };
    t.linuxFilesystem = [s] { return s->linuxFilesystem; };
    t.generation = session.iPodGeneration;
    return t;
}

void followRecordedLoaderType(FirmwareRecreateAction* action, PodSession& session)
{
    PodSession* s = &session;
    QObject::connect(action, &FirmwareRecreateAction::loaderTypeRecorded, action,
                     [s](LoaderType type) { s->loaderType = type; });
}

void prepareFirmwareLibrary(const FirmwareTarget& target, LoaderType type)
{
    FirmwareDevices devices;
    const int number = target.diskNumber;
    devices.disk = [target, number](int disk) { return disk == number && target.disk ? target.disk() : nullptr; };
    devices.partition = [target, number](int disk, int partition) -> VFS::Device* {
        if (disk != number || partition != 1 || !target.firmwarePartition)
            return nullptr;
        return target.firmwarePartition();
    };
    devices.filesystem = [target, number](int disk, int partition) -> VFS::Filesystem* {
        if (disk != number || (partition != 3 && partition != 4) || !target.linuxFilesystem)
            return nullptr;
        return target.linuxFilesystem();
    };
    fw_use_vfs_file_ops(std::move(devices));
    fw_set_options(loaderTypeInfo(type).firmwareOptions);
    fw_set_generation(target.generation);
    fw_clear_images();
    fw_clear_ignore();
    for (const char* name : kLeftOutImages)
        fw_ignore_image(name);
}

std::string firmwarePartitionPath(const FirmwareTarget& target) { return fw_device_path(target.diskNumber, 1); }

void writeFirmwarePartition(const FirmwareTarget& target)
{
    // 1 means the header could not be written: the partition was not rewritten.
    if (fw_write_dump(firmwarePartitionPath(target).c_str()) != 0)
        fw_fatal(kFwErrorIO, "the firmware partition header could not be written\n");
}

void loadExistingImages(const std::string& source, const char* osName, int generation)
{
    fw_load_dump(source.c_str(), osName);
    if (fw_dump_layout_version() != fw_layout_version())
        throw ArrangementMismatch("the firmware partition has layout version " +
                                  std::to_string(fw_dump_layout_version()) + ", but an iPod of generation " +
                                  std::to_string(generation) + " uses version " +
                                  std::to_string(fw_layout_version()) + ".");
}

bool isStrayMaster(const FirmwareImage* image)
{
    if (!image || !image->data)
        return false;
    const uint64_t at = uint64_t(image->header.entryOffset) + FirmwareLayout::kSubDirectoryOffset;
    return at + kStrayMasterMarkLength <= image->data->size() &&
           memcmp(image->data->data() + at, kStrayMasterMark, kStrayMasterMarkLength) == 0;
}

LoaderType loadedArrangement()
{
    if (fw_find_image("linx"))
        return LoaderType::Loader2;
    if (!fw_find_image("osos@"))
        return LoaderType::Unknown;
    if (isKernelImage(fw_find_image(loaderTypeInfo(LoaderType::Linux1).kernelImage)))
        return LoaderType::Linux1;
    if (isKernelImage(fw_find_image(loaderTypeInfo(LoaderType::Apple1).kernelImage)))
        return LoaderType::Apple1;
    return LoaderType::Loader2;
}

bool isKernelImage(const FirmwareImage* image)
{
    return image && image->data && image->data->size() >= sizeof kKernelSignature &&
           memcmp(image->data->data(), kKernelSignature, sizeof kKernelSignature) == 0;
}

FirmwareRecreateAction::FirmwareRecreateAction(FirmwareRecreateJob job) : job(std::move(job)) {}

void FirmwareRecreateAction::run()
{
    source = job.backupSource.empty() ? firmwarePartitionPath(job.target) : job.backupSource;
    emit setTaskDescription(tr("Patching the iPod's firmware."));
    emit setTotalProgress(0);
    emit setCurrentProgress(0);
    // The layout (version, load addresses) follows the model: never guess it.
    if (!isSupportedGeneration(job.target.generation))
        abortWithError(tr("Unable to modify the firmware: the iPod's model is not known (generation %1), so the "
                          "layout of its firmware partition cannot be chosen.")
                           .arg(job.target.generation));
    prepareFirmwareLibrary(job.target, job.loaderType);
    runWithHeartbeat(work, this);
}

// Runs on the runner thread: all library work happens here.
void FirmwareRecreateAction::work(FirmwareRecreateAction* self)
{
    emit self->setCurrentAction(tr("Loading the existing images from the iPod..."));
    LoaderType type = self->job.loaderType;
    bool known = true;
    int code = 0;
    try {
        code = fw_try([&] { known = self->rebuild(&type); });
    } catch (const ArrangementMismatch& e) {
        self->abortWithError(tr("Unable to modify the firmware: %1 Nothing was changed.").arg(QString::fromStdString(e.what())));
    }
    if (code != 0)
        self->abortWithError(tr("Unable to modify the firmware (error %1)").arg(code));
    if (!known)
        self->abortWithError(tr("You've apparently installed Harrowfen manually, and I can't figure out what "
                                "type of firmware layout your iPod has. Sorry, but I can't continue."));
    self->recordLoaderType(type);
    self->resultType = type;
    emit self->loaderTypeRecorded(type);
    emit self->setCurrentAction(tr("Done."));
}

VFS::Filesystem* FirmwareRecreateAction::linuxFs() const
{
    return job.target.linuxFilesystem ? job.target.linuxFilesystem() : nullptr;
}

// On an existing installation a file the packages did not leave keeps the
// image as it is; on a fresh one a missing file fails in the library.
void FirmwareRecreateAction::addFromLinuxPartition(bool existing, const char* file, const char* imageName)
{
    VFS::Stat st;
    VFS::Filesystem* fs = linuxFs();
    if (existing && !(fs && fs->stat(("/" + std::string(file)).c_str(), &st) >= 0))
        return;
    fw_load_raw(fw_device_path(job.target.diskNumber, 3, file), imageName);
}

void FirmwareRecreateAction::addLoader(bool existing) { addFromLinuxPartition(existing, "loader.bin", "osos@"); }

void FirmwareRecreateAction::addKernel(bool existing, const char* imageName)
{
    addFromLinuxPartition(existing, "linux.bin", imageName);
}

// The existing images for a known arrangement. With a master already there
// its slots are kept as they are, in every mode: only where the partition has
// no loader yet does the plain Apple firmware move into its slot.
void FirmwareRecreateAction::loadArrangement(LoaderType type, bool existing)
{
    const LoaderTypeInfo& info = loaderTypeInfo(type);
    loadExistingImages(source, existing ? "osos" : info.appleImage, job.target.generation);
    const FirmwareImage* apple = fw_find_image(info.appleImage);
    if (!apple)
        fw_fatal(kFwErrorIO, "%s: no Apple firmware (%s) among the images; the partition is left as it is\n",
                 source.c_str(), info.appleImage);
    if (isKernelImage(apple))
        throw ArrangementMismatch(std::string("the firmware partition holds a Linux kernel in ") + info.appleImage +
                                  ", where the " + info.token + " arrangement keeps the Apple firmware.");
}

// Inside the library's recovery point. False when the arrangement on the iPod
// cannot be recognised (nothing has been written then).
bool FirmwareRecreateAction::rebuild(LoaderType* type)
{
    const bool existing = job.mode == Update || job.mode == ChangeLoader;
    if (*type == LoaderType::Unknown) {
        if (!detectArrangement(existing, type))
            return false;
    } else {
        loadArrangement(*type, existing);
        addLoader(existing);
        addKernel(existing, loaderTypeInfo(*type).kernelImage);
    }
    emit setCurrentAction(tr("Writing the new firmware..."));
    writeFirmwarePartition(job.target);
    return true;
}

// An installation whose loader type was never recorded: learn it from where
// the kernel sits.
bool FirmwareRecreateAction::detectArrangement(bool existing, LoaderType* type)
{
    loadExistingImages(source, "osos", job.target.generation);
    FirmwareImage* plain = fw_find_image("osos");
    if (isStrayMaster(plain)) {
        plain->header.setMaster(true);
        // The repaired partition goes to the iPod, which is rewritten from it
        // below anyway, never over a backup file: the backup's first sector
        // is its partition table.
        writeFirmwarePartition(job.target);
        fw_clear_images();
        fw_load_dump(firmwarePartitionPath(job.target).c_str(), "osos");
    }

    const LoaderType found = loadedArrangement();
    if (found == LoaderType::Unknown)
        return false;
    addLoader(existing);
    addKernel(existing, loaderTypeInfo(found).kernelImage);
    *type = found;
    return true;
}

void FirmwareRecreateAction::recordLoaderType(LoaderType type)
{
    emit setCurrentAction(tr("Writing firmware information to the ext2 partition..."));
    VFS::Filesystem* fs = linuxFs();
    if (!fs)
        return;
    // A fresh Linux partition may not have /etc yet; without it the record
    // would be lost and the next run could not tell the arrangement.
    VFS::Stat st;
    if (fs->stat("/etc", &st) < 0)
        fs->mkdir("/etc");
    VFS::File* file = fs->open(kLoaderTypeRecordPath, VFS::kOpenForWriting);
    int err = file ? file->error() : ENOENT;
    if (err == 0) {
        // The drivers do not act on O_TRUNC: a shorter token over a longer
        // one would leave the old tail behind. (A host file is new already.)
        file->truncate();
        const std::string text = std::string(loaderTypeToken(type)) + "\n";
        const int wrote = file->write(text.data(), int(text.size()));
        const int closed = file->close();
        err = wrote < 0 ? -wrote : wrote != int(text.size()) ? ENOSPC : closed < 0 ? -closed : 0;
    }
    delete file;
    // Without the record the next run cannot tell the arrangement: not done.
    if (err)
        abortWithError(tr("The firmware was rebuilt, but the loader type could not be recorded in %1 on the "
                          "Linux partition: %2")
                           .arg(QString::fromUtf8(kLoaderTypeRecordPath), systemText(err)));
}
