/*
 * Turns byte counts into a short number and unit letter by repeated division by 1024, cutting
 * digits rather than rounding.
 */
#include "actions/FormatSize.h"
#include <QObject>

QString formatSize(qint64 n)
{
    // Negative counts leave here too, as plain digits without a unit.
    if (n <= 1023)
        return QString::number(n);

    static const char kUnits[] = "BkMGTPEZY";
    int unit = 0;
    qint64 remainder = 0;
    while (n > 1024 && kUnits[unit + 1] != '\0') {
        ++unit;
        remainder = n & 1023;
        n >>= 10;
    }

    // Only the remainder of the last division counts: 1,500,000 is "1.42M".
    const int thousandths = int(remainder * 1000 / 1024);
    QString decimals;
    if (n >= 10 && n <= 99) {
        // 50000 leaves 48 and remainder 848, so 828 thousandths give ".8".
        decimals = QStringLiteral(".%1").arg(thousandths / 100);
    } else if (n <= 9) {
        int value = thousandths / 10;
        while (value > 99)
            value /= 10;
        // Padded to two digits: 1075 has 49 thousandths and must read "1.04k", not "1.4k".
        decimals = QStringLiteral(".%1").arg(value, 2, 10, QLatin1Char('0'));
    }
    return QObject::tr("%1%2%3").arg(QString::number(n), decimals, QString(QLatin1Char(kUnits[unit])));
}

QString formatSizePair(qint64 done, qint64 total)
{
    return QObject::tr("%1/%2").arg(formatSize(done), formatSize(total));
}
