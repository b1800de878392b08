#pragma once
// A package row of the packages page's tree: the view of one entry of the
// page's PackageTree, which holds the rules. The row shows what the entry
// says; the page hands clicks back to the tree.
#include "packages/PackageTree.h"

#include <QTreeWidgetItem>

class Package;
class PackagesPage;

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

    // Not yet in a tree: the page places it.
    PkgTreeWidgetItem(PackagesPage* page, PackageEntry* entry);

    // The item as a package row, or null for a category, a group or null.
    static PkgTreeWidgetItem* cast(QTreeWidgetItem* item);

    // The rules of the page's tree, on this row's entry.
    bool select(int mode);
    bool deselect(int mode);
    void refresh(int mode);
    void reconcile();
    // Texts, colours, tick, expansion and Action column from the entry.
    void updateDisplay();

    bool groupedAlternative() const { return entry->groupedAlternative(); }
    bool ticked(int column = NameColumn) const { return checkState(column) == Qt::Checked; }
    bool changes() const { return entry->changes(); }

    PackageEntry* const entry;
    Package* const& package = entry->package;
    PackagesPage* const page;
};
