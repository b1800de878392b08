#pragma once
// The boot-loader arrangement of an installation: which loader starts, where
// the Apple firmware and the kernel sit, and how it is recorded on the iPod.
#include <cstdint>

enum class LoaderType : int {
    Unknown = 0, // never recorded
    Apple1 = 1,  // first-generation loader, Apple firmware by default
    Linux1 = 2,  // first-generation loader, Linux by default
    Loader2 = 3, // second-generation loader
};

struct LoaderTypeInfo {
    LoaderType type;
    const char* token;      // the text of "/etc/loadertype" (followed by "\n")
    const char* appleImage; // image name of the Apple firmware in this arrangement
    const char* kernelImage; // image name of the Linux kernel
    int firmwareOptions;    // fw_set_options flags for this arrangement
};

// One row per type, indexed by its value.
const LoaderTypeInfo& loaderTypeInfo(LoaderType type);

inline const char* loaderTypeToken(LoaderType type) { return loaderTypeInfo(type).token; }

// The type a "/etc/loadertype" text records: only its first character counts
// ("A"/"a" Apple1, "L"/"l" Linux1, "2" Loader2, anything else Unknown).
LoaderType loaderTypeFromRecord(const char* text);

// 1..3 as a type; anything else is Unknown.
LoaderType loaderTypeFromNumber(long value);

// Where "/etc/loadertype" lives on the Linux partition.
constexpr const char* kLoaderTypeRecordPath = "/etc/loadertype";
