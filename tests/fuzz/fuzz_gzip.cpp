// The gzip stream as the package code opens it (gzdopen on a file), read to
// the end and sought around; damaged and concatenated members, and plain
// data that passes through.
#include "fs/gzip/CompressedFile.h"
#include "tests/fuzz/FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("fuzz-gzip", 0);
    if (fd < 0)
        abort();
    if (size && write(fd, data, size) != ssize_t(size))
        abort();
    lseek(fd, 0, SEEK_SET);
    errno = 0;
    CompressedFile file(gzdopen(fd, "rb"));
    if (file.error()) {
        close(fd);
        return 0;
    }
    uint8_t buf[3000];
    size_t total = 0;
    int r;
    while (total < (8u << 20) && (r = file.read(buf, sizeof buf)) > 0)
        total += size_t(r);
    file.error();
    if (file.lseek(VFS::s64(total / 2), 0) >= 0)
        file.read(buf, 100);
    file.lseek(-10, 1);
    file.lseek(5, 1);
    file.read(buf, sizeof buf);
    file.close();
    return 0;
}
