/*
 * Keeps a tree of files, folders and links in a map from absolute path to node and applies each
 * change at once, so a test can inspect the result without a disk. Opens and changes are logged
 * before they are checked, so refused calls appear in the log too; lstat and data writes are not
 * logged. Paths are looked up as they stand: symlinks are never followed, and a parent must exist
 * as a folder before anything is made in it.
 */
#pragma once
// A filesystem in memory that logs every call the extractor makes, so a test
// can see the order of mkdirs, links and chmods, and what they left behind.
#include "vfs/VFS.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <map>
#include <memory>
#include <string>

// Holds no name: several paths may share one node, which is how hard links work here.
struct MemNode {
    char type = 'f'; // f file, d dir, l symlink
    int mode = 0;
    int uid = 0;
    int gid = 0;
    QByteArray data;
    std::string target;
};

class MemFs : public VFS::Filesystem {
public:
    // The root must exist from the start, or parentIsDir would refuse every first entry.
    MemFs() { nodes["/"] = std::make_shared<MemNode>(MemNode{'d', 0755, 0, 0, {}, {}}); }

    int init() override { return 0; }

    VFS::File* open(const char* path, int flags) override
    {
        log << QString("open %1").arg(path);
        std::string p = path;
        // Failures come back as an ErrorFile carrying the errno value, not as a null pointer.
        if (!parentIsDir(p))
            return new VFS::ErrorFile(ENOENT);
        auto it = nodes.find(p);
        if (it != nodes.end() && it->second->type == 'd')
            return new VFS::ErrorFile(EISDIR);
        if (it == nodes.end()) {
            if (!(flags & VFS::kOpenCreate))
                return new VFS::ErrorFile(ENOENT);
            it = nodes.emplace(p, std::make_shared<MemNode>()).first;
            it->second->mode = 0644;
        }
        // Clears the shared node, so other hard links to it lose their data too.
        if (flags & VFS::kOpenTruncate)
            it->second->data.clear();
        return new File(this, it->second);
    }
    VFS::Dir* opendir(const char*) override { return new VFS::ErrorDir(ENOSYS); }

    int mkdir(const char* path) override
    {
        log << QString("mkdir %1").arg(path);
        std::string p = normal(path);
        // The trailing slash is gone by now, so "/usr/" and "/usr" are the same folder.
        if (nodes.count(p))
            return -EEXIST;
        if (!parentIsDir(p))
            return -ENOENT;
        nodes[p] = std::make_shared<MemNode>(MemNode{'d', 0755, 0, 0, {}, {}});
        return 0;
    }
    int unlink(const char* path) override
    {
        log << QString("unlink %1").arg(path);
        auto it = nodes.find(path);
        if (it == nodes.end())
            return -ENOENT;
        if (it->second->type == 'd')
            return -EISDIR;
        // Removes the name only; the node lives on while another link or an open File holds it.
        nodes.erase(it);
        return 0;
    }
    int link(const char* existing, const char* newpath) override
    {
        log << QString("link %1 %2").arg(existing, newpath);
        auto it = nodes.find(existing);
        if (it == nodes.end())
            return -ENOENT;
        if (it->second->type == 'd')
            return -EPERM;
        if (nodes.count(newpath))
            return -EEXIST;
        if (!parentIsDir(newpath))
            return -ENOENT;
        // Both names now share one node, so a later chmod or write through either shows in both.
        nodes[newpath] = it->second;
        return 0;
    }
    int symlink(const char* target, const char* linkpath) override
    {
        log << QString("symlink %1 %2").arg(target, linkpath);
        if (nodes.count(linkpath))
            return -EEXIST;
        if (!parentIsDir(linkpath))
            return -ENOENT;
        nodes[linkpath] = std::make_shared<MemNode>(MemNode{'l', 0777, 0, 0, {}, target});
        return 0;
    }
    int chmod(const char* path, int mode) override
    {
        log << QString("chmod %1 %2").arg(path).arg(mode, 0, 8);
        auto it = nodes.find(normal(path));
        if (it == nodes.end())
            return -ENOENT;
        // On a symlink this changes the link's own node, not its target.
        it->second->mode = mode;
        return 0;
    }
    int chown(const char* path, int uid, int gid) override
    {
        // As the 32-bit owner it stands for.
        log << QString("chown %1 %2 %3").arg(path).arg(uint32_t(uid)).arg(uint32_t(gid));
        auto it = nodes.find(normal(path));
        if (it == nodes.end())
            return -ENOENT;
        it->second->uid = uid;
        it->second->gid = gid;
        return 0;
    }
    int lstat(const char* path, VFS::Stat* st) override
    {
        auto it = nodes.find(normal(path));
        if (it == nodes.end())
            return -ENOENT;
        // The type goes above the permission bits: a folder with mode 0755 gives 0x41ED.
        st->st_mode = unsigned(it->second->mode) |
                      (it->second->type == 'd' ? 0x4000u : it->second->type == 'l' ? 0xA000u : 0x8000u);
        return 0;
    }

    MemNode* node(const std::string& path)
    {
        // Exact match, so the path must be given without a trailing slash. Null means not there.
        auto it = nodes.find(path);
        return it == nodes.end() ? nullptr : it->second.get();
    }
    QStringList paths() const
    {
        QStringList out;
        // The map keeps the paths sorted, whatever the order of creation.
        for (const auto& n : nodes)
            out << QString::fromStdString(n.first);
        return out;
    }

    QStringList log;
    int closes = 0;

private:
    class File : public VFS::File {
    public:
        File(MemFs* fs, std::shared_ptr<MemNode> node) : fs(fs), node(std::move(node)) {}
        int read(void*, int) override { return -EBADF; }
        int write(const void* buf, int n) override
        {
            // There is no file position: data goes to the end, and all of it is accepted.
            node->data.append(static_cast<const char*>(buf), n);
            return n;
        }
        int close() override
        {
            ++fs->closes;
            return 0;
        }

    private:
        MemFs* fs;
        std::shared_ptr<MemNode> node;
    };

    static std::string normal(const char* path)
    {
        std::string p = path;
        while (p.size() > 1 && p.back() == '/')
            p.pop_back();
        return p;
    }
    bool parentIsDir(const std::string& path) const
    {
        std::string p = normal(path.c_str());
        size_t slash = p.rfind('/');
        // For "/usr/bin" the parent is "/usr"; for "/usr" the slash is at 0 and the parent is the
        // root.
        std::string parent = slash == 0 ? "/" : p.substr(0, slash);
        auto it = nodes.find(parent);
        return it != nodes.end() && it->second->type == 'd';
    }

    std::map<std::string, std::shared_ptr<MemNode>> nodes;
};
