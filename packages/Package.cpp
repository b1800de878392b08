/*
 * Turns the text of one package line into a Package record and answers the smaller questions the
 * list code asks about such lines. parseLine takes the checksum from the comment, cuts the
 * comment, matches the fixed front part against one pattern and then reads the rest as
 * keyword/value pairs through applyKeyword. Problems are not returned: they show in valid and in
 * the warning log. The record may hold fields from a line that turned out invalid, so valid has to
 * be looked at before the rest is used.
 */
#include "packages/Package.h"

#include "packages/PackageListLine.h"
#include "packages/PackingList.h"
#include "state/Settings.h"

#include <QRegularExpression>
#include <QtDebug>

namespace {

struct TypeWord {
    PackageType type;
    const char* word;
};
constexpr TypeWord kTypeWords[] = {
    {PackageType::Kernel, "kernel"},
    {PackageType::Loader, "loader"},
    {PackageType::File, "file"},
    {PackageType::Archive, "archive"},
};

// Anchored at the start only: what follows the match is the keyword section.
// Unicode properties give \s the meaning the list format was written for.
const QRegularExpression& packagePattern()
{
    // Compiled once, on first use. parseLine depends on the group order: type word, name, version,
    // quoted description, url. The url ends at the first space, and the description cannot contain
    // a double quote.
    static const QRegularExpression rx(
        QStringLiteral(R"rx(^\s*\[(kernel|loader|file|archive)\]\s*([a-zA-Z0-9_-]+)\s+([a-z0-9.YMDNCVS-]+)\s*:\s*"([^"]*)"\s*at\s+(\S+)\s*)rx"),
        QRegularExpression::UseUnicodePropertiesOption);
    return rx;
}

void appendOnce(QStringList& list, const QString& value)
{
    if (!list.contains(value))
        list.append(value);
}

} // namespace

const char* packageTypeWord(PackageType type)
{
    for (const TypeWord& t : kTypeWords)
        if (t.type == type)
            return t.word;
    // Reached only for a value outside the table; it gives the same fallback as
    // packageTypeFromWord.
    return "archive";
}

PackageType packageTypeFromWord(const QString& word)
{
    for (const TypeWord& t : kTypeWords)
        if (word == QLatin1String(t.word))
            return t.type;
    return PackageType::Archive;
}

// The comparison is exact and case-sensitive. A requirement that is not one of the four words fits
// no loader, so a package carrying it becomes invalid in applyKeyword.
bool loadRequirementFits(const QString& requirement, LoaderType loader)
{
    if (requirement == QLatin1String("loader1"))
        return loader == LoaderType::Apple1 || loader == LoaderType::Linux1;
    if (requirement == QLatin1String("loader2"))
        return loader == LoaderType::Loader2;
    if (requirement == QLatin1String("loader1apple"))
        return loader == LoaderType::Apple1;
    if (requirement == QLatin1String("loader1linux"))
        return loader == LoaderType::Linux1;
    return false;
}

Package::Package(const QString& line, LoaderType loader)
{
    // parseLine rewrites the string it is given, so the caller's line is parsed as a copy.
    QString copy = line;
    parseLine(copy, loader);
}

Package& Package::operator=(const Package& other)
{
    // The base assignment overwrites every field, requested included, so the value is saved before
    // it and put back after. The copy constructor does not do this: a copy-constructed record
    // takes over requested as well.
    const bool keptRequested = requested;
    PackageFields::operator=(other);
    requested = keptRequested;
    return *this;
}

bool Package::hasPackageForm(const QString& text)
{
    return packagePattern().match(text).hasMatch();
}

QString Package::commentChecksum(const QString& line, bool* malformed)
{
    // The value runs to the next space, so 65 digits are captured whole and refused by the length
    // test instead of being cut to a valid-looking 64.
    static const QRegularExpression rx(QStringLiteral(R"rx(\bsha256=(\S*))rx"));
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (malformed)
        *malformed = false;
    const int hash = line.indexOf(QLatin1Char('#'));
    if (hash < 0)
        return QString();
    // The search starts behind the "#", so a "sha256=" inside a url or description is not taken
    // for a checksum.
    const QRegularExpressionMatch m = rx.match(line, hash + 1);
    if (!m.hasMatch())
        return QString();
    const QString value = m.captured(1);
    if (!hex.match(value).hasMatch()) {
        if (malformed)
            *malformed = true;
        return QString();
    }
    return value.toLower();
}

void Package::parseLine(QString& line, LoaderType loader)
{
    bool badChecksum = false;
    // This has to come before stripComment, which removes the comment that holds the checksum.
    const QString checksum = commentChecksum(line, &badChecksum);
    line = PackageListLine::stripComment(line);
    if (line.isEmpty())
        return;

    const QRegularExpressionMatch m = packagePattern().match(line);
    if (!m.hasMatch()) {
        qWarning("Bad package list line: |%s| (doesn't match rx)", qPrintable(shownLine(line)));
        return;
    }
    // A checksum that cannot be read would otherwise be a check silently skipped.
    if (badChecksum) {
        qWarning("Bad package list line: |%s| (its sha256 is not 64 hex digits)", qPrintable(shownLine(line)));
        return;
    }
    // Fields are filled only from here on, so a line refused above leaves the record as it was.
    // valid is set now and may be taken back by a keyword below.
    sha256 = checksum;
    type = packageTypeFromWord(m.captured(1));
    name = m.captured(2);
    version = m.captured(3);
    description = m.captured(4);
    url = m.captured(5);
    valid = true;

    // simplified() turns each run of white space into one space, so the split gives no empty
    // tokens and pairs stay aligned. Flags need a value too: "size 100 default" gives three
    // tokens, and the third, having no partner, makes the package invalid.
    const QString keywords = line.mid(m.capturedEnd(0)).simplified();
    if (keywords.isEmpty())
        return;
    const QStringList tokens = keywords.split(QLatin1Char(' '));
    for (int i = 0; i < tokens.size(); i += 2) {
        if (i + 1 >= tokens.size()) {
            qWarning("Bad package file line: |%s| (odd keyword)", qPrintable(shownLine(line)));
            valid = false;
            return;
        }
        if (!applyKeyword(tokens[i], tokens[i + 1], line, loader)) {
            qWarning("Bad package list line: |%s| (unrecognized keyword %s)", qPrintable(shownLine(line)),
                     qPrintable(shownLine(tokens[i])));
            valid = false;
            return;
        }
    }
}

// False means only that the keyword is unknown. A loadreq that does not fit clears valid but still
// returns true, so the remaining pairs are read. Repeated provides and requires add up without
// duplicates, while a repeated file, to, category or size replaces the earlier value.
bool Package::applyKeyword(const QString& keyword, const QString& value, const QString& line, LoaderType loader)
{
    if (keyword == QLatin1String("file"))
        subfile = value;
    else if (keyword == QLatin1String("to"))
        destination = value;
    else if (keyword == QLatin1String("category"))
        category = value;
    else if (keyword == QLatin1String("size"))
        applySize(value);
    else if (keyword == QLatin1String("unsupported"))
        unsupported = true;
    else if (keyword == QLatin1String("provides"))
        appendOnce(provides, value);
    else if (keyword == QLatin1String("requires"))
        appendOnce(requiredNames, value);
    else if (keyword == QLatin1String("supports"))
        applySupports(value, line);
    else if (keyword == QLatin1String("default"))
        isDefault = selected = true;
    else if (keyword == QLatin1String("selected"))
        selected = true;
    else if (keyword == QLatin1String("loadreq")) {
        loadreqText = value;
        if (!loadRequirementFits(value, loader))
            valid = false;
    } else
        return false;
    return true;
}

// Only plain decimal digits whose value is positive and fits count; anything
// else leaves the size unknown.
void Package::applySize(const QString& value)
{
    sizeText = value;
    // toInt alone would also take a leading sign, so the characters are checked first. "4096"
    // gives size 4096; "0", "+5", "12k" and "99999999999" all give hasSize false and size 0, with
    // sizeText keeping what was written.
    bool digitsOnly = !value.isEmpty();
    for (QChar c : value)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    bool fits = false;
    const int n = digitsOnly ? value.toInt(&fits, 10) : 0;
    hasSize = digitsOnly && fits && n > 0;
    size = hasSize ? n : 0;
}

// Each character toggles or inverts bits of a mask that starts empty.
void Package::applySupports(const QString& value, const QString& line)
{
    // The order of the characters matters. "23" sets bits 2 and 3, giving 0x000C; "~0" first
    // inverts to 0xFFFF and then clears bit 0, giving 0xFFFE; "22" cancels itself out to 0. The
    // default mask plays no part once the keyword is present.
    uint16_t mask = 0;
    for (QChar qc : value) {
        const char16_t c = qc.unicode();
        if (c >= u'0' && c <= u'9')
            mask ^= uint16_t(1u << (c - u'0'));
        else if (c >= u'A' && c <= u'F')
            mask ^= uint16_t(1u << (10 + c - u'A'));
        else if (c >= u'a' && c <= u'f')
            mask ^= uint16_t(1u << (10 + c - u'a'));
        else if (c == u'W' || c == u'w' || c == u'M' || c == u'm')
            continue;
        else if (c == u'~' || c == u'^' || c == u'!')
            mask = uint16_t(~mask);
        else
            qWarning("Bad package list line: |%s| (unsupported supports character `%c')", qPrintable(shownLine(line)),
                     qc.toLatin1());
    }
    supports = mask;
}

void Package::readPackingList(PartitionDevice* linuxDevice)
{
    PackingList::read(*this, linuxDevice);
}
