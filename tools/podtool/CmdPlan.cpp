// podtool plan|update|install --list LIST: the packages page's resolution of a
// package list on the console. The list is read as the installer reads it,
// the same tree rules choose the packages, and the same function builds the
// queue, so the shell does exactly what the window would.
#include "tools/podtool/ConsoleRunner.h"
#include "tools/podtool/PodAccess.h"
#include "tools/podtool/Podtool.h"

#include "actions/ActionQueue.h"
#include "actions/InstallQueue.h"
#include "actions/LoaderRepair.h"
#include "actions/PackageDownloadAction.h"
#include "fs/ext2/Ext2FS.h"
#include "packages/Package.h"
#include "packages/PackageListLoader.h"
#include "packages/PackageListSink.h"
#include "packages/PackageTree.h"
#include "state/InstallPlan.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "vfs/Partition.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr int kLinuxEntry = 2; // MBR entry 3

std::string local(const QString& text) { return text.toLocal8Bit().toStdString(); }

// The status line's rich text as the console shows it: tags gone, entities read.
QString plain(const QString& html)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString text = html;
    text.remove(tag);
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

struct PlanOptions {
    std::string list;
    QStringList select;
    QStringList deselect;
    LoaderType loader = LoaderType::Unknown;
    std::string backup;
    std::string destCache;
};

// What the page would show in a box, kept for the end of the resolution; the
// run stops at once where the page would end the process.
class ConsoleTreeView : public PackageTreeView {
public:
    void missingDependency(const QString& name, const QString& requirement) override
    {
        if (problem.isEmpty())
            problem = QStringLiteral("Missing dependency: The package you selected, `%1', has a dependency \non "
                                     "`%2' which I was not able to satisfy. Sorry, \nbut you can't select this "
                                     "package.")
                          .arg(name, requirement);
    }
    void unsupportedRequired(const QString& name) override
    {
        Podtool::fail(local(QStringLiteral("Unsupported required package: The package `%1' is required for an "
                                           "Harrowfen installation, but it is not supported on the iPod version "
                                           "you have. Sorry, but installation cannot continue.")
                                .arg(name)));
        std::exit(1);
    }
    QString problem;
};

// The list reader's sink: lines into the tree, the end and the failure into flags.
class ConsoleListSink : public PackageListSink {
public:
    ConsoleListSink(PackageTree& tree, QEventLoop& loop) : tree(tree), loop(loop) {}

    void categoryLine(const QString& key, const QString& title) override { tree.categoryLine(key, title); }
    void selectionLine(const QString& name, bool deselect) override { tree.selectionLine(name, deselect); }
    Package* addPackage(Package* record, bool extra) override { return tree.addPackage(record, extra); }
    void initPackageState(Package* record) override { tree.initPackageState(record); }
    void packageChanged(Package* record) override { tree.packageChanged(record); }
    QStringList unsatisfiedProvides() const override { return tree.unsatisfiedProvides(); }
    void unsupportedRequiredProvide(const QString& capability) override
    {
        finish(QStringLiteral("Unsupported required provide: A package providing `%1' is required for an Harrowfen "
                              "installation, but none of the ones in the list I have is supported by the iPod "
                              "version you have. Sorry, but installation cannot continue.")
                   .arg(capability));
    }
    void criticalBox(const QString& title, const QString& text, const QString&) override
    {
        fprintf(stderr, "%s: %s\n", local(title).c_str(), local(plain(text)).c_str());
    }
    void transferState(TransferState, const QString&) override {}
    void transferProgress(qint64, qint64) override {}
    void listFailed(const QString& html) override { finish(plain(html)); }
    void listDone() override
    {
        tree.listDone();
        done = true;
        loop.quit();
    }

    bool done = false;
    QString failure;

private:
    void finish(const QString& text)
    {
        if (failure.isEmpty())
            failure = text;
        loop.quit();
    }

    PackageTree& tree;
    QEventLoop& loop;
};

// Every "--NAME VALUE" of a repeatable option, in order.
bool takeAll(Podtool::Args& args, const std::string& name, QStringList& values)
{
    for (;;) {
        std::string value;
        switch (Podtool::takeOption(args, name, value)) {
        case Podtool::Option::Malformed: return false;
        case Podtool::Option::Absent: return true;
        case Podtool::Option::Given: values.append(QString::fromLocal8Bit(value.c_str())); break;
        }
    }
}

// The options of the three commands; those a command does not take stay in
// args and are refused as unknown.
bool takeOptions(Podtool::Args& args, PlanOptions& options, bool loader, bool backup, bool cache)
{
    if (Podtool::takeOption(args, "--list", options.list) == Podtool::Option::Malformed)
        return false;
    if (!takeAll(args, "--select", options.select) || !takeAll(args, "--deselect", options.deselect))
        return false;
    std::string value;
    if (loader) {
        const Podtool::Option given = Podtool::takeOption(args, "--loader-type", value);
        if (given == Podtool::Option::Malformed)
            return false;
        if (given == Podtool::Option::Given) {
            char* end = nullptr;
            const long number = strtol(value.c_str(), &end, 10);
            options.loader = value.empty() || *end ? LoaderType::Unknown : loaderTypeFromNumber(number);
            if (options.loader == LoaderType::Unknown) {
                Podtool::fail("--loader-type takes 1 (Apple firmware first), 2 (Linux first) or 3 (second-"
                              "generation loader), not " + value);
                return false;
            }
        }
    }
    if (backup && Podtool::takeOption(args, "-b", options.backup) == Podtool::Option::Malformed)
        return false;
    if (cache && Podtool::takeOption(args, "--dest-cache", options.destCache) == Podtool::Option::Malformed)
        return false;
    if (!Podtool::noUnknownOptions(args))
        return false;
    if (options.list.empty()) {
        Podtool::fail("--list LIST is required (a URL or a package list file)");
        return false;
    }
    return true;
}

// Detection and the list reader print their findings; plan keeps its
// standard output for the queue and sends them to standard error.
template <typename Work>
bool onStandardError(Work work)
{
    fflush(stdout);
    const int saved = dup(1);
    if (saved >= 0)
        dup2(2, 1);
    const bool ok = work();
    fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
    return ok;
}

bool hasLinuxPartition(const PodSession& session)
{
    Partition* entry = session.iPodPartitionTable ? session.iPodPartitionTable->partition(kLinuxEntry) : nullptr;
    return entry && entry->length() > 0 && entry->type() == PartitionType::Linux;
}

// The arrangement an installed iPod records, read without writing to it.
LoaderType installedLoaderType(const PodSession& session)
{
    if (!session.linuxPartition)
        return LoaderType::Unknown;
    Ext2FS fs(session.linuxPartition);
    fs.setReadOnly();
    if (fs.init() < 0)
        return LoaderType::Unknown;
    return recordedLoaderType(&fs);
}

// Reads the list into tree and applies the selections; false after printing
// the message the page would have shown. Nothing is written.
bool resolve(PodSession& session, PackageTree& tree, ConsoleTreeView& view, const PlanOptions& options)
{
    if (session.tempDir.isEmpty())
        session.tempDir = QDir::currentPath();
    packageListSource = QString::fromLocal8Bit(options.list.c_str());
    {
        static int argc = 1;
        static char name[] = "podtool";
        static char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        QEventLoop loop;
        ConsoleListSink sink(tree, loop);
        {
            PackageListLoader loader(&sink);
            loader.setLoaderType(session.loaderType);
            loader.start(packageListSource, session.tempDir);
            if (!sink.done && sink.failure.isEmpty())
                loop.exec();
        }
        if (!sink.failure.isEmpty()) {
            Podtool::fail(local(sink.failure));
            return false;
        }
        if (!sink.done) {
            Podtool::fail("the package list was not read to its end");
            return false;
        }
    }
    if (!view.problem.isEmpty()) {
        Podtool::fail(local(view.problem));
        return false;
    }
    for (const QString& name : options.deselect + options.select) {
        if (!tree.entryNamed(name)) {
            Podtool::fail("no package " + local(name) + " in the list for this iPod");
            return false;
        }
    }
    for (const QString& name : options.select) {
        PackageEntry* entry = tree.entryNamed(name);
        tree.tick(entry, true);
        if (!view.problem.isEmpty()) {
            Podtool::fail(local(view.problem));
            return false;
        }
    }
    for (const QString& name : options.deselect) {
        PackageEntry* entry = tree.entryNamed(name);
        tree.tick(entry, false);
        // The page puts the tick of a required package back at once; here it
        // is said, since the command asked for something that did not happen.
        if (entry->package->selected) {
            Podtool::fail("package " + local(name) + " is required and stays selected");
            return false;
        }
    }
    return true;
}

QString downloadFolder(const PodSession& session, const PlanOptions& options)
{
    return options.destCache.empty() ? PackageDownloadAction::defaultFolder(session)
                                     : QString::fromLocal8Bit(options.destCache.c_str());
}

// The tree lives as long as the process: the queued actions refer to its records.
PackageTree& processTree(const PodSession& session, ConsoleTreeView*& view)
{
    static ConsoleTreeView theView;
    static PackageTree tree(session, &theView);
    view = &theView;
    return tree;
}

int planCommand(Podtool::Args& args, PodSession& session)
{
    PlanOptions options;
    if (!takeOptions(args, options, true, false, false))
        return 1;
    if (!args.empty())
        return Podtool::fail("usage: plan --list LIST [--select NAME]... [--deselect NAME]... "
                                                "[--loader-type N]");
    if (!onStandardError([&] { return PodAccess::openPodRecord(session, true, false); }) ||
        !PodAccess::setUpPod(session, false))
        return 1;
    const bool installed = hasLinuxPartition(session);
    session.installMode = installed ? Update : Install;
    LoaderRepair repair;
    if (installed) {
        const LoaderType recorded = installedLoaderType(session);
        repair = LoaderRepair::inspect(FirmwareTarget::of(session), recorded);
        session.loaderType = repair.installedArrangement(recorded);
    } else
        session.loaderType = options.loader == LoaderType::Unknown ? LoaderType::Loader2 : options.loader;
    if (!installed)
        session.linuxPartition = nullptr; // nothing is installed on a partition still to be made
    ConsoleTreeView* view = nullptr;
    PackageTree& tree = processTree(session, view);
    if (!onStandardError([&] { return resolve(session, tree, *view, options); }))
        return 1;
    queuePackageActions(session, tree, downloadFolder(session, options), &tree);
    repair.queue(session, FirmwareTarget::of(session), Update, &tree);
    for (const QString& line : describeQueue())
        printf("%s\n", local(line).c_str());
    ActionQueue::clear();
    if (fflush(stdout) != 0 || ferror(stdout))
        return Podtool::fail(std::string("writing to standard output failed: ") + strerror(errno ? errno : EIO));
    return 0;
}

int updateCommand(Podtool::Args& args, PodSession& session)
{
    PlanOptions options;
    if (!takeOptions(args, options, false, false, true))
        return 1;
    if (!args.empty())
        return Podtool::fail("usage: update --list LIST [--select NAME]... [--deselect NAME]... "
                                                "[--dest-cache DIR]");
    if (!PodAccess::openPodRecord(session, false, true) || !PodAccess::setUpPod(session, false))
        return 1;
    if (!hasLinuxPartition(session))
        return Podtool::fail("the iPod has no Linux partition: install first (podtool install --list LIST)");
    session.installMode = Update;
    const LoaderType recorded = installedLoaderType(session);
    // An installation the iPod cannot start gets its firmware rebuilt too.
    const LoaderRepair repair = LoaderRepair::inspect(FirmwareTarget::of(session), recorded);
    session.loaderType = repair.installedArrangement(recorded);
    ConsoleTreeView* view = nullptr;
    PackageTree& tree = processTree(session, view);
    if (!resolve(session, tree, *view, options))
        return 1;
    queuePackageActions(session, tree, downloadFolder(session, options), &tree);
    repair.queue(session, FirmwareTarget::of(session), Update, &tree);
    if (ActionQueue::isEmpty()) {
        fprintf(stderr, "podtool: nothing to change\n");
        return 0;
    }
    // Mounted only now: everything above read the iPod without its driver.
    if (!PodAccess::setUpPod(session, true))
        return 1;
    return ConsoleRunner::runQueue(session);
}

int installCommand(Podtool::Args& args, PodSession& session)
{
    PlanOptions options;
    if (!takeOptions(args, options, true, true, true))
        return 1;
    if (!args.empty())
        return Podtool::fail("usage: install --list LIST [--select NAME]... [--deselect NAME]... "
                                                "[--loader-type N] [-b BACKUP] [--dest-cache DIR]");
    if (!PodAccess::openPodRecord(session, false, true) || !PodAccess::setUpPod(session, false))
        return 1;
    if (hasLinuxPartition(session))
        return Podtool::fail("this iPod already has Harrowfen installed: use podtool update --list LIST");
    session.installMode = Install;
    session.loaderType = options.loader == LoaderType::Unknown ? LoaderType::Loader2 : options.loader;
    session.makeBackup = !options.backup.empty();
    session.backupPath = QString::fromLocal8Bit(options.backup.c_str());
    session.backupMadeThisRun = session.makeBackup;
    setDefaultInstallPlan(session, session.iPodGeneration);
    session.linuxPartition = nullptr; // nothing is installed on a partition still to be made
    ConsoleTreeView* view = nullptr;
    PackageTree& tree = processTree(session, view);
    if (!resolve(session, tree, *view, options))
        return 1;
    queueFreshInstall(session, session.backupPath);
    queuePackageActions(session, tree, downloadFolder(session, options), &tree);
    return ConsoleRunner::runQueue(session);
}

} // namespace

PODTOOL_COMMAND("plan",
                "plan --list LIST [--select NAME]... [--deselect NAME]... [--loader-type N]  print the queue\n"
                "  the packages page would build for this iPod from LIST (a URL or a file): an update of an\n"
                "  installed iPod, an installation of a fresh one; one line per action, nothing written",
                planCommand);
PODTOOL_COMMAND("update",
                "update --list LIST [--select NAME]... [--deselect NAME]... [--dest-cache DIR]  run that\n"
                "  queue on an installed iPod: downloads first, then removals, installations, and the\n"
                "  firmware rebuild when a kernel or loader changes",
                updateCommand);
PODTOOL_COMMAND("install",
                "install --list LIST [--select NAME]... [--deselect NAME]... [--loader-type N] [-b BACKUP]\n"
                "  [--dest-cache DIR]  do on a fresh iPod what installer -a does: backup (with -b),\n"
                "  partition, format, the list's packages and the firmware (loader type 3 by default)",
                installCommand);
