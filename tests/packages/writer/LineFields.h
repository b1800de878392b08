#pragma once
// Every field a package list line carries, as text, so that a record and the
// one its saved line reads back to compare in one step.
#include "packages/Package.h"

#include <QStringList>

inline QStringList lineFields(const Package& p)
{
    return {
        QStringLiteral("type=%1").arg(int(p.type)),
        QStringLiteral("name=") + p.name,
        QStringLiteral("version=") + p.version,
        QStringLiteral("description=") + p.description,
        QStringLiteral("url=") + p.url,
        QStringLiteral("to=") + p.destination,
        QStringLiteral("file=") + p.subfile,
        QStringLiteral("category=") + p.category,
        QStringLiteral("size=%1/%2/%3").arg(p.sizeText).arg(p.hasSize).arg(p.size),
        QStringLiteral("requires=") + p.requiredNames.join(QLatin1Char('|')),
        QStringLiteral("provides=") + p.provides.join(QLatin1Char('|')),
        QStringLiteral("unsupported=%1").arg(p.unsupported),
        QStringLiteral("supports=%1").arg(p.supports, 4, 16, QLatin1Char('0')),
        QStringLiteral("loadreq=") + p.loadreqText,
        QStringLiteral("sha256=") + p.sha256,
        QStringLiteral("selected=%1 default=%2 valid=%3").arg(p.selected).arg(p.isDefault).arg(p.valid),
    };
}
