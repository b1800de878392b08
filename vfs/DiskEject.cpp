/*
 * Decides whether a path needs ejecting, carries it out and answers with an outcome and a sentence
 * for the user. An image file ends the matter at once, and a disk still in use is turned down
 * before anything is sent to it. Otherwise the udisks2 service is asked, and root flushes the disk
 * directly when that answer is -ENODEV.
 */
#include "vfs/DiskEject.h"

#include "vfs/DiskService.h"
#include "vfs/MountedFilesystems.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kSafe[] = "It is now safe to unplug the iPod.";

EjectOutcome failed(const std::string& path, const std::string& why)
{
    return EjectOutcome{EjectOutcome::Failed, "cannot eject " + path + ": " + why};
}

// Root without the service: every written sector on the medium, the kernel's
// cached copies of the disk dropped.
EjectOutcome flushAsRoot(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failed(path, strerror(errno));
    ::sync();
    // The chain stops at the first step that fails, so errno still belongs to that step.
    const bool flushed = ::fsync(fd) == 0 && ::ioctl(fd, BLKFLSBUF, 0) == 0;
    // Kept before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (!flushed)
        return failed(path, strerror(error));
    return EjectOutcome{EjectOutcome::Ejected, kSafe};
}

} // namespace

bool isImageFile(const std::string& path)
{
    // stat() follows symbolic links, so a link to an image counts as one. A path that cannot be
    // examined gives false and goes on to the disk checks.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

EjectOutcome ejectDisk(const std::string& path)
{
    if (isImageFile(path))
        return EjectOutcome{EjectOutcome::NothingToEject, "Nothing to eject: " + path + " is an image file."};
    const std::vector<DiskUse> uses = MountedFilesystems().find(path, {});
    if (!uses.empty())
        return failed(path, describeDiskUses(uses, std::string()));
    DiskService& service = DiskService::system();
    bool poweredOff = false;
    // -ENODEV covers both an absent service and a disk it has no drive for; another error, such as
    // -EBUSY, is final even for root.
    const int r = service.available() ? service.eject(path, &poweredOff) : -ENODEV;
    if (r == 0)
        return EjectOutcome{EjectOutcome::Ejected, std::string(poweredOff ? "The iPod was ejected and powered off. "
                                                                          : "The iPod was ejected. ") +
                                                       kSafe};
    if (r == -ENODEV && ::geteuid() == 0)
        return flushAsRoot(path);
    if (r == -ENODEV)
        return failed(path, service.available()              ? service.refusal()
                            : !service.unreachable().empty() ? service.unreachable()
                                                             : "the udisks2 service is not running (as root, podtool "
                                                               "eject writes the disk out itself)");
    return failed(path, service.refusal());
}
