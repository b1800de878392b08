#include "fs/gzip/CompressedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Pieces no larger than zlib's own output buffer: what a damaged stream
// yields before its error is then the same as for a reader asking in small
// pieces itself (a larger gzread drops the data of the call that fails).
constexpr size_t kPieceBytes = 16 * 1024;
constexpr size_t kPiecesAhead = 64;
// How many pieces wake a reader that found the queue empty.
constexpr size_t kPiecesToWake = 4;
// The first bytes are read directly: a small file is done before a thread
// would have paid for itself.
constexpr VFS::s64 kDirectBytes = 256 * 1024;

// gzread's result, except that a stream ending before its trailer (zlib ends
// such a read as at a clean end and keeps "unexpected end of file" for
// gzerror) fails like a wrong trailer does: its CRC and length were never
// checked. gzerror still tells why.
int checkedRead(gzFile stream, void* buf, unsigned n)
{
    const int r = gzread(stream, buf, n);
    if (r != 0 || n == 0)
        return r;
    int code = Z_OK;
    gzerror(stream, &code);
    if (code == Z_BUF_ERROR) {
        errno = EIO;
        return -1;
    }
    return 0;
}

} // namespace

CompressedFile::CompressedFile(gzFile stream) : stream(stream)
{
    // Kept now: errno of the failed gzopen is gone by the time error() is asked.
    if (!stream)
        openError = errno ? errno : EINVAL;
}

CompressedFile::~CompressedFile() { close(); }

void CompressedFile::startAhead()
{
    stopping = false;
    worker = std::thread(&CompressedFile::inflateAhead, this);
}

void CompressedFile::stopAhead()
{
    if (!worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> g(lock);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

void CompressedFile::inflateAhead()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> g(lock);
            // Once the queue is full, wait until half of it is taken: a wake-up
            // per piece taken would cost more than inflating it.
            if (queue.size() >= kPiecesAhead)
                changed.wait(g, [this] { return stopping || queue.size() <= kPiecesAhead / 2; });
            if (stopping)
                return;
        }
        Piece piece;
        piece.data.resize(kPieceBytes);
        errno = 0;
        int r = checkedRead(stream, piece.data.data(), unsigned(kPieceBytes));
        piece.savedErrno = errno;
        if (r > 0)
            piece.data.resize(size_t(r));
        else {
            piece.data.clear();
            piece.result = r;
        }
        bool wake;
        {
            std::lock_guard<std::mutex> g(lock);
            queue.push_back(std::move(piece));
            // The reader waits for a few pieces, or for the last one.
            wake = queue.size() == kPiecesToWake || r <= 0;
        }
        if (wake)
            changed.notify_all();
        if (r <= 0)
            return;
    }
}

int CompressedFile::readAhead(char* out, int n)
{
    int done = 0;
    std::unique_lock<std::mutex> g(lock);
    while (done < n) {
        // The last piece (the end or an error) is never taken off the queue,
        // so an empty queue means more is to come.
        if (queue.empty()) {
            if (!worker.joinable()) {
                g.unlock();
                startAhead();
                g.lock();
            }
            changed.wait(g, [this] { return queue.size() >= kPiecesToWake || (!queue.empty() && queue.back().data.empty()); });
        }
        Piece& front = queue.front();
        if (front.data.empty()) {
            // The end or an error: data before it goes first, the result
            // comes with the next call, and stays for every later one.
            if (done > 0)
                break;
            errno = front.savedErrno;
            return front.result;
        }
        size_t take = std::min(front.data.size() - front.used, size_t(n - done));
        memcpy(out + done, front.data.data() + front.used, take);
        front.used += take;
        done += int(take);
        if (front.used == front.data.size()) {
            queue.pop_front();
            if (queue.size() == kPiecesAhead / 2)
                changed.notify_all();
        }
    }
    consumed += done;
    return done;
}

int CompressedFile::read(void* buf, int n)
{
    if (!stream)
        return -EBADF;
    if (n < 0)
        return -EINVAL;
    if (sequential && !wrote) {
        if (consumed >= kDirectBytes || worker.joinable() || !queue.empty())
            return readAhead(static_cast<char*>(buf), n);
        const int r = checkedRead(stream, buf, static_cast<unsigned>(n));
        if (r > 0)
            consumed += r;
        return r;
    }
    return checkedRead(stream, buf, static_cast<unsigned>(n));
}

int CompressedFile::write(const void* buf, int n)
{
    if (!stream)
        return -EBADF;
    if (n < 0)
        return -EINVAL;
    wrote = true;
    return gzwrite(stream, buf, static_cast<unsigned>(n));
}

VFS::s64 CompressedFile::lseek(VFS::s64 offset, int whence)
{
    if (!stream)
        return -EBADF;
    static_assert(sizeof(z_off_t) == 8, "positions past 4 GiB need a 64-bit z_off_t");
    if (sequential && !wrote) {
        if (whence == SEEK_CUR && offset == 0)
            return consumed;
        if (whence != SEEK_SET && whence != SEEK_CUR)
            return -EINVAL;
        // The stream stands where the thread stopped inflating, ahead of the
        // reader; put it where the reader asks and leave it to zlib.
        stopAhead();
        const VFS::s64 target = whence == SEEK_SET ? offset : consumed + offset;
        sequential = false;
        queue.clear();
        return static_cast<VFS::s64>(gzseek(stream, static_cast<z_off_t>(target), SEEK_SET));
    }
    return static_cast<VFS::s64>(gzseek(stream, static_cast<z_off_t>(offset), whence));
}

gzFile CompressedFile::handle()
{
    stopAhead();
    return stream;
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
    stopAhead();
    if (stream) {
        gzclose(stream);
        stream = nullptr;
    }
    queue.clear();
    return 0;
}
