/*
 * Builds a packages page, feeds it list text line by line, and turns its tree and the action queue
 * into strings a test can compare. A test enters a page, feeds it, clicks rows by name and then
 * reads the dumps. The queue is global, and so is linuxPartition, which an InstalledPod points at
 * its own volume while it lives.
 */
#include "tests/wizard/packages/PackageTreeKit.h"

#include "actions/ActionQueue.h"
#include "actions/PackageAction.h"
#include "packages/Package.h"
#include "packages/PackageListLine.h"
#include "state/PodGlobals.h"
#include "tests/common/TestSupport.h"
#include "tests/wizard/WizardTestKit.h"
#include "wizard/Installer.h"
#include "wizard/PackagesPage.h"
#include "wizard/PkgTreeWidgetItem.h"

#include <QDir>
#include <QLabel>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace PackageTreeKit {

PackagesPage* enterPage(Installer& wizard, bool automatic)
{
    auto* page = new PackagesPage(&wizard, automatic, PackagesPage::ListReading::Deferred);
    wizard.advanceTo(page, wizard.titleLabel->text(), wizard.subtitleLabel->text());
    return page;
}

void feed(PackagesPage& page, const QString& list, bool done)
{
    for (const QString& raw : list.split('\n')) {
        const PackageListLine line(raw);
        switch (line.kind) {
        case PackageListLine::Kind::Category: page.categoryLine(line.categoryKey, line.categoryTitle); break;
        case PackageListLine::Kind::Selection: page.selectionLine(line.name, line.deselect); break;
        case PackageListLine::Kind::Package:
            if (Package* record = page.addPackage(new Package(line.text), false))
                if (!record->url.contains(QLatin1String("://")))
                    page.initPackageState(record);
            break;
        default: break;
        }
    }
    if (done)
        page.listDone();
}

QStringList dump(PackagesPage& page)
{
    QStringList rows;
    for (QTreeWidgetItemIterator it(page.tree); *it; ++it) {
        int depth = 0;
        for (QTreeWidgetItem* up = (*it)->parent(); up; up = up->parent())
            ++depth;
        QString row = QString(depth * 2, ' ') + (*it)->text(0);
        if (PkgTreeWidgetItem* item = PkgTreeWidgetItem::cast(*it)) {
            row += " " + item->text(PkgTreeWidgetItem::VersionColumn);
            // The blank after the tick stays even when the Action text is empty, so expected rows
            // need it too.
            row += item->ticked() ? " {x} " : " { } ";
            row += item->text(PkgTreeWidgetItem::ActionColumn);
            // An invalid variant means the row has no upgrade box; a cleared box still holds a
            // valid Qt::Unchecked.
            const QVariant upgradeBox = item->data(PkgTreeWidgetItem::ActionColumn, Qt::CheckStateRole);
            if (upgradeBox.isValid())
                row += item->ticked(PkgTreeWidgetItem::ActionColumn) ? " {u}" : " {-}";
        }
        rows << row;
    }
    return rows;
}

QStringList queueDump()
{
    QStringList out;
    for (Action* action : ActionQueue::actions()) {
        if (auto* p = qobject_cast<PackageAction*>(action))
            out << QString("%1 %2%3").arg(action->metaObject()->className(), p->verb, p->package->name);
        else if (auto* t = qobject_cast<TestAction*>(action))
            out << "Test " + t->name;
        else
            out << action->metaObject()->className();
    }
    return out;
}

void click(PackagesPage& page, const QString& name, int column)
{
    PkgTreeWidgetItem* item = page.itemNamed(name);
    QVERIFY2(item, qPrintable("no row " + name));
    // Toggles the current state, so a second click undoes the first. For an unknown name, QVERIFY2
    // above returns from click alone and the calling test goes on.
    item->setCheckState(column, item->ticked(column) ? Qt::Unchecked : Qt::Checked);
}

bool InstalledPod::make(const QString& dir, const QStringList& installed)
{
    const QString src = dir + "/pod-src";
    // Files of an earlier make() in the same dir would otherwise end up in the new image.
    QDir(src).removeRecursively();
    QDir().mkpath(src + "/etc/packages");
    for (const QString& entry : installed) {
        const QStringList words = entry.split(' ');
        // "hello 1.2 /bin/hello" becomes a file hello holding "Version 1.2" and "/bin/hello", one
        // per line.
        QByteArray text = "Version " + words.value(1).toLatin1() + "\n";
        for (int i = 2; i < words.size(); ++i)
            text += words[i].toLatin1() + "\n";
        if (!TestSupport::writeFile(src + "/etc/packages/" + words[0], text))
            return false;
    }
    const QString image = dir + "/pod-linux.img";
    if (!Ext2Test::makeImage(image, 1024, 2048, src).isEmpty() || !volume.load(image))
        return false;
    linuxPartition = volume.part.get();
    return true;
}

InstalledPod::~InstalledPod()
{
    // Runs before the volume member is destroyed, and leaves the global alone if it points
    // elsewhere by now.
    if (linuxPartition == volume.part.get())
        linuxPartition = nullptr;
}

} // namespace PackageTreeKit
