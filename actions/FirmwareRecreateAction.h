#pragma once
// Rebuilds the iPod's firmware partition with the boot loader and the kernel
// that the packages left on the Linux partition ("/loader.bin", "/linux.bin"),
// in the arrangement of the loader type, and records that type in
// "/etc/loadertype" on the Linux partition.
#include "actions/Action.h"
#include "state/LoaderType.h"
#include "state/PodSession.h"

#include <QString>
#include <functional>
#include <stdexcept>
#include <string>

namespace VFS {
class Device;
class Filesystem;
}

// What a firmware action works on. The devices are looked up when it runs:
// the installer rebuilds the partition devices and mounts the filesystems
// between the actions queued before it.
struct FirmwareTarget {
    int diskNumber = 0; // the disk's number in the library's device paths
    std::function<VFS::Device*()> disk;
    std::function<VFS::Device*()> firmwarePartition;
    std::function<VFS::Filesystem*()> linuxFilesystem;
    // The iPod's model, as detected before any partitioning; 0 when unknown.
    int generation = 0;

    // The iPod of session: its iPodDevice, firmwarePartition, linuxFilesystem
    // (as they stand when the action runs) and the generation known now. The
    // session must outlive the target.
    static FirmwareTarget of(PodSession& session);
};

// The inputs of a rebuild.
struct FirmwareRecreateJob {
    // The arrangement wanted; Unknown learns it from the partition.
    LoaderType loaderType = LoaderType::Unknown;
    // Update and ChangeLoader work on an existing installation.
    InstallMode mode = Install;
    // A backup made in this run: the existing images are read from it
    // instead of from the iPod. Empty: the iPod's firmware partition.
    std::string backupSource;
    FirmwareTarget target;
};

// Shared by the firmware actions, on the thread that then uses the library:
// VFS file operations onto the target, options, generation, empty list, and
// the images a rewrite always leaves out.
void prepareFirmwareLibrary(const FirmwareTarget& target, LoaderType type);
// fw_write_dump onto the firmware partition; a header that cannot be written
// is the library's input/output error.
void writeFirmwarePartition(const FirmwareTarget& target);
std::string firmwarePartitionPath(const FirmwareTarget& target);
// Loads the partition image at source; its layout must be the one the
// generation writes, or the generation given is not the iPod's.
void loadExistingImages(const std::string& source, const char* osName, int generation);
// True when the image begins with the kernel signature FE 1F 00 EA.
struct FirmwareImage;
bool isKernelImage(const FirmwareImage* image);
// A master stored without its master flag: its stub still carries the
// sub-image directory (the rebuild mends the flag).
bool isStrayMaster(const FirmwareImage* image);
// The loader arrangement of the images loaded in the library; Unknown
// without a loader.
LoaderType loadedArrangement();

// The partition does not hold the arrangement an action was asked to start
// from; thrown before anything is written.
class ArrangementMismatch : public std::runtime_error {
public:
    explicit ArrangementMismatch(const std::string& what) : std::runtime_error(what) {}
};

class FirmwareRecreateAction;
// Keeps session's loaderType at what action records, once it has.
void followRecordedLoaderType(FirmwareRecreateAction* action, PodSession& session);

class FirmwareRecreateAction : public Action {
    Q_OBJECT
public:
    QList<PlanLine> describe() const override;
    explicit FirmwareRecreateAction(FirmwareRecreateJob job);

    const FirmwareRecreateJob job;
    // The partition image the existing images are read from; set by run().
    std::string source;
    // The loader type the partition now has; set once the rebuild is done.
    LoaderType result() const { return resultType; }

signals:
    // The arrangement written and recorded, for the session's loaderType.
    void loaderTypeRecorded(LoaderType type);

protected:
    void run() override;

private:
    static void work(FirmwareRecreateAction* self);
    bool rebuild(LoaderType* type);
    void loadArrangement(LoaderType type, bool existing);
    bool detectArrangement(bool existing, LoaderType* type);
    VFS::Filesystem* linuxFs() const;
    void addFromLinuxPartition(bool existing, const char* file, const char* imageName);
    void addLoader(bool existing);
    void addKernel(bool existing, const char* imageName);
    void recordLoaderType(LoaderType type);

    LoaderType resultType = LoaderType::Unknown;
};
