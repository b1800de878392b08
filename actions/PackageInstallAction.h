#pragma once
// Puts one package onto the iPod's Linux partition and records it in its
// packing list: a single file (decompressed when gzip-compressed), one member
// of a tar archive, or a whole archive below the destination.
#include "actions/PackageAction.h"

#include <QByteArray>
#include <QElapsedTimer>

class CompressedFile;

class PackageInstallAction : public PackageAction {
    Q_OBJECT
public:
    QList<PlanLine> describe() const override;
    ProgressUnit progressUnit() const override { return ProgressUnit::Bytes; }
    PackageInstallAction(Package* package, const QString& verb, LinuxFilesystemSource fs);

    // Where a kernel or loader goes when its line names no destination: the
    // firmware rebuild takes them from exactly these paths.
    static constexpr const char* kDefaultKernelPath = "/linux.bin";
    static constexpr const char* kDefaultLoaderPath = "/loader.bin";

    // How a package is put on the iPod, as run() does it: the preflight
    // checks exactly what the installation will read and write.
    static bool archiveMode(const Package& package);
    static bool wholeArchive(const Package& package);
    static QString destination(const Package& package);
    // The package file on the host, as bytes.
    static QByteArray hostFileName(const QString& url);

protected:
    void run() override;

private:
    qint64 decompressedSize() const;
    void extractArchive(VFS::Filesystem& fs, CompressedFile* input);
    void copySingleFile(VFS::Filesystem& fs, CompressedFile* input);
    // Progress at most about 20 times a second; force for the last one.
    void reportProgress(qint64 done, bool force = false);
    // Records what was extracted so far (so it can be removed), then stops.
    [[noreturn]] void failInstall(VFS::Filesystem& fs, const QString& text);
    // The packing list, or the fatal error of a list that could not be written.
    void recordPackage(VFS::Filesystem& fs);

    LinuxFilesystemSource filesystem;
    QElapsedTimer sinceProgress;
    QByteArray packageFile; // the package's file name on the host, as bytes
};
