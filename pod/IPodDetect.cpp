/*
 * Finds the host disk that is an iPod, classifies its partition layout and works out its
 * generation. detectIPod drives it: findIPod picks a disk through probes, readLayout opens that
 * disk for the session and judges its partition table, and identify asks the device by SCSI
 * inquiry, then falls back to the SysInfo file on the music partition. Status, generation and a
 * reason text travel through these steps as references and end in the DetectResult. The session
 * has its device as soon as readLayout opens it, but disk number, generation and table only when
 * the result is usable. The inquiry function is process-wide state that setScsiInquiry can
 * replace.
 */
#include "pod/IPodDetect.h"

#include "fs/fat32/FATFS.h"
#include "pod/PodDevices.h"
#include "state/PodSession.h"
#include "vfs/DeviceFactory.h"
#include "vfs/HostDevice.h"
#include "vfs/Partition.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMbrBytes = VFS::kSectorSize;
// Equals the allocation length 0xFF in sgInquiry's command, so the two change together. After the
// 4-byte page header it leaves at most 251 bytes of payload.
constexpr int kVpdAnswerBytes = 255;
constexpr int kVpdPageList = 0xC0;
constexpr int kDeviceInfoBytes = 10240;
// One more than kSysInfoMaxBytes, so a single read shows whether the file is too long: 4096 bytes
// returned means it passes the limit of 4095.
constexpr int kSysInfoReadBytes = 4096;
constexpr int kSysInfoMaxBytes = 4095;
// The generation is the revision shifted right by 16 bits, so this range admits generations 1 to
// 15.
constexpr uint32_t kRevisionMin = 0x10000;
constexpr uint32_t kRevisionMax = 0xFFFFF;
const char kSysInfoPath[] = "/IPOD_C~1/DEVICE/SYSINFO";
const char kRevisionKey[] = "boardHwSwInterfaceRev:";
const char kFamilyKey[] = "UpdaterFamilyID";

// Indexed by family ID, 0 to 25; 0 marks an ID without a known generation. Different IDs may share
// a generation: 3 and 6 both give 4.
const int kFamilyGeneration[26] = {
    0, 1, 3, 4, 5, 6, 4, 7, 0, 0, 5, 6, 0, 11, 12, 0, 0, 12, 0, 0, 11, 0, 0, 0, 0, 0,
};

// INQUIRY with the EVPD bit through the SCSI generic ioctl of a block device.
int sgInquiry(int fd, int page, uint8_t* answer, int length)
{
    uint8_t command[6] = {0x12, 0x01, uint8_t(page), 0x00, 0xFF, 0x00};
    uint8_t sense[32] = {};
    sg_io_hdr_t io;
    memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.cmd_len = sizeof command;
    io.cmdp = command;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.dxfer_len = unsigned(length);
    io.dxferp = answer;
    io.timeout = 2000; // ms
    if (ioctl(fd, SG_IO, &io) < 0)
        return -errno;
    // A successful ioctl only means the request was carried out; a command the device itself
    // rejected shows up in info.
    if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK)
        return -EIO;
    return 0;
}

// Every inquiry goes through this pointer, so a replacement set with setScsiInquiry also serves
// readDeviceInfoFromPath. It is not synchronised between threads.
ScsiInquiryFn inquiry = sgInquiry;

bool isBlockDevice(const char* path)
{
    // stat follows symbolic links, so a link to a block device counts as one.
    struct stat st;
    return path && ::stat(path, &st) == 0 && S_ISBLK(st.st_mode);
}

// The node a device query for `disk` goes to; empty when none may be asked:
// an override that is an image file has no device behind it, and the host's
// own disks must never be asked about it.
std::string inquiryPath(DeviceProvider& devices, int disk)
{
    const std::string override = devices.overridePath();
    if (!override.empty())
        return isBlockDevice(override.c_str()) ? override : std::string();
    return devices.diskPath(disk);
}

// Closes the descriptor on every way out of a function; a negative fd means there is nothing to
// close. It must not be copied, or two objects would close the same descriptor.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

int inquire(int fd, int page, uint8_t* answer)
{
    // Cleared first, so bytes a short answer does not fill read as 0 and not as leftovers.
    memset(answer, 0, kVpdAnswerBytes);
    if (inquiry(fd, page, answer, kVpdAnswerBytes) != 0) {
        fprintf(stderr, "Error performing SCSI INQUIRY command.\n");
        return 1;
    }
    return 0;
}

// Reads SysInfo from the music volume into g, or says why not in s and why.
void readSysInfo(FATFS* fat, int& s, int& g, std::string& why)
{
    std::unique_ptr<VFS::File> file(fat->open(kSysInfoPath, VFS::kOpenRead));
    int e = file->error();
    if (e != 0) {
        fprintf(stderr, "sysinfo open failed: error %d (%s)\n", e, strerror(e));
        why = std::string("cannot open the SysInfo file on the music partition: ") + strerror(e);
        s = FilesystemError;
        return;
    }
    // The extra byte leaves room for the terminator even after a full read.
    std::vector<char> text(kSysInfoReadBytes + 1, 0);
    int r = file->read(text.data(), kSysInfoReadBytes);
    file->close();
    file.reset();
    // An empty file (r is 0) is treated like a failed read.
    if (r < 1) {
        fprintf(stderr, "sysinfo read error %d\n", -r);
        why = "cannot read the SysInfo file on the music partition";
        s = BadSysInfo;
        return;
    }
    if (r > kSysInfoMaxBytes) {
        fprintf(stderr, "sysinfo too big\n");
        why = "the SysInfo file on the music partition is too big";
        s = BadSysInfo;
        return;
    }
    text[size_t(r)] = 0;
    int v = sysInfoRevision(text.data());
    // For example 0x50014 lies in the range and gives generation 5. On failure g keeps the value
    // it came with, which is 0 or -1.
    if (v >= int(kRevisionMin) && v <= int(kRevisionMax)) {
        g = v >> 16;
        fprintf(stderr, "sysinfo OK, rev %05x\n", unsigned(v));
    } else {
        fprintf(stderr, "sysinfo has bad hw rev\n");
        fprintf(stderr, "Invalid hw rev: %x (%d)\n", unsigned(v), v);
        why = "the SysInfo file names no valid hardware revision";
        s = BadSysInfo;
    }
}

} // namespace

int familyGeneration(int familyId)
{
    if (familyId < 0 || familyId > 25)
        return 0;
    return kFamilyGeneration[familyId];
}

const char* podStatusName(int status)
{
    // Indexed by the status value, so the order here must follow the numbering of the statuses.
    static const char* const names[] = {
        "NotFound", "BadPartitionTable", "FilesystemError", "BadSysInfo", "NotAnIPod", "MacPod",
        "Fresh", "InstalledInFirmwareArea", "Installed", "Unsupported", "UnmountFailed",
    };
    if (status < 0 || status >= int(sizeof names / sizeof names[0]))
        return "Unknown";
    return names[status];
}

int sizeInGB(uint64_t sectors)
{
    // Counts 2000000 sectors to the GB and adds half of that to round to the nearest: 39063024
    // sectors give 20, not 19.
    return int((sectors + 1000000) / 2000000);
}

void setScsiInquiry(ScsiInquiryFn fn)
{
    // A null fn restores the real ioctl.
    inquiry = fn ? fn : sgInquiry;
}

int findIPod(DeviceProvider& devices)
{
    // An override is taken as disk 0 without a look at its contents; readLayout checks its
    // partition table later.
    if (!devices.overridePath().empty()) {
        fprintf(stderr, "Pretending override file is an iPod\n");
        return 0;
    }
    // Each disk is looked at through a read-only probe: nothing is cached,
    // nothing can be written and the overlay is left for the iPod.
    int denied = 0;
    for (int disk : devices.scanDisks()) {
        std::unique_ptr<VFS::BlockDevice> probe = devices.openProbe(disk);
        std::unique_ptr<DOSPartitionTable> table(readPartitionTable(probe.get()));
        uint8_t mbr[kMbrBytes] = {};
        // This result is judged before the table read above is looked at, so a disk that cannot be
        // opened is not reported as having a bad table.
        int r = readMBR(probe.get(), mbr);
        if (r == -ENOENT || r == -ENXIO || r == -ENOMEDIUM)
            continue; // no such disk: nothing to say
        if (r == -EACCES || r == -EPERM)
            ++denied;
        else if (r != 0)
            fprintf(stderr, "Disk %d: cannot read MBR (%d)\n", disk, r);
        else if (!table || !table->valid())
            fprintf(stderr, "Disk %d: cannot set up partition table\n", disk);
        else if (table->checkIPod(mbr))
            return disk;
        else
            fprintf(stderr, "Disk %d: not an iPod\n", disk);
    }
    // One line for a user who may open no disk at all, instead of one per disk.
    if (denied > 0)
        fprintf(stderr, "Cannot open the host's disks: permission denied. Run as root (for example with sudo), "
                        "or install udisks2 so that the desktop's disk service opens the iPod for you.\n");
    return -1;
}

int readMBR(VFS::Device* dev, uint8_t* buf)
{
    if (dev->readAt(buf, kMbrBytes, 0) == kMbrBytes)
        return 0;
    // The only failure reported is that of opening a block device, as its negative open status;
    // findIPod uses it to tell absent and forbidden disks apart.
    auto* block = dynamic_cast<VFS::BlockDevice*>(dev);
    return block && block->openStatus() < 0 ? block->openStatus() : 0;
}

uint64_t diskSize(DeviceProvider& devices, int disk)
{
    return devices.openProbe(disk)->getBlockCount();
}

int readDeviceInfoFromPath(const char* path, char* buf, int buflen)
{
    // Joins the payloads of the device's information pages into one NUL-terminated text in buf.
    // Returns 0, or 1 on failure, when buf may hold part of the text without a terminator.
    Descriptor device{::open(path, O_RDWR | O_CLOEXEC)};
    if (device.fd < 0 && ::geteuid() != 0) {
        // A user who may not write the node may still read it, or have the
        // disk service open it; an inquiry only reads.
        HostDevice node(path, false);
        // The duplicate stays valid after node goes out of scope at the end of this block. If
        // duplicating fails, fd is negative and the check below catches it.
        if (node.descriptor() >= 0)
            device.fd = fcntl(node.descriptor(), F_DUPFD_CLOEXEC, 0);
    }
    if (device.fd < 0) {
        fprintf(stderr, "Error opening device.\n");
        return 1;
    }
    uint8_t answer[kVpdAnswerBytes];
    if (inquire(device.fd, kVpdPageList, answer))
        return 1;
    // Byte 1 of the answer repeats the page code; another value means the device sent something
    // else.
    if (answer[1] != kVpdPageList) {
        fprintf(stderr, "Device didn't send expected data.\n");
        return 1;
    }
    // Pages from the first listed code to the last, every number in between.
    const int listEnd = std::min(3 + int(answer[3]), kVpdAnswerBytes - 1);
    // Byte 3 holds the number of codes and the codes start at byte 4. With 3 codes, C2, C3 and C4
    // in bytes 4 to 6, listEnd is 6 and the loop asks for C2 to C4.
    const int firstPage = answer[4];
    const int lastPage = answer[listEnd];
    int used = 0;
    for (int page = firstPage; page <= lastPage; ++page) {
        uint8_t data[kVpdAnswerBytes];
        if (inquire(device.fd, page, data))
            return 1;
        // Byte 3 is the payload length; the cap keeps the copy inside data, past its 4-byte
        // header.
        int d = std::min(int(data[3]), kVpdAnswerBytes - 4);
        // The extra 1 reserves the terminator's byte, so buf may be filled exactly.
        if (used + d + 1 > buflen)
            return 1;
        // Pages are joined without a separator, so a key cut by a page boundary is whole again for
        // the search in generationFromDeviceInfo.
        memcpy(buf + used, data + 4, size_t(d));
        used += d;
    }
    // Matters when the page range was empty, since the check in the loop has then not run.
    if (buflen < 1)
        return 1;
    buf[used] = 0;
    return 0;
}

int readDeviceInfo(DeviceProvider& devices, int disk, char* buf, int buflen)
{
    std::string path = inquiryPath(devices, disk);
    if (path.empty())
        return 1;
    return readDeviceInfoFromPath(path.c_str(), buf, buflen);
}

int generationFromDeviceInfo(const char* text)
{
    // A missing key gives -1, while an ID that is unknown or has no digits gives 0.
    const char* p = strstr(text, kFamilyKey);
    if (!p)
        return -1;
    while (*p && !isdigit(static_cast<unsigned char>(*p)))
        ++p;
    long family = 0;
    // Stopping once the value passes 1000 keeps it from overflowing: 99999 ends as 9999, which
    // familyGeneration turns into 0 like any ID above 25.
    while (isdigit(static_cast<unsigned char>(*p)) && family <= 1000)
        family = family * 10 + (*p++ - '0');
    return familyGeneration(int(family));
}

int queryGeneration(DeviceProvider& devices, int disk)
{
    std::vector<char> text(kDeviceInfoBytes, 0);
    // A failed inquiry gives -1, the same as a missing key; identify turns to SysInfo for anything
    // not above 0.
    if (readDeviceInfo(devices, disk, text.data(), kDeviceInfoBytes) != 0)
        return -1;
    return generationFromDeviceInfo(text.data());
}

int sysInfoRevision(const char* text)
{
    const size_t keyLength = sizeof kRevisionKey - 1;
    const char* p = text;
    while (*p) {
        // This also skips line ends, so blank lines and indented keys are handled. The key must
        // still come first on its line; elsewhere in a line it is not found.
        while (*p && isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (strncmp(p, kRevisionKey, keyLength) == 0) {
            p += keyLength;
            while (*p && isspace(static_cast<unsigned char>(*p)))
                ++p;
            // Base 0 lets the prefix choose: 0x00050014 is read as hexadecimal, 327700, and a
            // leading 0 alone means octal. Reading stops at the first character that does not fit.
            long v = strtol(p, nullptr, 0);
            // A 32-bit long saturates; keep that on hosts with a wider one.
            if (v > INT_MAX)
                return INT_MAX;
            if (v < INT_MIN)
                return INT_MIN;
            return int(v);
        }
        const char* newline = strchr(p, '\n');
        if (!newline)
            break;
        p = newline + 1;
    }
    return 0;
}

namespace {

// The music partition's SysInfo or the device itself tells the generation.
void identify(DeviceProvider& devices, VFS::Device* device, int disk, int& s, int& g, std::string& why)
{
    std::unique_ptr<PartitionDevice> music(openPartition(device, 2));
    if (!music) {
        s = NotFound;
        why = "the music partition cannot be opened";
        return;
    }
    // fat works on the raw pointer to music, so music is declared first and destroyed last.
    std::unique_ptr<FATFS> fat(new FATFS(music.get()));
    int r = fat->init();
    if (r < 0) {
        fprintf(stderr, "FAT32 init failed: error %d (%s)\n", -r, strerror(-r));
        s = FilesystemError;
        why = std::string("the music partition holds no usable FAT32 filesystem: ") + strerror(-r);
        return;
    }
    // Only the disk that was found may be asked, and an image file not at all.
    if (!inquiryPath(devices, disk).empty()) {
        // A positive answer from the device settles it and SysInfo is not read. Otherwise g is 0
        // or -1 until readSysInfo finds a valid revision.
        g = queryGeneration(devices, disk);
        if (g > 0)
            return;
    }
    readSysInfo(fat.get(), s, g, why);
}

} // namespace

namespace {

// Opens the disk found as the session's iPodDevice and reads its table: the layout's status
// (Fresh, InstalledInFirmwareArea, Installed), or the failure's with why.
int readLayout(DeviceProvider& devices, int disk, PodSession& session, std::unique_ptr<DOSPartitionTable>& table,
               std::string& why, int& writeProtection)
{
    auto* device = devices.openDisk(disk, true);
    // Stored before any check, so the session holds the device even when this function reports a
    // failure.
    session.iPodDevice = device;
    if (device->openStatus() < 0) {
        why = devices.diskPath(disk) + ": " + strerror(-device->openStatus());
        return BadPartitionTable;
    }
    writeProtection = devices.writeProtection(device);
    // A drive without its medium (or an empty image) opens fine and has no
    // sectors: nothing there is an iPod, whatever its partition table said.
    if (device->getBlockCount() == 0) {
        why = devices.diskPath(disk) + " holds no sectors (0 bytes): no medium in the drive, or an empty image";
        return BadPartitionTable;
    }
    uint8_t mbr[kMbrBytes] = {};
    if (device->readAt(mbr, kMbrBytes, 0) != kMbrBytes) {
        why = "cannot read the MBR of " + devices.diskPath(disk);
        return BadPartitionTable;
    }
    table.reset(readPartitionTable(device));
    if (!table || !table->valid()) {
        why = "no valid partition table on " + devices.diskPath(disk);
        return BadPartitionTable;
    }
    int s;
    switch (table->checkIPod(mbr)) {
    case PodLayout::Plain: s = Fresh; break;
    case PodLayout::LinuxInFirmwareArea: s = InstalledInFirmwareArea; break;
    case PodLayout::LinuxElsewhere: s = Installed; break;
    default: why = "the partition table does not have the iPod layout"; return NotAnIPod;
    }
    // Checked after the layout, so a disk that is no iPod is reported as NotAnIPod and not as
    // having an unusable table.
    std::string problem;
    if (checkPartitionTable(*table, device->getBlockCount(), &problem) != 0) {
        why = "unusable partition table: " + problem;
        return BadPartitionTable;
    }
    return s;
}

} // namespace

DetectResult detectIPod(DeviceProvider& devices, PodSession& session)
{
    DetectResult result;
    int s = NotFound;
    int g = 0;
    std::string why;
    const int disk = findIPod(devices);
    std::unique_ptr<DOSPartitionTable> table;
    if (disk < 0) {
        why = "no iPod was found among the host's disks";
    } else {
        s = readLayout(devices, disk, session, table, why, result.writeProtection);
        // Saved here because identify and the generation check below may replace s.
        result.layout = s;
        if (s == Fresh || s == InstalledInFirmwareArea || s == Installed)
            identify(devices, session.iPodDevice, disk, s, g, why);
    }

    // Failures of the earlier steps leave g at 0 or -1. For an unsupported g the status becomes
    // Unsupported, but a reason already given is kept, so the text still names the first cause.
    if (!isSupportedGeneration(g)) {
        if (why.empty())
            why = "generation " + std::to_string(g) + " is not supported";
        s = Unsupported;
    }
    result.status = s;
    result.generation = g;
    result.disk = disk;
    // Generations above 9, such as 11 and 12, are refused with Linux in the firmware area; s then
    // keeps InstalledInFirmwareArea.
    result.usable = isSupportedGeneration(g) && !(g > 9 && s == InstalledInFirmwareArea);
    // An unsupported generation has already filled why, so an empty one here leaves only the
    // firmware area case.
    if (!result.usable && why.empty())
        why = "a video or nano must not have its Linux partition in the firmware area";
    // Write protection does not make the iPod unusable, so a usable result can carry a reason too;
    // callers must test usable, not whether reason is empty.
    if (result.usable && result.writeProtection == EBUSY)
        why = devices.diskPath(disk) + " is in use (" + strerror(EBUSY) +
              "): a filesystem of it is mounted or another program holds it; it can only be read until then";
    else if (result.usable && result.writeProtection)
        why = devices.diskPath(disk) + " can only be read (" + strerror(result.writeProtection) +
              "); changes need -w COWFILE";
    result.reason = why;
    // Only now does the session get the table, and with release its ownership; in the other cases
    // the table is freed on return.
    if (result.usable) {
        session.iPodDisk = disk;
        session.iPodGeneration = g;
        session.iPodPartitionTable = table.release();
    }
    return result;
}

DetectResult detectIPod(PodSession& session) { return detectIPod(podDevices(), session); }
