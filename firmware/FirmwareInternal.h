#pragma once
// Pieces the library's source files share; not for callers.
#include "firmware/Firmware.h"

#include <cstdarg>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace FirmwareLib {

// Process-wide settings (fw_set_options, fw_set_generation, the ignore list).
struct Settings {
    int generation = 0;
    int layoutVersion = 2;
    bool loadAll = false;
    int verbosity = 1;
    uint32_t revision = 0;
    std::vector<std::string> ignore;
    int lastDumpVersion = 0; // layout version found by the last fw_load_dump
};
// The library's process-wide state: its settings and the image list.
Settings& settings();
FirmwareImage*& listHead();

// Diagnostics (FirmwareDiagnostics.cpp). fatal prints on stderr and throws
// FirmwareError; warn prints on stderr; progress on stdout at a verbosity.
[[noreturn]] void fatal(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void vfatal(int code, const char* fmt, va_list ap);
void warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void progress(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
const char* errnoText(int e);

// Files (FirmwareFiles.cpp): opened through fw_file_ops(), closed when the last holder lets go.
using FilePtr = std::shared_ptr<FirmwareFileOps>;
FilePtr openFile(const std::string& path, bool forWriting);
// Closes the file now (not when the last holder lets go); 0 or -errno.
int closeFile(FilePtr& file);
// Reads exactly n bytes at pos. 0, or the errno of the failure; *what names the failed call.
int readAt(FirmwareFileOps& f, int64_t pos, void* buf, int n, const char** what);
int64_t fileSize(FirmwareFileOps& f); // -1 when the file cannot seek to its end
int writeAll(FirmwareFileOps& f, const uint8_t* p, uint64_t n); // 0 or errno
uint32_t byteSum(const uint8_t* p, size_t n);

// Names (FirmwareNames.cpp).
bool validId(const char* id);
void checkName(const std::string& name); // fatal for a malformed name
char fifthOf(const std::string& name);   // 0 for a four-character name
int slotOf(const std::string& name);     // 0-4, or -1
void setId(FirmwareHeader& h, const std::string& name);
bool ignored(const std::string& name);
void renameTo(FirmwareImage* img, const std::string& to);

// The image list (FirmwareImageList.cpp).
FirmwareImage* findTopByPrefix(const std::string& name);
void appendTop(FirmwareImage* img);
void unlinkTop(FirmwareImage* img);
int topLevelCount();
FirmwareImage* findOrCreate(const std::string& name);

// Loading (FirmwareLoad.cpp): reads an image's data from its source when it
// has none yet (an image made by name alone gets empty data).
void ensureData(FirmwareImage* img);

// Rollback (FirmwareRollback.cpp): every mutating operation snapshots the
// value of each image it can reach; a fatal error restores them and frees
// what the operation created. Images dropped by a successful operation are
// freed when it commits. Data buffers and sources are shared, so the snapshot
// keeps the old ones alive.
std::vector<FirmwareImage*> reachableImages();
void freeAll();

class Transaction {
public:
    Transaction();
    FirmwareImage* create();
    void commit();
    void rollback();

private:
    FirmwareImage* savedHead;
    std::vector<FirmwareImage*> nodes;
    std::vector<FirmwareImage> values;
    std::vector<FirmwareImage*> created;
};

Transaction*& currentTransaction();

// A new image, freed again if the running operation fails.
FirmwareImage* newImage();

// Runs body as one operation: all or nothing. Nested calls join the outer one.
template <class Body>
int transactional(Body body)
{
    if (currentTransaction())
        return body();
    Transaction txn;
    currentTransaction() = &txn;
    try {
        int result = body();
        currentTransaction() = nullptr;
        txn.commit();
        return result;
    } catch (const std::bad_alloc&) {
        currentTransaction() = nullptr;
        txn.rollback();
        fatal(kFwErrorMemory, "error: out of memory\n");
    } catch (...) {
        currentTransaction() = nullptr;
        txn.rollback();
        throw;
    }
}

} // namespace FirmwareLib
