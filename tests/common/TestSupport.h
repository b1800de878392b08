#pragma once
// Helpers shared by the tests: running tools, scratch directories, hashes.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTest>

namespace TestSupport {

struct RunResult {
    int exitCode = -1;    // -1 when the program could not be started or crashed
    QByteArray out;
    QByteArray err;
    bool started = false;
};

// Runs a program and waits (timeout in ms); stdin data is written first.
RunResult run(const QString& program, const QStringList& args, const QByteArray& input = {},
              int timeoutMs = 300000);
// Runs podtool (path from $PODTOOL) with the arguments.
RunResult podtool(const QStringList& args, const QByteArray& input = {}, int timeoutMs = 300000);
QString podtoolPath();
// A copy of podtool with the module it loads placed beside it as in the build,
// in folder/bin, every folder from folder down open to all: another user
// (nobody) can run it wherever the build tree lies. Empty when a copy failed.
QString podtoolCopyWithModule(const QString& folder);
// podtool make-image PATH --generation G --disk-mb N [--firmware-mb M] EXTRA...
// (firmwareMb 0: podtool's default).
RunResult makeImage(const QString& path, int generation, int diskMb, int firmwareMb = 0,
                    const QStringList& extra = {});
QString installerPath();

// True when the host tool can be found on PATH (or in /sbin, /usr/sbin).
bool haveTool(const QString& name);
QString toolPath(const QString& name);

// A fresh, empty directory under $HF_TEST_TMP (or the system temp dir) for this test.
QString scratchDir(const QString& name);

QByteArray fileSha256(const QString& path);
QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& data);
// Creates a sparse file of the given size.
bool makeSparseFile(const QString& path, qint64 size);
// Copies a file, leaving holes where it has blocks of zeros: images of
// hundreds of MiB copied whole would fill the test disk. False when the
// target exists (as QFile::copy) or a transfer fails.
bool copySparse(const QString& from, const QString& to);

// Makes a disk image with a partition table detection can accept: writes
// "Apple iPod" into its MBR and a FAT32 volume (mkfs.fat, mtools) with a
// SysInfo of hardware revision `revision` onto the music partition at
// musicStart (musicSectors long). False (after a warning) when a tool fails.
bool makeDetectable(const QString& image, quint32 musicStart, quint32 musicSectors, quint32 revision = 0x60005);

// Deterministic pseudo-random bytes.
QByteArray pseudoRandomBytes(int n, quint32 seed);

// For checks that something does not happen where no later event shows it
// would have happened by now: waits up to ms for the fault and reports
// whether it stayed away, ending the wait as soon as it shows.
template <class Condition>
bool staysFalse(Condition cond, int ms)
{
    return !QTest::qWaitFor(cond, ms);
}

} // namespace TestSupport

// Skips the current test when a host tool is missing.
#define REQUIRE_TOOL(name)                                                                    \
    do {                                                                                      \
        if (!TestSupport::haveTool(name))                                                     \
            QSKIP(qPrintable(QStringLiteral("host tool %1 is not installed").arg(name)));     \
    } while (0)
