// A module where none should be loaded from: loading it appends a line to the
// file HF_PLANTED_MARK names, and it offers no tables.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void markLoaded()
{
    const char* mark = std::getenv("HF_PLANTED_MARK");
    if (!mark)
        return;
    if (FILE* f = std::fopen(mark, "a")) {
        std::fputs("loaded\n", f);
        std::fclose(f);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) const void* hf_online_entry(const char*)
{
    return nullptr;
}
