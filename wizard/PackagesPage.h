#pragma once
// The package selection page: shows the package tree (PackageTree holds the
// entries and their rules) with a check box per package; on Next the final
// flags become the download, remove, install and firmware actions.
#include "actions/LoaderRepair.h"
#include "packages/PackageListSink.h"
#include "packages/PackageTree.h"
#include "wizard/WizardPage.h"

#include <QHash>
#include <QPointer>
#include <QStringList>

class Package;
class PackageListLoader;
class PkgTreeWidgetItem;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace PackageListWriter {
struct Row;
}

class PackagesPage : public InstallerPage, public PackageListSink, public PackageTreeView {
    Q_OBJECT
public:
    // Deferred leaves the reading to a later startListRetrieval(); whoever
    // asks so feeds the sink itself.
    enum class ListReading { Start, Deferred };

    // Builds the page and starts reading the package list. automatic: only the
    // two labels are shown and the page presses Next itself once the list is done.
    PackagesPage(Installer* wizard, bool automaticSelection, ListReading reading = ListReading::Start);
    ~PackagesPage() override;

    void resetPage() override {}
    bool isComplete() override { return complete; }
    WizardPage* nextPage() override;

    // The actions Next queues, ahead of nothing the earlier pages queued
    // except that downloads go first. Replaces what this page queued before.
    void queueActions();
    // Starts the reader on packageListSource.
    void startListRetrieval();

    // PackageListSink.
    void categoryLine(const QString& key, const QString& title) override;
    void selectionLine(const QString& name, bool deselect) override;
    Package* addPackage(Package* record, bool extra) override;
    void initPackageState(Package* record) override;
    void packageChanged(Package* record) override;
    QStringList unsatisfiedProvides() const override { return model.unsatisfiedProvides(); }
    void unsupportedRequiredProvide(const QString& capability) override;
    void criticalBox(const QString& title, const QString& text, const QString& button) override;
    void transferState(TransferState state, const QString& host) override;
    void transferProgress(qint64 done, qint64 total) override;
    void listFailed(const QString& html) override;
    bool includeFailed(const QString& url, const QString& html) override;
    void listDone() override;

    // Every package row of the tree, depth first, parents before children.
    QList<PkgTreeWidgetItem*> packageItems() const;
    // Every row of the tree in that order, as the list writer takes them.
    QList<PackageListWriter::Row> listRows() const;
    // The row showing the package of that name; null when there is none.
    PkgTreeWidgetItem* itemNamed(const QString& name) const;
    // The row of a category, by its key; null when there is none.
    QTreeWidgetItem* categoryItem(const QString& key) const { return shown.value(model.category(key)); }

    // PackageTreeView.
    void missingDependency(const QString& name, const QString& requirement) override;
    void unsupportedRequired(const QString& name) override;
    void entryChanged(PackageEntry* entry) override;
    void entryRemoving(PackageEntry* entry) override;

    // The rules and entries the tree shows.
    PackageTree model;

    QLabel* infoLabel;
    QLabel* statusLabel;
    // Why the firmware is rebuilt although no kernel or loader changes;
    // hidden when the installation needs no repair.
    QLabel* repairLabel;
    // After a failed list or include: ask again, or (an include) go on without it.
    QPushButton* retryButton;
    QPushButton* continueButton;
    // The included lists left out, in red: their packages are missing.
    QLabel* missingLabel;
    // What the installation on the iPod needs besides the package changes
    // (update and loader change).
    LoaderRepair repair;
    QTreeWidget* tree;
    QPushButton* loadButton;
    QPushButton* saveListButton;
    QPushButton* saveChoicesButton;
    QPushButton* removeConstraintsButton;
    QLabel* saveLabel;

    bool complete = false;
    bool errorShown = false;
    const bool automatic;
    // Kept under its old name for the pages that ask how they made this one.
    const bool& automaticSelection = automatic;

    // Process-wide re-entrancy counters: the tree reports every change the
    // selection code makes to an item, and the user's expand and collapse.
    static int expandLock;
    static int clickLock;

public slots:
    void listClicked(QTreeWidgetItem* item, int column);
    void listDoubleClicked(QTreeWidgetItem* item);
    void itemCollapsed(QTreeWidgetItem* item);
    void itemExpanded(QTreeWidgetItem* item);
    void doLoadExtraPackageList();
    void doSavePackageList();
    void doSaveSelection();
    void doRemoveConstraints() { removeConstraints(); }
    void removeConstraints();
    void retryList();
    void continueWithoutInclude();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Looks for a loader the iPod lacks before the list is read (the loader
    // packages it offers depend on the arrangement).
    void inspectInstallation();
    // Makes the widgets follow the entries: new rows, moved rows, their order.
    void syncTree();
    void syncLevel(QTreeWidgetItem* parent, const QList<PackageEntry*>& level);
    QTreeWidgetItem* makeItem(PackageEntry* entry);
    void showEntry(PackageEntry* entry, QTreeWidgetItem* item, bool placed);
    void showFinalText();
    void showTree();
    void pressNextOnce();
    // Asks where to save, then writes the whole list or only the choices.
    void saveToFile(const QString& caption, bool choicesOnly);

    QString host;
    TransferState lastState = TransferState::Unconnected;
    QHash<PackageEntry*, QTreeWidgetItem*> shown;
    bool nextPressed = false;
    // The action page made by the last Next; dropped when the user comes back.
    QPointer<WizardPage> actionsPage;
    PackageListLoader* loader = nullptr;
};
