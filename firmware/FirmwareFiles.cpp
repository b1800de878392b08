// Files as the library sees them: opened through the file-operations table.
#include "firmware/FirmwareInternal.h"

#include <algorithm>
#include <cerrno>

namespace FirmwareLib {

namespace {
constexpr uint32_t kWriteChunk = 1u << 20;
} // namespace

FilePtr openFile(const std::string& path, bool forWriting)
{
    // Each open file gets its own copy of the table, so it has its own handle and keeps its
    // functions even if fw_file_ops() is changed later.
    FirmwareFileOps* ops = new FirmwareFileOps(fw_file_ops());
    ops->handle = nullptr;
    int rc = ops->open ? ops->open(ops, path.c_str(), forWriting ? 1 : 0) : -ENOSYS;
    if (rc < 0) {
        delete ops;
        fatal(kFwErrorIO, "%s: %s\n", path.c_str(), errnoText(-rc));
    }
    return FilePtr(ops, [](FirmwareFileOps* f) {
        if (f->close)
            f->close(f);
        delete f;
    });
}

int closeFile(FilePtr& file)
{
    int rc = file->close ? file->close(file.get()) : 0;
    // Clearing the pointer keeps the deleter from closing a second time, now or when another
    // holder lets go.
    file->close = nullptr;
    file.reset();
    return rc;
}

int readAt(FirmwareFileOps& f, int64_t pos, void* buf, int n, const char** what)
{
    if (f.seek(&f, pos, 0) != 0) {
        *what = "fseek";
        return errno ? errno : EIO;
    }
    uint8_t* p = static_cast<uint8_t*>(buf);
    int got = 0;
    // A read may return less than asked, so go on until n bytes are in. A read of 0 bytes becomes
    // ENODATA, which readEntry and probeVersion tell apart from real errors.
    while (got < n) {
        int r = f.read(&f, p + got, n - got);
        if (r <= 0) {
            *what = "fread";
            return r < 0 ? -r : ENODATA;
        }
        got += r;
    }
    return 0;
}

int64_t fileSize(FirmwareFileOps& f)
{
    if (f.seek(&f, 0, 2) != 0)
        return -1;
    return f.tell(&f);
}

int writeAll(FirmwareFileOps& f, const uint8_t* p, uint64_t n)
{
    while (n > 0) {
        int chunk = int(std::min<uint64_t>(n, kWriteChunk));
        int r = f.write(&f, p, chunk);
        if (r <= 0)
            return r < 0 ? -r : EIO;
        p += r;
        n -= uint64_t(r);
    }
    return 0;
}

uint32_t byteSum(const uint8_t* p, size_t n)
{
    // The sum wraps modulo 2^32; the bytes FF 02 give 0x101.
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += p[i];
    return sum;
}

} // namespace FirmwareLib
