// Reading an installed package's packing list from the Linux partition: the
// input is the list file, stored in a fresh ext2 volume and read back
// through the reader's own read-only mount.
#include "fs/ext2/Ext2FS.h"
#include "packages/Package.h"
#include "packages/PackingList.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/FuzzVolume.h"

#include <QtGlobal>

namespace {

constexpr uint64_t kVolumeSectors = 4096; // 2 MiB

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto disk = Fuzz::blankExt2(kVolumeSectors);
    auto part = Fuzz::wholeDisk(*disk);
    {
        Ext2FS fs(part.get());
        if (fs.init() < 0 || fs.mkdir("/etc") < 0 || fs.mkdir(PackingList::kDirectory) < 0)
            abort();
        VFS::File* f = fs.open("/etc/packages/fuzz", VFS::kOpenForWriting);
        if (!f || f->error() || (size && f->write(data, int(size)) != int(size)) || f->close() != 0)
            abort(); // fits a blank volume: the input is far smaller
        delete f;
    }
    const int writes = disk->writes;
    Package p(QStringLiteral("fuzz version 1.0 url http://127.0.0.1/x.tar.gz"), LoaderType::Loader2);
    p.name = QStringLiteral("fuzz");
    PackingList::read(p, part.get());
    if (disk->writes != writes)
        abort(); // the reader never writes
    return 0;
}
