/*
 * Builds a tree of categories, provider groups and packages from list lines and keeps its
 * selection consistent with the packages' requirements. Lines add rows and fill the name and
 * capability indexes; listDone() then tidies the groups and sets up each row once. From there
 * select() and deselect() call each other, and reconcile() settles what they leave behind. Two
 * flags carry the rules: selected is the present state, requested a direct choice, so a package
 * selected but not requested stands for a dependency and may go again. Rows point at records with
 * raw pointers, while owned and records keep both alive.
 */
#include "packages/PackageTree.h"

#include "fs/ext2/Ext2FS.h"
#include "packages/Package.h"
#include "packages/PackingList.h"
#include "state/PodSession.h"
#include "vfs/Partition.h"

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The title doubles as the key by which placeNewEntry() finds a group again, and
// dissolveProviderGroups() matches its exact wording and quote marks, so the three must change
// together.
QString groupTitle(const QString& capability)
{
    return QStringLiteral("Packages providing `") + capability + QStringLiteral("'");
}

// Depth first, a parent before its children, which is the order of the rows on display. The result
// is a separate list of pointers, so callers may move rows while they loop over it.
void collect(const QList<PackageEntry*>& level, QList<PackageEntry*>& out, bool packagesOnly)
{
    for (PackageEntry* entry : level) {
        if (!packagesOnly || entry->isPackage())
            out.append(entry);
        collect(entry->children, out, packagesOnly);
    }
}

// Kernels and loaders leave these on the Linux partition for the firmware rebuild.
PackageType typeFromPaths(const QStringList& paths)
{
    // The kernel test comes first: a packing list that names both files counts as a kernel.
    if (paths.contains(QStringLiteral("/linux.bin")))
        return PackageType::Kernel;
    if (paths.contains(QStringLiteral("/loader.bin")))
        return PackageType::Loader;
    return PackageType::Archive;
}

} // namespace

// An upgrade counts although installed and selected agree: installed, selected and upgrade all
// true still means work to do. Rows without a package, such as categories, never change anything.
bool PackageEntry::changes() const
{
    return package && (package->installed != package->selected || package->upgrade);
}

const char* PackageTree::unlistedTitle()
{
    return "Installed, not in the list";
}

PackageTree::PackageTree(const PodSession& session, PackageTreeView* view) : session(session), view(view) {}

bool PackageTree::supportedHere(const Package& record) const
{
    // Bit n of supports stands for generation n. With supports 0x28 (bits 3 and 5), generation 5
    // gives 0x28 >> 5 = 1, supported, and generation 4 gives 2, whose lowest bit is 0. The range
    // test comes first because shifting by a negative count is undefined.
    const int generation = session.iPodGeneration;
    return generation >= 0 && generation < 16 && ((record.supports >> generation) & 1);
}

PackageTree::~PackageTree() = default;

// ---- structure ----

PackageEntry* PackageTree::newEntry(int type, const QString& text, PackageEntry* parent)
{
    // Each entry is allocated on its own, so the raw pointers in the tree and the indexes stay
    // good when owned grows.
    owned.push_back(std::make_unique<PackageEntry>());
    PackageEntry* entry = owned.back().get();
    entry->type = type;
    entry->text = text;
    attach(entry, parent);
    return entry;
}

// A negative index, or one past the end, appends. The entry is not taken out of its old level
// here, so a row that is already placed has to go through detach() first.
void PackageTree::attach(PackageEntry* entry, PackageEntry* parent, int index)
{
    entry->parent = parent;
    QList<PackageEntry*>& level = parent ? parent->children : roots;
    if (index < 0 || index > level.size())
        level.append(entry);
    else
        level.insert(index, entry);
}

void PackageTree::detach(PackageEntry* entry)
{
    // The level is found through entry->parent, so the parent may be cleared only afterwards. The
    // children stay with the entry, and owned still holds it.
    QList<PackageEntry*>& level = entry->parent ? entry->parent->children : roots;
    level.removeAll(entry);
    entry->parent = nullptr;
}

QList<PackageEntry*> PackageTree::entries() const
{
    QList<PackageEntry*> out;
    collect(roots, out, false);
    return out;
}

QList<PackageEntry*> PackageTree::packageEntries() const
{
    QList<PackageEntry*> out;
    collect(roots, out, true);
    return out;
}

// Type 0 accepts a row of whatever type; of several rows with the same text the topmost wins.
PackageEntry* PackageTree::findByText(const QString& text, int type) const
{
    for (PackageEntry* entry : entries())
        if (entry->text == text && (type == 0 || entry->type == type))
            return entry;
    return nullptr;
}

PackageEntry* PackageTree::entryFor(const Package* record) const
{
    if (!record)
        return nullptr;
    // The name alone is not proof: another record may now be indexed under it, so the pointer is
    // compared as well.
    PackageEntry* entry = byName.value(record->name);
    if (entry && entry->package == record)
        return entry;
    // Renamed in the edit dialog: the index still has it under its old name.
    for (PackageEntry* row : byName)
        if (row->package == record)
            return row;
    return nullptr;
}

// Rows at the top level get an empty list, so packages standing there are never treated as each
// other's alternatives by the callers.
QList<PackageEntry*> PackageTree::siblings(const PackageEntry* entry) const
{
    QList<PackageEntry*> list;
    if (!entry->parent)
        return list;
    for (PackageEntry* other : entry->parent->children)
        if (other->isPackage() && other != entry)
            list.append(other);
    return list;
}

// An empty list gives false, which is how a requirement without providers shows up as unmet. The
// entries must be package rows, since package is read unchecked.
bool PackageTree::anySelected(const QList<PackageEntry*>& list) const
{
    for (PackageEntry* entry : list)
        if (entry->package->selected)
            return true;
    return false;
}

void PackageTree::changed(PackageEntry* entry)
{
    if (view)
        view->entryChanged(entry);
}

// The paths that selected packages other than except still list. A file shared by two packages
// appears here as long as one of the others stays selected.
QSet<QString> PackageTree::keptPaths(const Package* except) const
{
    QSet<QString> kept;
    for (PackageEntry* entry : packageEntries())
        if (entry->package != except && entry->package->selected)
            for (const QString& path : entry->package->packingList)
                kept.insert(path);
    return kept;
}

// ---- list lines ----

void PackageTree::categoryLine(const QString& key, const QString& title)
{
    // Rows keep their place when a key comes again: only the title is replaced, and packages
    // already below the category stay there.
    PackageEntry* entry = categories.value(key);
    if (!entry) {
        entry = newEntry(CategoryItemType, title, nullptr);
        categories.insert(key, entry);
    }
    entry->text = title;
    entry->expanded = true;
    changed(entry);
}

void PackageTree::selectionLine(const QString& name, bool deselectIt)
{
    // A name shown by more than one row (a category, say) selects nothing.
    PackageEntry* found = nullptr;
    int count = 0;
    for (PackageEntry* entry : entries())
        if (entry->text == name) {
            found = entry;
            ++count;
        }
    // The count is tested first because found is still null when no row has the name.
    if (count != 1 || !found->isPackage())
        return;
    if (deselectIt)
        deselect(found, SelectMode::Direct);
    else
        select(found, SelectMode::Direct);
}

Package* PackageTree::addPackage(Package* given, bool extra)
{
    // Owns the record from the first line on, so each path that does not move it into records
    // frees it on return. That includes a merge, where the earlier record is returned instead.
    std::unique_ptr<Package> record(given);
    const bool supported = supportedHere(*record);
    // A default this iPod cannot use leaves its first capability open in unsatisfied, for a later
    // usable package to fill. Without a capability nothing could replace it, so the view is told
    // at once.
    if (!supported && record->isDefault) {
        if (!record->provides.isEmpty())
            unsatisfied.append(record->provides.first());
        else if (view)
            view->unsupportedRequired(record->name);
    }

    if (supported && record->valid) {
        // A usable package of that name replaces an installed loader that did not fit.
        for (int i = int(pendingLoaders.size()) - 1; i >= 0; --i)
            if (pendingLoaders[i]->name == record->name)
                pendingLoaders.removeAt(i);

        PackageEntry* entry = byName.value(record->name);
        if (!entry) {
            entry = placeNewEntry(record.get());
            // Moving the unique_ptr does not move the Package, so the pointer placeNewEntry()
            // stored in the row stays good.
            records.push_back(std::move(record));
            entry->extra = extra;
            byName.insert(entry->package->name, entry);
            changed(entry);
        } else {
            // The content goes into the record the row already shows; the refresh then applies the
            // rules again, as requirements or selection may have changed.
            mergeRedeclared(entry, *record);
            refresh(entry, SelectMode::Direct);
        }

        Package* package = entry->package;
        providers.insert(package->name, entry);
        for (const QString& capability : package->provides) {
            // The first usable package to offer an open capability takes over the role of the
            // unusable default and becomes a default itself. Removing the capability keeps later
            // providers from being promoted too.
            if (unsatisfied.contains(capability)) {
                unsatisfied.removeAll(capability);
                package->requested = package->selected = package->isDefault = true;
            }
            providers.insert(capability, entry);
        }
        return package;
    }

    // Reached only by packages that are unsupported or not valid. Their capabilities are
    // remembered by name, so that addUnlistedInstalled() can give them to an installed copy.
    if (!record->provides.isEmpty())
        declaredProvides.insert(record->name, record->provides);

    // When the loader is being changed, a loader that cannot be offered is still kept if it is
    // selected once its packing list has been read. It gets no row.
    if (session.installMode == ChangeLoader && record->type == PackageType::Loader) {
        record->readPackingList(session.linuxPartition);
        if (record->selected) {
            bool known = false;
            for (Package* pending : pendingLoaders)
                known = known || pending->name == record->name;
            if (!known && !byName.contains(record->name))
                pendingLoaders.append(record.get());
            // Kept even when its name was already pending or listed; records has to own whatever
            // pendingLoaders points at.
            records.push_back(std::move(record));
        }
    }
    return nullptr;
}

void PackageTree::mergeRedeclared(PackageEntry* entry, const Package& record)
{
    // Assigning into the existing object, not swapping it, keeps the pointers in the row and with
    // the callers valid. The copy in before saves what the assignment overwrites.
    Package* package = entry->package;
    const Package before = *package;
    *package = record; // requested stays
    // A selection the earlier line made stays.
    package->selected = before.selected || record.selected;
    if (!initialised.contains(entry))
        return; // its state is read when the list is done
    // What the iPod told about this package still holds; only whether the
    // installed version is an upgrade depends on the new line's version.
    Package probe = *package;
    // The packing list is read into a copy because that may alter more than the upgrade flag, and
    // only this flag is taken over. A package that was not installed ends with upgrade false
    // whatever the probe says.
    probe.installed = before.installed;
    probe.upgrade = before.upgrade;
    probe.packingList = before.packingList;
    probe.readPackingList(session.linuxPartition);
    package->installed = before.installed;
    package->packingList = before.packingList;
    package->upgrade = before.installed && probe.upgrade;
    package->selected = before.selected || record.selected;
}

PackageEntry* PackageTree::placeNewEntry(Package* record)
{
    // An empty or unknown category leaves the parent null, which means the top level.
    PackageEntry* parent = nullptr;
    if (!record->category.isEmpty())
        parent = categories.value(record->category);
    if (!record->requiredNames.isEmpty()) {
        // Only the first requirement decides the nesting. A package of category C goes below the
        // required row if that row stands directly in C; if it stands elsewhere, the package stays
        // in C. Without a category it follows the requirement wherever that is.
        PackageEntry* required = findByText(record->requiredNames.first());
        if (required && (!parent || parent == required->parent))
            parent = required;
    }

    PackageEntry* entry = nullptr;
    if (record->provides.isEmpty()) {
        entry = newEntry(PackageItemType, record->name, parent);
    } else {
        // The first capability alone names the group, though addPackage() registers the package as
        // provider of all of them.
        const QString title = groupTitle(record->provides.first());
        PackageEntry* group = findByText(title, ProviderGroupType);
        // A category whose key equals the capability serves as the group, so no separate group row
        // is made.
        if (!group && categories.contains(record->provides.first())) {
            entry = newEntry(PackageItemType, record->name, categories.value(record->provides.first()));
        } else if (!group) {
            group = newEntry(ProviderGroupType, title, parent);
            group->expanded = true;
            changed(group);
        } else if (group->parent && !record->requiredNames.contains(group->parent->text)) {
            // The group sits below a row that this new member does not require. It moves to the
            // top level, because it can no longer belong to that one parent.
            detach(group);
            attach(group, nullptr);
            group->expanded = true;
            changed(group);
        }
        if (!entry)
            entry = newEntry(PackageItemType, record->name, group);
        entry->alternative = true;
    }
    entry->package = record;
    return entry;
}

void PackageTree::initPackageState(Package* record)
{
    // While the list is read a default's requirement may still be on its way
    // (a local list can name the providers further down, and selecting the
    // default now would refuse it as a missing dependency): every package is
    // then set up when the list is done, as remote ones always are.
    if (!wasRead)
        return;
    if (PackageEntry* entry = entryFor(record))
        initEntries({entry});
}

void PackageTree::initEntries(const QList<PackageEntry*>& list)
{
    // Only rows set up in this call get their defaults applied below; a later list does not touch
    // the user's answers on older rows.
    QList<PackageEntry*> fresh;
    for (PackageEntry* entry : list) {
        if (initialised.contains(entry))
            continue;
        initialised.insert(entry);
        entry->package->readPackingList(session.linuxPartition);
        refresh(entry, SelectMode::Direct);
        fresh.append(entry);
    }
    // The defaults once every row shows its own state: what they pull in
    // stays a dependency choice, wherever it stands in the list.
    for (PackageEntry* entry : fresh)
        if (entry->package->isDefault && !entry->groupedAlternative()) {
            // Switches on a default that is still off and returns at once for one already on; the
            // refresh after it runs the rules in both cases.
            select(entry, SelectMode::Direct);
            refresh(entry, SelectMode::Direct);
        }
}

void PackageTree::packageChanged(Package* record)
{
    if (PackageEntry* entry = entryFor(record))
        refresh(entry, SelectMode::Direct);
}

void PackageTree::listDone()
{
    // Groups go first, so that a lone provider is no longer in a group when its state and default
    // are worked out. The flag is set before the rows are set up and from then on lets
    // initPackageState() act at once.
    dissolveProviderGroups();
    const bool first = !wasRead;
    wasRead = true;
    // The installed packages count as providers before any default asks for one.
    if (first && session.installMode == Update)
        addUnlistedInstalled();
    // Safe to repeat for lists loaded later, since rows in initialised are skipped.
    initEntries(packageEntries());
}

void PackageTree::dissolveProviderGroups()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("Packages providing `[0-9A-Za-z._-]+'")));
    // Collected beforehand, because the loop below takes rows out of the levels it would otherwise
    // be walking.
    QList<PackageEntry*> groups;
    for (PackageEntry* entry : entries())
        if (entry->type == ProviderGroupType && pattern.match(entry->text).hasMatch())
            groups.append(entry);
    for (PackageEntry* group : groups) {
        if (group->children.size() > 1)
            continue;
        PackageEntry* up = group->parent;
        const QList<PackageEntry*>& level = up ? up->children : roots;
        // The position has to be read before detach() removes the group. With A, group, B on a
        // level it is 1; the level becomes A, B, and the only child goes in at 1, giving A, child,
        // B.
        const int at = int(level.indexOf(group));
        detach(group);
        if (!group->children.isEmpty()) {
            PackageEntry* child = group->children.takeFirst();
            attach(child, up, at);
            updateDisplay(child);
        }
        // The view hears of it while the group still exists; the erase below destroys it, and the
        // pointer must not be used afterwards.
        if (view)
            view->entryRemoving(group);
        for (auto it = owned.begin(); it != owned.end(); ++it)
            if (it->get() == group) {
                owned.erase(it);
                break;
            }
    }
}

// A missing directory means that nothing is installed: true, with names untouched. On other errors
// the result is false, and names may hold the part that was read.
bool PackageTree::installedNames(VFS::Filesystem& fs, QStringList& names, std::string* error)
{
    std::unique_ptr<VFS::Dir> dir(fs.opendir(PackingList::kDirectory));
    if (const int e = dir->error()) {
        dir->close();
        if (e == ENOENT)
            return true;
        if (error)
            *error = std::string(PackingList::kDirectory) + ": " + strerror(e);
        return false;
    }
    VFS::DirEntry entry;
    int r;
    // Positive means an entry was read, 0 the end, and a negative value is an error number with
    // its sign turned, hence strerror(-r).
    while ((r = dir->readdir(&entry)) > 0) {
        const QString name = QString::fromLatin1(entry.d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    dir->close();
    if (r < 0) {
        if (error)
            *error = std::string(PackingList::kDirectory) + ": " + strerror(-r);
        return false;
    }
    // Directory order is arbitrary; sorting gives the rows the same order on each run.
    std::sort(names.begin(), names.end());
    return true;
}

void PackageTree::addUnlistedInstalled()
{
    if (!session.linuxPartition)
        return;
    Ext2FS fs(session.linuxPartition);
    // Only looks at the partition, so writing is ruled out before init() opens the file system.
    fs.setReadOnly();
    QStringList names;
    if (fs.init() < 0 || !installedNames(fs, names))
        return; // nothing is known to be installed: the list's flags stand
    PackageEntry* unlisted = nullptr;
    for (const QString& name : names) {
        if (byName.contains(name))
            continue;
        // A listed package renamed in the list keeps its packing list's name.
        bool claimed = false;
        for (PackageEntry* entry : byName)
            claimed = claimed || entry->package->installedName == name;
        if (claimed)
            continue;
        auto record = std::make_unique<Package>();
        record->name = name;
        record->description = QString();
        record->url = QString();
        record->valid = true;
        QString version;
        PackingList::read(*record, fs, &version);
        // A packing list that does not mark the record as installed adds no row, and the record is
        // freed here.
        if (!record->installed)
            continue;
        record->version = version;
        record->upgrade = false;
        // Counts as the user's own choice. Left false, the row would carry the dependency marker
        // while selected, and reconcile() could drop the package.
        record->requested = true;
        record->type = typeFromPaths(record->packingList);
        // The list may have named this package in a line that was not usable here; its
        // capabilities from there still let the installed copy satisfy requirements.
        if (record->provides.isEmpty())
            record->provides = declaredProvides.value(name);

        // The category is made only for the first package that needs it, so it never appears
        // empty.
        if (!unlisted) {
            unlisted = categories.value(QLatin1String(kUnlistedKey));
            if (!unlisted) {
                unlisted = newEntry(CategoryItemType, QString::fromLatin1(unlistedTitle()), nullptr);
                unlisted->expanded = true;
                categories.insert(QLatin1String(kUnlistedKey), unlisted);
                changed(unlisted);
            }
        }
        PackageEntry* entry = newEntry(PackageItemType, name, unlisted);
        entry->package = record.get();
        records.push_back(std::move(record));
        byName.insert(name, entry);
        // The packing list has just been read, so initEntries() must not set the row up a second
        // time.
        initialised.insert(entry);
        providers.insert(name, entry);
        for (const QString& capability : entry->package->provides)
            providers.insert(capability, entry);
        updateDisplay(entry);
    }
}

// ---- the rules ----

bool PackageTree::select(PackageEntry* entry, int mode)
{
    Package* package = entry->package;
    // This return also ends the recursion between alternatives: selecting one deselects the other,
    // whose deselect() may select the first again, which by then is already selected.
    if (package->selected && !(mode & SelectMode::Force))
        return true;
    const int m = mode & ~SelectMode::Force;
    // A cascade leaves requested as it was. If A requires a capability that B provides, selecting
    // A directly sets both flags of A but only selected of B, so B shows " [D]" and can go once A
    // does.
    if (m != SelectMode::Cascade)
        package->requested = true;
    package->selected = true;

    for (const QString& requirement : package->requiredNames) {
        const QList<PackageEntry*> candidates = providersOf(requirement);
        if (anySelected(candidates))
            continue;
        // Nothing in the tree can meet the requirement: the view is told and the package is given
        // up, unless it is a default that deselect() refuses to drop.
        if (candidates.isEmpty()) {
            if (view)
                view->missingDependency(package->name, requirement);
            deselect(entry, SelectMode::Direct);
            continue;
        }
        // Restoring may not pull in further packages, so the package yields instead.
        if (m == SelectMode::Restore) {
            deselect(entry, SelectMode::Direct);
            return false;
        }
        select(candidates.first(), SelectMode::Cascade);
    }

    // The new choice may have made earlier dependency choices needless, or allow a requested
    // package to come back.
    reconcile();

    if (entry->groupedAlternative() && !package->provides.isEmpty()) {
        const QString capability = package->provides.first();
        for (PackageEntry* other : siblings(entry)) {
            // Only one alternative per capability stays on. The test uses ticked, the state last
            // shown, rather than selected.
            if (!other->package->provides.contains(capability) || !other->ticked)
                continue;
            // A restored package does not push out the sibling that is on; it steps back itself.
            if (m == SelectMode::Restore) {
                deselect(entry, SelectMode::Direct);
                return false;
            }
            deselect(other, SelectMode::Direct);
        }
    }

    updateDisplay(entry);
    return true;
}

bool PackageTree::deselect(PackageEntry* entry, int mode)
{
    Package* package = entry->package;
    if (!package->selected && !(mode & SelectMode::Force))
        return true;
    if (package->isDefault && !entry->groupedAlternative()) {
        // tick() has already cleared the flag on the row, so the refusal must put it back and have
        // the view redraw it.
        entry->ticked = true;
        changed(entry);
        return true;
    }
    const int m = mode & ~SelectMode::Force;
    // Saved for the two places below that take the deselection back; otherwise a direct choice
    // would return as a mere dependency.
    const bool wasRequested = package->requested;
    if (m != SelectMode::Cascade)
        package->requested = false;
    package->selected = false;

    // The package already counts as off here, so anySelected() shows what each dependent is left
    // with. If another selected provider remains, the dependent is not touched.
    for (PackageEntry* dependent : packageEntries()) {
        if (!dependent->ticked)
            continue;
        for (const QString& requirement : dependent->package->requiredNames) {
            if (anySelected(providersOf(requirement)))
                continue;
            if (m == SelectMode::Restore) {
                // Still needed: it stays, and stays what it was, a choice
                // made for a dependency or one the user made.
                package->selected = true;
                package->requested = wasRequested;
                return false;
            }
            // Cascade leaves the dependent's requested flag alone, so reconcile() can bring it
            // back when a provider is chosen again.
            deselect(dependent, SelectMode::Cascade);
            if (!dependent->package->selected || anySelected(providersOf(requirement)))
                continue;
            // A default cannot go, so what it needs must stay: another
            // provider stands in, or this one stays.
            PackageEntry* standIn = nullptr;
            for (PackageEntry* candidate : providersOf(requirement))
                if (candidate != entry && !standIn)
                    standIn = candidate;
            if (standIn) {
                select(standIn, SelectMode::Cascade);
            } else {
                package->selected = true;
                package->requested = wasRequested;
                updateDisplay(entry);
                return true;
            }
        }
    }

    reconcile();

    if (entry->groupedAlternative()) {
        const QList<PackageEntry*> others = siblings(entry);
        // A group with a default must not end up empty. With alternatives A (default) and B,
        // switching A off switches B on.
        bool groupHasDefault = package->isDefault;
        for (PackageEntry* other : others)
            groupHasDefault = groupHasDefault || other->package->isDefault;
        if (groupHasDefault)
            for (PackageEntry* other : others)
                if (!other->ticked)
                    select(other, SelectMode::Direct);
    }

    updateDisplay(entry);
    return true;
}

void PackageTree::reconcile()
{
    // The refresh() calls below lead back here through select() and deselect(). Such a nested call
    // only asks for another pass, which keeps the recursion bounded.
    if (reconciling) {
        reconcileAgain = true;
        return;
    }
    reconciling = true;
    // Each pass settles what the one before disturbed; a ring of requirements
    // could otherwise undo and redo itself for ever.
    const int maxPasses = int(byName.size()) + 2;
    // With 5 packages in the index there are at most 7 passes; the loop normally ends sooner,
    // after a pass in which no nested call came.
    for (int pass = 0; pass < maxPasses; ++pass) {
        reconcileAgain = false;
        for (PackageEntry* x : packageEntries()) {
            Package* p = x->package;
            bool own = false;
            for (const QString& requirement : p->requiredNames) {
                const QList<PackageEntry*> candidates = providersOf(requirement);
                // own becomes true when a provider is on by direct choice, not merely as a
                // dependency.
                for (PackageEntry* c : candidates)
                    own = own || (c->package->selected && c->package->requested);
                // Selected, and dependent on providers nobody chose directly: these must stay on,
                // so they are left alone.
                if (!own && p->selected)
                    continue;
                for (PackageEntry* c : candidates) {
                    if (c->package->selected == c->package->requested)
                        continue;
                    // Falls back to the direct choice. Say D is on only as a dependency and the
                    // user then picks P, which provides the same: D goes from selected to off. If
                    // another package still needs D, the Restore mode in the next line switches it
                    // on again.
                    c->package->selected = c->package->requested;
                    refresh(c, SelectMode::Restore);
                }
            }
            // A package the user asked for, but lost when its provider went, returns now that a
            // provider is chosen directly.
            if (own && !p->selected && p->requested) {
                p->selected = true;
                refresh(x, SelectMode::Restore);
            }
        }
        if (!reconcileAgain)
            break;
    }
    reconciling = false;
}

void PackageTree::refresh(PackageEntry* entry, int mode)
{
    // Force is needed because the flag already has the wanted value, and without it both methods
    // would return before applying the rules.
    if (entry->package->selected)
        select(entry, mode | SelectMode::Force);
    else
        deselect(entry, mode | SelectMode::Force);
    // The record may have been renamed; texts are what findByText() and selectionLine() search.
    entry->text = entry->package->name;
    updateDisplay(entry);
}

void PackageTree::removeConstraints()
{
    // Turns the present state into direct choices: packages that were on for a dependency now stay
    // when nothing needs them, and their markers vanish.
    for (PackageEntry* entry : packageEntries()) {
        if (entry->package->requested == entry->package->selected)
            continue;
        entry->package->requested = entry->package->selected;
        refresh(entry, SelectMode::Direct);
    }
}

void PackageTree::tick(PackageEntry* entry, bool on)
{
    // Set before the rules run, since they read ticked, and since deselect() may have to put it
    // back for a default.
    entry->ticked = on;
    if (on)
        select(entry, SelectMode::Direct);
    else
        deselect(entry, SelectMode::Direct);
    // Sent even when the rules returned early without updating the display, so the view always
    // hears the final state.
    changed(entry);
}

void PackageTree::setUpgradeTicked(PackageEntry* entry, bool on)
{
    // A row without an upgrade box cannot be given one here; only updateDisplay() adds and removes
    // it.
    if (entry->upgradeBox == PackageEntry::UpgradeBox::None)
        return;
    entry->upgradeBox = on ? PackageEntry::UpgradeBox::On : PackageEntry::UpgradeBox::Off;
    changed(entry);
}

void PackageTree::updateDisplay(PackageEntry* entry)
{
    const Package* package = entry->package;
    // Marks a difference in either direction: on without being requested, or requested but off for
    // lack of a provider.
    const QString marker = package->selected != package->requested ? QStringLiteral(" [D]") : QString();
    entry->ticked = package->selected;
    entry->expanded = package->selected;
    // For a selected package upgrade is tested before installed, as an upgrade would otherwise
    // read "Keep". A new package pulled in by a dependency reads "Install [D]", and an installed
    // one switched off "Uninstall".
    if (package->selected)
        entry->actionWord = package->upgrade ? "Upgrade" : package->installed ? "Keep" : "Install";
    else
        entry->actionWord = package->installed || package->upgrade ? "Uninstall" : "None";
    entry->dependencyMarker = !marker.isEmpty();
    entry->action = QLatin1String(entry->actionWord) + marker;
    // The upgrade box is put on when the package becomes an upgrade; later
    // displays leave the user's answer alone, and one that is no longer an
    // upgrade has no box.
    if (package->upgrade && package->selected && entry->upgradeBox == PackageEntry::UpgradeBox::None)
        entry->upgradeBox = PackageEntry::UpgradeBox::On;
    else if (!package->upgrade)
        entry->upgradeBox = PackageEntry::UpgradeBox::None;
    changed(entry);
}
