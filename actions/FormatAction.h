#pragma once
// Builds a fresh filesystem on one entry of the current iPod partition table,
// running the formatter on a second thread.
#include "actions/Action.h"

class FormatAction : public Action {
    Q_OBJECT
public:
    // message is stored untranslated and translated (context "Action") when run.
    FormatAction(int partitionNumber, FormatterEntry formatter, const char* message);

    int partitionNumber; // 1-based entry of iPodPartitionTable
    FormatterEntry formatter;
    QString message;

    // The formatter's result once it ran (-1 before).
    int result() const { return formatResult; }

protected:
    void run() override;

private:
    int formatResult = -1;
};
