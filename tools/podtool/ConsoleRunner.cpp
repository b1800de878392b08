#include "tools/podtool/ConsoleRunner.h"

#include "actions/Action.h"
#include "actions/ActionQueue.h"
#include "vfs/BlockCache.h"
#include "actions/CacheFlushAction.h"
#include "pod/IPodDetect.h"
#include "vfs/LocalRawDevice.h"
#include "vfs/Partition.h"
#include "state/PodGlobals.h"
#include "actions/PodSetup.h"
#include "tools/podtool/Podtool.h"
#include "state/RawSettings.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

// The process ends as the installer's does after a fatal error: what rests in
// the caches is written back, nothing else runs.
[[noreturn]] void exitAfterFatal(const QString& text)
{
    Podtool::fail(text.toLocal8Bit().toStdString());
    fflush(stdout);
    fflush(stderr);
    BlockCache::flushAndDestroyAll();
    // Not exit(): the failed action's thread is blocked for good and must not
    // be torn down by static destructors.
    _exit(1);
}

void printLine(const char* tag, const QString& text)
{
    fprintf(stderr, "%s: %s\n", tag, text.toLocal8Bit().constData());
}

class ConsoleOutlet : public QObject, public ActionOutlet, public DeviceSetupTarget {
public:
    void setTaskDescription(const QString& text) override
    {
        lastStep.clear();
        printLine("task", text);
    }
    // Progress texts repeat while a rounded count stands still; one line each.
    void setCurrentAction(const QString& text) override
    {
        if (text == lastStep)
            return;
        lastStep = text;
        printLine("step", text);
    }
    void setTotalProgress(int) override {}
    void setCurrentProgress(int) override {}
    void fatalError(const QString& text) override { exitAfterFatal(text); }
    QObject* outletObject() override { return this; }

    void setupDevices(PartitionTable* table) override { podSetupDevices(table); }
    void setupFilesystems() override
    {
        QString message;
        if (podSetupFilesystems(&message) < 0)
            exitAfterFatal(message);
    }
    QObject* setupObject() override { return this; }

private:
    QString lastStep;
};

} // namespace

namespace ConsoleRunner {

int podDiskNumber()
{
    if (iPodOverride)
        return 0;
    const int disk = findIPod();
    if (disk < 0)
        Podtool::fail("no iPod found (use -i IMAGE to name an image or block device)");
    return disk;
}

bool openPodRecord(bool detect, bool writable)
{
    if (detect) {
        const DetectResult result = detectIPod();
        if (result.disk < 0) {
            Podtool::fail("no iPod found (use -i IMAGE to name an image or block device)");
            return false;
        }
        iPodDisk = result.disk;
        iPodGeneration = result.generation;
        auto* device = dynamic_cast<LocalRawDevice*>(iPodDevice);
        if (device && device->status > 0)
            return true;
        Podtool::fail(device ? device->path() + ": " + strerror(-device->status) : "cannot open the iPod");
        return false;
    }
    const int disk = podDiskNumber();
    if (disk < 0)
        return false;
    iPodDisk = disk;
    LocalRawDevice* device = Podtool::openPodDisk(writable);
    iPodDevice = device;
    return device != nullptr;
}

bool setUpPod(bool mount)
{
    DOSPartitionTable* table = readPartitionTable(iPodDevice);
    if (!table || !table->valid()) {
        delete table;
        Podtool::fail("cannot read the partition table of the iPod");
        return false;
    }
    podSetupDevices(table);
    if (!mount)
        return true;
    QString message;
    if (podSetupFilesystems(&message) < 0) {
        Podtool::fail(message.toLocal8Bit().toStdString());
        return false;
    }
    return true;
}

int runQueue()
{
    static int argc = 1;
    static char name[] = "podtool";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    ConsoleOutlet outlet;
    Action::setSetupTarget(&outlet);
    if (iPodDevice)
        CacheFlushAction::queueFor(iPodDevice);

    const int total = ActionQueue::count();
    int started = 0;
    Action* current = nullptr;
    std::function<void()> next;
    next = [&]() {
        delete current;
        current = ActionQueue::takeFirst();
        if (!current) {
            app.quit();
            return;
        }
        fprintf(stderr, "action %d/%d: %s\n", ++started, total, current->metaObject()->className());
        // Queued behind the action's own signals, so its setup requests are
        // handled before the next action starts.
        QObject::connect(current, &QThread::finished, &outlet, [&]() { next(); }, Qt::QueuedConnection);
        current->start(&outlet);
    };
    QTimer::singleShot(0, &outlet, [&]() { next(); });
    app.exec();
    Action::setSetupTarget(nullptr);
    return 0;
}

} // namespace ConsoleRunner
