#pragma once
// Devices for the FAT32 tests: a sparse in-memory disk of any size that may sit
// over an image file (reads fall through to the file, writes stay in memory),
// with faults at the Nth lseek or write call.
// Not FaultDevice: FAT32 volumes need disks of hundreds of MiB held sparsely,
// over a read-only image, with faults in byte-level lseek/write.
#include "vfs/VFS.h"

#include <QByteArray>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <unistd.h>

namespace FatTest {

class SparseDevice : public VFS::BlockDevice {
public:
    explicit SparseDevice(VFS::u64 sectors, int backingFd = -1) : fd(backingFd) { blockCount = sectors; }

    int readblock(void* buf, VFS::u64 block) override
    {
        if (block >= blockCount)
            return 0; // like a partition device: outside the window reads nothing
        auto it = sectors.find(block);
        if (it != sectors.end()) {
            memcpy(buf, it->second.data(), 512);
            return 0;
        }
        memset(buf, 0, 512);
        if (fd >= 0 && pread(fd, buf, 512, off_t(block * 512)) < 0)
            return -errno;
        return 0;
    }
    int writeblock(const void* buf, VFS::u64 block) override
    {
        if (block >= blockCount)
            return -ENOSPC;
        memcpy(sectors[block].data(), buf, 512);
        return 0;
    }

    // Device-level faults: the nth call from now (1-based) fails; 0 = none.
    int failSeekAt = 0;
    int failWriteAt = 0;
    bool shortWrite = false; // the failing write returns a short count instead of an error
    int seeks = 0;
    int writes = 0;
    // When set, lseek to the end reports this instead of the size (forces probing).
    bool hideSize = false;

    VFS::s64 lseek(VFS::s64 offset, int whence) override
    {
        ++seeks;
        if (failSeekAt && seeks == failSeekAt)
            return -EIO;
        if (hideSize && whence == 2)
            return -EPERM;
        return VFS::BlockDevice::lseek(offset, whence);
    }
    int write(const void* buf, int n) override
    {
        ++writes;
        if (failWriteAt && writes == failWriteAt)
            return shortWrite ? n / 2 : -EIO;
        return VFS::BlockDevice::write(buf, n);
    }

    QByteArray sector(VFS::u64 block)
    {
        QByteArray out(512, 0);
        readblock(out.data(), block);
        return out;
    }
    void putSector(VFS::u64 block, const QByteArray& data)
    {
        QByteArray s = data.left(512);
        s.resize(512);
        writeblock(s.constData(), block);
    }
    void forget() { sectors.clear(); }

private:
    int fd;
    std::map<VFS::u64, std::array<uint8_t, 512>> sectors;
};

} // namespace FatTest
