// podtool package install|remove|list: the installer's package actions on the
// Linux partition (entry 3) of the iPod.
#include "tools/podtool/ConsoleRunner.h"
#include "tools/podtool/PodAccess.h"
#include "tools/podtool/Podtool.h"

#include "actions/ActionQueue.h"
#include "actions/InstallQueue.h"
#include "actions/PackageDownloadAction.h"
#include "actions/PackageInstallAction.h"
#include "actions/PackageRemoveAction.h"
#include "fs/ext2/Ext2FS.h"
#include "packages/Package.h"
#include "packages/PackageListLine.h"
#include "packages/PackageTree.h"
#include "packages/PackingList.h"
#include "state/PodSession.h"
#include "vfs/Partition.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kLinuxPart = 3;

std::string local(const QString& text) { return text.toLocal8Bit().toStdString(); }

// The first package line of a file in the list grammar. False after printing why.
bool readFirstPackage(const std::string& lineFile, LoaderType loader, Package& package)
{
    QFile file(QString::fromLocal8Bit(lineFile.c_str()));
    if (!file.open(QIODevice::ReadOnly)) {
        Podtool::fail(lineFile + ": " + local(file.errorString()));
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        Podtool::fail(lineFile + ": " + local(file.errorString()));
        return false;
    }
    for (const QByteArray& raw : bytes.split('\n')) {
        const PackageListLine line(QString::fromLatin1(raw));
        if (line.kind != PackageListLine::Kind::Package)
            continue;
        QString text = line.raw; // its comment may carry the checksum
        package.parseLine(text, loader);
        if (!package.valid) {
            Podtool::fail(lineFile + ": the first package line is not valid: " + local(line.text));
            return false;
        }
        return true;
    }
    Podtool::fail(lineFile + ": no package line");
    return false;
}

// The name becomes the last component of a packing list's path, so a slash, "." or ".." would
// point somewhere other than a file in the list directory.
bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Names of the packing lists on fs, sorted; none when there is no list directory.
bool listNames(VFS::Filesystem& fs, QStringList& names)
{
    std::string error;
    if (PackageTree::installedNames(fs, names, &error))
        return true;
    Podtool::fail(error);
    return false;
}

bool openLinuxFilesystem(PodSession& session)
{
    return PodAccess::openPodRecord(session, false, true) && PodAccess::setUpPod(session, true);
}

int installCommand(Podtool::Args& args, PodSession& session)
{
    std::string cacheDir;
    if (Podtool::takeOption(args, "--dest-cache", cacheDir) == Podtool::Option::Malformed)
        return 1;
    if (!Podtool::noUnknownOptions(args))
        return 1;
    if (args.size() != 1)
        return Podtool::fail("usage: package install LINE-FILE [--dest-cache DIR]");
    static Package package;
    if (!readFirstPackage(args[0], session.loaderType, package))
        return 1;
    const QString& url = package.url;
    const bool remote = url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
    if (!remote && url.contains(QLatin1String("://")))
        return Podtool::fail("unsupported URL " + local(url) + ": only http, https and local paths");
    // A local package sits beside the file that names it.
    if (!remote && QFileInfo(url).isRelative())
        package.url = QFileInfo(QString::fromLocal8Bit(args[0].c_str())).dir().filePath(url);

    if (!openLinuxFilesystem(session))
        return 1;
    // The download runs first, so a failed transfer leaves the iPod untouched.
    if (remote)
        ActionQueue::append(new PackageDownloadAction(session, &package, QStringLiteral("Downloading "),
                                                      cacheDir.empty() ? PackageDownloadAction::defaultFolder(session)
                                                                       : QString::fromLocal8Bit(cacheDir.c_str())));
    ActionQueue::append(new PackageInstallAction(&package, QStringLiteral("Installing "),
                                                 PackageAction::linuxFilesystemOf(session)));
    // The package is read through once before anything is written.
    ensurePreflight(session);
    return ConsoleRunner::runQueue(session);
}

int removeCommand(Podtool::Args& args, PodSession& session)
{
    if (!Podtool::noUnknownOptions(args))
        return 1;
    if (args.size() != 1)
        return Podtool::fail("usage: package remove NAME");
    if (!isPlainName(args[0]))
        return Podtool::fail("a package name is one path component: " + args[0]);
    if (!openLinuxFilesystem(session))
        return 1;

    static Package package;
    package.name = QString::fromLocal8Bit(args[0].c_str());
    QString installedVersion;
    PackingList::read(package, *session.linuxFilesystem, &installedVersion);
    package.version = installedVersion;
    if (!package.installed)
        return Podtool::fail("package " + args[0] + " is not installed (no readable " +
                             local(PackingList::pathOf(package.name)) + ")");
    // Files that another installed package also lists stay for it.
    QStringList names;
    if (!listNames(*session.linuxFilesystem, names))
        return 1;
    QSet<QString> kept;
    for (const QString& name : names) {
        if (name == package.name)
            continue;
        Package other;
        other.name = name;
        PackingList::read(other, *session.linuxFilesystem);
        for (const QString& path : other.packingList)
            kept.insert(path);
    }
    ActionQueue::append(new PackageRemoveAction(&package, QStringLiteral("Removing "), kept,
                                                PackageAction::linuxFilesystemOf(session)));
    return ConsoleRunner::runQueue(session);
}

int listCommand(Podtool::Args& args, PodSession& session)
{
    if (!Podtool::noUnknownOptions(args))
        return 1;
    if (!args.empty())
        return Podtool::fail("usage: package list");
    Podtool::Target target;
    target.part = kLinuxPart;
    std::unique_ptr<PartitionDevice> part(PodAccess::openTarget(session, target, false));
    if (!part)
        return 1;
    Ext2FS fs(part.get());
    fs.setReadOnly();
    if (const int r = fs.init(); r < 0)
        return Podtool::fail(std::string("cannot mount the ext2 filesystem: ") + strerror(-r));
    QStringList names;
    if (!listNames(fs, names))
        return 1;
    for (const QString& name : names) {
        Package package;
        package.name = name;
        QString version;
        PackingList::read(package, fs, &version);
        if (!package.installed)
            continue;
        printf("%s %s %lld\n", name.toLocal8Bit().constData(),
               version.isEmpty() ? "-" : version.toLocal8Bit().constData(), (long long)package.packingList.size());
    }
    if (fflush(stdout) != 0 || ferror(stdout))
        return Podtool::fail(std::string("writing to standard output failed: ") + strerror(errno ? errno : EIO));
    return 0;
}

struct Subcommand {
    const char* name;
    Podtool::CommandFn run;
};

// Dispatch needs just an entry here, but the usage message in packageCommand and the help text
// below name the subcommands separately.
const Subcommand kSubcommands[] = {
    {"install", installCommand},
    {"remove", removeCommand},
    {"list", listCommand},
};

int packageCommand(Podtool::Args& args, PodSession& session)
{
    if (args.empty())
        return Podtool::fail("usage: package install|remove|list ...");
    const std::string word = args[0];
    args.erase(args.begin());
    for (const Subcommand& s : kSubcommands)
        if (word == s.name)
            return s.run(args, session);
    return Podtool::fail("package: unknown subcommand " + word);
}

} // namespace

PODTOOL_COMMAND("package",
                "package install LINE-FILE [--dest-cache DIR]  install the first package line of LINE-FILE\n"
                "  onto the Linux partition (3) and write its packing list; a relative local url is\n"
                "  taken from LINE-FILE's folder, an http(s) one is downloaded into DIR first\n"
                "package remove NAME  delete the files of installed package NAME and its packing list;\n"
                "  files another installed package also lists stay\n"
                "package list  the installed packing lists: NAME VERSION COUNT, sorted by name",
                packageCommand);
