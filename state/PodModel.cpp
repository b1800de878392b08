/*
 * Turns a generation number into display text through a table indexed by that number, so 12 gives
 * "nano". Numbers outside 0..15 give null, which a caller must check for before printing.
 */
#include "state/PodModel.h"

namespace {

const char* const kGenerationNames[kGenerationCount] = {
    "generation 0x0",
    "first generation",
    "second generation",
    "third generation",
    "first generation mini",
    "black-and-white fourth generation (Click Wheel)",
    "photo",
    "second generation mini",
    "generation 0x8",
    "generation 0x9",
    "generation 0xA",
    "fifth generation (video)",
    "nano",
    "generation 0xD",
    "generation 0xE",
    "generation 0xF",
};

} // namespace

const char* generationName(int generation)
{
    return generation >= 0 && generation < kGenerationCount ? kGenerationNames[generation] : nullptr;
}
