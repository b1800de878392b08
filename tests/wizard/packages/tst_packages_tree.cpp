// The package tree as the window shows it: rows that follow the tree's
// entries, clicks that reach its rules, the warning box, and Next's queue.
// The rules themselves are tested without widgets (tests/packages/model).
#include "actions/FirmwareRecreateAction.h"
#include "actions/ActionQueue.h"
#include "packages/Package.h"
#include "packages/PackageListWriter.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "tests/common/Capture.h"
#include "tests/common/TestSupport.h"
#include "tests/wizard/WizardTestKit.h"
#include "tests/packages/model/PackageTreeFixture.h"
#include "tests/wizard/packages/PackageTreeKit.h"
#include "wizard/Installer.h"
#include "wizard/PackagesPage.h"
#include "wizard/PkgTreeWidgetItem.h"

#include <QPushButton>
#include <algorithm>
#include <QtTest>

using namespace PackageTreeKit;
using PackageTreeFixture::archive;
using PackageTreeFixture::joined;
using PackageTreeFixture::kGeneration;

namespace {

} // namespace

// Pages here are built with the list reader deferred and fed by the test. The widget side is read
// through dump() and the model side through PackageTreeFixture::dump(), so a row that no longer
// matches its entry shows up as a difference between two lists.
class TestPackagesTree : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

    // Scratch directory made once for the whole run and handed to InstalledPod::make().
    QString dir;

private slots:
    void initTestCase()
    {
        dir = TestSupport::scratchDir("packages-tree");
    }
    // The mode is not set here: tests that depend on it set session.installMode before they build
    // the page.
    void init()
    {
        resetInstallerSettings();
        session = PodSession();
        autoPilot = true; // boxes answer themselves
        session.loaderType = LoaderType::Linux1;
        session.iPodGeneration = kGeneration;
        session.linuxPartition = nullptr;
        ActionQueue::clear();
    }
    // The session outlives the InstalledPod, which is a local of the test, so the partition
    // pointer is cleared here and not carried over.
    void cleanup()
    {
        ActionQueue::clear();
        session.linuxPartition = nullptr;
    }

    void rowsFollowTheEntries_data();
    void rowsFollowTheEntries();
    void updateKeepsUnlistedPackagesInView();
    void missingDependencyIsReported();
    void nextTwiceQueuesOnce();
};

// The clicks are made in the order given, each one flipping the box it names, and the queue column
// is what queueActions() must leave afterwards.
void TestPackagesTree::rowsFollowTheEntries_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("installed"); // "name version path..."
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("clicks"); // names; "N upgrade" for the Action column's box
    QTest::addColumn<QStringList>("queue");

    // Only A is clicked. Its requirement B is ticked along with it and is queued first, so B is
    // installed before the package that needs it.
    QTest::newRow("nested under the requirement, ticked through it")
        << int(Install) << QStringList() << joined({archive("B"), archive("A", "requires B")}) << QStringList{"A"}
        << QStringList{"PackageInstallAction Installing B", "PackageInstallAction Installing A"};
    // K1 and K2 both provide kernel, so ticking K2 takes the tick from K1 and K2 alone is queued.
    QTest::newRow("a group moved to the top, then its members exclude each other")
        << int(Install) << QStringList()
        << joined({"[category] a : \"A things\"", "[category] b : \"B things\"",
                   archive("K1", "category a provides kernel"), archive("K2", "category b provides kernel")})
        << QStringList{"K1", "K2"} << QStringList{"PackageInstallAction Installing K2"};
    // P is the sole provider of x, so there is no choice to group and P stays a plain row between
    // A and Z.
    QTest::newRow("a group of one dissolved in its place")
        << int(Install) << QStringList()
        << joined({"[category] c : \"C\"", archive("A", "category c"), archive("P", "category c provides x"),
                   archive("Z", "category c")})
        << QStringList{"P"} << QStringList{"PackageInstallAction Installing P"};
    // U 1.0 is installed and the list offers 1.1. With the upgrade box cleared the installed
    // version stays and nothing is queued.
    QTest::newRow("the upgrade box cleared in the window")
        << int(Update) << QStringList{"U 1.0 /usr/u"} << archive("U", "", "1.1") << QStringList{"U upgrade"}
        << QStringList();
    // The click unticks the installed tools, which queues its removal. base comes in through
    // "default yes", and its need for sh does not bring in ash. The removal is queued before the
    // installation.
    QTest::newRow("installed packages the list does not name")
        << int(Update) << QStringList{"tinysh 1.0 /bin/tinysh", "tools 1.0 /usr/bin/tools"}
        << joined({archive("base", "default yes requires sh"), archive("ash", "provides sh"),
                   archive("tinysh", "supports 6 provides sh")})
        << QStringList{"tools"}
        << QStringList{"PackageRemoveAction Removing tools", "PackageInstallAction Installing base"};
}

// The widgets show what the tree's entries hold, and a click on a row goes
// to the rules.
void TestPackagesTree::rowsFollowTheEntries()
{
    QFETCH(int, mode);
    QFETCH(QStringList, installed);
    QFETCH(QString, list);
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, queue);

    session.installMode = mode;
    InstalledPod pod;
    if (!installed.isEmpty()) {
        // The tool is asked for inside the branch, so rows without installed packages do not
        // depend on it.
        REQUIRE_TOOL("mke2fs");
        QVERIFY(pod.make(session, dir, installed));
    }
    Installer wizard(session);
    auto* page = new PackagesPage(&wizard, false, PackagesPage::ListReading::Deferred);
    feed(*page, list);
    // Compared once before the first click, so a fault in building the rows is not blamed on a
    // click.
    QCOMPARE(dump(*page), PackageTreeFixture::dump(page->model));
    for (const QString& name : clicks) {
        if (name.endsWith(" upgrade"))
            click(*page, name.section(' ', 0, 0), PkgTreeWidgetItem::ActionColumn);
        else
            click(*page, name);
        // Compared again after each click, which ties a mismatch to the click that caused it.
        QCOMPARE(dump(*page), PackageTreeFixture::dump(page->model));
    }
    // Called directly, without pressing Next, so the wizard does not move to another page.
    page->queueActions();
    QCOMPARE(queueDump(), queue);
}

// The update a user tried: an iPod with tinysh and tools, a list that names
// neither. Both stay in view under their own category, kept, and the listed
// shell is not added beside the installed one.
void TestPackagesTree::updateKeepsUnlistedPackagesInView()
{
    REQUIRE_TOOL("mke2fs");
    session.installMode = Update;
    InstalledPod pod;
    QVERIFY(pod.make(session, dir, {"tinysh 1.0 /bin/tinysh", "tools 1.0 /usr/bin/tools", "base 1.0 /etc/issue"}));
    Installer wizard(session);
    PackagesPage* page = enterPage(wizard);
    feed(*page, joined({archive("base", "default yes requires sh"), archive("ash", "provides sh"),
                        archive("tinysh", "supports 6 provides sh")}));
    PkgTreeWidgetItem* tinysh = page->itemNamed("tinysh");
    PkgTreeWidgetItem* tools = page->itemNamed("tools");
    QVERIFY(tinysh && tools);
    for (PkgTreeWidgetItem* item : {tinysh, tools}) {
        // Checked first because the next line goes through the parent pointer.
        QVERIFY(item->parent());
        QCOMPARE(item->parent()->text(0), QString("Installed, not in the list"));
        QVERIFY(item->ticked());
        QCOMPARE(item->text(PkgTreeWidgetItem::ActionColumn), QString("Keep"));
    }
    // ash also provides sh, but base's need for it is already met, so ash stays unticked.
    QVERIFY(!page->itemNamed("ash")->ticked());
    QCOMPARE(page->itemNamed("ash")->text(PkgTreeWidgetItem::ActionColumn), QString("None"));
    // base is installed in the same version as the list offers, so it is kept and not installed
    // again.
    QCOMPARE(page->itemNamed("base")->text(PkgTreeWidgetItem::ActionColumn), QString("Keep"));
    // A saved list has no line for them: nothing says where to install them from.
    const QString saved = PackageListWriter::listText(page->listRows(), QDateTime::currentDateTime());
    QVERIFY2(saved.contains("[archive] base 1.0") && !saved.contains("tools") && !saved.contains("Installed, not"),
             qPrintable(saved));
    // Everything installed is kept and nothing new is ticked, so the queue stays empty.
    page->queueActions();
    QCOMPARE(queueDump(), QStringList());
}

// autoPilot, set in init(), makes the warning box answer itself, and its text is then looked for
// on stderr. The package whose requirement cannot be found must end up unselected.
void TestPackagesTree::missingDependencyIsReported()
{
    Installer wizard(session);
    auto* page = new PackagesPage(&wizard, false, PackagesPage::ListReading::Deferred);
    feed(*page, archive("A", "requires nothing"));
    // The capture of descriptor 2 has to begin before the click, since the warning is written
    // while the click is handled.
    FdCapture err(2);
    click(*page, "A");
    const QByteArray text = err.text();
    QVERIFY2(text.contains("Missing dependency: The package you selected, `A', has a dependency \non `nothing'"),
             text.constData());
    QVERIFY(!page->itemNamed("A")->package->selected);
}

// queueActions() can run again, for instance after going back a page. The second call must not add
// A twice, and an action queued by someone else must keep its place.
void TestPackagesTree::nextTwiceQueuesOnce()
{
    Installer wizard(session);
    auto* page = new PackagesPage(&wizard, false, PackagesPage::ListReading::Deferred);
    feed(*page, joined({archive("A"), archive("B")}));
    click(*page, "A");
    // Stands for work queued before the packages page; it has to survive both calls and stay in
    // front.
    queueTestAction("partition");
    page->queueActions();
    page->queueActions();
    QCOMPARE(queueDump(), (QStringList{"Test partition", "PackageInstallAction Installing A"}));
}

QTEST_MAIN(TestPackagesTree)
#include "tst_packages_tree.moc"
