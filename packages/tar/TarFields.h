#pragma once
// Helpers the tar reader's files share: header numbers, pax decimals and the
// block reads. Not for use outside packages/tar.
#include "packages/tar/TarExtractor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TarFields {

// Sizes beyond this cannot be rounded to whole blocks safely.
constexpr uint64_t kMaxEntrySize = uint64_t(1) << 62;

// A numeric header field: octal with optional leading spaces, or GNU
// base-256 (high bit of the first byte). False for a negative or damaged one.
bool parseNumber(const unsigned char* header, int offset, int length, uint64_t& value);
// A decimal number of a pax record: false when it is empty, has anything
// but digits, or passes 64 bits.
bool parseDecimal(const std::string& text, uint64_t& value);
// Sets errno to code and returns -1.
int failWith(int code);
// Reads one block; 512, 0 at the end, -1 (errno set) or a short count.
int readBlock(TarHandle* h, void* buf);
// The non-empty components of a slash-separated path.
std::vector<std::string> pathComponents(const std::string& path);

} // namespace TarFields
