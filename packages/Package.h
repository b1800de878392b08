#pragma once
// One package of a package list: a plain value record, and the parser that
// fills it from a package line.
#include "state/LoaderType.h"

#include <QString>
#include <QStringList>
#include <cstdint>

class PartitionDevice;

// Compared and stored as these numbers.
enum class PackageType : int { Kernel = 0, Loader = 1, File = 2, Archive = 3 };

// "kernel", "loader", "file", "archive": the word a list line uses.
const char* packageTypeWord(PackageType type);
// The type a list word names; anything unknown is Archive.
PackageType packageTypeFromWord(const QString& word);

// Every iPod generation that exists: bit n is generation n.
constexpr uint16_t kDefaultPackageSupports = 0x18FE;

// The fields of a package, apart so that assignment can copy them at once.
struct PackageFields {
    QString name = QStringLiteral("unk");
    QString version = QStringLiteral("0.0");
    QString destination;
    QString description = QStringLiteral("???");
    QString url = QStringLiteral("http://127.0.0.1/");
    QString subfile = QStringLiteral(".");
    QString category;
    // True only when the line gave a positive size that fits: a size of 0 or
    // a non-number must never make an empty local copy look complete.
    bool hasSize = false;
    int size = 0;
    PackageType type = PackageType::Archive;
    bool unsupported = false;
    // The names and capabilities of the line's "requires" keywords (the word
    // itself is reserved in C++20).
    QStringList requiredNames;
    QStringList provides;
    uint16_t supports = kDefaultPackageSupports;
    bool valid = false;
    bool installed = false;
    bool upgrade = false;
    bool selected = false;
    bool requested = false;
    bool isDefault = false;
    QStringList packingList;
    // The name the packing list was found under; a package renamed since is
    // still removed under it. Empty when no list was read.
    QString installedName;

    // The values of "size" and "loadreq" as the line wrote them (empty when
    // absent), so that a saved list can write them back unchanged.
    QString sizeText;
    QString loadreqText;
    // The sha256 the line's comment gives ("# sha256=" and 64 hex digits),
    // in lower case; empty when it gives none. Readers that cut the line at
    // "#" never see it, so a list carrying it stays readable everywhere.
    QString sha256;
};

class Package : public PackageFields {
public:
    // A list may be any file the user names: a warning never shows more of
    // one of its lines than this.
    static constexpr int kShownLineChars = 80;
    static QString shownLine(const QString& line) { return line.left(kShownLineChars); }
    // The checksum a line's comment carries: lower-case hex, empty when the
    // comment names none; *malformed set when it has "sha256=" but no 64 hex digits.
    static QString commentChecksum(const QString& line, bool* malformed = nullptr);
    // Whether a line, its comment cut, has the form of a package line
    // (its keywords may still be wrong).
    static bool hasPackageForm(const QString& text);

    Package() = default;
    // The defaults, then parseLine on a copy of line with the configured loader type.
    Package(const QString& line, LoaderType loader);
    Package(const Package&) = default;
    // Copies every field except requested, which keeps this record's value.
    Package& operator=(const Package& other);

    // Parses one package line. line is rewritten in place (cut at its first
    // "#", trimmed); the outcome shows only in valid and the warning log,
    // which quotes at most kShownLineChars of the line.
    // The same against an explicit loader type instead of the setting.
    void parseLine(QString& line, LoaderType loader);

    // Installed state from the packing list on the Linux partition.
    void readPackingList(PartitionDevice* linuxDevice);

private:
    // Applies one keyword/value pair; false for a keyword outside the table.
    bool applyKeyword(const QString& keyword, const QString& value, const QString& line, LoaderType loader);
    void applySupports(const QString& value, const QString& line);
    void applySize(const QString& value);
};

// Whether a "loadreq" value lets a package be used with the loader type.
bool loadRequirementFits(const QString& requirement, LoaderType loader);
