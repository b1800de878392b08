#include "vfs/MountedFilesystems.h"

#include "vfs/DiskService.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr VFS::u64 kSysfsSector = 512; // sysfs sizes and starts are in 512-byte units

std::string readLine(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

VFS::u64 readNumber(const std::string& file)
{
    return std::strtoull(readLine(file).c_str(), nullptr, 10);
}

std::vector<std::string> entriesOf(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

// The kernel writes blanks, tabs, newlines and backslashes of a mount point
// as three octal digits after a backslash.
std::string unescapeMountField(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += char(std::strtol(digits.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// "maj:min" -> mount points, from mountinfo (third and fifth fields).
std::vector<std::pair<std::string, std::string>> readMounts(const std::string& mountinfo)
{
    std::vector<std::pair<std::string, std::string>> mounts;
    std::ifstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devnum, root, point;
        if (fields >> id >> parent >> devnum >> root >> point)
            mounts.emplace_back(devnum, unescapeMountField(point));
    }
    return mounts;
}

// A loop device's backing file is shown as the kernel resolved it; ours is
// compared the same way. One deleted since carries " (deleted)" and so never
// matches.
std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

VFS::s64 overlap(VFS::s64 a, VFS::s64 aCount, VFS::s64 b, VFS::s64 bCount)
{
    const VFS::s64 from = std::max(a, b);
    const VFS::s64 to = std::min(a + aCount, b + bCount);
    return to > from ? to - from : 0;
}

} // namespace

// One block device that lies on the disk, with its place on it in the disk's
// sectors (negative when it starts before the disk, as a loop device over the
// same file with a smaller offset does).
struct MountedFilesystems::Node {
    std::string name;   // "sdb3", "loop4"
    std::string devnum; // "8:19"
    VFS::s64 first = 0;
    VFS::s64 count = 0;
    std::string parent; // the whole device of a partition, empty for a whole device
    int kernelPartition = 0; // the kernel's number of it, 0 for a whole device
    bool own = false;        // the disk's own node or one of its partitions
};

std::string MountedFilesystems::nameOfDevice(unsigned major, unsigned minor) const
{
    const std::string link = src.sys + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return std::string();
    target[n] = 0;
    const char* slash = strrchr(target, '/');
    return slash ? slash + 1 : target;
}

// The whole device and its partitions as the kernel sees them.
std::vector<MountedFilesystems::Node> MountedFilesystems::nodesOfBlock(const std::string& name) const
{
    std::vector<Node> nodes;
    const std::string dir = src.sys + "/block/" + name;
    Node whole;
    whole.name = name;
    whole.devnum = readLine(dir + "/dev");
    whole.count = VFS::s64(readNumber(dir + "/size"));
    nodes.push_back(whole);
    for (const std::string& entry : entriesOf(dir)) {
        const std::string part = dir + "/" + entry;
        if (!exists(part + "/partition"))
            continue;
        Node p;
        p.name = entry;
        p.devnum = readLine(part + "/dev");
        p.first = VFS::s64(readNumber(part + "/start"));
        p.count = VFS::s64(readNumber(part + "/size"));
        p.kernelPartition = int(readNumber(part + "/partition"));
        p.parent = name;
        nodes.push_back(p);
    }
    return nodes;
}

// Every loop device over backing (and its partitions), placed relative to a
// disk that starts base sectors into the backing file.
std::vector<MountedFilesystems::Node> MountedFilesystems::loopNodesOver(const std::string& backing, VFS::u64 base,
                                                                        const std::string& except) const
{
    std::vector<Node> nodes;
    for (const std::string& name : entriesOf(src.sys + "/block")) {
        const std::string loop = src.sys + "/block/" + name + "/loop";
        if (name == except || !exists(loop + "/backing_file"))
            continue;
        if (canonical(readLine(loop + "/backing_file")) != backing)
            continue;
        const VFS::s64 shift = VFS::s64(readNumber(loop + "/offset") / kSysfsSector) - VFS::s64(base);
        for (Node n : nodesOfBlock(name)) {
            n.first += shift;
            nodes.push_back(n);
        }
    }
    return nodes;
}

void MountedFilesystems::usesOf(const Node& node, std::vector<DiskUse>& out) const
{
    const std::string device = src.dev + "/" + node.name;
    for (const auto& [devnum, point] : readMounts(src.mountinfo))
        if (!node.devnum.empty() && devnum == node.devnum)
            out.push_back(DiskUse{0, device, point, std::string()});
    const std::string holders = src.sys + "/block/" + (node.parent.empty() ? node.name : node.parent + "/" + node.name) + "/holders";
    for (const std::string& holder : entriesOf(holders))
        out.push_back(DiskUse{0, device, std::string(), holder});
}

std::vector<DiskUse> MountedFilesystems::find(const std::string& path,
                                              const std::vector<DiskStretch>& stretches) const
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return {};
    std::vector<Node> nodes;
    if (S_ISBLK(st.st_mode)) {
        const std::string name = nameOfDevice(major(st.st_rdev), minor(st.st_rdev));
        if (name.empty())
            return {};
        nodes = nodesOfBlock(name);
        for (Node& n : nodes)
            n.own = true;
        // A loop device shares its file with every other loop device over it.
        const std::string loop = src.sys + "/block/" + name + "/loop";
        if (exists(loop + "/backing_file")) {
            const std::vector<Node> others = loopNodesOver(canonical(readLine(loop + "/backing_file")),
                                                           readNumber(loop + "/offset") / kSysfsSector, name);
            nodes.insert(nodes.end(), others.begin(), others.end());
        }
        // A loop device set up over the disk itself.
        const std::vector<Node> over = loopNodesOver(canonical(path), 0, name);
        nodes.insert(nodes.end(), over.begin(), over.end());
    } else if (S_ISREG(st.st_mode)) {
        nodes = loopNodesOver(canonical(path), 0, std::string());
    } else {
        return {};
    }

    std::vector<DiskUse> uses;
    for (const Node& node : nodes) {
        std::vector<DiskUse> found;
        usesOf(node, found);
        if (found.empty())
            continue;
        int partition = 0;
        int overlapping = 0;
        for (const DiskStretch& s : stretches) {
            if (overlap(node.first, node.count, VFS::s64(s.first), VFS::s64(s.count)) > 0) {
                partition = s.partition;
                ++overlapping;
            }
        }
        if (!stretches.empty() && overlapping == 0 && !node.own)
            continue; // another part of the same file
        if (overlapping != 1)
            partition = node.own ? node.kernelPartition : 0;
        for (DiskUse& use : found) {
            use.partition = partition;
            uses.push_back(use);
        }
    }
    return uses;
}

std::string describeDiskUse(const DiskUse& use)
{
    std::string text = use.partition > 0 ? "partition " + std::to_string(use.partition) : std::string("the disk");
    text += " (" + use.device + ")";
    if (!use.mountPoint.empty())
        return text + " is mounted on " + use.mountPoint;
    return text + " is held by " + use.holder;
}

std::string describeDiskUses(const std::vector<DiskUse>& uses, const std::string& hintOption)
{
    std::string text;
    std::string commands;
    bool held = false;
    for (const DiskUse& use : uses) {
        if (!text.empty())
            text += "; ";
        text += describeDiskUse(use);
        if (use.mountPoint.empty()) {
            held = true;
        } else {
            commands += commands.empty() ? "" : ", ";
            commands += "\"umount " + use.mountPoint + "\"";
        }
    }
    if (!commands.empty()) {
        text += "; unmount it first with " + commands;
        if (!hintOption.empty())
            text += " or " + hintOption;
    }
    if (held)
        text += "; remove what holds it first (dmsetup remove, mdadm --stop)";
    return text;
}

int unmountDiskUses(const std::vector<DiskUse>& uses, std::string* error)
{
    for (const DiskUse& use : uses) {
        if (use.mountPoint.empty()) {
            if (error)
                *error = describeDiskUse(use) + ", which cannot be unmounted";
            return -EBUSY;
        }
        int r = 0;
        std::string why;
        if (::geteuid() == 0) {
            if (::umount2(use.mountPoint.c_str(), 0) != 0) {
                r = -errno;
                why = strerror(errno);
            }
        } else {
            DiskService& service = DiskService::system();
            r = service.unmount(use.device);
            why = service.refusal();
        }
        if (r < 0) {
            if (error)
                *error = "cannot unmount " + use.mountPoint + " (" + use.device + "): " + why;
            return r;
        }
    }
    return 0;
}
