#pragma once
// GNU sparse members: the map of data regions, from an old GNU 'S' header
// and its extension blocks, from pax records (versions 0.0 and 0.1), or from
// the start of the data (version 1.0). Not for use outside packages/tar.
#include "packages/tar/TarExtractor.h"

#include <string>

namespace TarSparse {

// One GNU.sparse.* record of a pax header (key without that prefix).
// 0, or -1 with errno set for a bad value.
int applyRecord(TarHandle* h, const std::string& key, const std::string& value);
// After the entry's own header (dataSize set): reads what map the entry has
// left in the archive and checks it against the sizes. 0, or -1 with errno.
int readMap(TarHandle* h);

} // namespace TarSparse
