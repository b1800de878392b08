// The firmware image library on a damaged firmware partition: load the
// directory and every image, edit the list, write it onto a second partition
// and load that back. Input: one byte choosing the generation, then the
// partition's first bytes (a partition of at least 256 KiB).
#include "firmware/Firmware.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdio>

namespace {

// What the library's device paths reach: disk 0 holds the input, disk 1 the
// rewrite; partition 1 of each is the whole disk.
Fuzz::MemoryDisk* disks[2] = {};

const int kGenerations[] = {1, 2, 3, 4, 5, 6, 7, 11, 12, 0, 16};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FirmwareDevices devices;
    devices.disk = [](int d) -> VFS::Device* { return d >= 0 && d < 2 ? disks[d] : nullptr; };
    devices.partition = [](int d, int p) -> VFS::Device* { return d >= 0 && d < 2 && p == 1 ? disks[d] : nullptr; };
    devices.filesystem = [](int, int) -> VFS::Filesystem* { return nullptr; };
    fw_use_vfs_file_ops(devices);
    fw_set_options(kFwLoadAll | kFwLessVerbose | kFwLessVerbose);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int generation = kGenerations[data[0] % (sizeof kGenerations / sizeof *kGenerations)];
    auto in = Fuzz::diskFrom(data + 1, size - 1, 256 << 10);
    auto out = std::make_unique<Fuzz::MemoryDisk>(in->getBlockCount());
    disks[0] = in.get();
    disks[1] = out.get();
    const std::string source = fw_device_path(0, 1);
    const std::string dest = fw_device_path(1, 1);

    fw_set_generation(generation);
    fw_clear_images();
    fw_clear_ignore();
    const int loaded = fw_try([&] { fw_load_dump(source.c_str(), "osos"); });
    if (loaded == 0) {
        // The edits the actions make: a new loader, the Apple image moved aside.
        static const uint8_t loader[3000] = {0xFE, 0x1F, 0x00, 0xEA};
        fw_try([&] { fw_load_memory("osos@", loader, sizeof loader); });
        fw_try([&] { fw_rename_image("osos", "osos0"); });
        fw_try([&] { fw_rename_image("rsrc", "rsrc"); });
        for (FirmwareImage* i = fw_images(); i; i = i->next)
            fw_find_image(i->name.c_str());
        const int wrote = fw_try([&] {
            if (fw_write_dump(dest.c_str()) != 0)
                fw_fatal(kFwErrorIO, "header not written\n");
        });
        if (wrote == 0) {
            fw_clear_images();
            // What the library wrote it must read back.
            if (fw_try([&] { fw_load_dump(dest.c_str(), "osos"); }) != 0)
                abort();
        }
    }
    fw_clear_images();
    disks[0] = disks[1] = nullptr;
    return 0;
}
