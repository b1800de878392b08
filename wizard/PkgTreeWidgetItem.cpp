#include "wizard/PkgTreeWidgetItem.h"

#include "packages/Package.h"
#include "wizard/PackagesPage.h"

#include <QBrush>
#include <QCoreApplication>
#include <QFont>
#include <QTreeWidget>

namespace {

// Replaces Qt's default flags, which would also let rows be dragged and dropped and so change the
// tree's shape.
constexpr Qt::ItemFlags kPackageFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;

// The words the tree's rules put in the Action column, for the translators.
[[maybe_unused]] const char* const kActionWords[] = {
    QT_TRANSLATE_NOOP("PackagesPage", "Upgrade"), QT_TRANSLATE_NOOP("PackagesPage", "Keep"),
    QT_TRANSLATE_NOOP("PackagesPage", "Install"), QT_TRANSLATE_NOOP("PackagesPage", "Uninstall"),
    QT_TRANSLATE_NOOP("PackagesPage", "None")};

} // namespace

PkgTreeWidgetItem::PkgTreeWidgetItem(PackagesPage* page, PackageEntry* entry)
    : QTreeWidgetItem(PackageItemType), entry(entry), page(page)
{
    setFlags(kPackageFlags);
}

PkgTreeWidgetItem* PkgTreeWidgetItem::cast(QTreeWidgetItem* item)
{
    // The type code given to the base constructor is what makes the static cast valid.
    return item && item->type() == PackageItemType ? static_cast<PkgTreeWidgetItem*>(item) : nullptr;
}

bool PkgTreeWidgetItem::select(int mode)
{
    return page->model.select(entry, mode);
}

bool PkgTreeWidgetItem::deselect(int mode)
{
    return page->model.deselect(entry, mode);
}

void PkgTreeWidgetItem::refresh(int mode)
{
    page->model.refresh(entry, mode);
}

void PkgTreeWidgetItem::reconcile()
{
    page->model.reconcile();
}

void PkgTreeWidgetItem::updateDisplay()
{
    TreeLock click(PackagesPage::clickLock);
    setText(NameColumn, entry->text);
    setText(VersionColumn, package->version);
    setText(DescriptionColumn, package->description);
    // Unsupported packages stand out; the others take the palette's text
    // colour, so that a dark theme still shows them.
    if (package->unsupported)
        setForeground(NameColumn, QBrush(Qt::darkRed));
    else
        setData(NameColumn, Qt::ForegroundRole, QVariant());
    QFont font = this->font(NameColumn);
    font.setBold(entry->extra);
    setFont(NameColumn, font);

    setCheckState(NameColumn, entry->ticked ? Qt::Checked : Qt::Unchecked);
    if (treeWidget()) {
        TreeLock expand(PackagesPage::expandLock);
        setExpanded(entry->expanded);
    }
    setText(ActionColumn, QCoreApplication::translate("PackagesPage", entry->actionWord) +
                              (entry->dependencyMarker ? QStringLiteral(" [D]") : QString()));
    switch (entry->upgradeBox) {
    case PackageEntry::UpgradeBox::None: setData(ActionColumn, Qt::CheckStateRole, QVariant()); break;
    case PackageEntry::UpgradeBox::On: setCheckState(ActionColumn, Qt::Checked); break;
    case PackageEntry::UpgradeBox::Off: setCheckState(ActionColumn, Qt::Unchecked); break;
    }
}
