#pragma once
// Short texts for byte counts, as progress lines show them.
#include <QString>
#include <QtGlobal>

// 1023 -> "1023", 1025 -> "1.00k", 50000 -> "48.8k", 125829120 -> "120M".
QString formatSize(qint64 bytes);
// "done/total", each part as formatSize gives it.
QString formatSizePair(qint64 done, qint64 total);
