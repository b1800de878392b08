#include "actions/CacheFlushAction.h"
#include "vfs/BlockCache.h"
#include "vfs/LocalRawDevice.h"
#include "state/RawSettings.h"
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
            // A failed write-back leaves the entry dirty; the exit flush retries it.
            cache->flushEntry(i);
            emit setCurrentProgress(++flushed);
        }
    }

    // Written back is not yet on the iPod: the host may still hold the data,
    // and the user unplugs the iPod right after the run.
    if (auto* device = dynamic_cast<LocalRawDevice*>(cache)) {
        const int rc = device->sync();
        if (rc < 0)
            fprintf(stderr, "Warning: could not sync %s: %s\n", device->path().c_str(), strerror(-rc));
    }
}
