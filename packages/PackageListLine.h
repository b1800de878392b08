#pragma once
// One line of a package list, sorted into the kinds of the list grammar.
#include <QString>

class PackageListLine {
public:
    // In the order they are recognised.
    enum class Kind {
        FormatVersion,    // "version N"
        InstallerVersion, // "installer V"
        Blank,            // nothing left once the comment is cut
        Category,         // "[category] key : "title""
        Selection,        // "select name" / "deselect name"
        Include,          // "<< target >>"
        Package,          // anything else: a package line, or a bad one
    };

    // The only list format version and installer version this program reads.
    static constexpr int kAcceptedFormatVersion = 3;
    static const QString& acceptedInstallerVersion();

    explicit PackageListLine(const QString& line);

    // The line cut at its first "#" and trimmed.
    static QString stripComment(const QString& line);

    Kind kind = Kind::Blank;
    // The line after stripComment.
    QString text;
    // The line as it stood, comment and all: what a Package is built from,
    // as its comment may carry the package's checksum.
    QString raw;
    // FormatVersion: the number as written; InstallerVersion: the version.
    QString version;
    // Category.
    QString categoryKey;
    QString categoryTitle;
    // Selection: the package name, and whether it is "deselect".
    QString name;
    bool deselect = false;
    // Include: the URL (with "://") or path of the other list.
    QString target;

    // FormatVersion / InstallerVersion naming what this program reads.
    bool isAcceptedVersion() const;
};
