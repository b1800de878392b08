// The package tree built from small lists: where rows go, what ticking and
// unticking does through requirements and alternatives, and what Next queues.
#include "actions/FirmwareRecreateAction.h"
#include "actions/ActionQueue.h"
#include "packages/Package.h"
#include "state/PodGlobals.h"
#include "state/Settings.h"
#include "tests/common/Capture.h"
#include "tests/common/TestSupport.h"
#include "tests/wizard/WizardTestKit.h"
#include "tests/wizard/packages/PackageTreeKit.h"
#include "wizard/Installer.h"
#include "wizard/PackagesPage.h"
#include "wizard/PkgTreeWidgetItem.h"

#include <QPushButton>
#include <algorithm>
#include <QtTest>

using namespace PackageTreeKit;

namespace {

// Generation 5 (4G) is in every default mask; "supports 6" leaves it out.
constexpr int kGeneration = 5;

// Builds one package line for the list parser. archive("A", "requires B") gives: [archive] A 1.0 :
// "A package" at /pkgs/A.tar.gz requires B. The four-argument arg() substitutes in one pass, so
// text inside a name or path is not expanded again. An empty rest just leaves a space at the end.
QString archive(const QString& name, const QString& rest = QString(), const QString& version = "1.0",
                const QString& at = QString())
{
    // The default is a local path, which is installed without a download step. The rows that
    // expect a PackageDownloadAction pass an http or https source in at.
    const QString url = at.isEmpty() ? "/pkgs/" + name + ".tar.gz" : at;
    return QString("[archive] %1 %2 : \"%1 package\" at %3 %4").arg(name, version, url, rest);
}

QString joined(const QStringList& lines)
{
    return lines.join('\n');
}

} // namespace

// The tests share one pattern: init() sets the globals, a page is built on a fresh window, list
// text is fed to it, boxes are clicked by package name, and then the rows, the package flags or
// the action queue are compared. The queue is read but not run, so the sources in the lists need
// not exist.
class TestPackagesTree : public QObject {
    Q_OBJECT

    QString dir;

private slots:
    void initTestCase()
    {
        dir = TestSupport::scratchDir("packages-tree");
    }
    // Qt Test calls this before each data row as well as before each plain test, so a row cannot
    // inherit the mode, generation or queue of the one before it.
    void init()
    {
        resetInstallerSettings();
        autoPilot = true; // boxes answer themselves
        loaderType = LoaderType::Linux1;
        iPodGeneration = kGeneration;
        linuxPartition = nullptr;
        ActionQueue::clear();
    }
    // Runs after a failed check too. QCOMPARE and QVERIFY return from the test at once, so
    // clearing the queue at the end of a test body would be skipped.
    void cleanup()
    {
        ActionQueue::clear();
        linuxPartition = nullptr;
    }

    void resolution_data();
    void resolution();
    void unsupportedDefaultWaitsForAProvider();
    void missingDependencyIsReported();
    void rebuildReadsOnlyThisRunsBackup_data();
    void rebuildReadsOnlyThisRunsBackup();
    void nextTwiceQueuesOnce();
};

// Each expected row reads: name, version, {x} or { } for the tick, then the action. [D] marks a
// package ticked because another one required it, {u} a set upgrade box and {-} a cleared one. Two
// leading spaces mean the row is a child of the one above it.
void TestPackagesTree::resolution_data()
{
    // The mode is stored as int, since a column of an enum type would first have to be registered
    // with Qt's meta-type system.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("installed"); // "name version path..."
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("script"); // "click N", "upgradebox N", "refresh N", "constraints"
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("queue");

    // B is declared first and A requires it, so A becomes B's child in the tree and B comes before
    // A in the queue.
    const QString ab = joined({archive("B"), archive("A", "requires B")});
    QTest::newRow("tick through a requirement")
        << int(Install) << QStringList() << ab << QStringList{"click A"}
        << QStringList{"B 1.0 {x} Install [D]", "  A 1.0 {x} Install"}
        << QStringList{"PackageInstallAction Installing B", "PackageInstallAction Installing A"};
    // B was ticked on A's behalf alone, so the second click on A takes B away with it.
    QTest::newRow("untick through a requirement")
        << int(Install) << QStringList() << ab << QStringList{"click A", "click A"}
        << QStringList{"B 1.0 { } None", "  A 1.0 { } None"} << QStringList();
    // The click on B makes it the user's own choice: it carries no [D] even after A is ticked, and
    // so it stays when A goes.
    QTest::newRow("requirement the user ticked first stays")
        << int(Install) << QStringList() << ab << QStringList{"click B", "click A", "click A"}
        << QStringList{"B 1.0 {x} Install", "  A 1.0 { } None"}
        << QStringList{"PackageInstallAction Installing B"};
    // The button turns B from a dependency into an ordinary selection. Without that step this
    // script would end like the untick row above, with B cleared.
    QTest::newRow("remove constraints drops the marker")
        << int(Install) << QStringList() << ab << QStringList{"click A", "constraints", "click A"}
        << QStringList{"B 1.0 {x} Install", "  A 1.0 { } None"}
        << QStringList{"PackageInstallAction Installing B"};

    const QString shared = joined({archive("B"), archive("A", "requires B"), archive("C", "requires B")});
    // B may go only when no ticked package needs it. A is unticked here, but C still requires B,
    // so B keeps both its tick and its [D].
    QTest::newRow("a requirement two packages share keeps its marker")
        << int(Install) << QStringList() << shared << QStringList{"click A", "click C", "click A"}
        << QStringList{"B 1.0 {x} Install [D]", "  A 1.0 { } None", "  C 1.0 {x} Install"}
        << QStringList{"PackageInstallAction Installing B", "PackageInstallAction Installing C"};
    QTest::newRow("the shared requirement goes with the last dependent")
        << int(Install) << QStringList() << shared << QStringList{"click A", "click C", "click A", "click C"}
        << QStringList{"B 1.0 { } None", "  A 1.0 { } None", "  C 1.0 { } None"} << QStringList();

    // With two providers of x there is no single parent for A. The providers are gathered under a
    // heading row and A stays at the top level.
    const QString alternatives =
        joined({archive("B1", "provides x"), archive("B2", "provides x"), archive("A", "requires x")});
    // Both providers have version 1.0, so the version cannot decide. The one declared later, B2,
    // is taken and marked [D].
    QTest::newRow("the newest provider is chosen")
        << int(Install) << QStringList() << alternatives << QStringList{"click A"}
        << QStringList{"Packages providing `x'", "  B1 1.0 { } None", "  B2 1.0 {x} Install [D]",
                       "A 1.0 {x} Install"}
        << QStringList{"PackageInstallAction Installing B2", "PackageInstallAction Installing A"};
    // Ticking B2 clears B1 without a second click on it. Neither has a [D], because the user
    // picked them and A was not involved.
    QTest::newRow("alternatives exclude each other")
        << int(Install) << QStringList() << alternatives << QStringList{"click B1", "click B2"}
        << QStringList{"Packages providing `x'", "  B1 1.0 { } None", "  B2 1.0 {x} Install", "A 1.0 { } None"}
        << QStringList{"PackageInstallAction Installing B2"};

    // A local list sets packages up only once it is read: a default that comes
    // before its providers is not refused as a missing dependency.
    QTest::newRow("a default named before its providers")
        << int(Install) << QStringList()
        << joined({archive("U", "default yes requires x"), archive("S1", "provides x"), archive("S2", "provides x")})
        << QStringList()
        << QStringList{"U 1.0 {x} Install", "Packages providing `x'", "  S1 1.0 { } None", "  S2 1.0 {x} Install"}
        << QStringList{"PackageInstallAction Installing U", "PackageInstallAction Installing S2"};
    QTest::newRow("a default cannot be unticked")
        << int(Install) << QStringList() << archive("D", "default yes") << QStringList{"click D"}
        << QStringList{"D 1.0 {x} Install"} << QStringList{"PackageInstallAction Installing D"};
    // Clicking the default A does not empty the group: the tick moves to B. Compare the row above,
    // where a default without alternatives simply stays ticked.
    QTest::newRow("a group with a default keeps a member ticked")
        << int(Install) << QStringList()
        << joined({archive("A", "provides x default yes"), archive("B", "provides x")}) << QStringList{"click A"}
        << QStringList{"Packages providing `x'", "  A 1.0 { } None", "  B 1.0 {x} Install"}
        << QStringList{"PackageInstallAction Installing B"};

    // The tick is refused and nothing is queued. The message that goes with it is checked in
    // missingDependencyIsReported().
    QTest::newRow("a requirement nobody provides")
        << int(Install) << QStringList() << archive("A", "requires nothing") << QStringList{"click A"}
        << QStringList{"A 1.0 { } None"} << QStringList();
    QTest::newRow("a package this iPod cannot run is left out")
        << int(Install) << QStringList() << joined({archive("U", "supports 6"), archive("V")}) << QStringList()
        << QStringList{"V 1.0 { } None"} << QStringList();
    // U gets no row on generation 5, but its default status for x is not lost. P takes it over and
    // is ticked, although its own line does not say default.
    QTest::newRow("an unsupported default leaves its capability to the next provider")
        << int(Install) << QStringList()
        << joined({archive("U", "supports 6 default yes provides x"), archive("P", "provides x")})
        << QStringList() << QStringList{"P 1.0 {x} Install"} << QStringList{"PackageInstallAction Installing P"};

    // The second line replaces the version, 1.0 by 2.0, while the tick from "selected yes"
    // survives even though the second line does not repeat it.
    QTest::newRow("declared twice: one row, the later fields")
        << int(Install) << QStringList() << joined({archive("A", "selected yes"), archive("A", "", "2.0")})
        << QStringList() << QStringList{"A 2.0 {x} Install"} << QStringList{"PackageInstallAction Installing A"};
    // The first line matches the installed 1.0 and the second raises the row to 1.1, so the action
    // has to be worked out again after the second line. The old version is removed before the new
    // one is installed.
    QTest::newRow("declared again with a newer version: still installed, now an upgrade")
        << int(Update) << QStringList{"A 1.0 /usr/a"} << joined({archive("A"), archive("A", "", "1.1")})
        << QStringList() << QStringList{"A 1.1 {x} Upgrade {u}"}
        << QStringList{"PackageRemoveAction Upgrading (uninstalling old version) A",
                       "PackageInstallAction Upgrading (installing new version) A"};
    // The reverse case: 0.9 differs from the installed 1.0, then the second line brings the row
    // level with it. The final version counts, so nothing is queued.
    QTest::newRow("declared again with the installed version: kept")
        << int(Update) << QStringList{"A 1.0 /usr/a"} << joined({archive("A", "", "0.9"), archive("A")})
        << QStringList() << QStringList{"A 1.0 {x} Keep"} << QStringList();

    // Following requirements naively would go round A and B for ever. These rows also show that
    // the tree still has a root: A, declared first, is the parent.
    const QString cycle = joined({archive("A", "requires B"), archive("B", "requires A")});
    QTest::newRow("a cycle ticked")
        << int(Install) << QStringList() << cycle << QStringList{"click A"}
        << QStringList{"A 1.0 {x} Install", "  B 1.0 {x} Install [D]"}
        << QStringList{"PackageInstallAction Installing A", "PackageInstallAction Installing B"};
    // Each package is a reason to keep the other, yet unticking A must clear both; the pair must
    // not hold itself in place.
    QTest::newRow("a cycle unticked")
        << int(Install) << QStringList() << cycle << QStringList{"click A", "click A"}
        << QStringList{"A 1.0 { } None", "  B 1.0 { } None"} << QStringList();
    // The three clicks tick, untick and tick again, so the self-requirement is walked in both
    // directions. P meets its own need: it gets no [D] and is queued once.
    QTest::newRow("a provider that requires what it provides")
        << int(Install) << QStringList() << archive("P", "provides x requires x") << QStringList{"click P", "click P", "click P"}
        << QStringList{"P 1.0 {x} Install"} << QStringList{"PackageInstallAction Installing P"};

    const QString kernel = "[kernel] K 1.0 : \"the kernel\" at /pkgs/linux.bin";
    // Removing a kernel changes the firmware, so a FirmwareRecreateAction follows the removal. The
    // archive rows end without one, and so does the next row, where the kernel is kept.
    QTest::newRow("an installed kernel unticked")
        << int(Update) << QStringList{"K 1.0 /linux.bin"} << kernel << QStringList{"click K"}
        << QStringList{"K 1.0 { } Uninstall"}
        << QStringList{"PackageRemoveAction Removing K", "FirmwareRecreateAction"};
    QTest::newRow("an installed kernel kept")
        << int(Update) << QStringList{"K 1.0 /linux.bin"} << kernel << QStringList()
        << QStringList{"K 1.0 {x} Keep"} << QStringList();

    // init() sets the loader type to Linux1, which does not meet "loadreq loader2". The good line
    // is the same package without that condition.
    const QString badLoader = "[loader] L 1.0 : \"loader\" at /pkgs/loader.bin loadreq loader2";
    const QString goodLoader = "[loader] L 1.0 : \"loader\" at /pkgs/loader.bin";
    // The package has no row, since its line does not fit, but the installed copy must still be
    // found and removed.
    QTest::newRow("change loader: an installed loader that no longer fits is removed")
        << int(ChangeLoader) << QStringList{"L 1.0 /loader.bin"} << badLoader << QStringList() << QStringList()
        << QStringList{"PackageRemoveAction Removing L"};
    // The unfitting line comes first and must not condemn the installed copy: the later line with
    // the same name gives it a row and the action Keep.
    QTest::newRow("change loader: a fitting package of the same name keeps it")
        << int(ChangeLoader) << QStringList{"L 1.0 /loader.bin"} << joined({badLoader, goodLoader})
        << QStringList() << QStringList{"L 1.0 {x} Keep"} << QStringList();

    // Alternatives have to share one group to exclude each other. K1 and K2 name different
    // categories, so the group goes to the top level and both categories stay empty.
    QTest::newRow("two kernel alternatives under different parents")
        << int(Install) << QStringList()
        << joined({"[category] a : \"A things\"", "[category] b : \"B things\"",
                   archive("K1", "category a provides kernel"), archive("K2", "category b provides kernel")})
        << QStringList()
        << QStringList{"A things", "B things", "Packages providing `kernel'", "  K1 1.0 { } None",
                       "  K2 1.0 { } None"}
        << QStringList();
    // The category's name, kernel, equals the capability, so it serves as the group itself. The
    // heading is its own title, and K1 is still cleared when K2 is ticked.
    QTest::newRow("a category named after the capability holds its providers")
        << int(Install) << QStringList()
        << joined({"[category] kernel : \"Kernels\"", archive("K1", "provides kernel"), archive("K2", "provides kernel")})
        << QStringList{"click K1", "click K2"}
        << QStringList{"Kernels", "  K1 1.0 { } None", "  K2 1.0 {x} Install"}
        << QStringList{"PackageInstallAction Installing K2"};

    // The "queue" steps stand for actions of earlier pages. Both downloads move ahead of them, so
    // packages are fetched before the disk is partitioned or formatted; the installs stay behind.
    // B is a local file and needs no download.
    QTest::newRow("downloads before what earlier pages queued")
        << int(Install) << QStringList()
        << joined({archive("A", "", "1.0", "http://127.0.0.1:1/a.tar.gz"), archive("B"),
                   archive("C", "", "1.0", "https://127.0.0.1:1/c.tar.gz")})
        << QStringList{"queue partition", "queue format", "click A", "click B", "click C"}
        << QStringList{"A 1.0 {x} Install", "B 1.0 {x} Install", "C 1.0 {x} Install"}
        << QStringList{"PackageDownloadAction Downloading A", "PackageDownloadAction Downloading C",
                       "Test partition", "Test format", "PackageInstallAction Installing A",
                       "PackageInstallAction Installing B", "PackageInstallAction Installing C"};

    const QString upgrade = archive("U", "", "1.1", "http://127.0.0.1:1/u.tar.gz");
    QTest::newRow("an upgrade")
        << int(Update) << QStringList{"U 1.0 /usr/u"} << upgrade << QStringList() << QStringList{"U 1.1 {x} Upgrade {u}"}
        << QStringList{"PackageDownloadAction Downloading U", "PackageRemoveAction Upgrading (uninstalling old version) U",
                       "PackageInstallAction Upgrading (installing new version) U"};
    // After the upgrade box is cleared, a refresh, the constraints button and an untick followed
    // by a tick each get a chance to set it again. The {-} in the row shows that it stayed
    // cleared.
    QTest::newRow("a declined upgrade stays declined")
        << int(Update) << QStringList{"U 1.0 /usr/u"} << upgrade
        << QStringList{"upgradebox U", "refresh U", "constraints", "click U", "click U"}
        << QStringList{"U 1.1 {x} Upgrade {-}"} << QStringList{"PackageDownloadAction Downloading U"};
    // The upgrade box is still set, but with the tick gone the package counts as unwanted: the old
    // version is removed and the new one is not downloaded.
    QTest::newRow("an installed upgrade unticked is removed")
        << int(Update) << QStringList{"U 1.0 /usr/u"} << upgrade << QStringList{"click U"}
        << QStringList{"U 1.1 { } Uninstall {u}"} << QStringList{"PackageRemoveAction Removing U"};

    // A selection line is applied when it is read. "select A" comes before A exists and is not
    // remembered for later.
    QTest::newRow("selection lines act only after the package")
        << int(Install) << QStringList() << joined({"select A", archive("A"), archive("B"), "select B"})
        << QStringList() << QStringList{"A 1.0 { } None", "B 1.0 {x} Install"}
        << QStringList{"PackageInstallAction Installing B"};
    // The category's title is B, so a lookup by the text shown in the tree would find it. Its
    // child A must not be ticked as a result either.
    QTest::newRow("a selection line naming a category selects nothing")
        << int(Install) << QStringList() << joined({"[category] tools : \"B\"", archive("A", "category tools"), "select B"})
        << QStringList() << QStringList{"B", "  A 1.0 { } None"} << QStringList();
}

void TestPackagesTree::resolution()
{
    QFETCH(int, mode);
    QFETCH(QStringList, installed);
    QFETCH(QString, list);
    QFETCH(QStringList, script);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, queue);

    installMode = mode;
    // Declared before the window, so that it is destroyed after it: the image outlives the page
    // that reads from it.
    InstalledPod pod;
    if (!installed.isEmpty()) {
        // Checked inside the branch, so that rows without installed packages do not depend on
        // mke2fs.
        REQUIRE_TOOL("mke2fs");
        QVERIFY(pod.make(dir, installed));
    }
    Installer wizard;
    auto* page = new PackagesPage(&wizard, false, PackagesPage::ListReading::Deferred);
    feed(*page, list);
    for (const QString& step : script) {
        // The name is everything after the first space, and is empty for a one-word step such as
        // "constraints".
        const QString verb = step.section(' ', 0, 0), name = step.section(' ', 1);
        if (verb == "click")
            click(*page, name);
        else if (verb == "upgradebox")
            click(*page, name, PkgTreeWidgetItem::ActionColumn);
        else if (verb == "refresh")
            page->packageChanged(page->itemNamed(name)->package);
        else if (verb == "constraints")
            page->removeConstraintsButton->click();
        else if (verb == "queue")
            queueTestAction(name);
        else
            QFAIL(qPrintable("bad step " + step));
    }
    // Compared before anything is queued, so a wrong selection is reported as such and not as a
    // wrong queue.
    QCOMPARE(dump(*page), rows);
    page->queueActions();
    QCOMPARE(queueDump(), queue);
}

// Looks at the state between two pieces of a list, which the table above cannot show. U and W are
// left out on generation 5, and x and y wait for another package. P then takes x and leaves y
// waiting.
void TestPackagesTree::unsupportedDefaultWaitsForAProvider()
{
    Installer wizard;
    auto* page = new PackagesPage(&wizard, false, PackagesPage::ListReading::Deferred);
    feed(*page, joined({archive("U", "supports 6 default yes provides x"), archive("W", "supports 6 default yes provides y")}), false);
    QCOMPARE(page->unsatisfiedProvides(), (QStringList{"x", "y"}));
    feed(*page, archive("P", "provides x"), false);
    QCOMPARE(page->unsatisfiedProvides(), QStringList{"y"});
    Package* p = page->itemNamed("P")->package;
    // P's line sets none of these flags; they come from the default it stands in for.
    QVERIFY(p->isDefault && p->selected && p->requested);
}

void TestPackagesTree::missingDependencyIsReported()
{
    Installer wizard;
    auto* page = new PackagesPage(&wizard, false, PackagesPage::ListReading::Deferred);
    feed(*page, archive("A", "requires nothing"));
    // Captures file descriptor 2, where the message arrives because autoPilot is on. It starts
    // after the list has been fed, so the text belongs to the click.
    FdCapture err(2);
    click(*page, "A");
    const QByteArray text = err.text();
    // The line break after "dependency " is part of the message, so rewrapping the text breaks
    // this check.
    QVERIFY2(text.contains("Missing dependency: The package you selected, `A', has a dependency \non `nothing'"),
             text.constData());
    QVERIFY(!page->itemNamed("A")->package->selected);
}

void TestPackagesTree::rebuildReadsOnlyThisRunsBackup_data()
{
    QTest::addColumn<bool>("madeThisRun");
    QTest::addColumn<QString>("source");
    QTest::newRow("backup made in this run") << true << "/tmp/this-run.fw";
    QTest::newRow("a -b file of another run") << false << "";
}

// Both rows set makeBackup and the same path and differ in backupMadeThisRun alone. The flag, not
// the presence of a path, decides whether the rebuild reads the backup.
void TestPackagesTree::rebuildReadsOnlyThisRunsBackup()
{
    QFETCH(bool, madeThisRun);
    QFETCH(QString, source);
    makeBackup = true;
    backupPath = "/tmp/this-run.fw";
    backupMadeThisRun = madeThisRun;
    Installer wizard;
    auto* page = new PackagesPage(&wizard, false, PackagesPage::ListReading::Deferred);
    feed(*page, "[kernel] K 1.0 : \"the kernel\" at /pkgs/linux.bin");
    click(*page, "K");
    page->queueActions();
    const QList<Action*> queued = ActionQueue::actions();
    QVERIFY(!queued.isEmpty());
    // The rebuild has to come last, after the kernel's own install. If another action ends the
    // queue, the cast gives null and the next check fails.
    auto* rebuild = qobject_cast<FirmwareRecreateAction*>(queued.last());
    QVERIFY(rebuild);
    QCOMPARE(QString::fromStdString(rebuild->job.backupSource), source);
}

// Calling queueActions() again must replace what this page queued before without touching the
// entries of others: "Test partition" is kept, and A is installed once.
void TestPackagesTree::nextTwiceQueuesOnce()
{
    Installer wizard;
    auto* page = new PackagesPage(&wizard, false, PackagesPage::ListReading::Deferred);
    feed(*page, joined({archive("A"), archive("B")}));
    click(*page, "A");
    queueTestAction("partition");
    page->queueActions();
    page->queueActions();
    QCOMPARE(queueDump(), (QStringList{"Test partition", "PackageInstallAction Installing A"}));
}

QTEST_MAIN(TestPackagesTree)
#include "tst_packages_tree.moc"
