#pragma once
// The package selection page: the package list as a tree with a check box per
// package, resolved through requirements and alternatives; on Next the final
// flags become the download, remove, install and firmware actions.
#include "packages/PackageListSink.h"
#include "wizard/WizardPage.h"

#include <QMap>
#include <QMultiMap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <memory>
#include <vector>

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

class PackagesPage : public InstallerPage, public PackageListSink {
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
    // Reads the installed state of each item not yet set up, then applies the defaults.
    void initItems(const QList<PkgTreeWidgetItem*>& items);
    void packageChanged(Package* record) override;
    QStringList unsatisfiedProvides() const override { return unsatisfied; }
    void unsupportedRequiredProvide(const QString& capability) override;
    void criticalBox(const QString& title, const QString& text, const QString& button) override;
    void transferState(TransferState state, const QString& host) override;
    void transferProgress(qint64 done, qint64 total) override;
    void listFailed(const QString& html) override;
    void listDone() override;

    // Every package row of the tree, depth first, parents before children.
    QList<PkgTreeWidgetItem*> packageItems() const;
    // Every row of the tree in that order, as the list writer takes them.
    QList<PackageListWriter::Row> listRows() const;
    // The row showing the package of that name; null when there is none.
    PkgTreeWidgetItem* itemNamed(const QString& name) const { return packages.value(name); }
    // Every row providing capability (or named so), entered last first.
    QList<PkgTreeWidgetItem*> providersOf(const QString& capability) const { return providers.values(capability); }
    // The tree-wide pass of PkgTreeWidgetItem::reconcile; a call made while it
    // runs makes it pass again instead of nesting.
    void reconcileTree();
    // The missing-dependency warning of a select.
    void missingDependency(const QString& name, const QString& requirement);

    QLabel* infoLabel;
    QLabel* statusLabel;
    QTreeWidget* tree;
    QPushButton* loadButton;
    QPushButton* saveListButton;
    QPushButton* saveChoicesButton;
    QPushButton* removeConstraintsButton;
    QLabel* saveLabel;

    QMap<QString, QTreeWidgetItem*> categories;
    QMap<QString, PkgTreeWidgetItem*> packages;
    QMultiMap<QString, PkgTreeWidgetItem*> providers;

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

protected:
    void showEvent(QShowEvent* event) override;

private:
    PkgTreeWidgetItem* placeNewItem(Package* record);
    PkgTreeWidgetItem* itemFor(const Package* record) const;
    void mergeRedeclared(PkgTreeWidgetItem* item, const Package& record);
    void dissolveProviderGroups();
    void showFinalText();
    void showTree();
    void pressNextOnce();
    // Asks where to save, then writes the whole list or only the choices.
    void saveToFile(const QString& caption, bool choicesOnly);
    // Paths of every package that stays or becomes installed, but except.
    QSet<QString> keptPaths(const Package* except) const;

    QString host;
    TransferState lastState = TransferState::Unconnected;
    QStringList unsatisfied;
    // Every record the page was given and kept; actions refer to them.
    std::vector<std::unique_ptr<Package>> records;
    // Installed loaders that no longer fit, under ChangeLoader: removed on
    // Next unless a usable package of the same name arrived meanwhile.
    QList<Package*> invalidLoaders;
    // Rows whose installed state was read; each is read once.
    QSet<PkgTreeWidgetItem*> initialised;
    bool reconciling = false;
    bool reconcileAgain = false;
    bool nextPressed = false;
    // The first listDone() has run: later packages are set up as they come.
    bool listRead = false;
    // The action page made by the last Next; dropped when the user comes back.
    QPointer<WizardPage> actionsPage;
    PackageListLoader* loader = nullptr;
};
