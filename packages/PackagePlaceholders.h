#pragma once
// "YYYYMMDD" (a date) and "NNN" (a build number) in the file name of a
// package's url stand for the newest file of that directory: the name is
// matched against the directory's entries or the links of its HTTP index.
#include <QRegularExpression>
#include <QString>

class Package;

class PackagePlaceholders {
public:
    static const QLatin1String kDate;  // "YYYYMMDD"
    static const QLatin1String kBuild; // "NNN"

    static bool containsPlaceholder(const QString& text);

    explicit PackagePlaceholders(const QString& url);

    // False when the file part of the url has no placeholder: then nothing
    // below can find anything.
    bool usable() const { return dateGroup || buildGroup; }
    // The url up to and with its last "/".
    const QString& directory() const { return dir; }

    // A directory entry; counts when it matches the file part as a whole.
    void offerName(const QString& name);
    // An HTML directory index: every link whose text matches counts.
    void offerIndex(const QByteArray& html);

    bool found() const { return haveBest; }
    // Replaces the placeholders in version, url and subfile with the greatest
    // value offered; false (record unchanged) when none was.
    bool apply(Package& record) const;

private:
    void offerMatch(const QRegularExpressionMatch& match);

    QString dir;
    QRegularExpression wholeName;
    QRegularExpression indexLink;
    // Whether the file part holds the placeholder (the first occurrence is
    // captured, later ones must repeat it).
    bool dateGroup = false;
    bool buildGroup = false;

    bool haveBest = false;
    qint64 bestDateValue = -1;
    qint64 bestBuildValue = -1;
    QString bestDate;
    QString bestBuild;
};
