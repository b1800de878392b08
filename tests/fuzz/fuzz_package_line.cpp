// The package-list grammar: every line of the input sorted into its kind and
// parsed as a package line against every loader type.
#include "packages/Package.h"
#include "packages/PackageListLine.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    int lines = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (++lines > 200)
            break;
        const PackageListLine kind(line);
        kind.isAcceptedVersion();
        for (LoaderType loader : {LoaderType::Unknown, LoaderType::Apple1, LoaderType::Linux1, LoaderType::Loader2}) {
            QString copy = line;
            Package p;
            p.parseLine(copy, loader);
            if (p.hasSize && p.size <= 0)
                abort(); // a size that can make an empty copy look complete
            loadRequirementFits(kind.text, loader);
        }
        Package viaConstructor(line, LoaderType::Loader2);
        Package assigned;
        assigned = viaConstructor;
    }
    return 0;
}
