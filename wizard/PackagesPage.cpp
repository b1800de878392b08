/*
 * Shows the package list as a tree of check boxes and turns the final flags into queued actions.
 * The list reader feeds rows in through categoryLine(), addPackage() and selectionLine(); the
 * installed state of the rows is read once the whole list has arrived, in listDone(). After that,
 * ticks reach the items through listClicked(), and reconcileTree() settles choices that hang on
 * one another. Next calls queueActions(), which asks each item whether it changes. The records
 * vector owns the packages, while tree items, index maps and queued actions hold plain pointers to
 * them, so a record must outlive all of these.
 */
#include "wizard/PackagesPage.h"

#include "actions/ActionQueue.h"
#include "actions/FirmwareRecreateAction.h"
#include "packages/Package.h"
#include "state/PodGlobals.h"
#include "state/Settings.h"
#include "wizard/DoActionsPage.h"
#include "wizard/DonePage.h"
#include "wizard/Installer.h"
#include "wizard/MessageBox.h"
#include "wizard/PkgTreeWidgetItem.h"

#include "actions/PackageDownloadAction.h"
#include "actions/PackageInstallAction.h"
#include "actions/PackageRemoveAction.h"
#include "packages/PackageListLoader.h"
#include "packages/PackageListWriter.h"
#include "wizard/PackageEditDialog.h"

#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

int PackagesPage::expandLock = 0;
int PackagesPage::clickLock = 0;

namespace {

// QT_TRANSLATE_NOOP only marks the text for extraction; the translation happens where the constant
// is passed to tr(). The context string must stay the class name, or tr() will not find the entry.
const char* const kSelectIntro = QT_TRANSLATE_NOOP(
    "PackagesPage", "<p>Here you may select packages to install for Harrowfen. Check the boxes next to each "
                    "package you would like to install.</p>");
const char* const kModifyIntro = QT_TRANSLATE_NOOP(
    "PackagesPage",
    "<p>Here you may modify your installed Harrowfen packages. Check the box next to a package to have it "
    "installed; uncheck it to have it removed. If an upgrade is available, the Status column will read "
    "\"Upgrade\"; if you do not want this upgrade for some reason, uncheck the box next to that text.</p>");
// Appended to the intro while the list loads; showFinalText() sets the intro again without it.
const char* const kPleaseWait =
    QT_TRANSLATE_NOOP("PackagesPage", "<p><i>Please wait while the package list is downloaded.</i></p>");

// The title doubles as the lookup key: placeNewItem() finds an existing group by this exact text
// and dissolveProviderGroups() matches it with a pattern. Changing the wording, or translating it,
// means changing that pattern too.
QString groupTitle(const QString& capability)
{
    return QStringLiteral("Packages providing `") + capability + QStringLiteral("'");
}

// Packages fetched from a web server before they are installed.
bool isRemoteUrl(const QString& url)
{
    // The comparison is case-sensitive. A url with any other beginning gets no download action and
    // goes straight to its install action.
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

bool supportedHere(const Package& record)
{
    // supports is a bit mask indexed by generation. With supports 0x30, generation 4 gives 0x30 >>
    // 4 = 3, whose low bit is set, so it fits; generation 6 gives 0 and does not. The range test
    // comes first because a negative shift count is undefined; a generation outside 0 to 15 counts
    // as unsupported.
    return iPodGeneration >= 0 && iPodGeneration < 16 && ((record.supports >> iPodGeneration) & 1);
}

bool isFirmwareType(PackageType type)
{
    // A change to a package of one of these types makes queueActions() add the firmware step at
    // the end.
    return type == PackageType::Kernel || type == PackageType::Loader;
}

// Under auto-pilot a dialog closes itself unanswered, as a message box answers itself.
void closeUnansweredUnderAutoPilot(QDialog& dialog)
{
    // This has to be armed before exec(), which blocks until the dialog closes. The dialog is also
    // the timer's context, so a dialog destroyed earlier takes the pending call with it.
    if (autoPilot)
        QTimer::singleShot(MessageBox::kAutoAcceptMs, &dialog, &QDialog::reject);
}

// The file dialog of the load and save buttons; empty when cancelled.
QString askListFile(QWidget* parent, const QString& caption, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(parent, caption, QString(), QStringLiteral("Harrowfen package lists (*.hfl)"));
    dialog.setAcceptMode(mode);
    // Loading accepts only a file that exists; saving must also accept a name that does not exist
    // yet.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    closeUnansweredUnderAutoPilot(dialog);
    // A rejected dialog, which includes one closed by the auto-pilot timer, gives an empty string,
    // and the callers take that as "do nothing".
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

} // namespace

PackagesPage::PackagesPage(Installer* wizard, bool automaticSelection, ListReading reading)
    : InstallerPage(wizard), automatic(automaticSelection)
{
    wizard->titleLabel->setText(tr("<b>Package Selection</b>"));
    wizard->subtitleLabel->setText(tr("Choose the packages you want and click Next."));

    infoLabel = new QLabel;
    infoLabel->setWordWrap(true);
    if (automatic)
        infoLabel->setText(tr("<p>Please wait while the package list is downloaded and resolved so the installer "
                              "can make some decisions about what to install.</p>"));
    else
        infoLabel->setText(tr(installMode == Update ? kModifyIntro : kSelectIntro) + tr(kPleaseWait));
    statusLabel = new QLabel(tr("<b>Initializing...</b>"));

    tree = new QTreeWidget;
    tree->setColumnCount(4);
    tree->setHeaderLabels({tr("Name"), tr("Version"), tr("Action"), tr("Description")});

    loadButton = new QPushButton(tr("Load package(s) information"));
    saveListButton = new QPushButton(tr("list"));
    saveChoicesButton = new QPushButton(tr("choices"));
    removeConstraintsButton = new QPushButton(tr("Remove constraints"));
    saveLabel = new QLabel(tr("Save:"));

    // itemChanged fires for changes made by code as well as by the user, so code that edits rows
    // must hold clickLock to keep listClicked() from reading the edit as a tick.
    connect(tree, &QTreeWidget::itemDoubleClicked, this, &PackagesPage::listDoubleClicked);
    connect(tree, &QTreeWidget::itemChanged, this, &PackagesPage::listClicked);
    connect(tree, &QTreeWidget::itemCollapsed, this, &PackagesPage::itemCollapsed);
    connect(tree, &QTreeWidget::itemExpanded, this, &PackagesPage::itemExpanded);
    connect(loadButton, &QPushButton::clicked, this, &PackagesPage::doLoadExtraPackageList);
    connect(saveListButton, &QPushButton::clicked, this, &PackagesPage::doSavePackageList);
    connect(saveChoicesButton, &QPushButton::clicked, this, &PackagesPage::doSaveSelection);
    connect(removeConstraintsButton, &QPushButton::clicked, this, &PackagesPage::doRemoveConstraints);

    // The widgets above were made without a parent; being added to this page's layout makes them
    // children of the page, which then deletes them.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(infoLabel);
    layout->addSpacing(10);
    layout->addWidget(statusLabel);
    layout->addWidget(tree);
    auto* row = new QHBoxLayout;
    row->addWidget(loadButton);
    row->addWidget(removeConstraintsButton);
    row->addStretch(1);
    row->addWidget(saveLabel);
    row->addWidget(saveChoicesButton);
    row->addWidget(saveListButton);
    layout->addLayout(row);
    // With the tree hidden, the stretch takes up the free space and keeps the two labels at the
    // top.
    if (automatic)
        layout->addStretch(1);

    // These stay hidden until showTree() runs at the end of the list. An automatic page never
    // calls it, so there they remain hidden.
    for (QWidget* w : std::initializer_list<QWidget*>{tree, loadButton, saveLabel, saveChoicesButton,
                                                      saveListButton, removeConstraintsButton})
        w->hide();

    // This comes last because the reader reports into this page, and the sink methods use the
    // labels and the tree created above.
    if (reading == ListReading::Start)
        startListRetrieval();
}

// The body runs before the members are destroyed, so the records still exist while the queue lets
// go of the actions that point at them.
PackagesPage::~PackagesPage()
{
    // Queued actions point at our records.
    ActionQueue::withdraw(this);
}

void PackagesPage::startListRetrieval()
{
    auto* reader = new PackageListLoader(this, this);
    loader = reader;
    reader->start(packageListSource, tempDir);
}

// ---- list lines ----

void PackagesPage::categoryLine(const QString& key, const QString& title)
{
    // A key declared a second time keeps its row and children and only gets the new title.
    QTreeWidgetItem* item = categories.value(key);
    if (!item) {
        item = new QTreeWidgetItem(tree, CategoryItemType);
        categories.insert(key, item);
    }
    // setText() and setFlags() both make the tree emit itemChanged, which listClicked() must
    // ignore here.
    TreeLock click(clickLock);
    item->setText(0, title);
    item->setFlags(Qt::ItemIsEnabled);
    item->setExpanded(true);
}

void PackagesPage::selectionLine(const QString& name, bool deselect)
{
    // The name is matched against the first column of the whole tree. Unless exactly one row
    // matches and it is a package row, the line is dropped without a message.
    const QList<QTreeWidgetItem*> found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, 0);
    PkgTreeWidgetItem* item = found.size() == 1 ? PkgTreeWidgetItem::cast(found.first()) : nullptr;
    if (!item)
        return;
    if (deselect)
        item->deselect(SelectMode::Direct);
    else
        item->select(SelectMode::Direct);
}

Package* PackagesPage::addPackage(Package* given, bool extra)
{
    // Ownership is taken at once, so a record that is not moved into records below is freed on
    // return. The caller must therefore go on with the returned pointer and not with the one it
    // passed in; null means the package got no row.
    std::unique_ptr<Package> record(given);
    const bool supported = supportedHere(*record);
    // An unsupported default is not fatal when it provides something: its first capability is
    // noted as unsatisfied, and a later supported package providing it can step in. Without a
    // capability nothing can replace it, so the user is told at once.
    if (!supported && record->isDefault) {
        if (!record->provides.isEmpty())
            unsatisfied.append(record->provides.first());
        else
            MessageBox::fatal(tr("Unsupported required package"),
                              tr("The package `%1' is required for an Harrowfen installation, but it is not "
                                 "supported on the iPod version you have. Sorry, but installation cannot "
                                 "continue.")
                                  .arg(record->name),
                              tr("Quit"), 1);
    }

    if (supported && record->valid) {
        // A usable package of that name replaces an installed loader that did not fit.
        for (int i = int(invalidLoaders.size()) - 1; i >= 0; --i)
            if (invalidLoaders[i]->name == record->name)
                invalidLoaders.removeAt(i);

        // The name decides whether this is a new package or another declaration of a known one. In
        // the second case the given record is merged into the existing one and then freed.
        PkgTreeWidgetItem* item = packages.value(record->name);
        if (!item) {
            item = placeNewItem(record.get());
            // Moving the unique_ptr does not move the Package, so the pointer that the new item
            // already holds stays good.
            records.push_back(std::move(record));
            if (extra) {
                QFont bold = item->font(0);
                bold.setWeight(QFont::Bold);
                item->setFont(0, bold);
            }
            packages.insert(item->package->name, item);
        } else {
            mergeRedeclared(item, *record);
            item->refresh(SelectMode::Direct);
        }

        Package* package = item->package;
        providers.insert(package->name, item);
        for (const QString& capability : package->provides) {
            // A capability left open by an unsupported default is filled by the first supported
            // package that offers it. That package becomes a default itself and is selected; later
            // providers no longer find the capability here and stay ordinary alternatives.
            if (unsatisfied.contains(capability)) {
                unsatisfied.removeAll(capability);
                package->requested = package->selected = package->isDefault = true;
            }
            providers.insert(capability, item);
        }
        return package;
    }

    if (installMode == ChangeLoader && record->type == PackageType::Loader) {
        // Reading the packing list first tells whether this loader is on the iPod; only one that
        // comes out selected is worth keeping for removal.
        record->readPackingList(linuxPartition);
        if (record->selected) {
            bool known = false;
            for (Package* pending : invalidLoaders)
                known = known || pending->name == record->name;
            // One removal per name is enough, and none is wanted when a usable package of that
            // name already has a row.
            if (!known && !packages.contains(record->name))
                invalidLoaders.append(record.get());
            records.push_back(std::move(record));
        }
    }
    return nullptr;
}

void PackagesPage::mergeRedeclared(PkgTreeWidgetItem* item, const Package& record)
{
    Package* package = item->package;
    // A copy of the old state is needed because the next assignment overwrites the record in
    // place. The item and the indexes keep pointing at the same object.
    const Package before = *package;
    *package = record; // requested stays
    // A selection the earlier line made stays.
    package->selected = before.selected || record.selected;
    if (!initialised.contains(item))
        return; // its state is read when the list is done
    // What the iPod told about this package still holds; only whether the
    // installed version is an upgrade depends on the new line's version.
    Package probe = *package;
    probe.installed = before.installed;
    probe.upgrade = before.upgrade;
    probe.packingList = before.packingList;
    // The reading works on the probe, which combines the new line's version with the old installed
    // state. Of its results only upgrade is taken over, and only for a package that was installed;
    // the other fields come from the saved copy.
    probe.readPackingList(linuxPartition);
    package->installed = before.installed;
    package->packingList = before.packingList;
    package->upgrade = before.installed && probe.upgrade;
    package->selected = before.selected || record.selected;
}

PkgTreeWidgetItem* PackagesPage::placeNewItem(Package* record)
{
    QTreeWidgetItem* parent = nullptr;
    // An unknown category key gives null, and the row then goes to the top level unless a
    // requirement below offers a parent.
    if (!record->category.isEmpty())
        parent = categories.value(record->category);
    if (!record->requiredNames.isEmpty()) {
        const QList<QTreeWidgetItem*> found =
            tree->findItems(record->requiredNames.first(), Qt::MatchExactly | Qt::MatchRecursive, 0);
        // A package nests under its first requirement only if that does not take it out of its own
        // category. If b belongs to category X and requires a, it goes below a when a sits
        // directly in X; when a sits elsewhere, b is placed directly in X.
        if (!found.isEmpty() && (!parent || parent == found.first()->parent()))
            parent = found.first();
    }

    PkgTreeWidgetItem* item = nullptr;
    if (record->provides.isEmpty()) {
        item = parent ? new PkgTreeWidgetItem(this, parent, record) : new PkgTreeWidgetItem(this, tree, record);
    } else {
        const QString title = groupTitle(record->provides.first());
        QTreeWidgetItem* group = nullptr;
        // The type test matters because a package or category row could carry the same text.
        for (QTreeWidgetItem* found : tree->findItems(title, Qt::MatchExactly | Qt::MatchRecursive, 0))
            if (found->type() == ProviderGroupType) {
                group = found;
                break;
            }
        // A category whose key equals the capability serves as the group itself, so no separate
        // group row is made.
        if (!group && categories.contains(record->provides.first())) {
            item = new PkgTreeWidgetItem(this, categories.value(record->provides.first()), record);
        } else if (!group) {
            group = parent ? new QTreeWidgetItem(parent, ProviderGroupType)
                           : new QTreeWidgetItem(tree, ProviderGroupType);
            group->setText(0, title);
            group->setFlags(Qt::NoItemFlags);
            // A group made under some row may stay there only if the newcomer requires that row as
            // well. Otherwise the group moves to the top level, where it belongs to none of its
            // providers in particular.
            group->setExpanded(true);
        } else if (QTreeWidgetItem* up = group->parent(); up && !record->requiredNames.contains(up->text(0))) {
            up->removeChild(group);
            tree->addTopLevelItem(group);
            // The view forgets the expanded state of a row taken out of the tree, so it is set
            // again.
            group->setExpanded(true);
        }
        if (!item)
            item = new PkgTreeWidgetItem(this, group, record);
        item->alternative = true;
    }
    // The name goes in at once: later lines find the item by it.
    item->writeRow();
    return item;
}

PkgTreeWidgetItem* PackagesPage::itemFor(const Package* record) const
{
    if (!record)
        return nullptr;
    // The record is compared as well as the name, since a different record may now bear the name
    // under which a row was indexed.
    PkgTreeWidgetItem* item = packages.value(record->name);
    if (item && item->package == record)
        return item;
    // Renamed in the edit dialog: the index still has it under its old name.
    for (PkgTreeWidgetItem* row : packages)
        if (row->package == record)
            return row;
    return nullptr;
}

void PackagesPage::initPackageState(Package* record)
{
    // While the list is read a default's requirement may still be on its way
    // (a local list can name the providers further down, and selecting the
    // default now would refuse it as a missing dependency): every package is
    // then set up when the list is done, as remote ones always are.
    if (!listRead)
        return;
    if (PkgTreeWidgetItem* item = itemFor(record))
        initItems({item});
}

void PackagesPage::initItems(const QList<PkgTreeWidgetItem*>& items)
{
    QList<PkgTreeWidgetItem*> fresh;
    for (PkgTreeWidgetItem* item : items) {
        // Loading another list can bring back rows that are already set up. Reading them again
        // would overwrite the choices made since.
        if (initialised.contains(item))
            continue;
        initialised.insert(item);
        item->package->readPackingList(linuxPartition);
        item->refresh(SelectMode::Direct);
        fresh.append(item);
    }
    // The defaults once every row shows its own state: what they pull in
    // stays a dependency choice, wherever it stands in the list.
    for (PkgTreeWidgetItem* item : fresh)
        if (item->package->isDefault && !item->groupedAlternative()) {
            item->select(SelectMode::Direct);
            item->refresh(SelectMode::Direct);
        }
}

void PackagesPage::packageChanged(Package* record)
{
    if (PkgTreeWidgetItem* item = itemFor(record))
        item->refresh(SelectMode::Direct);
}

void PackagesPage::unsupportedRequiredProvide(const QString& capability)
{
    MessageBox::fatal(tr("Unsupported required provide"),
                      tr("A package providing `%1' is required for an Harrowfen installation, but none of the "
                         "ones in the list I have is supported by the iPod version you have. Sorry, but "
                         "installation cannot continue.")
                          .arg(capability),
                      tr("Quit"), 1);
}

void PackagesPage::criticalBox(const QString& title, const QString& text, const QString& button)
{
    MessageBox::inform(QMessageBox::Critical, title, text, button);
}

void PackagesPage::missingDependency(const QString& name, const QString& requirement)
{
    MessageBox::inform(QMessageBox::Warning, tr("Missing dependency"),
                       tr("The package you selected, `%1', has a dependency \non `%2' which I was not able to "
                          "satisfy. Sorry, \nbut you can't select this package.")
                           .arg(name, requirement),
                       tr("Ok"));
}

// ---- transfer texts ----

void PackagesPage::transferState(TransferState state, const QString& requestHost)
{
    host = requestHost;
    // This is stored even when an error keeps the label unchanged. transferProgress() later
    // chooses its wording by it.
    lastState = state;
    if (errorShown)
        return; // the error stays readable
    switch (state) {
    case TransferState::Unconnected: statusLabel->setText(tr("Done.")); break;
    case TransferState::HostLookup: statusLabel->setText(tr("<b>Looking up host...</b>")); break;
    case TransferState::Connecting: statusLabel->setText(tr("<b>Connecting to %1...</b>").arg(host)); break;
    case TransferState::Sending: statusLabel->setText(tr("<b>Sending request...</b>")); break;
    case TransferState::Reading: statusLabel->setText(tr("<b>Transferring data...</b>")); break;
    case TransferState::Connected: statusLabel->setText(tr("<b>Connected.</b>")); break;
    case TransferState::Closing: statusLabel->setText(tr("<b>Closing connection...</b>")); break;
    }
}

void PackagesPage::transferProgress(qint64 done, qint64 total)
{
    if (errorShown)
        return;
    const bool sending = lastState == TransferState::Sending;
    // The percentage is cut to a whole number: 150 of 400 bytes gives 15000 / 400 = 37. With a
    // total of zero or less there is nothing to divide by, and the plain byte count is shown.
    if (total > 0)
        statusLabel->setText((sending ? tr("<b>Sending request...</b> %1%") : tr("<b>Transferring data...</b> %1%"))
                                 .arg(done * 100 / total));
    else
        statusLabel->setText(
            (sending ? tr("<b>Sending request...</b> %1 bytes") : tr("<b>Transferring data...</b> %1 bytes"))
                .arg(done));
}

void PackagesPage::listFailed(const QString& html)
{
    // Only the first error is displayed, and errorShown then blocks both transfer texts and
    // listDone().
    if (!errorShown) {
        statusLabel->setText(html);
        statusLabel->show();
        errorShown = true;
    }
    if (autoPilot) {
        // Nobody is there to read the page: the run ends here, before anything is installed.
        fprintf(stderr, "%s\n", QTextDocumentFragment::fromHtml(html).toPlainText().toLocal8Bit().constData());
        fflush(stderr);
        std::exit(1);
    }
}

// ---- end of the list ----

void PackagesPage::listDone()
{
    // A list that failed never makes the page complete.
    if (errorShown)
        return;
    if (!automatic)
        showFinalText();
    // Groups go before the setup, so that each item is initialised in its final place and a lone
    // provider is no longer inside a group.
    dissolveProviderGroups();
    // This must be set before later packages arrive: initPackageState() ignores every call until
    // then.
    listRead = true;
    initItems(packageItems());
    if (!automatic)
        showTree();
    // The flag is set before the signal, so a receiver that asks isComplete() in response already
    // gets true.
    complete = true;
    emit completeStateChanged();
    if (automatic)
        pressNextOnce();
}

void PackagesPage::showFinalText()
{
    infoLabel->setText(tr(installMode == Update ? kModifyIntro : kSelectIntro));
    // The limits first: the window's present maximum would cut the new size.
    wizard->setMinimumSize(500, 410);
    wizard->setMaximumSize(1280, 1024);
    wizard->resize(640, installMode == Update ? 610 : 550);
    statusLabel->hide();
}

void PackagesPage::showTree()
{
    // The sizes are taken now that the setup has filled in the row texts; the description column
    // is left out.
    for (int column : {1, 2, 0})
        tree->resizeColumnToContents(column);
    for (QWidget* w : std::initializer_list<QWidget*>{tree, loadButton, saveLabel, saveChoicesButton,
                                                      saveListButton, removeConstraintsButton})
        w->show();
}

void PackagesPage::pressNextOnce()
{
    // The auto-pilot presses Next on every complete page by itself.
    if (nextPressed || autoPilot || wizard->currentPage() != this)
        return;
    // This is set before the click, so a later listDone() cannot press Next a second time.
    nextPressed = true;
    wizard->nextButton->animateClick();
}

void PackagesPage::dissolveProviderGroups()
{
    // Only titles whose capability consists of these characters match. A group for a capability
    // with a space in it, for example, is kept even with one provider.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("Packages providing `[0-9A-Za-z._-]+'")));
    QList<QTreeWidgetItem*> groups;
    // The groups are collected first, because moving and deleting rows during the walk would
    // disturb the iterator.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->type() == ProviderGroupType && pattern.match((*it)->text(0)).hasMatch())
            groups.append(*it);
    for (QTreeWidgetItem* group : groups) {
        // Two or more providers are a real choice, so the group stays. One provider takes over the
        // group's place, and an empty group is simply deleted.
        if (group->childCount() > 1)
            continue;
        QTreeWidgetItem* up = group->parent();
        // The position is read before anything moves. For a group at index 3 the child is inserted
        // at 3, the group slides to 4, and its deletion leaves the child where the group was.
        const int at = up ? up->indexOfChild(group) : tree->indexOfTopLevelItem(group);
        if (group->childCount() == 1) {
            QTreeWidgetItem* child = group->takeChild(0);
            if (up)
                up->insertChild(at, child);
            else
                tree->insertTopLevelItem(at, child);
            if (PkgTreeWidgetItem* item = PkgTreeWidgetItem::cast(child))
                item->updateDisplay();
        }
        // Deleting an item also removes it from its parent or from the tree.
        delete group;
    }
}

QList<PkgTreeWidgetItem*> PackagesPage::packageItems() const
{
    QList<PkgTreeWidgetItem*> items;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (PkgTreeWidgetItem* item = PkgTreeWidgetItem::cast(*it))
            items.append(item);
    return items;
}

void PackagesPage::reconcileTree()
{
    // refresh() below can lead back here. The nested call only leaves a note, so the running loop
    // makes another pass and the recursion does not deepen.
    if (reconciling) {
        reconcileAgain = true;
        return;
    }
    reconciling = true;
    // Each pass settles what the one before disturbed; a ring of requirements
    // could otherwise undo and redo itself for ever.
    const int maxPasses = int(packages.size()) + 2;
    // With 10 indexed packages there are at most 12 passes; normally the loop ends at the first
    // pass during which no nested call came in.
    for (int pass = 0; pass < maxPasses; ++pass) {
        reconcileAgain = false;
        for (PkgTreeWidgetItem* x : packageItems()) {
            Package* p = x->package;
            bool own = false;
            for (const QString& requirement : p->requiredNames) {
                const QList<PkgTreeWidgetItem*> candidates = providersOf(requirement);
                for (PkgTreeWidgetItem* c : candidates)
                    own = own || (c->package->selected && c->package->requested);
                // A selected package without a provider chosen for its own sake still needs the
                // one pulled in for it, so its candidates are left alone.
                if (!own && p->selected)
                    continue;
                for (PkgTreeWidgetItem* c : candidates) {
                    // Otherwise each provider falls back to what was requested of it. Say x is
                    // selected and A was pulled in for it, selected but not requested. Once B,
                    // another provider, is both requested and selected, A differs from its request
                    // and is deselected. Deselecting x releases A in the same way.
                    if (c->package->selected == c->package->requested)
                        continue;
                    c->package->selected = c->package->requested;
                    c->refresh(SelectMode::Restore);
                }
            }
            // The reverse case: a package that was asked for but had been switched off comes back
            // once a requested provider is selected.
            if (own && !p->selected && p->requested) {
                p->selected = true;
                x->refresh(SelectMode::Restore);
            }
        }
        if (!reconcileAgain)
            break;
    }
    reconciling = false;
}

void PackagesPage::removeConstraints()
{
    for (PkgTreeWidgetItem* item : packageItems()) {
        if (item->package->requested == item->package->selected)
            continue;
        // The present selection becomes the request. With both flags equal, reconcileTree() finds
        // nothing to put back on this row.
        item->package->requested = item->package->selected;
        item->refresh(SelectMode::Direct);
    }
}

// ---- user interaction ----

void PackagesPage::listClicked(QTreeWidgetItem* treeItem, int column)
{
    if (clickLock)
        return;
    // The lock is held during the whole select or deselect, as both may change further rows and
    // each change would come back here.
    TreeLock click(clickLock);
    PkgTreeWidgetItem* item = PkgTreeWidgetItem::cast(treeItem);
    // Only the box in the first column selects a package. A tick in the action column is not acted
    // on here; queueActions() reads it later.
    if (column != 0 || !item)
        return;
    if (item->ticked())
        item->select(SelectMode::Direct);
    else
        item->deselect(SelectMode::Direct);
}

void PackagesPage::listDoubleClicked(QTreeWidgetItem* treeItem)
{
    PkgTreeWidgetItem* item = PkgTreeWidgetItem::cast(treeItem);
    if (!item)
        return;
    // The dialog gets the record itself, so a changed name leaves the packages map with the old
    // key; itemFor() copes with that.
    PackageEditDialog dialog(this, item->package, item);
    closeUnansweredUnderAutoPilot(dialog);
    dialog.exec();
}

// ---- saved lists ----

QList<PackageListWriter::Row> PackagesPage::listRows() const
{
    using Row = PackageListWriter::Row;
    QList<Row> rows;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        // A provider group row is neither kind below and goes into the list as a Row with its
        // default values.
        Row row;
        if (PkgTreeWidgetItem* item = PkgTreeWidgetItem::cast(*it)) {
            row.kind = Row::Kind::Package;
            row.package = item->package;
        } else if ((*it)->type() == CategoryItemType) {
            row.kind = Row::Kind::Category;
            row.title = (*it)->text(0);
            // A category row also carries the package of its first child, if that child is a
            // package row and not a group.
            if (PkgTreeWidgetItem* first = PkgTreeWidgetItem::cast((*it)->child(0)))
                row.package = first->package;
        }
        rows.append(row);
    }
    return rows;
}

void PackagesPage::saveToFile(const QString& caption, bool choicesOnly)
{
    const QString path = askListFile(this, caption, QFileDialog::AcceptSave);
    if (path.isEmpty())
        return;
    // The time is taken once, after the dialog has closed, and handed to the writer, which does
    // not have to ask for it.
    const QDateTime now = QDateTime::currentDateTime();
    const QString text =
        choicesOnly ? PackageListWriter::choicesText(listRows(), now) : PackageListWriter::listText(listRows(), now);
    QString reason;
    // Both failures show the reason and return, so the success message below appears only after a
    // completed save.
    switch (PackageListWriter::save(path, text, &reason)) {
    case PackageListWriter::SaveStatus::OpenFailed:
        MessageBox::inform(QMessageBox::Critical, tr("Error opening package list"),
                           tr("Could not open %1 for writing: %2").arg(path, reason), tr("Cancel"));
        return;
    case PackageListWriter::SaveStatus::WriteFailed:
        MessageBox::inform(QMessageBox::Critical, tr("Error saving package list"),
                           tr("Could not write %1: %2").arg(path, reason), tr("Cancel"));
        return;
    case PackageListWriter::SaveStatus::Saved: break;
    }
    if (choicesOnly)
        MessageBox::inform(QMessageBox::Information, tr("Package choices saved"),
                           tr("Package choices successfully saved to %1.").arg(path), tr("Ok"));
    else
        MessageBox::inform(QMessageBox::Information, tr("Package list saved"),
                           tr("Package list successfully saved to %1.").arg(path), tr("Ok"));
}

void PackagesPage::doSavePackageList()
{
    saveToFile(QStringLiteral("Please select where to save the package list:"), false);
}

void PackagesPage::doSaveSelection()
{
    saveToFile(QStringLiteral("Please select where to save your package choices:"), true);
}

void PackagesPage::doLoadExtraPackageList()
{
    const QString path = askListFile(this, QStringLiteral("Choose a package list to load:"), QFileDialog::AcceptOpen);
    if (path.isEmpty())
        return;
    // There is no loader yet when the page was made with ListReading::Deferred and
    // startListRetrieval() was not called.
    if (!loader)
        loader = new PackageListLoader(this, this);
    // A file that cannot be opened has had its error box from the reader.
    if (loader->loadListFile(path, true))
        MessageBox::inform(QMessageBox::Information, tr("Package list loaded"),
                           tr("Packages successfully loaded from %1.").arg(path), tr("Ok"));
}

void PackagesPage::itemCollapsed(QTreeWidgetItem* treeItem)
{
    if (expandLock)
        return;
    // Package rows keep their expansion state: a collapse is undone here and an expansion in
    // itemExpanded(). Without the lock, setExpanded() would trigger the opposite handler and the
    // two would call each other without end.
    TreeLock expand(expandLock);
    if (PkgTreeWidgetItem::cast(treeItem))
        treeItem->setExpanded(true);
}

void PackagesPage::itemExpanded(QTreeWidgetItem* treeItem)
{
    if (expandLock)
        return;
    // Code that means to expand a package row must hold expandLock, or this handler folds it
    // again.
    TreeLock expand(expandLock);
    if (PkgTreeWidgetItem::cast(treeItem))
        treeItem->setExpanded(false);
}

void PackagesPage::showEvent(QShowEvent* event)
{
    InstallerPage::showEvent(event);
    // Back from the action page: the wizard took back what we queued.
    if (actionsPage && wizard->currentPage() == this)
        actionsPage = nullptr;
}

// ---- Next ----

QSet<QString> PackagesPage::keptPaths(const Package* except) const
{
    // A path shared by two packages matters here: if A is removed and B stays selected, a file in
    // both packing lists is in this set and is handed to the removal of A. The excepted package is
    // left out because during an upgrade it is itself selected, and its own old files would
    // otherwise all count as kept.
    QSet<QString> kept;
    for (PkgTreeWidgetItem* item : packageItems())
        if (item->package != except && item->package->selected)
            for (const QString& path : item->package->packingList)
                kept.insert(path);
    return kept;
}

void PackagesPage::queueActions()
{
    // Dropping this page's earlier actions first makes the call repeatable without queueing
    // anything twice.
    ActionQueue::withdraw(this);
    const QList<PkgTreeWidgetItem*> items = packageItems();
    // Downloads go ahead of everything that changes the iPod: a failed
    // transfer must leave it as it was.
    QList<Package*> downloads;
    QList<QUrl> urls;
    for (PkgTreeWidgetItem* item : items)
        if (item->changes() && item->package->selected && isRemoteUrl(item->package->url)) {
            downloads.append(item->package);
            urls.append(QUrl(item->package->url));
        }
    // The names are worked out for all urls together and matched to downloads by index, so both
    // lists must be filled in step.
    const QStringList names = PackageDownloadAction::localNames(urls);
    // Inserting at i, not at 0, keeps the downloads in tree order while still putting them ahead
    // of what earlier pages queued.
    for (int i = 0; i < downloads.size(); ++i)
        ActionQueue::insert(i,
                            new PackageDownloadAction(downloads[i], tr("Downloading "),
                                                      PackageDownloadAction::defaultFolder(), names.value(i)),
                            this);

    for (Package* loaderPackage : invalidLoaders)
        ActionQueue::append(new PackageRemoveAction(loaderPackage, tr("Removing "), keptPaths(loaderPackage)), this);
    // Plain removals are queued before the installs, so they do not run after new packages have
    // been put in place.
    for (PkgTreeWidgetItem* item : items)
        if (item->changes() && !item->package->selected)
            ActionQueue::append(new PackageRemoveAction(item->package, tr("Removing "), keptPaths(item->package)),
                                this);
    for (PkgTreeWidgetItem* item : items) {
        Package* package = item->package;
        if (!item->changes() || !package->selected)
            continue;
        // A package that is no upgrade is just installed. An upgrade needs the tick in its action
        // column; without it neither of the two steps is queued and the old version stays.
        if (!package->upgrade) {
            ActionQueue::append(new PackageInstallAction(package, tr("Installing ")), this);
        } else if (item->ticked(PkgTreeWidgetItem::ActionColumn)) {
            // The old version has to go first, as the reverse order would delete files of the
            // version just installed.
            ActionQueue::append(new PackageRemoveAction(package, tr("Upgrading (uninstalling old version) "),
                                                        keptPaths(package)),
                                this);
            ActionQueue::append(new PackageInstallAction(package, tr("Upgrading (installing new version) ")), this);
        }
    }
    // One firmware step covers all kernel and loader changes, and it is appended last so that it
    // works on the finished set of packages.
    bool firmwareChanges = false;
    for (PkgTreeWidgetItem* item : items)
        firmwareChanges = firmwareChanges || (item->changes() && isFirmwareType(item->package->type));
    if (firmwareChanges) {
        FirmwareRecreateJob job;
        job.loaderType = loaderType;
        job.mode = InstallMode(installMode);
        job.backupSource = backupOfThisRun().toStdString();
        job.target = FirmwareTarget::podRecord();
        auto* action = new FirmwareRecreateAction(job);
        // The action is both sender and context, so the connection ends with it and does not
        // depend on this page. The recorded type goes into the global loaderType, which a later
        // job reads.
        connect(action, &FirmwareRecreateAction::loaderTypeRecorded, action,
                [](LoaderType type) { loaderType = type; });
        ActionQueue::append(action, this);
    }
}

WizardPage* PackagesPage::nextPage()
{
    // The limits are changed before the size, since the larger window of the list would not fit
    // the new maximum of 640 by 500.
    wizard->setMinimumSize(500, 410);
    wizard->setMaximumSize(640, 500);
    wizard->resize(530, 440);
    // While the action page of the last Next exists it is returned again and nothing new is
    // queued. The pointer is cleared when that page is destroyed or when showEvent() sees the user
    // come back, and the next call then queues from the current flags.
    if (!actionsPage) {
        queueActions();
        actionsPage = new DoActionsPage(wizard, new DonePage(wizard));
    }
    return actionsPage;
}
