#pragma once
// A byte-addressed device in memory whose contents and fate outlive it, since
// the formatter and the I/O channel delete the devices they are given.
// Not FaultDevice: that one dies with the device and cannot fail lseek.
#include "vfs/VFS.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

struct MemRecord {
    std::vector<unsigned char> bytes;
    int destroyed = 0;
    bool endSeekFails = false; // lseek(.., 2) fails; seeks from the start still work
    bool seekFails = false;    // every lseek fails
    bool writesFail = false;
    int writeCalls = 0;
    int readCalls = 0;
};

class MemDevice : public VFS::Device {
public:
    explicit MemDevice(std::shared_ptr<MemRecord> record) : rec(std::move(record)) {}
    ~MemDevice() override { ++rec->destroyed; }

    int read(void* buf, int n) override
    {
        ++rec->readCalls;
        VFS::s64 size = VFS::s64(rec->bytes.size());
        if (pos >= size)
            return 0;
        int got = int(std::min<VFS::s64>(n, size - pos));
        memcpy(buf, rec->bytes.data() + pos, size_t(got));
        pos += got;
        return got;
    }
    int write(const void* buf, int n) override
    {
        ++rec->writeCalls;
        if (rec->writesFail)
            return -EIO;
        VFS::s64 size = VFS::s64(rec->bytes.size());
        if (pos >= size)
            return -ENOSPC;
        int put = int(std::min<VFS::s64>(n, size - pos));
        memcpy(rec->bytes.data() + pos, buf, size_t(put));
        pos += put;
        return put;
    }
    VFS::s64 lseek(VFS::s64 offset, int whence) override
    {
        if (rec->seekFails || (whence == 2 && rec->endSeekFails))
            return -ESPIPE;
        VFS::s64 base = whence == 0 ? 0 : whence == 1 ? pos : VFS::s64(rec->bytes.size());
        if (whence < 0 || whence > 2 || base + offset < 0)
            return -EINVAL;
        pos = base + offset;
        return pos;
    }

private:
    std::shared_ptr<MemRecord> rec;
    VFS::s64 pos = 0;
};
