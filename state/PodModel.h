#pragma once
// What the iPod models are and the limits of their Windows layout, shared by
// detection, partitioning, the firmware actions and the pages.
#include <cstdint>

// Generation numbers are also the bit numbers of a package's supports mask.
constexpr int kGenerationCount = 16;
constexpr uint32_t kSupportedGenerations = 0x18FE;

// "photo", "nano", ... ; "?"-free names for 0..15, null outside.
const char* generationName(int generation);

inline bool isSupportedGeneration(int g)
{
    return g >= 0 && g < kGenerationCount && ((kSupportedGenerations >> g) & 1);
}

// Video and nano keep their firmware partition small: Linux takes its space
// from the music partition instead, and their firmware layout differs.
inline bool isVideoOrNano(int generation) { return generation > 9; }

// The largest firmware partition (and image) an iPod uses, in sectors.
constexpr uint32_t kFirmwareMaxSectors = 0x63FFF; // 409,599
// Sectors the firmware partition always keeps when Linux is carved out of it (8 MiB).
constexpr uint32_t kFirmwareKeeps = 16384;
// The music partition is "large" when longer than this (8 GiB).
constexpr uint32_t kLargeMusicPartition = 16777216;
