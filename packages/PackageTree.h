#pragma once
// The package tree without widgets: categories, provider groups and one entry
// per package, in the order the packages page shows them, and the selection
// rules over them (requirements, alternatives, defaults, choices made only
// for a dependency). The page shows the entries; podtool and the tests drive
// the same rules directly.
#include "packages/PackageListSink.h"

#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

class Package;
struct PodSession;

namespace VFS {
class Filesystem;
}

// The type codes that tell the rows apart (the view's item types too).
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

struct PackageEntry {
    enum class UpgradeBox { None, On, Off };

    int type = PackageItemType;
    // The first column: the package name, the group or category title.
    QString text;
    PackageEntry* parent = nullptr;
    QList<PackageEntry*> children;
    Package* package = nullptr; // package entries only; owned by the tree

    // Filed as one provider of its first capability (in a group or in a
    // category named after that capability).
    bool alternative = false;
    // What the row shows: its tick, whether it is open, the Action column's
    // text and its upgrade box.
    bool ticked = false;
    bool expanded = false;
    // The Action column: its word (untranslated, the view translates it in
    // the packages page's context), whether the dependency marker follows,
    // and the two together as English text.
    const char* actionWord = "";
    bool dependencyMarker = false;
    QString action;
    UpgradeBox upgradeBox = UpgradeBox::None;
    // From a list loaded later: drawn bold.
    bool extra = false;

    bool isPackage() const { return type == PackageItemType; }
    bool groupedAlternative() const { return alternative && parent; }
    // Added, removed or upgraded on Next.
    bool changes() const;
    bool upgradeTicked() const { return upgradeBox == UpgradeBox::On; }
};

// What the rules need from whoever shows the tree.
class PackageTreeView {
public:
    virtual ~PackageTreeView() = default;
    // The missing-dependency warning of a select.
    virtual void missingDependency(const QString& name, const QString& requirement) = 0;
    // A default package this iPod cannot run and nothing stands in for: the run ends.
    virtual void unsupportedRequired(const QString& name) = 0;
    // The entry's row (texts, tick, Action column, expansion) is to be redrawn.
    virtual void entryChanged(PackageEntry* entry) { (void)entry; }
    // The entry is about to be deleted (a dissolved group); its children
    // have already moved to its place.
    virtual void entryRemoving(PackageEntry* entry) { (void)entry; }
};

class PackageTree {
public:
    // The category of installed packages the list no longer names.
    static constexpr const char* kUnlistedKey = "installed-not-in-list";
    static const char* unlistedTitle();

    // Judges the packages for session's iPod (generation, mode, Linux
    // partition as they stand when asked); the session outlives the tree.
    explicit PackageTree(const PodSession& session, PackageTreeView* view = nullptr);
    ~PackageTree();
    PackageTree(const PackageTree&) = delete;
    PackageTree& operator=(const PackageTree&) = delete;

    void setView(PackageTreeView* newView) { view = newView; }
    // The session the packages are judged for.
    const PodSession& podSession() const { return session; }

    // ---- list lines (the sink calls of the list reader) ----
    void categoryLine(const QString& key, const QString& title);
    void selectionLine(const QString& name, bool deselect);
    Package* addPackage(Package* record, bool extra);
    void initPackageState(Package* record);
    void packageChanged(Package* record);
    QStringList unsatisfiedProvides() const { return unsatisfied; }
    // The list is read: groups of one dissolve, every entry learns its
    // installed state, the defaults apply; under Update the installed
    // packages the list does not name join.
    void listDone();
    bool listRead() const { return wasRead; }

    // ---- the rules ----
    bool select(PackageEntry* entry, int mode);
    bool deselect(PackageEntry* entry, int mode);
    // Re-applies the package's selected flag (mode plus Force), then redraws.
    void refresh(PackageEntry* entry, int mode);
    // Withdraws choices made only for dependencies; a call made while it
    // runs makes it pass again instead of nesting.
    void reconcile();
    void removeConstraints();
    // The first column's tick set as a click sets it, then acted upon.
    void tick(PackageEntry* entry, bool on);
    // The upgrade box of the Action column; read on Next.
    void setUpgradeTicked(PackageEntry* entry, bool on);
    // Tick, expansion and Action column from the package's flags.
    void updateDisplay(PackageEntry* entry);

    // ---- what the tree holds ----
    QList<PackageEntry*> topLevel() const { return roots; }
    // Every entry, depth first, parents before children.
    QList<PackageEntry*> entries() const;
    QList<PackageEntry*> packageEntries() const;
    PackageEntry* entryNamed(const QString& name) const { return byName.value(name); }
    // The entry showing record, also after a rename in the edit dialog.
    PackageEntry* entryFor(const Package* record) const;
    // Every entry providing capability (or named so), entered last first.
    QList<PackageEntry*> providersOf(const QString& capability) const { return providers.values(capability); }
    PackageEntry* category(const QString& key) const { return categories.value(key); }
    // Installed loaders that no longer fit, under ChangeLoader: removed on Next.
    QList<Package*> invalidLoaders() const { return pendingLoaders; }
    // Paths of every package that stays or becomes installed, but except's.
    QSet<QString> keptPaths(const Package* except) const;

    // The names of the packing lists on fs, sorted; none when there is no
    // list directory. False with the reason in error when it cannot be read.
    static bool installedNames(VFS::Filesystem& fs, QStringList& names, std::string* error = nullptr);

private:
    bool supportedHere(const Package& record) const;
    PackageEntry* newEntry(int type, const QString& text, PackageEntry* parent);
    void attach(PackageEntry* entry, PackageEntry* parent, int index = -1);
    void detach(PackageEntry* entry);
    PackageEntry* findByText(const QString& text, int type = 0) const;
    PackageEntry* placeNewEntry(Package* record);
    void mergeRedeclared(PackageEntry* entry, const Package& record);
    void initEntries(const QList<PackageEntry*>& list);
    void dissolveProviderGroups();
    void addUnlistedInstalled();
    QList<PackageEntry*> siblings(const PackageEntry* entry) const;
    bool anySelected(const QList<PackageEntry*>& list) const;
    void changed(PackageEntry* entry);

    const PodSession& session;
    PackageTreeView* view;
    std::vector<std::unique_ptr<PackageEntry>> owned;
    std::vector<std::unique_ptr<Package>> records;
    QList<PackageEntry*> roots;
    QMap<QString, PackageEntry*> categories;
    QMap<QString, PackageEntry*> byName;
    QMultiMap<QString, PackageEntry*> providers;
    QStringList unsatisfied;
    // What dropped declarations (for another iPod, or invalid here) said a
    // package provides: an installed copy still provides it.
    QMap<QString, QStringList> declaredProvides;
    QList<Package*> pendingLoaders;
    QSet<PackageEntry*> initialised;
    bool reconciling = false;
    bool reconcileAgain = false;
    bool wasRead = false;
};
