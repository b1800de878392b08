#pragma once
// A zlib gzip stream seen as a VFS::File. Plain (uncompressed) files pass through.
//
// Read front to back, the stream is inflated (after its first 256 KiB) on a
// thread of its own a few pieces ahead of the reader, so decompression
// overlaps whatever the reader does with the data. The first seek that moves the position ends that; from
// then on every call goes straight to zlib.
#include "vfs/VFS.h"

#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class CompressedFile : public VFS::File {
public:
    // Takes ownership of the stream (from gzopen/gzdopen); a null stream makes a
    // file whose error() tells why the open failed. Clear errno before gzopen.
    explicit CompressedFile(gzFile stream);
    ~CompressedFile() override;
    CompressedFile(const CompressedFile&) = delete;
    CompressedFile& operator=(const CompressedFile&) = delete;

    // Decompressed bytes; 0 at the end; zlib's negative result on error (errno
    // as zlib left it). A stream cut before the end of its trailer is an
    // error too (-1, errno EIO; gzerror says "unexpected end of file").
    int read(void* buf, int n) override;
    int write(const void* buf, int n) override;
    // Positions count decompressed bytes; whence 0 (start) or 1 (current).
    VFS::s64 lseek(VFS::s64 offset, int whence) override;
    int error() override;
    int close() override;

    // The zlib stream, for gzerror and the like; the inflating thread is
    // paused first, so the stream is the caller's until the next read.
    gzFile handle();

private:
    struct Piece {
        std::vector<char> data;
        size_t used = 0;
        int result = 0; // gzread's result when it was not positive (the end or an error)
        int savedErrno = 0;
    };

    void startAhead();
    void stopAhead();
    void inflateAhead();
    int readAhead(char* out, int n);

    gzFile stream;
    int openError = 0;

    // Read-ahead state; the queue and flags are guarded by lock.
    bool sequential = true; // no seek has moved the position yet
    bool wrote = false;
    VFS::s64 consumed = 0;  // decompressed bytes handed to the reader
    std::thread worker;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Piece> queue;
    bool stopping = false;
};
