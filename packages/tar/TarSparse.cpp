#include "packages/tar/TarSparse.h"

#include "packages/tar/TarFields.h"

#include <cerrno>
#include <new>
#include <vector>

using namespace TarFormat;
using namespace TarFields;

namespace {

// Regions of one sparse member beyond this are taken for a damaged map.
constexpr size_t kMaxSparseChunks = 1 << 20;

int addSparseChunk(TarHandle* h, uint64_t offset, uint64_t length)
{
    if (h->sparseMap.size() >= kMaxSparseChunks)
        return failWith(EINVAL);
    h->sparseMap.push_back({offset, length});
    return 0;
}

// "OFFSET,LENGTH,OFFSET,LENGTH..." of GNU.sparse.map (pax sparse 0.1).
int applySparseMapText(TarHandle* h, const std::string& text)
{
    std::vector<uint64_t> numbers;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos)
            comma = text.size();
        uint64_t n = 0;
        if (!parseDecimal(text.substr(pos, comma - pos), n))
            return failWith(EINVAL);
        numbers.push_back(n);
        if (numbers.size() == 2) {
            if (addSparseChunk(h, numbers[0], numbers[1]) < 0)
                return -1;
            numbers.clear();
        }
        pos = comma + 1;
    }
    return numbers.empty() ? 0 : failWith(EINVAL);
}

// count map entries of 24 bytes at entries: offset and length, octal or
// base-256; an entry with an empty offset ends the block's list.
int readSparseEntries(TarHandle* h, const unsigned char* entries, int count)
{
    for (int i = 0; i < count; ++i) {
        const unsigned char* e = entries + i * kSparseEntryLength;
        if (e[0] == 0)
            break;
        uint64_t offset = 0, length = 0;
        if (!parseNumber(e, 0, kSparseNumberLength, offset) ||
            !parseNumber(e, kSparseNumberLength, kSparseNumberLength, length))
            return failWith(EINVAL);
        if (addSparseChunk(h, offset, length) < 0)
            return -1;
    }
    return 0;
}

// The map of an old GNU 'S' header, continued in the extension blocks
// that come between the header and the data; every extension block is read,
// so the data starts where it should. 0, or -1 with errno set.
int readOldGnuSparse(TarHandle* h)
{
    h->sparse = true;
    if (!parseNumber(h->header, kGnuRealSizeOffset, kGnuRealSizeLength, h->realSize) || h->realSize > kMaxEntrySize)
        return failWith(EINVAL);
    if (readSparseEntries(h, h->header + kGnuSparseOffset, kGnuSparseEntries) < 0)
        return -1;
    bool extended = h->header[kGnuIsExtendedOffset] != 0;
    unsigned char block[kBlockSize];
    while (extended) {
        int n = readBlock(h, block);
        if (n < 0)
            return -1;
        if (n != kBlockSize)
            return failWith(EINVAL);
        if (readSparseEntries(h, block, kSparseExtensionEntries) < 0)
            return -1;
        extended = block[kSparseExtensionIsExtendedOffset] != 0;
    }
    return 0;
}

// Version 1.0 keeps the map at the start of the data, as decimal lines
// (the count, then offset and length of each region), padded to whole
// blocks. They are read here, so the data that is left is the file's.
int readSparseDataMap(TarHandle* h)
{
    std::vector<uint64_t> numbers;
    uint64_t wanted = 1;
    uint64_t consumed = 0;
    std::string line;
    unsigned char block[kBlockSize];
    while (numbers.size() < wanted) {
        if (consumed >= h->dataSize)
            return failWith(EINVAL);
        int n = readBlock(h, block);
        if (n < 0)
            return -1;
        if (n != kBlockSize)
            return failWith(EINVAL);
        consumed += kBlockSize;
        for (int i = 0; i < kBlockSize && numbers.size() < wanted; ++i) {
            if (block[i] != '\n') {
                if (line.size() > 20)
                    return failWith(EINVAL);
                line += char(block[i]);
                continue;
            }
            uint64_t value = 0;
            if (!parseDecimal(line, value))
                return failWith(EINVAL);
            line.clear();
            numbers.push_back(value);
            if (numbers.size() == 1) {
                if (value > kMaxSparseChunks)
                    return failWith(EINVAL);
                wanted = 1 + 2 * value;
            }
        }
    }
    for (size_t i = 1; i + 1 < numbers.size(); i += 2)
        if (addSparseChunk(h, numbers[i], numbers[i + 1]) < 0)
            return -1;
    h->dataSize = consumed >= h->dataSize ? 0 : h->dataSize - consumed;
    return 0;
}

// The regions must follow each other inside the file and hold no more
// than the archive stores for them.
int checkSparseMap(TarHandle* h)
{
    if (h->hasSparseOffset)
        return failWith(EINVAL); // an offset without its length
    uint64_t end = 0;
    uint64_t stored = 0;
    for (const TarSparseChunk& c : h->sparseMap) {
        if (c.offset < end || c.length > h->realSize || c.offset > h->realSize - c.length)
            return failWith(EINVAL);
        end = c.offset + c.length;
        stored += c.length;
    }
    return stored <= h->dataSize ? 0 : failWith(EINVAL);
}

} // namespace

namespace TarSparse {

// One GNU.sparse.* record (key without that prefix). Version 0.0 repeats
// "offset" and "numbytes" once per region, in that order.
int applyRecord(TarHandle* h, const std::string& key, const std::string& value)
{
    if (key == "name") {
        h->sparseName = value;
        h->hasSparseName = true;
        return 0;
    }
    if (key == "map") {
        h->sparse = true;
        return applySparseMapText(h, value);
    }
    uint64_t number = 0;
    const bool numeric = key == "size" || key == "realsize" || key == "major" || key == "minor" ||
                         key == "numblocks" || key == "offset" || key == "numbytes";
    if (!numeric)
        return 0;
    if (!parseDecimal(value, number))
        return failWith(EINVAL);
    if (key == "size" || key == "realsize") {
        if (number > kMaxEntrySize)
            return failWith(EINVAL);
        h->realSize = number;
        h->sparse = true;
    } else if (key == "major") {
        h->sparseMajor = number > 1000 ? 1000 : int(number);
        h->sparse = true;
    } else if (key == "offset") {
        if (h->hasSparseOffset)
            return failWith(EINVAL);
        h->sparseOffset = number;
        h->hasSparseOffset = true;
    } else if (key == "numbytes") {
        if (!h->hasSparseOffset)
            return failWith(EINVAL);
        h->hasSparseOffset = false;
        return addSparseChunk(h, h->sparseOffset, number);
    }
    return 0;
}

int readMap(TarHandle* h)
{
    try {
        if (h->header[kTypeflagOffset] == kTypeGnuSparse) {
            h->sparseMap.clear(); // pax records do not describe an old GNU entry
            if (readOldGnuSparse(h) < 0)
                return -1;
        } else if (h->sparseMajor == 1) {
            h->sparseMap.clear();
            if (readSparseDataMap(h) < 0)
                return -1;
        } else if (!h->sparse) {
            return 0;
        }
    } catch (const std::bad_alloc&) {
        return failWith(ENOMEM);
    }
    return checkSparseMap(h);
}

} // namespace TarSparse
