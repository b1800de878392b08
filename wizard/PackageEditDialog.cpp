/*
 * Edits one package record in a form and maps what was typed to characters a list line can hold.
 * The constructor fills the widgets from the record in three group boxes, and nothing is written
 * back until OK. Then okPressed runs each text through its static mapping function, copies the
 * choices into the record, refreshes the row if there is one, and accepts. Input is not refused:
 * it is converted, or the old value stays where nothing usable was typed. The record must outlive
 * the dialog, which holds just a pointer to it.
 */
#include "wizard/PackageEditDialog.h"

#include "packages/Package.h"
#include "wizard/PkgTreeWidgetItem.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The generation boxes: label, the bits a change of the box sets or clears,
// the bit that shows whether it starts ticked, and its place in the grid.
struct GenerationBox {
    const char* label;
    uint16_t bits;
    uint16_t shownBy;
    int row;
    int column;
};
// The order matters: makeSupportBox takes the named check boxes by their index in this table. The
// first row stands for three bits, 0x000E, but opens ticked by 0x0008 alone; in the other rows
// both masks are the same.
constexpr GenerationBox kGenerationBoxes[] = {
    {QT_TRANSLATE_NOOP("PackageEditDialog", "1G, 2G, 3G"), 0x000E, 0x0008, 0, 0},
    {QT_TRANSLATE_NOOP("PackageEditDialog", "Mini 1G"), 0x0010, 0x0010, 0, 1},
    {QT_TRANSLATE_NOOP("PackageEditDialog", "Mini 2G"), 0x0080, 0x0080, 0, 2},
    {QT_TRANSLATE_NOOP("PackageEditDialog", "4G"), 0x0020, 0x0020, 1, 0},
    {QT_TRANSLATE_NOOP("PackageEditDialog", "Color"), 0x0040, 0x0040, 1, 1},
    {QT_TRANSLATE_NOOP("PackageEditDialog", "Nano"), 0x1000, 0x1000, 1, 2},
    {QT_TRANSLATE_NOOP("PackageEditDialog", "Video"), 0x0800, 0x0800, 2, 1},
};

// The characters of package names and category keys in a list line.
bool isNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
        || u == u'-';
}

// The characters of a version token.
bool isVersionChar(QChar c)
{
    // Of the capitals only the seven in the string below pass; versionText lowers the other ASCII
    // ones.
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'-'
        || QStringLiteral("YMDNCVS").contains(c);
}

// Lists are Latin-1: anything beyond it would be saved as "?" anyway.
QChar latin1(QChar c)
{
    return c.unicode() > 0xFF ? QLatin1Char('?') : c;
}

bool breaksToken(QChar c)
{
    // "#" starts a comment wherever it stands in a line.
    return c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('#');
}

// One keyword value: no blanks, no comment mark, Latin-1 only.
QString tokenText(const QString& typed, QChar blank)
{
    // Trimming comes first, so blanks at the ends vanish instead of turning into the replacement.
    // Inside, one character gives one character: " my file " with "_" as blank becomes "my_file".
    QString s = typed.trimmed();
    for (QChar& c : s)
        c = breaksToken(c) ? blank : latin1(c);
    return s;
}

QString nameCharsOnly(const QString& typed)
{
    // Each character outside the name set becomes one hyphen, so "foo bar/1.2" is stored as
    // "foo-bar-1-2". The result is empty only when the input was blank.
    QString s = typed.trimmed();
    for (QChar& c : s)
        if (!isNameChar(c))
            c = QLatin1Char('-');
    return s;
}

} // namespace

QString PackageEditDialog::nameText(const QString& typed, const QString& old)
{
    // Also keeps "/" and ".." out of the packing list's path.
    const QString s = nameCharsOnly(typed);
    // Only a blank field falls back to the old name; input made up of forbidden characters gives
    // hyphens, as ".." becomes "--".
    return s.isEmpty() ? old : s;
}

QString PackageEditDialog::versionText(const QString& typed, const QString& old)
{
    QString s = typed.trimmed();
    for (QChar& c : s) {
        if (isVersionChar(c))
            continue;
        // A capital that is not allowed is lowered rather than lost, and what still does not fit
        // becomes a hyphen: "1.0 RC1" turns into "1.0-rC1", the C being one of the allowed
        // capitals.
        const QChar lower = c.toLower();
        c = lower.unicode() < 0x80 && isVersionChar(lower) ? lower : QLatin1Char('-');
    }
    return s.isEmpty() ? old : s;
}

QString PackageEditDialog::descriptionText(const QString& typed)
{
    // A description may keep its inner blanks, unlike the keyword values, but not the double quote
    // or the comment mark: say "hi" #1 is stored as say 'hi' -1.
    QString s = typed;
    for (QChar& c : s) {
        if (c == QLatin1Char('"'))
            c = QLatin1Char('\'');
        else if (c == QLatin1Char('#'))
            c = QLatin1Char('-');
        else if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
        else
            c = latin1(c);
    }
    // Trimmed last, so that control characters at the ends, by now blanks, go as well.
    return s.trimmed();
}

QString PackageEditDialog::pathText(const QString& typed, QChar blank)
{
    return tokenText(typed, blank);
}

QString PackageEditDialog::categoryText(const QString& typed)
{
    return nameCharsOnly(typed);
}

QStringList PackageEditDialog::namesList(const QString& typed, bool* given)
{
    // A field holding just a comma differs from a blank one: given is true and the list empty, so
    // okPressed clears the stored names, while a blank field leaves them alone.
    QStringList names;
    *given = !typed.trimmed().isEmpty();
    // Empty parts and repeats are dropped and the first order is kept: "a, b c,,a" gives "a" and
    // "b-c".
    for (const QString& part : typed.split(QLatin1Char(','))) {
        const QString name = tokenText(part, QLatin1Char('-'));
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    return names;
}

PackageEditDialog::PackageEditDialog(QWidget* parent, Package* package, PkgTreeWidgetItem* item)
    : QDialog(parent), package(package), item(item)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makeInformationBox());
    layout->addWidget(makeTypeBox());
    layout->addWidget(makeSupportBox());
    unsupportedCheck = new QCheckBox(tr("Package is unsupported by the Harrowfen team"));
    unsupportedCheck->setChecked(package->unsupported);
    layout->addWidget(unsupportedCheck);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancelButton = new QPushButton(tr("Cancel"));
    okButton = new QPushButton(tr("OK"));
    // Return in one of the text fields presses this button.
    okButton->setDefault(true);
    buttons->addWidget(cancelButton);
    buttons->addWidget(okButton);
    layout->addLayout(buttons);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(okButton, &QPushButton::clicked, this, &PackageEditDialog::okPressed);
}

// Puts a right-aligned label in the given column and the edit in the next, over span columns: with
// column 0 and span 3 the edit fills columns 1 to 3. The label arrives untranslated, marked by the
// caller, and is translated here.
QLineEdit* PackageEditDialog::addField(QGridLayout* grid, int row, int column, const char* label,
                                       const QString& text, int span)
{
    grid->addWidget(new QLabel(tr(label)), row, column, Qt::AlignRight);
    auto* edit = new QLineEdit(text);
    // A text longer than the field then shows its beginning, not its end.
    edit->setCursorPosition(0);
    grid->addWidget(edit, row, column + 1, 1, span);
    return edit;
}

QWidget* PackageEditDialog::makeInformationBox()
{
    auto* box = new QGroupBox(tr("Package information"));
    auto* grid = new QGridLayout(box);
    nameEdit = addField(grid, 0, 0, QT_TR_NOOP("Name (no spaces):"), package->name);
    versionEdit = addField(grid, 0, 2, QT_TR_NOOP("Version:"), package->version);
    descriptionEdit = addField(grid, 1, 0, QT_TR_NOOP("Description:"), package->description, 3);
    urlEdit = addField(grid, 2, 0, QT_TR_NOOP("Source path/URL:"), package->url, 3);
    // Shown, not stored: a location typed here would bypass the list reader,
    // which makes relative paths absolute and resolves the placeholders.
    urlEdit->setReadOnly(true);
    destinationEdit = addField(grid, 3, 0, QT_TR_NOOP("Destination path:"), package->destination, 3);
    subfileEdit = addField(grid, 4, 0, QT_TR_NOOP("File within archive:"), package->subfile);
    categoryEdit = addField(grid, 4, 2, QT_TR_NOOP("Category:"), package->category);
    requiresEdit = addField(grid, 5, 0, QT_TR_NOOP("Requires:"), package->requiredNames.join(QStringLiteral(", ")));
    providesEdit = addField(grid, 5, 2, QT_TR_NOOP("Provides:"), package->provides.join(QStringLiteral(", ")));
    grid->setRowStretch(6, 1);
    return box;
}

QWidget* PackageEditDialog::makeTypeBox()
{
    auto* box = new QGroupBox(tr("Package type"));
    auto* grid = new QGridLayout(box);
    singleFileRadio = new QRadioButton(tr("Single file"));
    archiveRadio = new QRadioButton(tr("Archive (.tar.gz)"));
    kernelRadio = new QRadioButton(tr("Kernel image"));
    loaderRadio = new QRadioButton(tr("Loader"));
    grid->addWidget(singleFileRadio, 0, 0);
    grid->addWidget(archiveRadio, 0, 1);
    grid->addWidget(kernelRadio, 1, 0);
    grid->addWidget(loaderRadio, 1, 1);
    // The four radios exclude one another because they share the group box as parent. If the
    // record's type matched none of them, all would stay off, and okPressed would leave the type
    // as it is.
    singleFileRadio->setChecked(package->type == PackageType::File);
    archiveRadio->setChecked(package->type == PackageType::Archive);
    kernelRadio->setChecked(package->type == PackageType::Kernel);
    loaderRadio->setChecked(package->type == PackageType::Loader);
    return box;
}

QWidget* PackageEditDialog::makeSupportBox()
{
    auto* box = new QGroupBox(tr("Supported iPods"));
    auto* grid = new QGridLayout(box);
    for (const GenerationBox& g : kGenerationBoxes) {
        auto* check = new QCheckBox(tr(g.label));
        const bool ticked = (package->supports & g.shownBy) != 0;
        check->setChecked(ticked);
        grid->addWidget(check, g.row, g.column);
        // The state at opening is kept beside the bits, for okPressed to tell a changed box from
        // an untouched one.
        supportBoxes.push_back({check, g.bits, ticked});
    }
    // These indexes follow the rows of kGenerationBoxes; a row moved or inserted there must be
    // followed here.
    gen123Check = supportBoxes[0].box;
    mini1Check = supportBoxes[1].box;
    mini2Check = supportBoxes[2].box;
    gen4Check = supportBoxes[3].box;
    colorCheck = supportBoxes[4].box;
    nanoCheck = supportBoxes[5].box;
    videoCheck = supportBoxes[6].box;
    return box;
}

// Changes the record in place, field by field. The old name and version are passed along as
// fallbacks, whereas a blank description, category or destination is stored as empty.
void PackageEditDialog::okPressed()
{
    package->name = nameText(nameEdit->text(), package->name);
    package->version = versionText(versionEdit->text(), package->version);
    package->description = descriptionText(descriptionEdit->text());
    package->subfile = pathText(subfileEdit->text(), QLatin1Char('_'));
    if (package->subfile.isEmpty())
        package->subfile = QStringLiteral("."); // the item itself, as a line without "file" reads
    package->category = categoryText(categoryEdit->text());
    package->destination = pathText(destinationEdit->text(), QLatin1Char('-'));

    // Set anew by both namesList calls; false means the field was blank and the record's list is
    // not touched.
    bool given = false;
    QStringList names = namesList(requiresEdit->text(), &given);
    if (given)
        package->requiredNames = names;
    names = namesList(providesEdit->text(), &given);
    if (given)
        package->provides = names;

    package->unsupported = unsupportedCheck->isChecked();
    if (singleFileRadio->isChecked())
        package->type = PackageType::File;
    else if (archiveRadio->isChecked())
        package->type = PackageType::Archive;
    else if (kernelRadio->isChecked())
        package->type = PackageType::Kernel;
    else if (loaderRadio->isChecked())
        package->type = PackageType::Loader;

    // A box left as it opened keeps its bits as they were, whatever they were
    // (a "1G, 2G, 3G" shown unticked may still stand for bits 1 and 2).
    for (const SupportBox& s : supportBoxes) {
        // Only the end state counts, so a box ticked and then unticked again is treated as
        // unchanged.
        if (s.box->isChecked() == s.initiallyTicked)
            continue;
        // Ticking sets the whole mask and unticking clears it: 0x0020 with the first box ticked
        // becomes 0x002E, and unticking that box on 0x002E gives 0x0020 again. The cast brings the
        // complement, an int after promotion, back to 16 bits.
        if (s.box->isChecked())
            package->supports |= s.bits;
        else
            package->supports &= uint16_t(~s.bits);
    }

    // Done after the last field is stored, so the row is refreshed from the finished record.
    if (item)
        item->refresh(SelectMode::Direct);
    accept();
}
