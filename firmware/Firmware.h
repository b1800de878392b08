#pragma once
// The firmware image library: reads every image of the iPod's firmware
// partition into a process-wide list, adds, replaces and renames images, and
// writes the whole partition back in a fixed layout.
//
// Every fw_ operation may end in a fatal error instead of returning: the
// library prints its message on stderr and throws FirmwareError carrying the
// code (10 input/output, 11 names and slots, 255 memory). fw_try() is the
// recovery point. A failed operation leaves the image list exactly as it was
// before the call. Not re-entrant: one user at a time.
#include "firmware/FirmwareDefs.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace VFS {
class Device;
class Filesystem;
}

constexpr int kFwErrorIO = 10;
constexpr int kFwErrorName = 11;
constexpr int kFwErrorMemory = 255;

class FirmwareError : public std::exception {
public:
    FirmwareError(int code, std::string message) : errorCode(code), text(std::move(message)) {}
    int code() const { return errorCode; }
    // The message as printed, without the trailing newline.
    const char* what() const noexcept override { return text.c_str(); }

private:
    int errorCode;
    std::string text;
};

// Runs body; returns 0 when it finished, else the code of the library's fatal
// error. Other exceptions pass through.
int fw_try(const std::function<void()>& body);
// Message of the last fatal error (empty before the first one).
const std::string& fw_last_error();
// The library's fatal-error path for its callers' own refusals inside fw_try:
// prints the message on stderr and leaves with the code.
[[noreturn]] void fw_fatal(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// File operations through which the library reaches every file. Each opened
// file gets its own copy of the table; open() fills in handle.
struct FirmwareFileOps {
    int (*open)(FirmwareFileOps* ops, const char* name, int forWriting); // 0 or -errno
    int (*close)(FirmwareFileOps* ops);                                // 0 or -errno
    int (*read)(FirmwareFileOps* ops, void* buffer, int count);        // count or -errno
    int (*write)(FirmwareFileOps* ops, const void* buffer, int count); // count or -errno
    int (*seek)(FirmwareFileOps* ops, int64_t offset, int whence);     // 0 or -1 (errno set)
    int64_t (*tell)(FirmwareFileOps* ops);
    void* handle;
};

// The process-wide table; callers may replace it before any other call.
FirmwareFileOps& fw_file_ops();

// What device paths "<D>", "<D,P>" and "<D,P>/path" reach. The library opens
// no disk by number: its caller says which devices and filesystems exist.
struct FirmwareDevices {
    // The whole disk D; null when device paths may not name it.
    std::function<VFS::Device*(int disk)> disk;
    // A shared device for partition P (1-4) of disk D. Null, or no function,
    // makes a partition device over disk(D) from its MBR for that one file.
    std::function<VFS::Device*(int disk, int partition)> partition;
    // The filesystem of "<D,P>/path" (P = 2, 3 or 4); null when there is none.
    std::function<VFS::Filesystem*(int disk, int partition)> filesystem;
};

// Operations over the VFS layer: device paths reach what the devices give,
// anything else is a host file.
const FirmwareFileOps& fw_vfs_file_ops();
// Points fw_file_ops() at fw_vfs_file_ops() and device paths at devices.
void fw_use_vfs_file_ops(FirmwareDevices devices);
// Formats a device path into a static buffer, valid until the next call.
// partition 0 means the whole disk; path may be null.
const char* fw_device_path(int disk, int partition, const char* path = nullptr);

// One image of the list.
struct FirmwareImage {
    FirmwareImage* subImages[FirmwareLayout::kMaxSubImages] = {};
    int parental = 0;
    int subImageCount = 0; // one more than the highest slot ever filled
    FirmwareHeader header; // id in natural order, devOffset real
    std::string name;      // "osos", "osos@" (masters), "osos0".."osos4"
    std::shared_ptr<FirmwareFileOps> source; // closed when the last holder lets go
    std::string sourcePath;
    int64_t sourceOffset = 0;
    std::shared_ptr<std::vector<uint8_t>> data; // len bytes once loaded
    FirmwareImage* next = nullptr;
};

// fw_set_options bits.
constexpr int kFwLoadAll = 1;
constexpr int kFwSecondGenLoader = 2; // accepted; no operation depends on it
constexpr int kFwMoreVerbose = 4;
constexpr int kFwLessVerbose = 8;

void fw_set_options(int flags);
void fw_set_generation(int generation);
int fw_layout_version();
// The layout version of the partition image the last fw_load_dump read (0 before any).
int fw_dump_layout_version();
int fw_verbosity();

void fw_clear_images();
void fw_ignore_image(const char* name);
void fw_clear_ignore();

// Loads every image of the partition image at path; a plain "osos" is loaded
// under osName ("osos", "osos0" or "osos1"). The end of the file ends the
// directory walk; a failing read, or an entry no firmware partition can hold
// (a length past the largest partition, a stub offset past the length), is
// fatal (code 10).
void fw_load_dump(const char* path, const char* osName);
// Loads the whole file at path as the image name.
void fw_load_raw(const char* path, const char* name);
// Like fw_load_raw, with the data given in memory (no source file); returns the image.
FirmwareImage* fw_load_memory(const char* name, const void* data, size_t len);
FirmwareImage* fw_find_image(const char* name);
void fw_rename_image(const char* from, const char* to);
// 0, or 1 when the header could not be written. Everything else that goes
// wrong is fatal; refused before the destination is opened: more than ten
// images, a master with an empty slot below an occupied one (the sub-image
// directory cannot mark a gap), and a layout larger than the destination.
int fw_write_dump(const char* path);

// The first top-level image; the rest follow through next.
FirmwareImage* fw_images();

// Builds a firmware partition from images held in memory and writes it onto
// dev (a whole firmware partition, from byte 0) in the layout of generation.
// Names follow the library's rules ("osos", "rsrc", "osos@", "osos0", ...).
// Returns 0 or the library's error code; the list is left filled.
struct FirmwareMemoryImage {
    std::string name;
    std::vector<uint8_t> data;
    uint32_t vers = 0; // the entry's image version
};
int fw_build_partition(VFS::Device* dev, int generation, const std::vector<FirmwareMemoryImage>& images);
