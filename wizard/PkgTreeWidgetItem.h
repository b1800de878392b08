#pragma once
// A package row of the packages page's tree. The tree's shape is the
// dependency model: a package sits under its category or under the package it
// requires first, and the providers of one capability are siblings under a
// provider group, of which at most one stays ticked.
#include <QTreeWidgetItem>

class Package;
class PackagesPage;

// The type codes that tell the tree's rows apart.
enum PackageTreeItemType { PackageItemType = 1000, ProviderGroupType = 1001, CategoryItemType = 1002 };

// The mode argument of select, deselect and refresh.
namespace SelectMode {
enum : int {
    Restore = 1, // undo a choice made for a dependency; may refuse
    Direct = 2,  // a click, a list line, a default, a refresh
    Cascade = 3, // a consequence of another package's change; leaves requested alone
    Force = 0x80 // added: act even when already in the target state
};
}

// Raises one of the page's re-entrancy counters (the click or the expand
// lock) for a scope.
class TreeLock {
public:
    explicit TreeLock(int& counter) : counter(counter) { ++counter; }
    ~TreeLock() { --counter; }
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;

private:
    int& counter;
};

class PkgTreeWidgetItem : public QTreeWidgetItem {
public:
    // Columns of the tree.
    enum Column { NameColumn = 0, VersionColumn = 1, ActionColumn = 2, DescriptionColumn = 3 };

    PkgTreeWidgetItem(PackagesPage* page, QTreeWidget* parent, Package* package);
    PkgTreeWidgetItem(PackagesPage* page, QTreeWidgetItem* parent, Package* package);

    // The item as a package row, or null for a category, a group or null.
    static PkgTreeWidgetItem* cast(QTreeWidgetItem* item);

    // False only when a Restore is refused.
    bool select(int mode);
    bool deselect(int mode);
    // Re-applies the package's selected flag (mode plus Force), then rewrites the row.
    void refresh(int mode);
    // The tree-wide pass that withdraws choices made only for dependencies.
    void reconcile();
    // Tick, expansion and Action column from the package's flags.
    void updateDisplay();
    // Name, version, description and colours, from the record.
    void writeRow();

    // Filed as one provider among its siblings (in a group or a category named
    // after its first capability), and has such a parent.
    bool groupedAlternative() const { return alternative && parent(); }
    bool ticked(int column = NameColumn) const { return checkState(column) == Qt::Checked; }
    // Whether the package is added, removed or upgraded on Next.
    bool changes() const;

    Package* package;
    PackagesPage* page;
    bool alternative = false;
    // The Action column's upgrade tick was put on when the package became an
    // upgrade; later displays leave the user's answer alone.
    bool upgradeOffered = false;

private:
    // The package rows among the parent's children, this one excluded.
    QList<PkgTreeWidgetItem*> siblings() const;
};
