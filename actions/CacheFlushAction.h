#pragma once
// The last action of every run: writes back the dirty sectors of the iPod's
// block cache one by one, with progress, then syncs the device. A sector
// that cannot be written is a fatal error of the run.
#include "actions/Action.h"

class BlockCache;

namespace VFS {
class Device;
}

class CacheFlushAction : public Action {
    Q_OBJECT
public:
    explicit CacheFlushAction(BlockCache* cache);

    // Appends the flush for device to the queue unless the cache is disabled.
    // A device that is not a BlockCache gets a warning on stderr and no flush.
    // Returns the queued action or null.
    static CacheFlushAction* queueFor(VFS::Device* device);

    BlockCache* cache;

protected:
    void run() override;
};
