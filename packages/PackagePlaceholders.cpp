/*
 * Finds the newest file that fits a url whose file name contains date or build placeholders, and
 * writes its values into the package record. The constructor turns the file name into two
 * patterns, one for plain names and one for links in an HTML listing. Candidates are then offered
 * by name or as a whole listing, and offerMatch keeps the best. Calling apply comes last, as it
 * needs a match to have been found.
 */
#include "packages/PackagePlaceholders.h"

#include "packages/Package.h"

#include <QStringList>

const QLatin1String PackagePlaceholders::kDate("YYYYMMDD");
const QLatin1String PackagePlaceholders::kBuild("NNN");

namespace {

const QLatin1String kDateCapture(R"((?<date>[0-9]{4}-?[0-9]{2}-?[0-9]{2}))");
// A repeated placeholder must match the same text as its first occurrence, so a name with two
// different dates is no match.
const QLatin1String kDateRepeat(R"(\k<date>)");
const QLatin1String kBuildCapture(R"((?<build>[0-9]{3,5}))");
const QLatin1String kBuildRepeat(R"(\k<build>)");

} // namespace

bool PackagePlaceholders::containsPlaceholder(const QString& text)
{
    return text.contains(kDate) || text.contains(kBuild);
}

// The names around the placeholders are literal: a "." or "+" in a file name
// must not match any character.
PackagePlaceholders::PackagePlaceholders(const QString& url)
{
    // Without a slash the index is -1, which leaves dir empty and takes the whole url as the file
    // name.
    const int slash = url.lastIndexOf(QLatin1Char('/'));
    dir = url.left(slash + 1);
    const QString file = url.mid(slash + 1);

    QString pattern;
    int pos = 0;
    while (pos < file.size()) {
        const int date = file.indexOf(kDate, pos);
        const int build = file.indexOf(kBuild, pos);
        // Picks the placeholder that comes first, or -1 when neither is left and the rest is
        // literal text.
        int next = date < 0 ? build : (build < 0 ? date : std::min(date, build));
        if (next < 0) {
            pattern += QRegularExpression::escape(file.mid(pos));
            break;
        }
        pattern += QRegularExpression::escape(file.mid(pos, next - pos));
        if (next == date) {
            pattern += dateGroup ? kDateRepeat : kDateCapture;
            dateGroup = true;
            pos = next + kDate.size();
        } else {
            pattern += buildGroup ? kBuildRepeat : kBuildCapture;
            buildGroup = true;
            pos = next + kBuild.size();
        }
    }
    wholeName.setPattern(QRegularExpression::anchoredPattern(pattern));
    // The name is matched against the text of the link, not its href.
    indexLink.setPattern(QStringLiteral(R"(<[Aa] [Hh][Rr][Ee][Ff]="[^"]+">)") + pattern + QStringLiteral("</[Aa]>"));
}

void PackagePlaceholders::offerName(const QString& name)
{
    if (usable())
        offerMatch(wholeName.match(name));
}

void PackagePlaceholders::offerIndex(const QByteArray& html)
{
    if (!usable())
        return;
    const int zero = html.indexOf('\0');
    const QString text = QString::fromLatin1(zero < 0 ? html : html.left(zero));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        auto links = indexLink.globalMatch(line);
        while (links.hasNext())
            offerMatch(links.next());
    }
}

// Numeric order, not text order: a sorted listing puts build 1000 before 999.
// The date decides first; among equals the later offer wins.
void PackagePlaceholders::offerMatch(const QRegularExpressionMatch& match)
{
    if (!match.hasMatch())
        return;
    const QString date = dateGroup ? match.captured(QStringLiteral("date")) : QString();
    const QString build = buildGroup ? match.captured(QStringLiteral("build")) : QString();
    // Dashes are removed so that 2024-01-31 and 20240131 compare equal. A kind missing from the
    // pattern counts as -1 for each candidate and so never decides.
    const qint64 dateValue = dateGroup ? QString(date).remove(QLatin1Char('-')).toLongLong() : -1;
    const qint64 buildValue = buildGroup ? build.toLongLong() : -1;
    if (haveBest && (dateValue < bestDateValue || (dateValue == bestDateValue && buildValue < bestBuildValue)))
        return;
    haveBest = true;
    bestDateValue = dateValue;
    bestBuildValue = buildValue;
    bestDate = date;
    bestBuild = build;
}

bool PackagePlaceholders::apply(Package& record) const
{
    if (!haveBest)
        return false;
    // The date goes in as it was found, dashes included. A placeholder kind that the file name
    // lacks stays unreplaced in the other fields.
    for (QString* field : {&record.version, &record.url, &record.subfile}) {
        if (dateGroup)
            field->replace(kDate, bestDate);
        if (buildGroup)
            field->replace(kBuild, bestBuild);
    }
    return true;
}
