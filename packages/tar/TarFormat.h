#pragma once
// The 512-byte ustar header (with GNU's "L"/"K" long-name entries).
#include <cstddef>

namespace TarFormat {

constexpr int kBlockSize = 512;

// Field offsets and lengths.
constexpr int kNameOffset = 0;
constexpr int kNameLength = 100;
constexpr int kModeOffset = 100;
constexpr int kModeLength = 8;
constexpr int kUidOffset = 108;
constexpr int kUidLength = 8;
constexpr int kGidOffset = 116;
constexpr int kGidLength = 8;
constexpr int kSizeOffset = 124;
constexpr int kSizeLength = 12;
constexpr int kChecksumOffset = 148;
constexpr int kChecksumLength = 8;
constexpr int kTypeflagOffset = 156;
constexpr int kLinkNameOffset = 157;
constexpr int kLinkNameLength = 100;
constexpr int kMagicOffset = 257;
constexpr int kVersionOffset = 263;
// In GNU headers the bytes from here hold access/change times, not a prefix.
constexpr int kPrefixOffset = 345;
constexpr int kPrefixLength = 155;

constexpr char kMagic[] = "ustar";            // compared over 5 bytes
constexpr int kMagicCompareLength = 5;
constexpr char kVersion[] = "00";
constexpr int kVersionLength = 2;
constexpr char kGnuMagic[] = "ustar  ";       // 8 bytes with the NUL: magic + version
constexpr int kGnuMagicLength = 8;
// v7 headers predate the magic: these bytes are all NUL there.
constexpr int kV7MagicLength = 8;

// Old GNU sparse members ('S', GNU magic only): a map of data regions after
// the times, continued in extension blocks while the "is extended" byte is set.
constexpr int kSparseNumberLength = 12;                        // offset, then length
constexpr int kSparseEntryLength = 2 * kSparseNumberLength;
constexpr int kGnuSparseOffset = 386;
constexpr int kGnuSparseEntries = 4;
constexpr int kGnuIsExtendedOffset = 482;
constexpr int kGnuRealSizeOffset = 483;
constexpr int kGnuRealSizeLength = 12;
constexpr int kSparseExtensionEntries = 21;
constexpr int kSparseExtensionIsExtendedOffset = 504;

// Typeflags.
constexpr char kTypeRegular = '0';
constexpr char kTypeOldRegular = '\0';
constexpr char kTypeHardLink = '1';
constexpr char kTypeSymlink = '2';
constexpr char kTypeCharDevice = '3';
constexpr char kTypeBlockDevice = '4';
constexpr char kTypeDirectory = '5';
constexpr char kTypeFifo = '6';
constexpr char kTypeContiguous = '7';
constexpr char kTypeGnuLongName = 'L';
constexpr char kTypeGnuLongLink = 'K';
constexpr char kTypePaxExtended = 'x'; // records for the next entry
constexpr char kTypePaxGlobal = 'g';   // records for all later entries
constexpr char kTypeSolarisExtended = 'X'; // Solaris' name for 'x'
constexpr char kTypeGnuSparse = 'S';

} // namespace TarFormat
