// The package line parser and the list line grammar.
#include "packages/Package.h"
#include "state/PodSession.h"
#include "packages/PackageListLine.h"
#include "state/Settings.h"
#include "tests/packages/record/MessageLog.h"

#include <QtTest>

namespace {

// What a parsed record should hold; starts as the plain archive line below.
struct Expected {
    // These defaults describe the record expected from kPlain, so a row sets only the fields its
    // line changes.
    bool valid = true;
    // Held as int because parse() casts p.type before comparing.
    int type = int(PackageType::Archive);
    QString name = "foo";
    QString version = "1.0";
    QString description = "A thing";
    QString url = "/srv/foo.tar.gz";
    // Expected whenever the line has no file keyword.
    QString subfile = ".";
    QString destination;
    QString category;
    bool hasSize = false;
    int size = 0;
    QString sizeText;
    QString loadreqText;
    bool unsupported = false;
    bool isDefault = false;
    bool selected = false;
    QStringList requiredNames;
    QStringList provides;
    // One bit per hex digit: 0x18FE has bits 1 to 7, 11 and 12 set, which as a supports value
    // would be 1234567bc. It applies when the line has no supports keyword.
    int supports = 0x18FE;
};

// The rows that test keywords append to this line, so it must stay valid and must match the
// defaults in Expected.
const QString kPlain = QStringLiteral("[archive] foo 1.0 : \"A thing\" at /srv/foo.tar.gz");

// A record the pattern rejected: every field keeps its default.
Expected untouched()
{
    // Fields not reset here keep the values from Expected, so a rejected record is still expected
    // to have type Archive, subfile "." and supports 0x18FE.
    Expected e;
    e.valid = false;
    e.name = "unk";
    e.version = "0.0";
    e.description = "???";
    e.url = "http://127.0.0.1/";
    return e;
}

// The four helpers quote the line whole, while the parser quotes only its first
// Package::kShownLineChars characters. Rows that expect a warning must therefore stay within that
// limit; the longest one here has 77 characters.
QString rxWarning(const QString& line)
{
    return QStringLiteral("Bad package list line: |%1| (doesn't match rx)").arg(line);
}
QString oddWarning(const QString& line)
{
    return QStringLiteral("Bad package file line: |%1| (odd keyword)").arg(line);
}
QString keywordWarning(const QString& line, const QString& keyword)
{
    // The two-argument arg() replaces both markers in one pass, so a percent sign in the line
    // can't be taken for a marker.
    return QStringLiteral("Bad package list line: |%1| (unrecognized keyword %2)").arg(line, keyword);
}
QString supportsWarning(const QString& line, QChar c)
{
    // With chained arg() calls a %1 or %2 inside the line would itself be replaced, so lines
    // passed here must not contain one.
    return QStringLiteral("Bad package list line: |%1| (unsupported supports character `%2')").arg(line).arg(c);
}

} // namespace

// Lets QTest keep Expected in a QVariant for addColumn and QFETCH. It has to stand outside the
// unnamed namespace and before the first such use.
Q_DECLARE_METATYPE(Expected)

class TestPackageLine : public QObject {
    Q_OBJECT

private slots:
    // QTest pairs each test with the slot of the same name plus _data, runs that slot first and
    // then calls the test once per row. Renaming one means renaming the other.
    void parse_data();
    void parse();
    void parseRewritesItsArgument();
    void loaderTypeComesFromTheSettings();
    void assignmentKeepsRequested();
    void typeWords();
    void classify_data();
    void classify();
    void checksumComment_data();
    void checksumComment();
    void warningsQuoteAtMost80Characters_data();
    void warningsQuoteAtMost80Characters();
};

void TestPackageLine::parse_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("loader");
    QTest::addColumn<Expected>("expected");
    QTest::addColumn<QStringList>("warnings");

    Expected e;
    // The record is copied into the row, so e can be changed and used again for the next one.
    // Without further arguments a row expects no warnings and parses with Apple1.
    auto row = [&](const char* name, const QString& line, const Expected& x, const QStringList& w = {},
                   int loader = int(LoaderType::Apple1)) { QTest::newRow(name) << line << loader << x << w; };
    auto with = [&](const QString& keywords) { return kPlain + " " + keywords; };

    row("plain archive", kPlain, Expected());
    e = Expected();
    e.type = int(PackageType::Kernel);
    row("kernel", "[kernel] foo 1.0 : \"A thing\" at /srv/foo.tar.gz", e);
    e.type = int(PackageType::Loader);
    row("loader", "[loader] foo 1.0 : \"A thing\" at /srv/foo.tar.gz", e);
    e.type = int(PackageType::File);
    row("file", "[file] foo 1.0 : \"A thing\" at /srv/foo.tar.gz", e);
    // Blanks may be missing after the type word, around the colon and before "at".
    row("no blanks where optional", "[file]foo 1.0:\"A thing\"at /srv/foo.tar.gz", e);
    row("tabs and a carriage return", "\t[file]\tfoo\t1.0\t:\t\"A thing\"\tat\t/srv/foo.tar.gz\t\r", e);
    // A Latin-1 no-break space is whitespace to the list format.
    row("no-break space", QString("[file] foo") + QChar(0xA0) + "1.0 : \"A thing\" at /srv/foo.tar.gz", e);

    // Letter placeholders are accepted in the version and come through unexpanded, as they do in
    // the url.
    e = Expected();
    e.version = "YYYYMMDD-NNN.CVS";
    e.url = "http://host/foo-YYYYMMDD.tar.gz";
    row("placeholders in version and url",
        "[archive] foo YYYYMMDD-NNN.CVS : \"A thing\" at http://host/foo-YYYYMMDD.tar.gz", e);
    e = Expected();
    e.description = "";
    row("empty description", "[archive] foo 1.0 : \"\" at /srv/foo.tar.gz", e);
    e = Expected();
    row("comment after the line", kPlain + "   # a note", e);
    e.url = "http://host/a";
    row("a # in the url cuts it", "[archive] foo 1.0 : \"A thing\" at http://host/a#b", e);

    // Upper-case letters as such are not allowed in a version: the placeholder row above passes
    // with its Y, M, D, N, C, V and S, but an X makes the whole line fail.
    const QString upper = "[archive] foo 1.0X : \"A thing\" at /srv/foo.tar.gz";
    row("version with another upper-case letter", upper, untouched(), {rxWarning(upper)});
    // The comment is cut before the pattern is tried, so the closing quote is lost and the warning
    // shows only the shortened line.
    const QString hashCut = "[archive] foo 1.0 : \"A";
    row("a # in the description", hashCut + "#thing\" at /srv/foo.tar.gz", untouched(), {rxWarning(hashCut)});
    const QString noAt = "[archive] foo 1.0 : \"A thing\" /srv/foo.tar.gz";
    row("no at", noAt, untouched(), {rxWarning(noAt)});
    const QString badName = "[archive] foo.bar 1.0 : \"A thing\" at /srv/foo.tar.gz";
    row("dot in the name", badName, untouched(), {rxWarning(badName)});
    const QString badType = "[script] foo 1.0 : \"A thing\" at /srv/foo.tar.gz";
    row("unknown type word", badType, untouched(), {rxWarning(badType)});
    // Lines with nothing left after trimming and cutting give an invalid record but no warning,
    // unlike lines that fail to match.
    row("blank line", "   \r", untouched());
    row("only a comment", "  # [archive] foo 1.0 : \"A thing\" at /x", untouched());

    e = Expected();
    e.subfile = "boot/vmlinux";
    e.destination = "/usr";
    e.category = "kernels";
    row("file, to, category", with("file boot/vmlinux to /usr category kernels"), e);
    row("blank runs in the keyword section", with("  file \t boot/vmlinux    to /usr\tcategory  kernels  "), e);
    // The last value wins for a single-valued keyword; requires and provides below collect their
    // values instead.
    e = Expected();
    e.category = "second";
    row("a repeated keyword overwrites", with("category first category second"), e);
    e = Expected();
    e.unsupported = true;
    row("unsupported", with("unsupported yes"), e);
    e = Expected();
    // "default yes" sets both flags, whereas "selected yes" in the next row leaves isDefault
    // false.
    e.isDefault = true;
    e.selected = true;
    row("default selects", with("default yes"), e);
    e = Expected();
    e.selected = true;
    row("selected", with("selected yes"), e);

    e = Expected();
    e.requiredNames = QStringList{"a"};
    row("requires twice stored once", with("requires a requires a"), e);
    // Only exact repeats are dropped, so "a" and "A" both stay, in the order of their first
    // appearance.
    e.requiredNames = QStringList{"a", "A", "b"};
    row("requires in order, case-sensitive", with("requires a requires A requires b requires a"), e);
    e = Expected();
    e.provides = QStringList{"x", "y"};
    row("provides in order, once", with("provides x provides y provides x"), e);

    // The expected record stays valid in each of these rows, even where a character draws a
    // warning.
    auto supports = [&](const char* name, const QString& value, int mask, const QStringList& w = {}) {
        Expected s;
        s.supports = mask;
        row(name, with("supports " + value), s, w);
    };
    // The mask is built from zero and not from the default: digits 1 and 5 give 0x0002 | 0x0020 =
    // 0x0022.
    supports("supports 15", "15", 0x0022);
    // The complement within 16 bits: 0xFFFF - 0x0022 = 0xFFDD.
    supports("supports ~15", "~15", 0xFFDD);
    // Digits toggle their bit instead of setting it: 1 and 5 switch bits 1 and 5 on, the second 5
    // and 1 switch them off again.
    supports("a digit twice cancels", "1551", 0x0000);
    // Hex digits b and c are bits 11 and 12: 0x0800 | 0x1000 = 0x1800, in either case of letter.
    supports("hex letters", "Bc", 0x1800);
    supports("lower and upper hex toggle the same bit", "fF", 0x0000);
    // Only the 7 counts, giving bit 7 = 0x0080; the four letters pass without a warning.
    supports("W, w, M, m ignored", "WwMm7", 0x0080);
    // Three inversions take the mask from 0 to 0xFFFF, back to 0 and to 0xFFFF again. An even
    // number would cancel out.
    supports("every invert character", "~^!", 0xFFFF);
    // After the inversion the 0 toggles bit 0 of 0xFFFF, which clears it.
    supports("invert then toggle back", "~0", 0xFFFE);
    // A bad character is reported and skipped; the 3 before it still counts as bit 3 = 0x0008.
    supports("supports 3x", "3x", 0x0008, {supportsWarning(with("supports 3x"), 'x')});
    // One warning per bad character, in the order they stand in the value.
    supports("two bad characters", "z3?", 0x0008,
             {supportsWarning(with("supports z3?"), 'z'), supportsWarning(with("supports z3?"), '?')});

    // sizeText keeps the word as written even when it is no usable number. hasSize is then false
    // and size 0, but the record stays valid and nothing is logged.
    auto size = [&](const char* name, const QString& keywords, bool has, int bytes, const QString& text) {
        Expected s;
        s.hasSize = has;
        s.size = bytes;
        s.sizeText = text;
        row(name, with(keywords), s);
    };
    size("size 1234", "size 1234", true, 1234, "1234");
    // 2147483647 is the largest 32-bit int; the value that doesn't fit, further down, counts as
    // unknown and is not clamped.
    size("size at the int limit", "size 2147483647", true, 2147483647, "2147483647");
    size("size 0 is unknown", "size 0", false, 0, "0");
    size("size abc is unknown", "size abc", false, 0, "abc");
    size("size with trailing letters", "size 12abc", false, 0, "12abc");
    // Only plain digits count as a size, so a sign in front makes it unknown, even the plus in the
    // next row.
    size("negative size", "size -5", false, 0, "-5");
    size("size with a plus sign", "size +5", false, 0, "+5");
    size("size that does not fit", "size 99999999999", false, 0, "99999999999");
    // A bad size also wipes the number read before it: after "size 100 size abc" hasSize is false
    // and size is 0, not 100.
    size("a later bad size wins", "size 100 size abc", false, 0, "abc");
    size("a later good size wins", "size abc size 100", true, 100, "100");

    // An unmet requirement makes the record invalid without a warning; the requirement's text is
    // kept either way.
    auto loadreq = [&](const char* name, const QString& value, LoaderType loader, bool valid) {
        Expected s;
        s.valid = valid;
        s.loadreqText = value;
        row(name, with("loadreq " + value), s, {}, int(loader));
    };
    // Plain loader1 accepts both Apple1 and Linux1, while the apple and linux forms below accept
    // only their own. With Unknown it is not met.
    loadreq("loader1 with Apple1", "loader1", LoaderType::Apple1, true);
    loadreq("loader1 with Linux1", "loader1", LoaderType::Linux1, true);
    loadreq("loader1 with Loader2", "loader1", LoaderType::Loader2, false);
    loadreq("loader1 with none chosen", "loader1", LoaderType::Unknown, false);
    loadreq("loader2 with Apple1", "loader2", LoaderType::Apple1, false);
    loadreq("loader2 with Loader2", "loader2", LoaderType::Loader2, true);
    loadreq("loader1apple with Apple1", "loader1apple", LoaderType::Apple1, true);
    loadreq("loader1apple with Linux1", "loader1apple", LoaderType::Linux1, false);
    loadreq("loader1linux with Linux1", "loader1linux", LoaderType::Linux1, true);
    loadreq("loader1linux with Apple1", "loader1linux", LoaderType::Apple1, false);
    // An unknown requirement word counts as unmet whatever the loader, and it isn't reported as a
    // bad keyword.
    loadreq("unknown requirement", "loader3", LoaderType::Loader2, false);
    e = Expected();
    e.valid = false;
    e.loadreqText = "loader2";
    e.category = "after";
    // The category comes after the failed requirement and must still be stored, so a failed
    // loadreq must not end the keyword loop.
    row("parsing goes on after a failed loadreq", with("loadreq loader2 category after"), e);

    // Keywords and values come in pairs. Here three words leave category without a value, but the
    // complete pair before it is still stored.
    const QString odd = with("provides x category");
    e = Expected();
    e.valid = false;
    e.provides = QStringList{"x"};
    row("trailing keyword without value", odd, e, {oddWarning(odd)});
    // An unknown keyword ends the parsing: "provides x" before it is kept, but "file y" after it
    // is not applied and subfile stays ".".
    const QString colour = with("provides x colour red file y");
    row("keyword outside the table", colour, e, {keywordWarning(colour, "colour")});
    // The missing value is noticed before the keyword is looked up, so colour is reported as odd
    // and not as unrecognized.
    const QString oddUnknown = with("provides x colour");
    row("unknown keyword without value is odd", oddUnknown, e, {oddWarning(oddUnknown)});
}

void TestPackageLine::parse()
{
    QFETCH(QString, line);
    QFETCH(int, loader);
    QFETCH(Expected, expected);
    QFETCH(QStringList, warnings);

    // Must exist before the Package, since parsing happens in the constructor and the log only
    // catches messages while it is alive.
    MessageLog log;
    Package p(line, LoaderType(loader));
    // The whole list is compared, so an extra warning or a different order fails the row.
    // MessageLog files every message that isn't debug level under warnings.
    QCOMPARE(log.warnings, warnings);

    QCOMPARE(p.valid, expected.valid);
    QCOMPARE(int(p.type), expected.type);
    QCOMPARE(p.name, expected.name);
    QCOMPARE(p.version, expected.version);
    QCOMPARE(p.description, expected.description);
    QCOMPARE(p.url, expected.url);
    QCOMPARE(p.subfile, expected.subfile);
    QCOMPARE(p.destination, expected.destination);
    QCOMPARE(p.category, expected.category);
    QCOMPARE(p.hasSize, expected.hasSize);
    QCOMPARE(p.size, expected.size);
    QCOMPARE(p.sizeText, expected.sizeText);
    QCOMPARE(p.loadreqText, expected.loadreqText);
    QCOMPARE(p.unsupported, expected.unsupported);
    QCOMPARE(p.isDefault, expected.isDefault);
    QCOMPARE(p.selected, expected.selected);
    QCOMPARE(p.requiredNames, expected.requiredNames);
    QCOMPARE(p.provides, expected.provides);
    QCOMPARE(int(p.supports), expected.supports);
    // Never set by parsing.
    QVERIFY(!p.installed && !p.upgrade && !p.requested && p.packingList.isEmpty());
}

void TestPackageLine::parseRewritesItsArgument()
{
    // parseLine works on the caller's string: the leading blanks, the comment and the blank before
    // it are gone afterwards, while the keyword section stays.
    QString line = "  " + kPlain + " size 12 # comment ";
    Package p;
    p.parseLine(line, LoaderType::Apple1);
    QCOMPARE(line, kPlain + " size 12");
    QVERIFY(p.valid);

    // The constructor, by contrast, must leave its argument as it was, blanks and comment
    // included.
    const QString original = " " + kPlain + " #x";
    Package q(original, LoaderType::Apple1);
    QCOMPARE(original, " " + kPlain + " #x");
    QVERIFY(q.valid);
}

void TestPackageLine::loaderTypeComesFromTheSettings()
{
    // The loader type is handed over on each call, so the same line is judged by the session's
    // value at that moment: valid with Loader2, invalid once it is Apple1.
    PodSession session;
    const QString line = kPlain + " loadreq loader2";
    session.loaderType = LoaderType::Loader2;
    QVERIFY(Package(line, session.loaderType).valid);
    QString copy = line;
    Package p;
    p.parseLine(copy, session.loaderType);
    QVERIFY(p.valid);
    session.loaderType = LoaderType::Apple1;
    QVERIFY(!Package(line, session.loaderType).valid);
}

void TestPackageLine::assignmentKeepsRequested()
{
    // Assignment takes over the parsed fields, installed and the packing list but leaves the
    // target's own requested flag alone.
    Package target(kPlain, LoaderType::Apple1);
    target.requested = true;
    Package source("[kernel] bar 2.0 : \"Other\" at http://host/bar provides k requires foo",
                   LoaderType::Apple1);
    source.requested = false;
    source.installed = true;
    source.packingList = QStringList{"/linux.bin"};

    target = source;
    QVERIFY(target.requested);
    QCOMPARE(target.name, QString("bar"));
    QCOMPARE(int(target.type), int(PackageType::Kernel));
    QCOMPARE(target.provides, QStringList{"k"});
    QCOMPARE(target.requiredNames, QStringList{"foo"});
    QVERIFY(target.installed);
    QCOMPARE(target.packingList, QStringList{"/linux.bin"});

    // The same again with the flags swapped. Together the two cases rule out a plain copy as well
    // as combining the flags with "or" or "and".
    target.requested = false;
    source.requested = true;
    target = source;
    QVERIFY(!target.requested);
}

void TestPackageLine::typeWords()
{
    for (PackageType t : {PackageType::Kernel, PackageType::Loader, PackageType::File, PackageType::Archive})
        QCOMPARE(packageTypeFromWord(packageTypeWord(t)), t);
    // An unknown word falls back to Archive here. A list line with such a word doesn't get that
    // far: the pattern rejects it, as the "[script]" row shows.
    QCOMPARE(packageTypeFromWord("tarball"), PackageType::Archive);
    // Pins the numeric values at both ends, so reordering the enum shows up here.
    QCOMPARE(int(PackageType::Kernel), 0);
    QCOMPARE(int(PackageType::Archive), 3);
}

void TestPackageLine::classify_data()
{
    using Kind = PackageListLine::Kind;
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("kind");
    // FormatVersion/InstallerVersion: version; Category: key|title;
    // Selection: (de)select|name; Include: target; others: the stripped text.
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("accepted");

    // Rows expect isAcceptedVersion() to be false unless they say otherwise; it has to be false
    // for the kinds that carry no version too.
    auto row = [](const char* name, const QString& line, Kind kind, const QString& detail, bool accepted = false) {
        QTest::newRow(name) << line << int(kind) << detail << accepted;
    };
    row("format version 3", "version 3", Kind::FormatVersion, "3", true);
    // The keyword is matched without regard to case, and blanks and a carriage return around the
    // line don't matter.
    row("format version with blanks and CR", "  Version\t3 \r", Kind::FormatVersion, "3", true);
    row("format version 2", "version 2", Kind::FormatVersion, "2");
    // The version is compared as a whole, so 30 must not pass for starting with 3.
    row("format version 30", "version 30", Kind::FormatVersion, "30");
    // With a comment behind it the line no longer counts as a version line and falls through to
    // Package, though its text has the comment cut off.
    row("format version behind a comment", "version 3 # current", Kind::Package, "version 3");
    row("installer 2.31", "Installer 2.31", Kind::InstallerVersion, "2.31", true);
    row("installer 2.30", "installer 2.30", Kind::InstallerVersion, "2.30");
    row("installer 2.31-rc", "installer 2.31-rc", Kind::InstallerVersion, "2.31-rc");
    row("empty", "", Kind::Blank, "");
    row("blanks", " \t\r", Kind::Blank, "");
    // The version line inside the comment must not be recognized.
    row("comment", "  # version 3", Kind::Blank, "");
    row("category", "[category] kernels : \"Kernels and loaders\"", Kind::Category, "kernels|Kernels and loaders");
    row("category, tight", "[category]k_1-x:\"\"  ", Kind::Category, "k_1-x|");
    // Package is the fallback for lines that fit no other kind, so a malformed category, selection
    // or include ends up there with its text intact.
    row("category with junk after", "[category] k : \"K\" more", Kind::Package, "[category] k : \"K\" more");
    row("select", "select foo", Kind::Selection, "select|foo");
    row("deselect", "  deselect   foo-2 ", Kind::Selection, "deselect|foo-2");
    row("unselect is no selection", "unselect foo", Kind::Package, "unselect foo");
    row("include url", "<< http://host/more.txt >>", Kind::Include, "http://host/more.txt");
    // Here a comment directly after the closing brackets is allowed, unlike after a version.
    row("include path", "<<lists/extra.hfl>># local", Kind::Include, "lists/extra.hfl");
    row("include of two words", "<< a b >>", Kind::Package, "<< a b >>");
    row("package", kPlain + " # c", Kind::Package, kPlain);
}

void TestPackageLine::classify()
{
    QFETCH(QString, line);
    QFETCH(int, kind);
    QFETCH(QString, detail);
    QFETCH(bool, accepted);

    using Kind = PackageListLine::Kind;
    PackageListLine l(line);
    QCOMPARE(int(l.kind), kind);
    // Checked for each kind, not just the two version kinds.
    QCOMPARE(l.isAcceptedVersion(), accepted);
    // Only the fields that belong to the line's kind are compared, joined with a bar where there
    // are two, so that one detail column serves all rows.
    switch (l.kind) {
    case Kind::FormatVersion:
    case Kind::InstallerVersion:
        QCOMPARE(l.version, detail);
        break;
    case Kind::Category:
        QCOMPARE(l.categoryKey + "|" + l.categoryTitle, detail);
        break;
    case Kind::Selection:
        QCOMPARE(QString(l.deselect ? "deselect|" : "select|") + l.name, detail);
        break;
    case Kind::Include:
        QCOMPARE(l.target, detail);
        break;
    case Kind::Blank:
    case Kind::Package:
        QCOMPARE(l.text, detail);
        break;
    }
}


void TestPackageLine::checksumComment_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<QStringList>("warnings");
    // 64 digits in mixed case; the parser is expected to hand them back in lower case.
    const QString hex = QStringLiteral("0123456789ABCDEFabcdef0123456789abcdef0123456789ABCDEF0123456789");
    const QString lower = hex.toLower();
    QTest::newRow("no comment") << kPlain << true << "" << QStringList();
    QTest::newRow("a comment without one") << kPlain + " # the best foo" << true << "" << QStringList();
    QTest::newRow("the checksum comment") << kPlain + " # sha256=" + hex << true << lower << QStringList();
    // The checksum is found anywhere in the comment, and the comma before it and the bracket after
    // it don't disturb it.
    QTest::newRow("among other words") << kPlain + " size 10 #mirrored, sha256=" + lower + " (checked)" << true << lower
                                       << QStringList();
    // Only the part after # is searched, so a query parameter of the same name sets no checksum.
    QTest::newRow("in the URL, not the comment")
        << "[archive] foo 1.0 : \"A thing\" at http://h/get?sha256=" + lower << true << "" << QStringList();
    // The quoted line ends before the comment, so the bad checksum itself doesn't appear in the
    // warning.
    const QString bad = QStringLiteral("Bad package list line: |%1| (its sha256 is not 64 hex digits)").arg(kPlain);
    QTest::newRow("too short") << kPlain + " # sha256=abc" << false << "" << QStringList{bad};
    // One digit too many must fail and must not be cut to the first 64.
    QTest::newRow("65 digits") << kPlain + " # sha256=" + lower + "0" << false << "" << QStringList{bad};
    // The right length, but the last character is no hex digit. A malformed checksum makes the
    // package invalid instead of being ignored.
    QTest::newRow("not hex") << kPlain + " # sha256=" + lower.left(63) + "g" << false << "" << QStringList{bad};
}

// The checksum rides in the comment, so a reader that cuts at "#" still
// reads the same package.
void TestPackageLine::checksumComment()
{
    QFETCH(QString, line);
    QFETCH(bool, valid);
    QFETCH(QString, sha256);
    QFETCH(QStringList, warnings);
    MessageLog log;
    const Package p(line, LoaderType::Apple1);
    QCOMPARE(log.warnings, warnings);
    QCOMPARE(p.valid, valid);
    QCOMPARE(p.sha256, sha256);
    if (valid) {
        // Parses the line once more without its comment: it must give the same url and still be
        // valid, just with no checksum.
        const Package cut(PackageListLine::stripComment(line), LoaderType::Apple1);
        QCOMPARE(cut.valid, true);
        QCOMPARE(cut.url, p.url);
        QCOMPARE(cut.sha256, QString());
    }
}

void TestPackageLine::warningsQuoteAtMost80Characters_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("why");
    // 142 characters, longer than the quoting limit, without blanks so that it counts as one word,
    // and without # or |, which would cut the line or confuse the search for the closing bar.
    const QString secret = QStringLiteral("root:$y$j9T$") + QString(120, QLatin1Char('h')) + QStringLiteral(":19000::::");
    QTest::newRow("no package line") << secret << "(doesn't match rx)";
    // The x gives the long word a value. Without it the number of words would be odd and the other
    // warning would come.
    QTest::newRow("unknown keyword") << kPlain + " " + secret + " x" << "(unrecognized keyword ";
    // "size 1" is a complete pair, which leaves the long word as the keyword without a value.
    QTest::newRow("odd keyword") << kPlain + " size 1 " + secret << "(odd keyword)";
    // The digits 1 and 2 are fine; the long text after them has many characters that aren't, so
    // this row can log several warnings and the loop checks each.
    QTest::newRow("supports character") << kPlain + " supports 12" + secret << "(unsupported supports character";
}

void TestPackageLine::warningsQuoteAtMost80Characters()
{
    QFETCH(QString, line);
    QFETCH(QString, why);
    MessageLog log;
    const Package p(line, LoaderType::Apple1);
    // Without this the loop below would pass when nothing was logged.
    QVERIFY(!log.warnings.isEmpty());
    for (const QString& warning : log.warnings) {
        const int open = warning.indexOf(QLatin1Char('|'));
        const int close = warning.indexOf(QLatin1Char('|'), open + 1);
        QVERIFY2(open > 0 && close > open, qPrintable(warning));
        // Compares with the raw line, so the rows must not start with blanks or hold a comment.
        QCOMPARE(warning.mid(open + 1, close - open - 1), line.left(Package::kShownLineChars));
        QVERIFY2(warning.mid(close).contains(why), qPrintable(warning));
        // Leaves room for the quoted line, a keyword of the same length and 60 characters of fixed
        // text. With a limit of 80 that is 220; the 142-character keyword quoted in full would
        // exceed it, since 80 + 142 is already 222.
        QVERIFY2(warning.size() < 2 * Package::kShownLineChars + 60, qPrintable(warning));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPackageLine)
#include "tst_package_line.moc"
