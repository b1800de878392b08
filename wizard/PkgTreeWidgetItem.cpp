/*
 * Keeps the package selection consistent when one row is ticked or unticked, and draws the row to
 * match. select brings in a provider for each unmet requirement, deselect drops the packages left
 * without one, and both call each other and themselves on other rows, which they find through the
 * page. The state they share is the selected and requested flags of the Package records; the check
 * boxes are brought in line at the end by updateDisplay. Code that writes to a row holds the
 * page's click lock, so that its own changes can be told from a user's click.
 */
#include "wizard/PkgTreeWidgetItem.h"

#include "packages/Package.h"
#include "wizard/PackagesPage.h"

#include <QBrush>
#include <QCoreApplication>
#include <QFont>

namespace {

// The action words belong to the page that shows the tree.
QString pageText(const char* text)
{
    // QT_TRANSLATE_NOOP at the callers only marks the words for the translation tools; the lookup
    // happens here, so both must name the same context.
    return QCoreApplication::translate("PackagesPage", text);
}

bool anySelected(const QList<PkgTreeWidgetItem*>& items)
{
    for (PkgTreeWidgetItem* item : items)
        if (item->package->selected)
            return true;
    return false;
}

// Replaces Qt's default flags, which would also let rows be dragged and dropped and so change the
// tree's shape.
constexpr Qt::ItemFlags kPackageFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;

} // namespace

// Attached only once the fields are set: the tree reports the insertion as a
// change of the item, which reaches the page's click handler.
PkgTreeWidgetItem::PkgTreeWidgetItem(PackagesPage* page, QTreeWidget* parent, Package* package)
    : QTreeWidgetItem(PackageItemType), package(package), page(page)
{
    // No check state is set yet, so the row has no box until updateDisplay runs.
    setFlags(kPackageFlags);
    TreeLock click(PackagesPage::clickLock);
    parent->addTopLevelItem(this);
}

PkgTreeWidgetItem::PkgTreeWidgetItem(PackagesPage* page, QTreeWidgetItem* parent, Package* package)
    : QTreeWidgetItem(PackageItemType), package(package), page(page)
{
    setFlags(kPackageFlags);
    TreeLock click(PackagesPage::clickLock);
    parent->addChild(this);
}

PkgTreeWidgetItem* PkgTreeWidgetItem::cast(QTreeWidgetItem* item)
{
    // The type code given to the base constructor is what makes the static cast valid.
    return item && item->type() == PackageItemType ? static_cast<PkgTreeWidgetItem*>(item) : nullptr;
}

bool PkgTreeWidgetItem::changes() const
{
    // Installed and still selected is no change unless an upgrade exists; installed but unticked
    // is a removal, and ticked but not installed an addition.
    return package->installed != package->selected || package->upgrade;
}

QList<PkgTreeWidgetItem*> PkgTreeWidgetItem::siblings() const
{
    QList<PkgTreeWidgetItem*> list;
    QTreeWidgetItem* up = parent();
    // A top-level row has no parent item and therefore no siblings.
    if (!up)
        return list;
    for (int i = 0; i < up->childCount(); ++i) {
        PkgTreeWidgetItem* other = cast(up->child(i));
        if (other && other != this)
            list.append(other);
    }
    return list;
}

bool PkgTreeWidgetItem::select(int mode)
{
    if (package->selected && !(mode & SelectMode::Force))
        return true;
    const int m = mode & ~SelectMode::Force;
    // A cascade leaves requested as it was, which is how a package pulled in for another stays
    // distinguishable from one that was asked for.
    if (m != SelectMode::Cascade)
        package->requested = true;
    package->selected = true;

    // selected is already set at this point, which ends dependency cycles: if A and B require each
    // other, A selects B, and B finds A selected and goes no further.
    for (const QString& requirement : package->requiredNames) {
        const QList<PkgTreeWidgetItem*> candidates = page->providersOf(requirement);
        if (anySelected(candidates))
            continue;
        if (candidates.isEmpty()) {
            page->missingDependency(package->name, requirement);
            deselect(SelectMode::Direct);
            continue;
        }
        // A Restore may not pull in further packages, so an unmet requirement undoes the selection
        // instead.
        if (m == SelectMode::Restore) {
            deselect(SelectMode::Direct);
            return false;
        }
        candidates.first()->select(SelectMode::Cascade);
    }

    reconcile();

    // The new provider is selected before the old one goes, so packages that need the capability
    // still find it provided and are not dropped along with the old one.
    if (groupedAlternative() && !package->provides.isEmpty()) {
        const QString capability = package->provides.first();
        for (PkgTreeWidgetItem* other : siblings()) {
            if (!other->package->provides.contains(capability) || !other->ticked())
                continue;
            if (m == SelectMode::Restore) {
                deselect(SelectMode::Direct);
                return false;
            }
            other->deselect(SelectMode::Direct);
        }
    }

    updateDisplay();
    return true;
}

bool PkgTreeWidgetItem::deselect(int mode)
{
    if (!package->selected && !(mode & SelectMode::Force))
        return true;
    // A default package outside a group cannot be removed, even with Force. The click has already
    // cleared the box, so the tick is put back.
    if (package->isDefault && !groupedAlternative()) {
        TreeLock click(PackagesPage::clickLock);
        setCheckState(NameColumn, Qt::Checked);
        return true;
    }
    const int m = mode & ~SelectMode::Force;
    const bool wasRequested = package->requested;
    if (m != SelectMode::Cascade)
        package->requested = false;
    package->selected = false;

    // The selected flag is cleared first so that the provider check sees the state after the
    // removal. If B and C both provide what A requires and both are selected, removing B leaves A
    // alone; removing C afterwards deselects A too.
    for (PkgTreeWidgetItem* dependent : page->packageItems()) {
        if (!dependent->ticked())
            continue;
        for (const QString& requirement : dependent->package->requiredNames) {
            if (anySelected(page->providersOf(requirement)))
                continue;
            if (m == SelectMode::Restore) {
                // Still needed: it stays, and stays what it was, a choice
                // made for a dependency or one the user made.
                package->selected = true;
                package->requested = wasRequested;
                return false;
            }
            dependent->deselect(SelectMode::Cascade);
        }
    }

    reconcile();

    if (groupedAlternative()) {
        const QList<PkgTreeWidgetItem*> others = siblings();
        // A group without a default package may end up with no provider ticked.
        bool groupHasDefault = package->isDefault;
        for (PkgTreeWidgetItem* other : others)
            groupHasDefault = groupHasDefault || other->package->isDefault;
        if (groupHasDefault)
            for (PkgTreeWidgetItem* other : others)
                if (!other->ticked())
                    other->select(SelectMode::Direct);
    }

    updateDisplay();
    return true;
}

void PkgTreeWidgetItem::reconcile()
{
    page->reconcileTree();
}

void PkgTreeWidgetItem::refresh(int mode)
{
    // The flag already has its target value, so without Force both calls would return before
    // checking any dependency.
    if (package->selected)
        select(mode | SelectMode::Force);
    else
        deselect(mode | SelectMode::Force);
    writeRow();
    // Needed although select and deselect draw the row themselves, because their early returns
    // skip that step.
    updateDisplay();
}

void PkgTreeWidgetItem::writeRow()
{
    TreeLock click(PackagesPage::clickLock);
    setText(NameColumn, package->name);
    setText(VersionColumn, package->version);
    setText(DescriptionColumn, package->description);
    setForeground(NameColumn, QBrush(package->unsupported ? Qt::darkRed : Qt::black));
}

void PkgTreeWidgetItem::updateDisplay()
{
    TreeLock click(PackagesPage::clickLock);
    // The marker shows a state the user did not ask for: a package selected for a dependency, or a
    // requested one that a cascade has removed.
    const QString marker = package->selected != package->requested ? QStringLiteral(" [D]") : QString();
    if (package->selected) {
        setCheckState(NameColumn, Qt::Checked);
        {
            // Held just for this call, so that the page can tell it from the user opening the row.
            TreeLock expand(PackagesPage::expandLock);
            setExpanded(true);
        }
        if (package->upgrade) {
            setText(ActionColumn, pageText(QT_TRANSLATE_NOOP("PackagesPage", "Upgrade")) + marker);
            if (!upgradeOffered)
                setCheckState(ActionColumn, Qt::Checked);
            upgradeOffered = true;
        } else if (package->installed) {
            setText(ActionColumn, pageText(QT_TRANSLATE_NOOP("PackagesPage", "Keep")) + marker);
        } else {
            setText(ActionColumn, pageText(QT_TRANSLATE_NOOP("PackagesPage", "Install")) + marker);
        }
    } else {
        setCheckState(NameColumn, Qt::Unchecked);
        {
            TreeLock expand(PackagesPage::expandLock);
            setExpanded(false);
        }
        const char* word = package->installed || package->upgrade ? QT_TRANSLATE_NOOP("PackagesPage", "Uninstall")
                                                                  : QT_TRANSLATE_NOOP("PackagesPage", "None");
        setText(ActionColumn, pageText(word) + marker);
    }
    if (!package->upgrade && upgradeOffered) {
        // No longer an upgrade: no box to answer; a later upgrade asks afresh.
        setData(ActionColumn, Qt::CheckStateRole, QVariant());
        upgradeOffered = false;
    }
}
