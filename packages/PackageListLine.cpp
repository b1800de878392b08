/*
 * Sorts one line of a package list into a kind and keeps the parts that kind carries. The
 * constructor tries whole-line patterns in a fixed order, and the first match decides; what
 * matches none becomes Package, whether or not it is well formed. Only the fields of the
 * recognised kind are filled, so a caller looks at kind first.
 */
#include "packages/PackageListLine.h"

#include <QRegularExpression>

namespace {

// The list's patterns were written for a toolkit whose \s is any Unicode
// space; PCRE matches that only with Unicode properties on.
QRegularExpression wholeLine(const char* pattern)
{
    // The pattern must cover the whole line, so "select foo bar" is not a selection with trailing
    // text but falls through to Package.
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)),
                              QRegularExpression::UseUnicodePropertiesOption);
}

const QRegularExpression& formatVersionPattern()
{
    static const QRegularExpression rx = wholeLine(R"rx(\s*[Vv]ersion\s+(\d+)\s*)rx");
    return rx;
}

const QRegularExpression& installerVersionPattern()
{
    static const QRegularExpression rx = wholeLine(R"rx(\s*[Ii]nstaller\s+([0-9A-Za-z.-]+)\s*)rx");
    return rx;
}

const QRegularExpression& categoryPattern()
{
    static const QRegularExpression rx = wholeLine(R"rx(\s*\[category\]\s*([a-zA-Z0-9_-]+)\s*:\s*"([^"]*)")rx");
    return rx;
}

const QRegularExpression& selectionPattern()
{
    // The empty alternative lets one pattern serve both words: group 1 is "de" for "deselect" and
    // empty for "select".
    static const QRegularExpression rx = wholeLine(R"rx(\s*(de|)select\s+([a-zA-Z0-9_-]+)\s*)rx");
    return rx;
}

const QRegularExpression& includePattern()
{
    static const QRegularExpression rx = wholeLine(R"rx(\s*<<\s*(\S+)\s*>>\s*)rx");
    return rx;
}

} // namespace

const QString& PackageListLine::acceptedInstallerVersion()
{
    static const QString version = QStringLiteral("2.31");
    return version;
}

QString PackageListLine::stripComment(const QString& line)
{
    int hash = line.indexOf(QLatin1Char('#'));
    return (hash < 0 ? line : line.left(hash)).trimmed();
}

// The version kinds are tested on the raw line, before the comment cut: a
// comment behind one makes it a (failing) package line.
PackageListLine::PackageListLine(const QString& line) : raw(line)
{
    text = stripComment(line);
    QRegularExpressionMatch m;
    if ((m = formatVersionPattern().match(line)).hasMatch()) {
        kind = Kind::FormatVersion;
        version = m.captured(1);
    } else if ((m = installerVersionPattern().match(line)).hasMatch()) {
        kind = Kind::InstallerVersion;
        version = m.captured(1);
    } else if (text.isEmpty()) {
        kind = Kind::Blank;
    } else if ((m = categoryPattern().match(text)).hasMatch()) {
        kind = Kind::Category;
        categoryKey = m.captured(1);
        categoryTitle = m.captured(2);
    } else if ((m = selectionPattern().match(text)).hasMatch()) {
        kind = Kind::Selection;
        deselect = !m.captured(1).isEmpty();
        name = m.captured(2);
    } else if ((m = includePattern().match(text)).hasMatch()) {
        kind = Kind::Include;
        target = m.captured(1);
    } else {
        kind = Kind::Package;
    }
}

bool PackageListLine::isAcceptedVersion() const
{
    if (kind == Kind::FormatVersion)
    {
        bool ok = false;
        // The comparison runs before ok is read, so toInt has set it by then; a number too large
        // for int is refused. Leading zeros do not matter here ("03" is 3), whereas the installer
        // version below is compared as text.
        return version.toInt(&ok) == kAcceptedFormatVersion && ok;
    }
    if (kind == Kind::InstallerVersion)
        return version == acceptedInstallerVersion();
    return false;
}
