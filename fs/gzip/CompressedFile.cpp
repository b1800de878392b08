#include "fs/gzip/CompressedFile.h"

#include <cerrno>

CompressedFile::CompressedFile(gzFile stream) : stream(stream)
{
    // Kept now: errno of the failed gzopen is gone by the time error() is asked.
    if (!stream)
        openError = errno ? errno : EINVAL;
}

CompressedFile::~CompressedFile() { close(); }

int CompressedFile::read(void* buf, int n)
{
    if (!stream)
        return -EBADF;
    if (n < 0)
        return -EINVAL;
    return gzread(stream, buf, static_cast<unsigned>(n));
}

int CompressedFile::write(const void* buf, int n)
{
    if (!stream)
        return -EBADF;
    if (n < 0)
        return -EINVAL;
    return gzwrite(stream, buf, static_cast<unsigned>(n));
}

VFS::s64 CompressedFile::lseek(VFS::s64 offset, int whence)
{
    if (!stream)
        return -EBADF;
    static_assert(sizeof(z_off_t) == 8, "positions past 4 GiB need a 64-bit z_off_t");
    return static_cast<VFS::s64>(gzseek(stream, static_cast<z_off_t>(offset), whence));
}

int CompressedFile::error()
{
    if (stream)
        return 0;
    if (openError)
        return openError;
    return errno ? errno : EINVAL;
}

int CompressedFile::close()
{
    if (stream) {
        gzclose(stream);
        stream = nullptr;
    }
    return 0;
}
