/*
 * Puts a packages page into a wizard, feeds it list text, clicks its rows and turns the resulting
 * tree and action queue into string lists that tests compare whole. Feeding and the wording of
 * queued package actions are delegated to PackageTreeFixture. The row format of dump() has to stay
 * the same as that of PackageTreeFixture::dump(), because the tree test compares the two.
 */
#include "tests/wizard/packages/PackageTreeKit.h"

#include "actions/ActionQueue.h"
#include "actions/PackageAction.h"
#include "actions/PreflightAction.h"
#include "packages/Package.h"
#include "packages/PackageListLine.h"
#include "state/PodSession.h"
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
    // The wizard is handed its own current title and subtitle, so entering the page leaves the
    // headings as they were.
    wizard.advanceTo(page, wizard.titleLabel->text(), wizard.subtitleLabel->text());
    return page;
}

void feed(PackagesPage& page, const QString& list, bool done)
{
    // The loader type is read from the page's session at the time of the call, so a test sets it
    // before feeding.
    PackageTreeFixture::feed(page, list, page.model.podSession().loaderType, done);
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
            row += item->ticked() ? " {x} " : " { } ";
            row += item->text(PkgTreeWidgetItem::ActionColumn);
            // The raw role tells a row without an upgrade box (invalid value, no marker) from one
            // whose box is cleared ("{-}").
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
        // The check before the first write has tests of its own.
        if (qobject_cast<PreflightAction*>(action))
            continue;
        if (auto* t = qobject_cast<TestAction*>(action))
            out << "Test " + t->name;
        else
            out << PackageTreeFixture::describeQueued(action);
    }
    return out;
}

void click(PackagesPage& page, const QString& name, int column)
{
    PkgTreeWidgetItem* item = page.itemNamed(name);
    // A failure here returns from click() only; the calling test function carries on.
    QVERIFY2(item, qPrintable("no row " + name));
    item->setCheckState(column, item->ticked(column) ? Qt::Unchecked : Qt::Checked);
}

} // namespace PackageTreeKit
