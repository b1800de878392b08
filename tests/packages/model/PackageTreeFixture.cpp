/*
 * Turns list text into the sink calls that build a package tree, and turns the tree and the action
 * queue back into strings a test can compare. Both feed overloads end in one line loop; the one
 * for a tree wraps it in a forwarding sink and takes the loader type from the tree's session.
 * InstalledPod packs generated packing lists into an image and lends its partition to a session as
 * a bare pointer, so the pod has to outlive whatever reads that partition.
 */
#include "tests/packages/model/PackageTreeFixture.h"

#include "actions/Action.h"
#include "actions/ActionQueue.h"
#include "actions/PackageAction.h"
#include "actions/PreflightAction.h"
#include "packages/Package.h"
#include "packages/PackageListLine.h"
#include "packages/PackageListSink.h"
#include "packages/PackageTree.h"
#include "state/PodSession.h"
#include "tests/common/TestSupport.h"

#include <QDir>

namespace PackageTreeFixture {

namespace {

// A small sink over the tree, for the tests that drive it without a page.
class TreeSink : public PackageListSink {
public:
    explicit TreeSink(PackageTree& tree) : tree(tree) {}
    void categoryLine(const QString& key, const QString& title) override { tree.categoryLine(key, title); }
    void selectionLine(const QString& name, bool deselect) override { tree.selectionLine(name, deselect); }
    Package* addPackage(Package* record, bool extra) override { return tree.addPackage(record, extra); }
    void initPackageState(Package* record) override { tree.initPackageState(record); }
    void packageChanged(Package* record) override { tree.packageChanged(record); }
    QStringList unsatisfiedProvides() const override { return tree.unsatisfiedProvides(); }
    // The empty overrides from here on drop their reports, so with this sink a test learns of
    // problems through the tree's own view.
    void unsupportedRequiredProvide(const QString&) override {}
    void criticalBox(const QString&, const QString&, const QString&) override {}
    void transferState(TransferState, const QString&) override {}
    void transferProgress(qint64, qint64) override {}
    void listFailed(const QString&) override {}
    void listDone() override { tree.listDone(); }

private:
    PackageTree& tree;
};

} // namespace

void feed(PackageListSink& sink, const QString& list, LoaderType loader, bool done)
{
    for (const QString& raw : list.split('\n')) {
        const PackageListLine line(raw);
        switch (line.kind) {
        case PackageListLine::Kind::Category: sink.categoryLine(line.categoryKey, line.categoryTitle); break;
        case PackageListLine::Kind::Selection: sink.selectionLine(line.name, line.deselect); break;
        case PackageListLine::Kind::Package:
            // Work goes on with the record addPackage returns, not the one passed in; a null
            // result ends the line here.
            if (Package* record = sink.addPackage(new Package(line.text, loader), false))
                if (!record->url.contains(QLatin1String("://")))
                    sink.initPackageState(record);
            break;
        default: break;
        }
    }
    if (done)
        sink.listDone();
}

void feed(PackageTree& tree, const QString& list, bool done)
{
    TreeSink sink(tree);
    feed(sink, list, tree.podSession().loaderType, done);
}

QStringList dump(const PackageTree& tree)
{
    QStringList rows;
    for (PackageEntry* entry : tree.entries()) {
        int depth = 0;
        for (PackageEntry* up = entry->parent; up; up = up->parent)
            ++depth;
        QString row = QString(depth * 2, ' ') + entry->text;
        if (entry->isPackage()) {
            row += " " + entry->package->version;
            row += entry->ticked ? " {x} " : " { } ";
            row += entry->action;
            if (entry->upgradeBox != PackageEntry::UpgradeBox::None)
                row += entry->upgradeTicked() ? " {u}" : " {-}";
        }
        rows << row;
    }
    return rows;
}

QString describeQueued(Action* action)
{
    // The format has no blank between verb and name, so the verb has to bring its own.
    if (auto* p = qobject_cast<PackageAction*>(action))
        return QString("%1 %2%3").arg(action->metaObject()->className(), p->verb, p->package->name);
    return action->metaObject()->className();
}

QStringList queueDump()
{
    QStringList out;
    for (Action* action : ActionQueue::actions()) {
        // The check before the first write has tests of its own.
        if (!qobject_cast<PreflightAction*>(action))
            out << describeQueued(action);
    }
    return out;
}

bool InstalledPod::make(PodSession& session, const QString& dir, const QStringList& installed)
{
    const QString src = dir + "/pod-src";
    // Packing lists left by an earlier pod in the same directory would otherwise end up in this
    // image too.
    QDir(src).removeRecursively();
    QDir().mkpath(src + "/etc/packages");
    for (const QString& entry : installed) {
        // "U 1.0 /usr/u" becomes the file etc/packages/U with the lines "Version 1.0" and
        // "/usr/u".
        const QStringList words = entry.split(' ');
        QByteArray text = "Version " + words.value(1).toLatin1() + "\n";
        for (int i = 2; i < words.size(); ++i)
            text += words[i].toLatin1() + "\n";
        if (!TestSupport::writeFile(src + "/etc/packages/" + words[0], text))
            return false;
    }
    const QString image = dir + "/pod-linux.img";
    // An empty string from makeImage means success. Both failures return before the session is
    // touched.
    if (!Ext2Test::makeImage(image, 1024, 2048, src).isEmpty() || !volume.load(image))
        return false;
    session.linuxPartition = volume.part.get();
    this->session = &session;
    return true;
}

InstalledPod::~InstalledPod()
{
    // Clears the pointer if it is still this pod's own; after a failed make the member session is
    // null and nothing happens.
    if (session && session->linuxPartition == volume.part.get())
        session->linuxPartition = nullptr;
}

} // namespace PackageTreeFixture
