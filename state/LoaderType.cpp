/*
 * Looks up loader arrangements in a table and turns recorded text or a number back into a type,
 * with Unknown for whatever does not fit.
 */
#include "state/LoaderType.h"

namespace {

// Options: load-all (1) and verbosity down (8); the second-generation loader adds 2.
const LoaderTypeInfo kLoaderTypes[] = {
    {LoaderType::Unknown, "?Unknown", "osos0", "", 9},
    {LoaderType::Apple1, "Apple1", "osos0", "osos1", 9},
    {LoaderType::Linux1, "Linux1", "osos1", "osos0", 9},
    {LoaderType::Loader2, "2Loader", "osos0", "linx", 11},
};

} // namespace

const LoaderTypeInfo& loaderTypeInfo(LoaderType type)
{
    // Rows are found by position, so their order must follow the enum values; a value outside 0..3
    // gets row 0.
    const int i = int(type);
    return kLoaderTypes[i >= 0 && i <= 3 ? i : 0];
}

LoaderType loaderTypeFromRecord(const char* text)
{
    // Null and empty text both yield 0 here, and so Unknown.
    switch (text ? text[0] : 0) {
    case 'A':
    case 'a': return LoaderType::Apple1;
    case 'L':
    case 'l': return LoaderType::Linux1;
    case '2': return LoaderType::Loader2;
    default: return LoaderType::Unknown;
    }
}

LoaderType loaderTypeFromNumber(long value)
{
    return value >= 1 && value <= 3 ? LoaderType(value) : LoaderType::Unknown;
}
