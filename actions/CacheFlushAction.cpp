/*
 * Queues and runs the write-back of a block cache. queueFor finds the cache behind a device and
 * appends the action; run then flushes the dirty entries, syncs the device and only afterwards
 * reports the first error. The failure comes last so that one bad entry does not keep the others
 * from being written.
 */
#include "actions/CacheFlushAction.h"
#include "actions/ActionQueue.h"
#include "state/RawSettings.h"
#include "vfs/BlockCache.h"
#include "vfs/VFS.h"
#include <cstdio>
#include <cstring>

CacheFlushAction::CacheFlushAction(BlockCache* cache) : cache(cache) {}

CacheFlushAction* CacheFlushAction::queueFor(VFS::Device* device)
{
    if (cacheDisabled)
        return nullptr;
    auto* blockCache = dynamic_cast<BlockCache*>(device);
    if (!blockCache) {
        fprintf(stderr, "Warning: iPodDevice %p does not seem to be a BlockCache\n", (void*)device);
        return nullptr;
    }
    auto* action = new CacheFlushAction(blockCache);
    ActionQueue::append(action);
    return action;
}

void CacheFlushAction::run()
{
    int firstError = 0;
    // Taken once, before flushing lowers it, so the progress total stays fixed.
    const int dirty = cache->dirtyCount();
    if (dirty > 0) {
        emit setTaskDescription(QStringLiteral("Flushing cache."));
        emit setTotalProgress(dirty);
        emit setCurrentProgress(0);
        int flushed = 0;
        const int entries = cache->entryCount();
        for (int i = 0; i < entries; ++i) {
            if (!cache->isDirty(i))
                continue;
            // A failing entry stays dirty; the others are still written.
            if (int r = cache->flushEntry(i); r < 0 && firstError == 0)
                firstError = r;
            // Failed entries are counted too, so the bar keeps moving past them.
            emit setCurrentProgress(++flushed);
        }
    }

    // Written back is not yet on the iPod: the host may still hold the data,
    // and the user unplugs the iPod right after the run.
    if (auto* device = dynamic_cast<VFS::Device*>(cache)) {
        // Runs even when nothing was dirty or an entry failed, since earlier writes may still be
        // held by the host.
        if (int r = device->sync(); r < 0 && firstError == 0)
            firstError = r;
    }
    // Errors are negative errno values and the first one wins: -5 followed by -28 reports the text
    // for 5.
    if (firstError < 0)
        abortWithError(tr("<p>The changes could not all be written to the iPod: %1.</p>"
                          "<p>The iPod may be left in an inconsistent state. Do not unplug it; restore a backup "
                          "if you made one.</p>")
                           .arg(QString::fromLocal8Bit(strerror(-firstError))));
}
