#pragma once
// Host files, directories and the record of the last failed host call.
#include "vfs/VFS.h"
#include <memory>
#include <string>

// LocalFile constructor flags (not the VFS open flags).
constexpr int kLocalRead = 1;
constexpr int kLocalWrite = 2;
constexpr int kLocalCreate = 4; // delete an existing file, create it anew
// O_EXCL: on a block device the kernel then refuses the open (EBUSY) while a
// filesystem on it is mounted or another program holds it so, and refuses
// mounts while it is open.
constexpr int kLocalExclusive = 8;

class LocalFile : public VFS::File {
public:
    LocalFile(const char* path, int flags);
    // Takes over an open descriptor (closed with the file); flags tell
    // whether it was opened for writing.
    static std::unique_ptr<LocalFile> adopt(int fd, int flags);
    ~LocalFile() override;
    int read(void* buf, int n) override;
    int write(const void* buf, int n) override;
    VFS::s64 lseek(VFS::s64 offset, int whence) override;
    int error() override;
    int close() override;
    // ioctl without input data; 0 or -errno.
    int control(unsigned long code, void* out, int outsize);
    int fd() const { return handle; }
    bool isBlockDevice() const;
    // fsync of a writable handle; 0 or -errno.
    int sync();
    // One positioned transfer (pread/pwrite); the count or -errno.
    int readAt(void* buf, int n, VFS::s64 offset) override;
    int writeAt(const void* buf, int n, VFS::s64 offset) override;
    // All n bytes at offset, retrying a short transfer so that its real
    // reason (ENOSPC on a full filesystem) is what the caller sees; 0 or -errno.
    int writeAll(const void* buf, int n, VFS::s64 offset);
    // Size in bytes: BLKGETSIZE64 for block devices, the end offset otherwise; -errno on failure.
    VFS::s64 hostSize();

private:
    LocalFile() = default;
    int handle = -1;
    int openError = 0;
    bool writable = false;
};

class LocalDir : public VFS::Dir {
public:
    explicit LocalDir(const char* path);
    ~LocalDir() override;
    int readdir(VFS::DirEntry* entry) override;
    int close() override;
    int error() override;

private:
    void* listing = nullptr; // DIR*
    bool closed = false;     // opened fine, then closed: no error
};

// The last host call that failed in this layer: errno and the call's name.
struct HostError {
    int code = 0;
    std::string call;
};
HostError lastHostError();
void recordHostError(int code, const char* call);
void clearHostError();
