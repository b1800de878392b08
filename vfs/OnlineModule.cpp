#include "vfs/OnlineModule.h"

#include <algorithm>
#include <dlfcn.h>
#include <limits.h>
#include <thread>
#include <unistd.h>

// Defined where the module's code is linked into the program; the module
// itself exports it for dlsym.
extern "C" const void* hf_online_entry(const char* name) __attribute__((weak));

namespace {

using Lookup = const void* (*)(const char* name);

struct Loaded {
    Lookup lookup = nullptr;
    std::string error;
};

std::string programFolder()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    const std::string program(buffer, size_t(n));
    const size_t slash = program.rfind('/');
    return slash == std::string::npos || program[0] != '/' ? std::string() : program.substr(0, slash);
}

Loaded load()
{
    Loaded loaded;
    if (hf_online_entry) {
        loaded.lookup = hf_online_entry;
        return loaded;
    }
    const std::string file = OnlineModule::path();
    if (file.empty()) {
        loaded.error = "cannot load the module " HF_ONLINE_MODULE_NAME ": the program's own path is unknown";
        return loaded;
    }
    // An absolute path: dlopen searches no folder for it. Never closed: what
    // it made (connections, Qt's types) lives until the process ends.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        loaded.error = "cannot load the module " + file + ": " + (why ? why : "unknown error");
        return loaded;
    }
    loaded.lookup = reinterpret_cast<Lookup>(::dlsym(handle, "hf_online_entry"));
    if (!loaded.lookup) {
        const char* why = ::dlerror();
        loaded.error = "the module " + file + " is not this program's: " + (why ? why : "no entry");
    }
    return loaded;
}

// folder (absolute, no "." or ".." in it) and then relative, read as a path.
std::string joined(const std::string& folder, const std::string& relative)
{
    std::string out = folder;
    size_t at = 0;
    while (at <= relative.size()) {
        const size_t slash = std::min(relative.find('/', at), relative.size());
        const std::string part = relative.substr(at, slash - at);
        if (part == "..") {
            const size_t last = out.rfind('/');
            out.erase(last == std::string::npos ? 0 : last);
        } else if (!part.empty() && part != ".")
            out += "/" + part;
        at = slash + 1;
    }
    return out.empty() ? "/" : out;
}

// Loaded once, by whichever thread asks first; the others wait for it.
const Loaded& loadedModule()
{
    static const Loaded loaded = load();
    return loaded;
}

} // namespace

namespace OnlineModule {

std::string path()
{
    const std::string folder = programFolder();
    return folder.empty() ? std::string() : joined(folder, HF_ONLINE_MODULE_FROM_PROGRAM "/" HF_ONLINE_MODULE_NAME);
}

const void* entry(const char* name, std::string* error)
{
    const Loaded& loaded = loadedModule();
    const void* table = loaded.lookup ? loaded.lookup(name) : nullptr;
    if (!table && error)
        *error = loaded.lookup ? "the module " + path() + " offers no " + name : loaded.error;
    return table;
}

void preload()
{
    struct Loader {
        std::thread worker{[] { loadedModule(); }};
        ~Loader() { worker.join(); }
    };
    static Loader loader;
}

} // namespace OnlineModule
