/*
 * Lets the user choose packages, or in automatic mode makes the choice without showing a tree, and
 * queues the resulting actions on Next. A list reader delivers lines to the page, which passes
 * them to the model; the model holds the entries, and the tree widget is only a view that syncTree
 * brings into line with it. Ticks travel the other way, from the widget through listClicked to the
 * model. An error on show stops listDone from completing the page until a retry or a skip clears
 * it. Two static locks keep changes made by the code from being taken for the user's.
 */
#include "wizard/PackagesPage.h"

#include "actions/ActionQueue.h"
#include "actions/InstallQueue.h"
#include "packages/Package.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "wizard/DoActionsPage.h"
#include "wizard/ReviewPage.h"
#include "wizard/DonePage.h"
#include "wizard/Installer.h"
#include "wizard/MessageBox.h"
#include "wizard/PkgTreeWidgetItem.h"

#include "actions/PackageDownloadAction.h"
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

// While this is non-zero, itemCollapsed and itemExpanded return at once, because the expansion is
// being changed by the code. It is static and so shared by all pages of this class.
int PackagesPage::expandLock = 0;
// The same for listClicked: Qt emits itemChanged for the program's own changes too, not just for
// the user's clicks.
int PackagesPage::clickLock = 0;

namespace {

// The intro texts are only marked for translation here; tr looks them up when a label is filled,
// with the translation then in force.
const char* const kSelectIntro = QT_TRANSLATE_NOOP(
    "PackagesPage", "<p>Here you may select packages to install for Harrowfen. Check the boxes next to each "
                    "package you would like to install.</p>");
const char* const kModifyIntro = QT_TRANSLATE_NOOP(
    "PackagesPage",
    "<p>Here you may modify your installed Harrowfen packages. Check the box next to a package to have it "
    "installed; uncheck it to have it removed. If an upgrade is available, the Status column will read "
    "\"Upgrade\"; if you do not want this upgrade for some reason, uncheck the box next to that text.</p>");
const char* const kPleaseWait =
    QT_TRANSLATE_NOOP("PackagesPage", "<p><i>Please wait while the package list is downloaded.</i></p>");

// Under auto-pilot a dialog closes itself unanswered, as a message box answers itself.
void closeUnansweredUnderAutoPilot(QDialog& dialog)
{
    // Must be armed before exec, which blocks. The rejected dialog looks like a cancelled one, so
    // callers need no case of their own for auto-pilot.
    if (autoPilot)
        QTimer::singleShot(MessageBox::kAutoAcceptMs, &dialog, &QDialog::reject);
}

// The file dialog of the load and save buttons; empty when cancelled.
QString askListFile(QWidget* parent, const QString& caption, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(parent, caption, QString(), QStringLiteral("Harrowfen package lists (*.hfl)"));
    dialog.setAcceptMode(mode);
    // Loading needs a file that exists, while saving must also accept a name that does not exist
    // yet.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    closeUnansweredUnderAutoPilot(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

} // namespace

// Builds all widgets, then starts reading the list unless the caller asked otherwise; without that
// start the page has no reader until an extra list is loaded.
PackagesPage::PackagesPage(Installer* wizard, bool automaticSelection, ListReading reading)
    : InstallerPage(wizard), model(session, this), automatic(automaticSelection)
{
    wizard->titleLabel->setText(tr("<b>Package Selection</b>"));
    wizard->subtitleLabel->setText(tr("Choose the packages you want and click Next."));

    infoLabel = new QLabel;
    infoLabel->setWordWrap(true);
    if (automatic)
        infoLabel->setText(tr("<p>Please wait while the package list is downloaded and resolved so the installer "
                              "can make some decisions about what to install.</p>"));
    else
        infoLabel->setText(tr(session.installMode == Update ? kModifyIntro : kSelectIntro) + tr(kPleaseWait));
    statusLabel = new QLabel(tr("<b>Initializing...</b>"));
    retryButton = new QPushButton(tr("Retry"));
    retryButton->setObjectName(QStringLiteral("retry"));
    continueButton = new QPushButton(tr("Continue without it"));
    continueButton->setObjectName(QStringLiteral("continue"));
    connect(retryButton, &QPushButton::clicked, this, &PackagesPage::retryList);
    connect(continueButton, &QPushButton::clicked, this, &PackagesPage::continueWithoutInclude);
    missingLabel = new QLabel;
    missingLabel->setObjectName(QStringLiteral("missing"));
    missingLabel->setWordWrap(true);
    statusLabel->setWordWrap(true);
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    repairLabel = new QLabel;
    repairLabel->setObjectName(QStringLiteral("repair"));
    repairLabel->setWordWrap(true);
    // Has its place here for two reasons: it fills repairLabel, so the label must exist, and it
    // may change the session's loader type, which startListRetrieval hands to the reader further
    // down.
    inspectInstallation();

    tree = new QTreeWidget;
    tree->setColumnCount(4);
    tree->setHeaderLabels({tr("Name"), tr("Version"), tr("Action"), tr("Description")});
    tree->setAccessibleName(tr("Packages"));
    tree->setAccessibleDescription(tr("The packages of the list, by category. Tick a package to have it installed "
                                      "or kept, untick it to have it removed; an upgrade has a second box in the "
                                      "Action column."));
    const QStringList columnHelp{tr("The package's name; its box says whether it is wanted"),
                                 tr("The version the list offers"),
                                 tr("What Next does with the package; [D] marks one chosen for a dependency"),
                                 tr("What the package is")};
    for (int column = 0; column < columnHelp.size(); ++column) {
        tree->headerItem()->setToolTip(column, columnHelp[column]);
        tree->headerItem()->setData(column, Qt::AccessibleDescriptionRole, columnHelp[column]);
    }

    loadButton = new QPushButton(tr("Load package(s) information"));
    saveListButton = new QPushButton(tr("list"));
    saveChoicesButton = new QPushButton(tr("choices"));
    removeConstraintsButton = new QPushButton(tr("Remove constraints"));
    saveLabel = new QLabel(tr("Save:"));
    // The two save buttons read as one-word texts after "Save:"; said alone they need the whole name.
    saveListButton->setAccessibleName(tr("Save the package list"));
    saveListButton->setToolTip(tr("Save the whole package list, with your choices, to a file"));
    saveChoicesButton->setAccessibleName(tr("Save the package choices"));
    saveChoicesButton->setToolTip(tr("Save only which packages are ticked, to a file"));
    loadButton->setAccessibleName(tr("Load package(s) information"));
    removeConstraintsButton->setToolTip(tr("Keep every package that was ticked for a dependency as your own choice"));

    connect(tree, &QTreeWidget::itemDoubleClicked, this, &PackagesPage::listDoubleClicked);
    connect(tree, &QTreeWidget::itemChanged, this, &PackagesPage::listClicked);
    connect(tree, &QTreeWidget::itemCollapsed, this, &PackagesPage::itemCollapsed);
    connect(tree, &QTreeWidget::itemExpanded, this, &PackagesPage::itemExpanded);
    connect(loadButton, &QPushButton::clicked, this, &PackagesPage::doLoadExtraPackageList);
    connect(saveListButton, &QPushButton::clicked, this, &PackagesPage::doSavePackageList);
    connect(saveChoicesButton, &QPushButton::clicked, this, &PackagesPage::doSaveSelection);
    connect(removeConstraintsButton, &QPushButton::clicked, this, &PackagesPage::doRemoveConstraints);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(infoLabel);
    layout->addSpacing(10);
    layout->addWidget(repairLabel);
    layout->addWidget(statusLabel);
    auto* retryRow = new QHBoxLayout;
    retryRow->addWidget(retryButton);
    retryRow->addWidget(continueButton);
    retryRow->addStretch(1);
    layout->addLayout(retryRow);
    layout->addWidget(missingLabel);
    layout->addWidget(tree);
    auto* row = new QHBoxLayout;
    row->addWidget(loadButton);
    row->addWidget(removeConstraintsButton);
    row->addStretch(1);
    row->addWidget(saveLabel);
    row->addWidget(saveChoicesButton);
    row->addWidget(saveListButton);
    layout->addLayout(row);
    // Without the tree nothing would take up the spare height; the stretch keeps the labels at the
    // top.
    if (automatic)
        layout->addStretch(1);

    // These appear when they have a use: the tree and its buttons in showTree, retry and continue
    // after a failure, and the missing-packages label after an include was skipped.
    for (QWidget* w : std::initializer_list<QWidget*>{tree, loadButton, saveLabel, saveChoicesButton,
                                                      saveListButton, removeConstraintsButton, retryButton,
                                                      continueButton, missingLabel})
        w->hide();

    // Comes last, so that a report from the reader finds the widgets built and hidden.
    if (reading == ListReading::Start)
        startListRetrieval();
}

PackagesPage::~PackagesPage()
{
    // Queued actions point at our records.
    ActionQueue::withdraw(this);
}

// Looks for a loader in need of repair, but only where an installation exists to be changed, in
// Update and ChangeLoader mode. In other modes the label stays hidden and the session's loader
// type is left alone.
void PackagesPage::inspectInstallation()
{
    repairLabel->hide();
    if (session.installMode != Update && session.installMode != ChangeLoader)
        return;
    // On a loader change the new arrangement is chosen already.
    const LoaderType recorded = recordedLoaderType(session.linuxFilesystem);
    // The last argument is the arrangement already chosen on a loader change; an update has chosen
    // none and passes Unknown.
    repair = LoaderRepair::inspect(FirmwareTarget::of(session), recorded,
                                   session.installMode == ChangeLoader ? session.loaderType : LoaderType::Unknown);
    if (!repair.needed())
        return;
    // The loader packages the list offers follow the arrangement.
    session.loaderType = repair.installedArrangement(session.loaderType);
    // The reason is put into rich text, so it is escaped to keep its characters from being read as
    // markup.
    repairLabel->setText(QStringLiteral("<b><font color=\"red\">%1</font></b>").arg(repair.reason.toHtmlEscaped()));
    repairLabel->show();
}

void PackagesPage::startListRetrieval()
{
    auto* reader = new PackageListLoader(this, this);
    // Stored before start, since listFailed looks at the loader to decide whether Retry is
    // offered.
    loader = reader;
    reader->setLoaderType(session.loaderType);
    reader->start(packageListSource, session.tempDir);
}

// ---- list lines ----

void PackagesPage::categoryLine(const QString& key, const QString& title)
{
    // The page follows one pattern for added lines: the model changes first, then syncTree makes
    // or moves the widgets.
    model.categoryLine(key, title);
    syncTree();
}

void PackagesPage::selectionLine(const QString& name, bool deselect)
{
    model.selectionLine(name, deselect);
}

Package* PackagesPage::addPackage(Package* record, bool extra)
{
    Package* kept = model.addPackage(record, extra);
    syncTree();
    return kept;
}

void PackagesPage::initPackageState(Package* record)
{
    model.initPackageState(record);
    syncTree();
}

void PackagesPage::packageChanged(Package* record)
{
    model.packageChanged(record);
}

void PackagesPage::unsupportedRequired(const QString& name)
{
    // This call does not return, so the reader cannot go on past a required package the iPod does
    // not support. The same holds for the missing capability below.
    MessageBox::fatal(tr("Unsupported required package"),
                      tr("The package `%1' is required for an Harrowfen installation, but it is not "
                         "supported on the iPod version you have. Sorry, but installation cannot "
                         "continue.")
                          .arg(name),
                      tr("Quit"), 1);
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
    // Only a notice: unlike the two boxes for required packages, this one returns and the run goes
    // on.
    MessageBox::inform(QMessageBox::Warning, tr("Missing dependency"),
                       tr("The package you selected, `%1', has a dependency \non `%2' which I was not able to "
                          "satisfy. Sorry, \nbut you can't select this package.")
                           .arg(name, requirement),
                       tr("Ok"));
}

// ---- the widgets as the view of the entries ----

PkgTreeWidgetItem* PackagesPage::itemNamed(const QString& name) const
{
    // Two steps: the model finds the entry by name, and the shown map leads from the entry to its
    // row.
    return PkgTreeWidgetItem::cast(shown.value(model.entryNamed(name)));
}

// Creates the row and records it in shown, the one link from an entry to its widget; placing it in
// the tree is left to syncLevel.
QTreeWidgetItem* PackagesPage::makeItem(PackageEntry* entry)
{
    QTreeWidgetItem* item = entry->isPackage() ? new PkgTreeWidgetItem(this, entry)
                                               : new QTreeWidgetItem(entry->type);
    // A category is enabled but can be neither selected nor ticked; other rows that are not
    // packages get no flags and appear disabled.
    if (!entry->isPackage())
        item->setFlags(entry->type == CategoryItemType ? Qt::ItemIsEnabled : Qt::NoItemFlags);
    shown.insert(entry, item);
    return item;
}

void PackagesPage::showEntry(PackageEntry* entry, QTreeWidgetItem* item, bool placed)
{
    // Setting a text emits itemChanged, which listClicked would otherwise handle as a click.
    TreeLock click(clickLock);
    if (PkgTreeWidgetItem* row = PkgTreeWidgetItem::cast(item)) {
        row->updateDisplay();
        return;
    }
    // The category of installed packages the list does not name is the page's own text.
    item->setText(0, entry == model.category(QLatin1String(PackageTree::kUnlistedKey))
                         ? tr(QT_TRANSLATE_NOOP("PackagesPage", "Installed, not in the list"))
                         : entry->text);
    // Categories and groups open and close as the user likes, once placed.
    if (placed) {
        // Qt keeps the open state in the view, so it can be applied only to a row that is in the
        // tree, and is set again after each move. The lock keeps the two expansion slots out of
        // it.
        TreeLock expand(expandLock);
        item->setExpanded(entry->expanded);
    }
}

// Brings the whole widget tree into line with the model and can be called after any change: rows
// already in place are not moved.
void PackagesPage::syncTree()
{
    TreeLock click(clickLock);
    syncLevel(nullptr, model.topLevel());
}

// Works from left to right, so that after step i the first i + 1 rows are final. With rows A, C
// and a level A, B, C, B goes in at 1 and pushes C to 2, where C is then found in place. Entries
// that have left the model are not looked for here; entryRemoving deletes their rows.
void PackagesPage::syncLevel(QTreeWidgetItem* parent, const QList<PackageEntry*>& level)
{
    for (int i = 0; i < level.size(); ++i) {
        PackageEntry* entry = level[i];
        QTreeWidgetItem* item = shown.value(entry);
        bool fresh = false;
        if (!item) {
            item = makeItem(entry);
            fresh = true;
        }
        QTreeWidgetItem* up = item->parent();
        const bool inTree = item->treeWidget() != nullptr;
        // The present position, or -1 for a row that is in no tree yet; parent and index must both
        // match for the row to stay.
        const int at = up ? up->indexOfChild(item) : (inTree ? tree->indexOfTopLevelItem(item) : -1);
        if (!inTree || up != parent || at != i) {
            // Qt ignores the insertion of an item that still has a place elsewhere, so the row is
            // taken out first, from its parent or from the top level.
            if (up)
                up->takeChild(at);
            else if (inTree)
                tree->takeTopLevelItem(at);
            if (parent)
                parent->insertChild(i, item);
            else
                tree->insertTopLevelItem(i, item);
            showEntry(entry, item, true);
        } else if (fresh) {
            showEntry(entry, item, true);
        }
        // Children follow once their parent is placed, because a row counts as being in the tree
        // only when its parent is.
        syncLevel(item, entry->children);
    }
}

void PackagesPage::entryChanged(PackageEntry* entry)
{
    // An entry without a row, or with one not yet placed, is skipped; syncLevel draws it when it
    // places it. Passing false leaves the row open or closed as the user has it.
    if (QTreeWidgetItem* item = shown.value(entry))
        if (item->treeWidget())
            showEntry(entry, item, false);
}

void PackagesPage::entryRemoving(PackageEntry* entry)
{
    // Taken out of the map first, so that no later lookup finds the row about to be deleted.
    QTreeWidgetItem* item = shown.take(entry);
    if (!item)
        return;
    // Deleting a tree item deletes its children too, and shown would still point at them. They are
    // therefore moved to the top level before the delete.
    TreeLock click(clickLock);
    // Its rows are placed again by the next sync.
    while (item->childCount() > 0)
        tree->addTopLevelItem(item->takeChild(0));
    delete item;
}

// ---- transfer texts ----

void PackagesPage::transferState(TransferState state, const QString& requestHost)
{
    // Host and state are recorded even while an error is on show, because transferProgress picks
    // its wording from the last state.
    host = requestHost;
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
    // Without a positive total there is no percentage to give, nor anything to divide by, so the
    // plain byte count is shown. With 512 of 2048 bytes done the text says 25%; fractions are cut
    // off.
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
    // The first error stays; a later one does not replace its text, though the buttons are still
    // set anew.
    if (!errorShown) {
        statusLabel->setText(html);
        statusLabel->show();
        errorShown = true;
    }
    // Retry is offered only when there is a reader and it says it can start again.
    retryButton->setVisible(loader && loader->canRetry());
    continueButton->hide();
    if (autoPilot) {
        // Nobody is there to read the page: the run ends here, before anything is installed.
        fprintf(stderr, "%s\n", QTextDocumentFragment::fromHtml(html).toPlainText().toLocal8Bit().constData());
        fflush(stderr);
        std::exit(1);
    }
}

bool PackagesPage::includeFailed(const QString& url, const QString& html)
{
    (void)url;
    if (autoPilot)
        listFailed(html); // ends the run
    // Reached only with a person present, since listFailed has ended an auto-pilot run. The flag
    // set here holds back the transfer texts and the end of the list until one of the two buttons
    // is pressed.
    statusLabel->setText(html);
    statusLabel->show();
    errorShown = true;
    retryButton->show();
    continueButton->show();
    return true;
}

void PackagesPage::retryList()
{
    if (!loader)
        return;
    retryButton->hide();
    continueButton->hide();
    // Cleared before the reader starts again, as transferState, transferProgress and listDone do
    // nothing while it is set.
    errorShown = false;
    statusLabel->setText(tr("<b>Initializing...</b>"));
    // When it was included lists that failed, only their retry is asked for; otherwise the
    // reader's general one.
    if (!loader->failedIncludes().isEmpty())
        loader->retryIncludes();
    else
        loader->retry();
}

void PackagesPage::continueWithoutInclude()
{
    if (!loader)
        return;
    // Starts from the text already there, so a second skip adds its lists below those of the
    // first. The addresses are escaped because the label shows rich text.
    QString missing = missingLabel->text();
    for (const QString& url : loader->failedIncludes())
        missing += QStringLiteral("<p><b><font color=\"red\">%1</font></b></p>")
                       .arg(tr("The packages of the package list %1 are missing: it could not be read.")
                                .arg(url.toHtmlEscaped()));
    missingLabel->setText(missing);
    missingLabel->show();
    retryButton->hide();
    continueButton->hide();
    // Without this listDone would still see an error and the page could never be completed. The
    // notice in missingLabel stays behind to say what was left out.
    errorShown = false;
    statusLabel->setText(tr("<b>Initializing...</b>"));
    loader->skipIncludes();
}

// ---- end of the list ----

void PackagesPage::listDone()
{
    // A list that failed never makes the page complete.
    if (errorShown)
        return;
    // The order counts: the wait text and window size go first, the model then settles its
    // entries, the tree is synced, and only after that is it shown, so that its columns are
    // measured with the rows in place.
    if (!automatic)
        showFinalText();
    model.listDone();
    syncTree();
    if (!automatic)
        showTree();
    // Set before the signal, so that whoever handles it finds the page complete.
    complete = true;
    emit completeStateChanged();
    if (automatic)
        pressNextOnce();
}

void PackagesPage::showFinalText()
{
    infoLabel->setText(tr(session.installMode == Update ? kModifyIntro : kSelectIntro));
    // The limits first: the window's present maximum would cut the new size.
    wizard->setMinimumSize(500, 410);
    wizard->setMaximumSize(1280, 1024);
    // Update mode opens at 640 by 610 and the others at 640 by 550, both within the limits just
    // set.
    wizard->resize(640, session.installMode == Update ? 610 : 550);
    statusLabel->hide();
}

void PackagesPage::showTree()
{
    // Column 3, the description, is not fitted: by Qt's default the last column of a tree
    // stretches over the remaining width.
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
    // animateClick presses the button a moment later, from the event loop. With the flag already
    // set, a second listDone in between cannot add another click, nor does the page press Next
    // again after the user has come back to it.
    nextPressed = true;
    wizard->nextButton->animateClick();
}

QList<PkgTreeWidgetItem*> PackagesPage::packageItems() const
{
    // Follows the order of the model's entries, not that of the widgets.
    QList<PkgTreeWidgetItem*> items;
    for (PackageEntry* entry : model.packageEntries())
        if (PkgTreeWidgetItem* item = PkgTreeWidgetItem::cast(shown.value(entry)))
            items.append(item);
    return items;
}

void PackagesPage::removeConstraints()
{
    model.removeConstraints();
}

// ---- user interaction ----

void PackagesPage::listClicked(QTreeWidgetItem* treeItem, int column)
{
    if (clickLock)
        return;
    // A tick can change other entries for dependencies, and redrawing their rows emits itemChanged
    // again; the lock stops that from coming back in here.
    TreeLock click(clickLock);
    PkgTreeWidgetItem* item = PkgTreeWidgetItem::cast(treeItem);
    if (!item)
        return;
    // The upgrade box is only read on Next.
    if (column == PkgTreeWidgetItem::ActionColumn)
        model.setUpgradeTicked(item->entry, item->ticked(PkgTreeWidgetItem::ActionColumn));
    else if (column == PkgTreeWidgetItem::NameColumn)
        model.tick(item->entry, item->ticked());
}

void PackagesPage::listDoubleClicked(QTreeWidgetItem* treeItem)
{
    PkgTreeWidgetItem* item = PkgTreeWidgetItem::cast(treeItem);
    if (!item)
        return;
    // The dialog works on the row's own record and refreshes the row itself on OK, so nothing is
    // left to do after exec, whichever way it was closed.
    PackageEditDialog dialog(this, item->package, item);
    closeUnansweredUnderAutoPilot(dialog);
    dialog.exec();
}

// ---- saved lists ----

QList<PackageListWriter::Row> PackagesPage::listRows() const
{
    using Row = PackageListWriter::Row;
    // Installed packages the list does not name have no line to write back:
    // no location to install them from.
    const PackageEntry* unlisted = model.category(QLatin1String(PackageTree::kUnlistedKey));
    QList<Row> rows;
    for (PackageEntry* entry : model.entries()) {
        if (entry == unlisted || (unlisted && entry->parent == unlisted))
            continue;
        // An entry that is neither package nor category still adds a row, with its defaults, so
        // the rows keep the order of the entries.
        Row row;
        if (entry->isPackage()) {
            row.kind = Row::Kind::Package;
            row.package = entry->package;
        } else if (entry->type == CategoryItemType) {
            row.kind = Row::Kind::Category;
            row.title = entry->text;
            // A category entry has just its title to give, so the record of its first package goes
            // along. The pointer keeps its default when the category is empty or starts with
            // something other than a package.
            if (!entry->children.isEmpty() && entry->children.first()->isPackage())
                row.package = entry->children.first()->package;
        }
        rows.append(row);
    }
    return rows;
}

void PackagesPage::saveToFile(const QString& caption, bool choicesOnly)
{
    // Serves both save buttons; choicesOnly picks the text that is written and the wording of the
    // success box. A cancelled dialog gives an empty path, and nothing is written.
    const QString path = askListFile(this, caption, QFileDialog::AcceptSave);
    if (path.isEmpty())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QString text =
        choicesOnly ? PackageListWriter::choicesText(listRows(), now) : PackageListWriter::listText(listRows(), now);
    QString reason;
    // Both failures show the reason that save filled in and return, so the success box below is
    // reached only after Saved.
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
    // A page made without starting the list has no reader yet. One that exists is used again, and
    // the loader type is passed to it each time because the session's may have changed.
    if (!loader)
        loader = new PackageListLoader(this, this);
    loader->setLoaderType(session.loaderType);
    // A file that cannot be opened has had its error box from the reader.
    if (loader->loadListFile(path, true))
        MessageBox::inform(QMessageBox::Information, tr("Package list loaded"),
                           tr("Packages successfully loaded from %1.").arg(path), tr("Ok"));
}

void PackagesPage::itemCollapsed(QTreeWidgetItem* treeItem)
{
    if (expandLock)
        return;
    // Held because setExpanded emits the opposite signal: itemExpanded would close the row again,
    // and the two slots would keep undoing each other.
    TreeLock expand(expandLock);
    // A package row is opened again at once, and itemExpanded does the reverse, so the user cannot
    // change whether it is open. A double click, which by default also toggles a row in Qt, thus
    // only opens the edit dialog. Categories and groups are left as the user sets them.
    if (PkgTreeWidgetItem::cast(treeItem))
        treeItem->setExpanded(true);
}

void PackagesPage::itemExpanded(QTreeWidgetItem* treeItem)
{
    if (expandLock)
        return;
    // The same guard as in itemCollapsed, here against the signal sent by closing the row.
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

void PackagesPage::queueActions()
{
    // The page passes itself as the owner of what it queues; its destructor withdraws by that same
    // pointer, as the actions refer to records that end with the page.
    queuePackageActions(session, model, PackageDownloadAction::defaultFolder(session), this);
    repair.queue(session, FirmwareTarget::of(session), InstallMode(session.installMode), this);
}

WizardPage* PackagesPage::nextPage()
{
    // Brings the window back from the larger size the tree was given. The limits are set before
    // the resize, and 530 by 440 lies within them.
    wizard->setMinimumSize(500, 410);
    wizard->setMaximumSize(640, 500);
    wizard->resize(530, 440);
    // A page in actionsPage means that the choices are queued already, so another call returns it
    // without queueing twice. After Back, showEvent sets the pointer to null, and the next call
    // queues the choices as they then stand.
    if (!actionsPage) {
        queueActions();
        // Made after the queueing, so the page finds the actions in place when it is built.
        actionsPage = new ReviewPage(wizard);
    }
    return actionsPage;
}
