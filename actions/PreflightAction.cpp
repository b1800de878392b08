/*
 * Looks for reasons an installation would fail before the installation starts. run() first settles
 * how many bytes and inodes the Linux volume offers, from the plan or from the superblock, and
 * adds what removed packages give back. It then checks the partition plan, the backup destination
 * and each package in turn, adding the package's needs to running totals. A failed check ends in
 * abortWithError, and the code after such calls relies on it not returning. The backup check makes
 * one short-lived file on the host.
 */
#include "actions/PreflightAction.h"

#include "actions/PackageInstallAction.h"
#include "actions/PlanRoom.h"
#include "fs/FileMode.h"
#include "fs/ext2/Ext2Defs.h"
#include "fs/ext2/Ext2FS.h"
#include "fs/gzip/CompressedFile.h"
#include "packages/Package.h"
#include "packages/PackagePlaceholders.h"
#include "packages/tar/TarCheck.h"
#include "state/PodSession.h"
#include "vfs/Endian.h"
#include "vfs/Partition.h"
#include "vfs/VFS.h"

#include <QDir>
#include <QFileInfo>

#include <sys/statvfs.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kReadPieceBytes = 64 * 1024;
// The formatter's choice: small volumes get 1 KiB blocks and an inode for
// every 4 KiB, larger ones 4 KiB blocks and an inode for every 8 KiB.
constexpr uint64_t kSmallVolumeBytes = 512ull << 20;
constexpr uint64_t kTinyVolumeBytes = 3ull << 20;
constexpr uint64_t kInodeBytes = 256;
// Bitmaps, group descriptors and the superblock copies, generously.
constexpr uint64_t kMetadataShare = 64;
// Inodes below this number are the filesystem's own.
constexpr uint64_t kReservedInodes = 11;

// Takes error numbers of either sign, so callers need not agree on errno or -errno.
QString text(int err) { return QString::fromLocal8Bit(strerror(err < 0 ? -err : err)); }

QString sizeText(uint64_t bytes) { return formatSize(qint64(bytes)); }

uint64_t inodeRatio(uint64_t bytes)
{
    // Exactly 512 MiB still counts as small. At 3 MiB or less the ratio goes back to 8192, so the
    // tiniest volumes get fewer inodes for their size than those just above.
    return bytes <= kSmallVolumeBytes && bytes > kTinyVolumeBytes ? 4096 : 8192;
}

int plannedBlockSize(uint64_t bytes) { return bytes <= kSmallVolumeBytes ? 1024 : 4096; }

// zlib tells a cut stream or a wrong trailer only through gzerror.
int streamError(CompressedFile& input)
{
    int code = Z_OK;
    gzerror(input.handle(), &code);
    if (code == Z_OK || code == Z_STREAM_END)
        return 0;
    // Z_ERRNO sends the reader to errno; if that is 0, or the fault lies in the data, EIO stands
    // in, so an error never comes back as 0.
    return code == Z_ERRNO && errno ? errno : EIO;
}

// Bytes and inodes still free on a mounted ext2 volume, from its superblock.
bool existingRoom(VFS::Device* device, uint64_t& bytes, uint64_t& inodes, int& blockSize)
{
    unsigned char sb[Ext2::kSuperblockSize];
    if (!device || device->readAt(sb, int(sizeof sb), Ext2::kSuperblockOffset) != int(sizeof sb))
        return false;
    if (VFS::le16(sb + Ext2::kSbMagic) != Ext2::kMagic)
        return false;
    const uint32_t log = VFS::le32(sb + Ext2::kSbLogBlockSize);
    // Bounds the shift: 6 gives 65536-byte blocks, and a larger value from a damaged superblock is
    // refused. The outputs are written only after this point, so a false return leaves the
    // caller's values alone.
    if (log > 6)
        return false;
    blockSize = 1024 << log;
    bytes = uint64_t(VFS::le32(sb + Ext2::kSbFreeBlocksCount)) * uint64_t(blockSize);
    inodes = VFS::le32(sb + Ext2::kSbFreeInodesCount);
    return true;
}

} // namespace

PreflightAction::PreflightAction(PodSession& session, PreflightPlan plan)
    : session(session), checks(std::move(plan)), filesystem(PackageAction::linuxFilesystemOf(session))
{
}

uint64_t PreflightAction::plannedRoomBytes(uint32_t sectors)
{
    const uint64_t bytes = uint64_t(sectors) * VFS::kSectorSize;
    // For 131072 sectors (64 MiB): 16384 inodes of 256 bytes take 4 MiB, the metadata share is 1
    // MiB, and 59 MiB remain.
    const uint64_t tables = bytes / inodeRatio(bytes) * kInodeBytes;
    const uint64_t metadata = bytes / kMetadataShare;
    return bytes > tables + metadata ? bytes - tables - metadata : 0;
}

uint64_t PreflightAction::plannedRoomInodes(uint32_t sectors)
{
    const uint64_t bytes = uint64_t(sectors) * VFS::kSectorSize;
    // The same 64 MiB give 16384 inodes, and 16373 once the reserved ones are taken off.
    const uint64_t count = bytes / inodeRatio(bytes);
    return count > kReservedInodes ? count - kReservedInodes : 0;
}

void PreflightAction::checkPartitionPlan()
{
    // The music partition's limit is the partitioning page's; a size asked
    // for outright is the partitioning's own to refuse.
    if (!checks.plannedLinuxSectors || !checks.disk || checks.plannedShrinkFrom != 1)
        return;
    const PlanRoom plan =
        planRoom(checks.disk, session.iPodPartitionTable, checks.plannedShrinkFrom, checks.plannedLinuxSectors);
    const int wantMb = int(checks.plannedLinuxSectors / 2048);
    if (plan.error < 0)
        abortWithError(tr("Cannot make the Linux partition: the images in the firmware partition cannot be read "
                          "(%1), so the space they need is unknown.")
                           .arg(text(-plan.error)));
    // planRoom also raises a size below the smallest, and that passes here; only a size it had to
    // cut is refused. With 40960 sectors to spare, a plan for 65536 stops with 32MB wanted and
    // 20MB possible.
    if (plan.room && checks.plannedLinuxSectors <= plan.linuxSectors)
        return;
    // What must be kept is rounded up to whole MB and what fits is rounded down, so the message
    // does not promise too much room.
    abortWithError(plan.room ? tr("Cannot make a Linux partition of %1MB: the firmware partition must keep %2MB "
                                      "for its images, so at most %3MB fits.")
                                       .arg(wantMb)
                                       .arg((plan.firmwareNeeds + 2047) / 2048)
                                       .arg(plan.linuxSectors / 2048)
                                 : tr("There is no room for Harrowfen on the firmware partition: it must keep %1MB "
                                      "for its images, and the Linux partition needs at least %2MB.")
                                       .arg((plan.firmwareNeeds + 2047) / 2048)
                                       .arg(plan.smallestSectors / 2048));
}

void PreflightAction::run()
{
    emit setTaskDescription(tr("Checking the packages and the backup before writing"));
    emit setTotalProgress(checks.installs.size() + 1);
    emit setCurrentProgress(0);

    VFS::Filesystem* fs = filesystem ? filesystem() : nullptr;
    if (checks.plannedLinuxSectors) {
        roomBytes = plannedRoomBytes(checks.plannedLinuxSectors);
        roomInodes = plannedRoomInodes(checks.plannedLinuxSectors);
        blockSize = plannedBlockSize(uint64_t(checks.plannedLinuxSectors) * VFS::kSectorSize);
        fs = nullptr; // the partition the packages go to does not exist yet
    } else if (!existingRoom(session.linuxPartition, roomBytes, roomInodes, blockSize)) {
        // Without a readable volume the installation itself says why.
        roomBytes = roomInodes = UINT64_MAX;
    }
    // A mounted volume's own block size takes precedence. With a planned partition fs is null, the
    // cast gives null and the planned size stays.
    if (auto* volume = dynamic_cast<Ext2FS*>(fs))
        blockSize = volume->blockSize();
    // Adding to UINT64_MAX would wrap to a tiny room, so an unmeasured volume gets no credit. The
    // credit must come before the packages are checked against the room.
    if (fs && roomBytes != UINT64_MAX)
        creditRemovals(*fs);

    checkPartitionPlan();
    checkBackup();
    int done = 0;
    for (Package* package : checks.installs) {
        emit setCurrentProgress(++done);
        emit setCurrentAction(tr("Checking %1...").arg(package->name));
        checkFile(*package);
        uint64_t bytes = 0, inodes = 0;
        checkContents(*package, bytes, inodes);
        checkRoom(*package, bytes, inodes);
    }
    emit setCurrentProgress(checks.installs.size() + 1);
    emit setCurrentAction(QStringLiteral("Done."));
}

void PreflightAction::checkFile(const Package& package)
{
    if (PackagePlaceholders::containsPlaceholder(QFileInfo(package.url).fileName()))
        abortWithError(tr("Cannot install %1: no file matches the placeholder in %2").arg(package.name, package.url));
    const QByteArray file = PackageInstallAction::hostFileName(package.url);
    if (::access(file.constData(), R_OK) != 0)
        abortWithError(tr("Cannot install %1: %2: %3").arg(package.name, package.url, text(errno)));
    // A directory can pass the access check, so it needs a test of its own.
    if (QFileInfo(QFile::decodeName(file)).isDir())
        abortWithError(tr("Cannot install %1: %2: %3").arg(package.name, package.url, text(EISDIR)));
}

void PreflightAction::checkContents(const Package& package, uint64_t& bytes, uint64_t& inodes)
{
    const QByteArray file = PackageInstallAction::hostFileName(package.url);
    // gzopen can fail without setting errno; clearing it keeps an old value from passing for the
    // reason.
    errno = 0;
    CompressedFile input(gzopen(file.constData(), "rb"));
    if (const int e = input.error())
        abortWithError(tr("Cannot install %1: %2: %3").arg(package.name, package.url, text(e)));

    // A package that is no archive is one plain or gzipped file. It is read to the end because its
    // unpacked size is needed and damage may show only there.
    if (!PackageInstallAction::archiveMode(package)) {
        std::vector<char> piece(kReadPieceBytes);
        uint64_t total = 0;
        for (int n; (n = input.read(piece.data(), int(piece.size()))) != 0; total += uint64_t(n))
            if (n < 0)
                abortWithError(tr("Cannot install %1: %2 is damaged: %3")
                                   .arg(package.name, package.url, text(streamError(input) ? streamError(input) : EIO)));
        if (const int e = streamError(input))
            abortWithError(tr("Cannot install %1: %2 is damaged: %3").arg(package.name, package.url, text(e)));
        const uint64_t block = uint64_t(blockSize);
        // Rounded up to whole blocks, as the file will occupy them: 2500 bytes with 1024-byte
        // blocks count as 3072.
        bytes = (total + block - 1) / block * block;
        inodes = 1;
        return;
    }

    VFS::Filesystem* fs = checks.plannedLinuxSectors ? nullptr : (filesystem ? filesystem() : nullptr);
    TarCheckRequest request;
    request.dest = PackageInstallAction::destination(package).toLatin1().toStdString();
    request.wholeArchive = PackageInstallAction::wholeArchive(package);
    request.subfile = package.subfile.toLatin1().toStdString();
    request.blockSize = blockSize;
    // Only a mounted volume has contents to look at; a partition still to be made gives the check
    // nothing to ask.
    if (fs)
        request.existing = tarSymlinkOn(fs);
    const TarCheckResult result = tarCheckArchive(&input, file.constData(), request);
    // Damage is reported first, since a broken archive may also seem to lack the wanted file.
    if (result.error)
        abortWithError(tr("Cannot install %1: %2 is damaged: %3").arg(package.name, package.url, text(result.error)));
    if (!result.refusal.empty())
        abortWithError(tr("Cannot install %1: its member %2 would leave %3: %4")
                           .arg(package.name, QString::fromLatin1(result.member.c_str()),
                                QString::fromLatin1(request.dest.empty() ? "/" : request.dest.c_str()),
                                QString::fromLatin1(result.refusal.c_str())));
    if (!request.wholeArchive && !result.foundSubfile)
        abortWithError(tr("Cannot install %1: cannot find %2 in %3").arg(package.name, package.subfile, package.url));
    bytes = result.bytesNeeded;
    inodes = result.inodesNeeded;
}

void PreflightAction::checkRoom(const Package& package, uint64_t bytes, uint64_t inodes)
{
    // The totals run across packages, so the one named is where the sum goes over: with room for
    // 10 MB, packages of 4, 5 and 3 MB stop at the third, with 12 MB needed.
    usedBytes += bytes;
    usedInodes += inodes;
    if (usedBytes > roomBytes)
        abortWithError(tr("Cannot install %1: the packages unpack to %2, but the iPod's Linux partition has room "
                          "for %3")
                           .arg(package.name, sizeText(usedBytes), sizeText(roomBytes)));
    if (usedInodes > roomInodes)
        abortWithError(tr("Cannot install %1: the packages hold %2 files, but the iPod's Linux partition has room "
                          "for %3")
                           .arg(package.name)
                           .arg(usedInodes)
                           .arg(roomInodes));
}

void PreflightAction::creditRemovals(VFS::Filesystem& fs)
{
    const uint64_t block = uint64_t(blockSize);
    for (const Package* package : checks.removals)
        for (const QString& path : package->packingList) {
            // lstat looks at a link itself rather than its target. A path that is gone, a
            // directory or a link earns no credit.
            VFS::Stat st;
            // Only the last name of a regular file frees its blocks.
            if (fs.lstat(path.toLatin1().constData(), &st) != 0
                || (st.st_mode & FileMode::kModeTypeMask) != FileMode::kModeRegular || st.st_nlink != 1)
                continue;
            // Rounded up like the single file in checkContents, so removing 100 bytes frees a
            // whole 1024-byte block.
            roomBytes += (uint64_t(st.st_size) + block - 1) / block * block;
            ++roomInodes;
        }
}

void PreflightAction::checkBackup()
{
    if (checks.backupPath.isEmpty())
        return;
    emit setCurrentAction(tr("Checking the backup destination..."));
    const QFileInfo info(checks.backupPath);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray path = QFile::encodeName(info.absoluteFilePath());
    if (info.isDir())
        abortWithError(tr("Cannot write the backup to %1: %2").arg(checks.backupPath, text(EISDIR)));
    const bool exists = info.exists();
    if (exists && ::access(path.constData(), W_OK) != 0)
        abortWithError(tr("Cannot write the backup to %1: %2").arg(checks.backupPath, text(errno)));
    // Permission bits do not bind root and say nothing of a read-only
    // mount: a file made and removed again is the answer.
    QByteArray probe = folder + "/.harrowfen-probe-XXXXXX";
    // mkstemp writes the chosen name into probe, which is why the buffer is not const and unlink
    // uses it afterwards.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        abortWithError(tr("Cannot write the backup to %1: %2").arg(checks.backupPath, text(errno)));
    ::close(fd);
    ::unlink(probe.constData());
    struct statvfs st;
    // The folder is asked, as the file itself may not exist yet. f_bavail counts blocks open to
    // ordinary users, in units of f_frsize.
    if (::statvfs(folder.constData(), &st) != 0)
        abortWithError(tr("Cannot write the backup to %1: %2").arg(checks.backupPath, text(errno)));
    const uint64_t needed = uint64_t(checks.backupSectors) * VFS::kSectorSize;
    // A file that is there already gives its room back when it is replaced.
    const uint64_t room = uint64_t(st.f_bavail) * uint64_t(st.f_frsize) + (exists ? uint64_t(info.size()) : 0);
    if (needed > room)
        abortWithError(tr("Cannot write the backup to %1: it needs %2, but only %3 are free there")
                           .arg(checks.backupPath, sizeText(needed), sizeText(room)));
}
