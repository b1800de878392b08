#pragma once
// The device, file, directory and filesystem interfaces everything else speaks.
// Errors: negative errno from operations, positive errno from error().
#include <cstdint>
#include <string>

namespace VFS {

using s64 = int64_t;
using u64 = uint64_t;
using u32 = uint32_t;
using u16 = uint16_t;
using u8 = uint8_t;

// Open flags of Filesystem::open. These are this layer's own values, not the
// host's <fcntl.h> ones (whose O_CREAT differs), hence the distinct names.
constexpr int kOpenRead = 0;
constexpr int kOpenWrite = 1;
constexpr int kOpenReadWrite = 2;
constexpr int kOpenCreate = 4;
constexpr int kOpenTruncate = 0x20;
// What every writer of a file passes.
constexpr int kOpenForWriting = kOpenWrite | kOpenCreate | kOpenTruncate;

// Mode bits in the ext2/POSIX encoding.
constexpr u32 kModeTypeMask = 0xF000;
constexpr u32 kModeDirectory = 0x4000;
constexpr u32 kModeRegular = 0x8000;
constexpr u32 kModeSymlink = 0xA000;

struct Stat {
    u32 st_dev = 0;
    u32 st_ino = 0;
    u32 st_mode = 0;
    u32 st_nlink = 0;
    u32 st_uid = 0;
    u32 st_gid = 0;
    u32 st_rdev = 0;
    u64 st_size = 0;
    u32 st_blksize = 512;
    u32 st_blocks = 0;
    u32 st_atime = 0;
    u32 st_mtime = 0;
    u32 st_ctime = 0;
};

struct DirEntry {
    u32 d_ino = 0;
    char d_name[256] = {};
};

// Sectors of every disk, partition and image this program handles.
constexpr int kSectorSize = 512;
// The two bytes that end an MBR, a FAT boot sector and a FAT FSInfo sector.
constexpr u8 kBootSignature0 = 0x55;
constexpr u8 kBootSignature1 = 0xAA;

class Device {
public:
    virtual ~Device() = default;
    virtual int read(void* buf, int n) = 0;
    virtual int write(const void* buf, int n) = 0;
    virtual s64 lseek(s64 offset, int whence);

    // n bytes at a byte offset: the count moved (short at the end), or -errno.
    virtual int readAt(void* buf, int n, s64 offset);
    virtual int writeAt(const void* buf, int n, s64 offset);
    // Pushes what the device has accepted down to stable storage; 0 or -errno.
    virtual int sync() { return 0; }
};

// A device that moves whole blocks; read/write/lseek turn that into byte access.
class BlockDevice : public Device {
public:
    BlockDevice();
    int read(void* buf, int n) override;
    int write(const void* buf, int n) override;
    s64 lseek(s64 offset, int whence) override;
    virtual int readblock(void* buf, u64 block) = 0;
    virtual int writeblock(const void* buf, u64 block) = 0;
    // count consecutive blocks from first: 0 or the first failure; written
    // tells how many blocks were taken before it. By default one block after
    // the other; devices that can move a run at once do so. Only callers that
    // stream large runs use these (read and write go block by block, so a
    // device that watches readblock/writeblock still sees every transfer).
    virtual int readblocks(void* buf, u64 first, int count);
    virtual int writeblocks(const void* buf, u64 first, int count, int& written);
    // 1 while the device is usable; the negative error of a failed open, with
    // which it then answers every block operation.
    virtual int openStatus() const { return 1; }
    // 0 when writes can reach the device, else the negative error every write
    // would fail with (a read-only open, a refused overlay); a cache refuses
    // such writes at once instead of holding data it can never write back.
    virtual int writeRefusal() const { return 0; }

    void setBlockSize(int size);
    int getBlockSize() const { return blockSize; }
    u64 getBlockCount() const { return blockCount; }
    u64 size() const { return blockCount * u64(blockSize); }

protected:
    u64 position = 0;
    int blockSize = 512;
    int blockBits = 9;
    u64 blockCount = 0;
};

class File {
public:
    virtual ~File() = default;
    virtual int read(void* buf, int n) = 0;
    virtual int write(const void* buf, int n) = 0;
    virtual s64 lseek(s64 offset, int whence);
    virtual int error();
    virtual int chown(int uid, int gid);
    virtual int chmod(int mode);
    virtual int truncate();
    virtual int stat(Stat* st);
    virtual int close();

    // n bytes at a byte offset: the count moved (short at the end), or -errno.
    virtual int readAt(void* buf, int n, s64 offset);
    virtual int writeAt(const void* buf, int n, s64 offset);
};

// A file stored in whole filesystem blocks (block 0 = bytes 0..blockSize-1).
class BlockFile : public File {
public:
    int read(void* buf, int n) override;
    int write(const void* buf, int n) override;
    s64 lseek(s64 offset, int whence) override;
    virtual int readblock(void* buf, u64 block) = 0;
    virtual int writeblock(const void* buf, u64 block) = 0;

protected:
    int blockSize = 512;
    int blockBits = 9;
    u64 position = 0;
    u64 size = 0;
};

class Dir {
public:
    virtual ~Dir() = default;
    // > 0 when an entry was stored, 0 at the end, -errno on failure.
    virtual int readdir(DirEntry* entry) = 0;
    virtual int close();
    virtual int error();
};

class Filesystem {
public:
    explicit Filesystem(Device* device = nullptr) : device(device) {}
    virtual ~Filesystem() = default;
    virtual int init() = 0;
    virtual File* open(const char* path, int flags) = 0;
    virtual Dir* opendir(const char* path) = 0;
    virtual int mkdir(const char* path);
    virtual int rmdir(const char* path);
    virtual int unlink(const char* path);
    virtual int rename(const char* from, const char* to);
    virtual int link(const char* existing, const char* newpath);
    virtual int symlink(const char* target, const char* linkpath);
    virtual int readlink(const char* path, char* buf, int len);
    virtual int chmod(const char* path, int mode);
    virtual int chown(const char* path, int uid, int gid);
    virtual int stat(const char* path, Stat* st);
    virtual int lstat(const char* path, Stat* st);
    // Pushes everything written through this filesystem down to stable
    // storage, caches below included; 0 or -errno.
    virtual int sync() { return device ? device->sync() : 0; }

protected:
    Device* device;
};

class ErrorFile : public File {
public:
    explicit ErrorFile(int code) : code(code) {}
    int read(void* buf, int n) override;
    int write(const void* buf, int n) override;
    int error() override { return code; }

private:
    int code;
};

class ErrorDir : public Dir {
public:
    explicit ErrorDir(int code) : code(code) {}
    int readdir(DirEntry* entry) override;
    int error() override { return code; }

private:
    int code;
};

// A whole device seen as a file (the firmware library opens partitions so).
class DeviceFile : public File {
public:
    explicit DeviceFile(Device* dev) : dev(dev) {}
    int read(void* buf, int n) override;
    int write(const void* buf, int n) override;
    s64 lseek(s64 offset, int whence) override;

private:
    Device* dev;
};

// A file seen as a device (the MBR inside a backup file).
class LoopbackDevice : public Device {
public:
    explicit LoopbackDevice(File* file) : file(file) {}
    ~LoopbackDevice() override;
    int read(void* buf, int n) override;
    int write(const void* buf, int n) override;
    s64 lseek(s64 offset, int whence) override;

private:
    File* file;
};

// A host directory tree through the filesystem interface.
class MountedFilesystem : public Filesystem {
public:
    explicit MountedFilesystem(const char* root) : root(root) {}
    int init() override { return 0; }
    File* open(const char* path, int flags) override;
    Dir* opendir(const char* path) override;

private:
    std::string root;
};

} // namespace VFS
