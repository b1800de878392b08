#pragma once
// Finding the iPod among the host's disks and learning what it is.
#include "state/PodModel.h"

#include <cstdint>
#include <string>

class DeviceProvider;
struct PodSession;
namespace VFS {
class Device;
}

int familyGeneration(int familyId);

enum PodStatus {
    NotFound = 0,
    BadPartitionTable = 1,
    FilesystemError = 2,
    BadSysInfo = 3,
    NotAnIPod = 4,
    MacPod = 5,
    Fresh = 6,
    InstalledInFirmwareArea = 7,
    Installed = 8,
    Unsupported = 9,
    UnmountFailed = 10,
};
const char* podStatusName(int status);

struct DetectResult {
    int status = NotFound;
    int generation = 0;
    int disk = -1;       // the disk found, -1 for none
    bool usable = false; // supported generation and not a video/nano installed in the firmware area
    // What the partition table alone says (Fresh, InstalledInFirmwareArea or
    // Installed for a sound iPod table), whatever the generation.
    int layout = NotFound;
    // Why the disk is not usable, or what limits it; empty when nothing does.
    std::string reason;
    // errno that left the iPod's disk read-only (a write-protected device or
    // image without an overlay); 0 when it can be written.
    int writeProtection = 0;
};

// The disk that holds an iPod, or -1; with an override disk 0, unexamined.
int findIPod(DeviceProvider& devices);
// Sector 0 of dev into buf (512 bytes): 0, or the device's open error.
int readMBR(VFS::Device* dev, uint8_t* buf);
// Size of disk in sectors, 0 when it cannot be opened.
uint64_t diskSize(DeviceProvider& devices, int disk);
// The disk's self-description through SCSI INQUIRY; 0 on success, 1 on failure.
int readDeviceInfo(DeviceProvider& devices, int disk, char* buf, int buflen);
int queryGeneration(DeviceProvider& devices, int disk);
// Opens the disk found as session's iPodDevice (the provider's shared device)
// and fills its iPodDisk, iPodGeneration, iPodPartitionTable when usable.
DetectResult detectIPod(DeviceProvider& devices, PodSession& session);
// The same with the process's devices (pod/PodDevices.h).
DetectResult detectIPod(PodSession& session);
// Decimal GB for display: (sectors + 1,000,000) / 2,000,000.
int sizeInGB(uint64_t sectors);

// Revision from the text of a SysInfo file: the number after the first line that
// starts (after white space) with "boardHwSwInterfaceRev:", 0 when none does.
// Parsed like strtol in base 0 and kept within 32 bits.
int sysInfoRevision(const char* text);
// Generation from the device's self-description: the family after the first
// "UpdaterFamilyID" mapped by familyGeneration, -1 when the text has none.
int generationFromDeviceInfo(const char* text);

// readDeviceInfo on a named whole-disk device node instead of a disk number.
int readDeviceInfoFromPath(const char* path, char* buf, int buflen);

// One INQUIRY of a vital-product-data page on an open device node: fills `answer`
// (length bytes); 0 or -errno. Replaceable so the page walk can be tested without
// a SCSI device; null restores the SG_IO transport.
using ScsiInquiryFn = int (*)(int fd, int page, uint8_t* answer, int length);
void setScsiInquiry(ScsiInquiryFn fn);
