#pragma once
// Gzipped pax archives written by Python's tarfile from a few lines of script:
// f(name, data) a file, d(name) a folder, sym(name, target) and
// hard(name, target) links, each taking TarInfo fields as keywords.
#include "tests/common/TestSupport.h"

#include <QString>

namespace PythonArchive {

inline TestSupport::RunResult write(const QString& path, const QString& body)
{
    static const char* const kPrelude =
        "import io, sys, tarfile\n"
        "t = tarfile.open(sys.argv[1], 'w:gz', format=tarfile.PAX_FORMAT)\n"
        "def add(name, kind, data=b'', **kw):\n"
        "    i = tarfile.TarInfo(name); i.type = kind; i.size = len(data); i.mode = 0o755\n"
        "    for k, v in kw.items(): setattr(i, k, v)\n"
        "    t.addfile(i, io.BytesIO(data) if data else None)\n"
        "def f(name, data=b'x', **kw): add(name, tarfile.REGTYPE, data, **kw)\n"
        "def d(name, **kw): add(name, tarfile.DIRTYPE, **kw)\n"
        "def sym(name, target): add(name, tarfile.SYMTYPE, linkname=target)\n"
        "def hard(name, target): add(name, tarfile.LNKTYPE, linkname=target)\n";
    return TestSupport::run(TestSupport::toolPath("python3"),
                            {"-c", QString::fromLatin1(kPrelude) + body + "\nt.close()\n", path});
}

} // namespace PythonArchive
