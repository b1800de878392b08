#pragma once
// Builds a fresh filesystem on one entry of the partition table that the disk
// holds when the action runs (after a repartitioning queued before it),
// running the formatter on a second thread.
#include "actions/Action.h"

class FormatAction : public Action {
    Q_OBJECT
public:
    QList<PlanLine> describe() const override;
    // message is stored untranslated and translated (context "Action") when run.
    FormatAction(VFS::Device* disk, int partitionNumber, FormatterEntry formatter, const char* message);

    VFS::Device* disk;   // the whole iPod (shared, not owned)
    int partitionNumber; // 1-based MBR entry
    FormatterEntry formatter;
    QString message;

    // The formatter's result once it ran (-1 before).
    int result() const { return formatResult; }

protected:
    void run() override;

private:
    int formatResult = -1;
};
