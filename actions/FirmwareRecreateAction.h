#pragma once
// Rebuilds the iPod's firmware partition with the boot loader and the kernel
// that the packages left on the Linux partition ("/loader.bin", "/linux.bin"),
// in the arrangement of the loader type, and records that type in
// "/etc/loadertype" on the Linux partition.
#include "actions/Action.h"

#include <string>

// Preparation shared by the firmware actions, on the thread that then uses
// the library: VFS file operations, options, generation, empty image list.
void prepareFirmwareLibrary();
// Where the existing images come from: the backup made in this run, else the
// iPod's firmware partition.
std::string firmwareSourcePath();
std::string firmwareDestinationPath();

class FirmwareRecreateAction : public Action {
    Q_OBJECT
public:
    FirmwareRecreateAction();
    ~FirmwareRecreateAction() override;

    // The partition image the existing images are read from; set by run().
    char* source = nullptr;

protected:
    void run() override;

private:
    static void work(FirmwareRecreateAction* self);
    bool rebuild(int* loaderTypeOut);
    bool detectArrangement(bool existing, int* loaderTypeOut);
    void addLoader(bool existing);
    void addKernel(bool existing, const char* imageName);
    void recordLoaderType(int type);
};
