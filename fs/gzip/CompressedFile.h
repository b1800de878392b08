#pragma once
// A zlib gzip stream seen as a VFS::File. Plain (uncompressed) files pass through.
#include "vfs/VFS.h"

#include <zlib.h>

class CompressedFile : public VFS::File {
public:
    // Takes ownership of the stream (from gzopen/gzdopen); a null stream makes a
    // file whose error() tells why the open failed. Clear errno before gzopen.
    explicit CompressedFile(gzFile stream);
    ~CompressedFile() override;

    // Decompressed bytes; 0 at the end; zlib's negative result on error.
    int read(void* buf, int n) override;
    int write(const void* buf, int n) override;
    // Positions count decompressed bytes; whence 0 (start) or 1 (current).
    VFS::s64 lseek(VFS::s64 offset, int whence) override;
    int error() override;
    int close() override;

    gzFile handle() const { return stream; }

private:
    gzFile stream;
    int openError = 0;
};
