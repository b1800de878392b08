// The package tree's rules without widgets, from small lists: where entries
// go, what ticking and unticking does through requirements and alternatives,
// installed packages the list no longer names, and what Next queues.
#include "actions/Action.h"
#include "actions/ActionQueue.h"
#include "actions/FirmwareRecreateAction.h"
#include "actions/InstallQueue.h"
#include "actions/PreflightAction.h"
#include "packages/Package.h"
#include "packages/PackageTree.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "tests/common/TestSupport.h"
#include "tests/packages/model/PackageTreeFixture.h"

#include <QtTest>

using namespace PackageTreeFixture;

namespace {

// Stands for what earlier pages queued.
class MarkerAction : public Action {
    Q_OBJECT
public:
    // The name is kept as the object name, which queueWithMarkers() prints to tell one marker from
    // another.
    explicit MarkerAction(const QString& name) { setObjectName(name); }

protected:
    // Nothing to do, as the tests read the queue and do not start it.
    void run() override {}
};

// What the rules tell whoever shows the tree.
class RecordingView : public PackageTreeView {
public:
    void missingDependency(const QString& name, const QString& requirement) override
    {
        // Ticking A when it requires "nothing" is recorded as "missing A nothing".
        told << "missing " + name + " " + requirement;
    }
    void unsupportedRequired(const QString& name) override { told << "unsupported " + name; }
    QStringList told;
};

// queueDump() with each marker's class name replaced by "Test" and its own name, so that the
// expected queues can show where earlier actions ended up.
QStringList queueWithMarkers()
{
    QStringList out = queueDump();
    QList<Action*> actions = ActionQueue::actions();
    // This has to leave out the same actions as queueDump(), because the loop below pairs both
    // lists by index. With a preflight action left in at 0, a marker at 1 would overwrite the text
    // of the action after it.
    actions.removeIf([](Action* a) { return qobject_cast<PreflightAction*>(a) != nullptr; });
    for (int i = 0; i < actions.size(); ++i)
        if (auto* marker = qobject_cast<MarkerAction*>(actions[i]))
            out[i] = "Test " + marker->objectName();
    return out;
}

} // namespace

// Each test builds its own tree, while the session, the scratch directory and the global action
// queue are shared. A test that changes another session field has to have it reset in init() as
// well.
class TestPackageTree : public QObject {
    Q_OBJECT

    QString dir;
    PodSession session;

private slots:
    void initTestCase()
    {
        dir = TestSupport::scratchDir("package-tree");
    }
    void init()
    {
        // Qt runs init() before every data row, so a mode or backup setting from one row does not
        // reach the next.
        session.installMode = Install;
        session.loaderType = LoaderType::Linux1;
        session.makeBackup = false;
        session.backupPath.clear();
        session.backupMadeThisRun = false;
        session.iPodGeneration = kGeneration;
        // There is no partition, and so nothing installed, until a test makes an InstalledPod.
        session.linuxPartition = nullptr;
        ActionQueue::clear();
    }
    void cleanup()
    {
        // Runs once the test function has returned, when its local tree and pod are already gone;
        // the queue is global and would otherwise keep the actions.
        ActionQueue::clear();
        session.linuxPartition = nullptr;
    }

    void resolution_data();
    void resolution();
    void unsupportedDefaultWaitsForAProvider();
    void unsupportedDefaultWithoutProvidesStopsTheRun();
    void missingDependencyIsReported();
    void rebuildReadsOnlyThisRunsBackup_data();
    void rebuildReadsOnlyThisRunsBackup();
    void queueingAgainReplacesTheQueue();
    void aLaterListNamingAnUnlistedPackage();
};

// Each row gives the state of the pod, a list and a script of user steps, then the tree expected
// after the script and the queue expected after queuePackageActions(). A row named in the singular
// tests one rule, so a new rule is best added as a new row.
void TestPackageTree::resolution_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("installed"); // "name version path..."
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("script"); // "click N", "upgradebox N", "refresh N", "constraints"
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("queue");

    const QString ab = joined({archive("B"), archive("A", "requires B")});
    // B is the sole provider of what A requires, so A sits beneath it. The tick on A pulls B in,
    // and "[D]" marks B as ticked for a dependent.
    QTest::newRow("tick through a requirement")
        << int(Install) << QStringList() << ab << QStringList{"click A"}
        << QStringList{"B 1.0 {x} Install [D]", "  A 1.0 {x} Install"}
        << QStringList{"PackageInstallAction Installing B", "PackageInstallAction Installing A"};
    // B was ticked only for A, so it goes when A goes.
    QTest::newRow("untick through a requirement")
        << int(Install) << QStringList() << ab << QStringList{"click A", "click A"}
        << QStringList{"B 1.0 { } None", "  A 1.0 { } None"} << QStringList();
    // B was ticked by hand before A needed it, carries no "[D]", and therefore survives the untick
    // of A.
    QTest::newRow("requirement the user ticked first stays")
        << int(Install) << QStringList() << ab << QStringList{"click B", "click A", "click A"}
        << QStringList{"B 1.0 {x} Install", "  A 1.0 { } None"}
        << QStringList{"PackageInstallAction Installing B"};
    // After removeConstraints() B counts as the user's own choice. The second click on A then
    // leaves it ticked, unlike in the plain untick row above.
    QTest::newRow("remove constraints drops the marker")
        << int(Install) << QStringList() << ab << QStringList{"click A", "constraints", "click A"}
        << QStringList{"B 1.0 {x} Install", "  A 1.0 { } None"}
        << QStringList{"PackageInstallAction Installing B"};

    const QString shared = joined({archive("B"), archive("A", "requires B"), archive("C", "requires B")});
    // The last click unticks A, but C still requires B, so B keeps both its tick and its marker.
    QTest::newRow("a requirement two packages share keeps its marker")
        << int(Install) << QStringList() << shared << QStringList{"click A", "click C", "click A"}
        << QStringList{"B 1.0 {x} Install [D]", "  A 1.0 { } None", "  C 1.0 {x} Install"}
        << QStringList{"PackageInstallAction Installing B", "PackageInstallAction Installing C"};
    // The fourth click takes away C, the last package that needs B, and B goes with it.
    QTest::newRow("the shared requirement goes with the last dependent")
        << int(Install) << QStringList() << shared << QStringList{"click A", "click C", "click A", "click C"}
        << QStringList{"B 1.0 { } None", "  A 1.0 { } None", "  C 1.0 { } None"} << QStringList();

    const QString alternatives =
        joined({archive("B1", "provides x"), archive("B2", "provides x"), archive("A", "requires x")});
    // Two providers are put under a group row, and A stays at the top level because it has no
    // single provider to sit under. Both are version 1.0, so the version cannot decide; the one
    // listed later, B2, is taken.
    QTest::newRow("the newest provider is chosen")
        << int(Install) << QStringList() << alternatives << QStringList{"click A"}
        << QStringList{"Packages providing `x'", "  B1 1.0 { } None", "  B2 1.0 {x} Install [D]",
                       "A 1.0 {x} Install"}
        << QStringList{"PackageInstallAction Installing B2", "PackageInstallAction Installing A"};
    // Ticking B2 unticks B1. B2 has no "[D]" here, since the user chose it and no dependent did.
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
    // The click asks for an untick, which the tree refuses, so D is still installed.
    QTest::newRow("a default cannot be unticked")
        << int(Install) << QStringList() << archive("D", "default yes") << QStringList{"click D"}
        << QStringList{"D 1.0 {x} Install"} << QStringList{"PackageInstallAction Installing D"};
    // Unticking the default A is allowed because B can take its place: the tick moves to B and the
    // group is not left empty.
    QTest::newRow("a group with a default keeps a member ticked")
        << int(Install) << QStringList()
        << joined({archive("A", "provides x default yes"), archive("B", "provides x")}) << QStringList{"click A"}
        << QStringList{"Packages providing `x'", "  A 1.0 { } None", "  B 1.0 {x} Install"}
        << QStringList{"PackageInstallAction Installing B"};

    // The tick is refused, so A stays unticked and nothing is queued; the message to the view is
    // tested in missingDependencyIsReported().
    QTest::newRow("a requirement nobody provides")
        << int(Install) << QStringList() << archive("A", "requires nothing") << QStringList{"click A"}
        << QStringList{"A 1.0 { } None"} << QStringList();
    // The session's generation is 5 and U supports 6, so U gets no row at all, not even an
    // unticked one.
    QTest::newRow("a package this iPod cannot run is left out")
        << int(Install) << QStringList() << joined({archive("U", "supports 6"), archive("V")}) << QStringList()
        << QStringList{"V 1.0 { } None"} << QStringList();
    // U is dropped, but the default it stood for passes to x, so P is ticked without a click. With
    // one provider left there is no group row.
    QTest::newRow("an unsupported default leaves its capability to the next provider")
        << int(Install) << QStringList()
        << joined({archive("U", "supports 6 default yes provides x"), archive("P", "provides x")})
        << QStringList() << QStringList{"P 1.0 {x} Install"} << QStringList{"PackageInstallAction Installing P"};

    // The tick comes from "selected yes" on the first line and the version 2.0 from the second:
    // the later line overrides the version without undoing the selection.
    QTest::newRow("declared twice: one row, the later fields")
        << int(Install) << QStringList() << joined({archive("A", "selected yes"), archive("A", "", "2.0")})
        << QStringList() << QStringList{"A 2.0 {x} Install"} << QStringList{"PackageInstallAction Installing A"};
    // The first line matches the installed 1.0 and the second raises the entry to 1.1. The old
    // version has to be removed before the new one is installed.
    QTest::newRow("declared again with a newer version: still installed, now an upgrade")
        << int(Update) << QStringList{"A 1.0 /usr/a"} << joined({archive("A"), archive("A", "", "1.1")})
        << QStringList() << QStringList{"A 1.1 {x} Upgrade {u}"}
        << QStringList{"PackageRemoveAction Upgrading (uninstalling old version) A",
                       "PackageInstallAction Upgrading (installing new version) A"};
    // The listed version moves from 0.9 to 1.0 and ends equal to the installed one, so there is
    // nothing to queue.
    QTest::newRow("declared again with the installed version: kept")
        << int(Update) << QStringList{"A 1.0 /usr/a"} << joined({archive("A", "", "0.9"), archive("A")})
        << QStringList() << QStringList{"A 1.0 {x} Keep"} << QStringList();

    const QString cycle = joined({archive("A", "requires B"), archive("B", "requires A")});
    // A pulls in B, and B requires A again, which is already ticked; the resolution has to end
    // there instead of going round.
    QTest::newRow("a cycle ticked")
        << int(Install) << QStringList() << cycle << QStringList{"click A"}
        << QStringList{"A 1.0 {x} Install", "  B 1.0 {x} Install [D]"}
        << QStringList{"PackageInstallAction Installing A", "PackageInstallAction Installing B"};
    // Each is required by the other, yet that must not hold both in place: unticking A takes B
    // along.
    QTest::newRow("a cycle unticked")
        << int(Install) << QStringList() << cycle << QStringList{"click A", "click A"}
        << QStringList{"A 1.0 { } None", "  B 1.0 { } None"} << QStringList();
    // P starts unticked and the clicks go on, off, on. It satisfies its own requirement, so the
    // tick is not refused as it would be with no provider.
    QTest::newRow("a provider that requires what it provides")
        << int(Install) << QStringList() << archive("P", "provides x requires x") << QStringList{"click P", "click P", "click P"}
        << QStringList{"P 1.0 {x} Install"} << QStringList{"PackageInstallAction Installing P"};

    const QString kernel = "[kernel] K 1.0 : \"the kernel\" at /pkgs/linux.bin";
    // Removing a kernel changes the firmware, so a rebuild is queued after the removal.
    QTest::newRow("an installed kernel unticked")
        << int(Update) << QStringList{"K 1.0 /linux.bin"} << kernel << QStringList{"click K"}
        << QStringList{"K 1.0 { } Uninstall"}
        << QStringList{"PackageRemoveAction Removing K", "FirmwareRecreateAction"};
    // The counterpart to the row above: with the kernel unchanged, neither a removal nor a rebuild
    // is queued.
    QTest::newRow("an installed kernel kept")
        << int(Update) << QStringList{"K 1.0 /linux.bin"} << kernel << QStringList()
        << QStringList{"K 1.0 {x} Keep"} << QStringList();

    // The session uses the Linux1 arrangement, and the loadreq of this line asks for another one;
    // the second list line has no such condition.
    const QString badLoader = "[loader] L 1.0 : \"loader\" at /pkgs/loader.bin loadreq loader2";
    const QString goodLoader = "[loader] L 1.0 : \"loader\" at /pkgs/loader.bin";
    // No row is shown for L, yet its removal is queued: in this mode an installed loader can go
    // without the user unticking anything.
    QTest::newRow("change loader: an installed loader that no longer fits is removed")
        << int(ChangeLoader) << QStringList{"L 1.0 /loader.bin"} << badLoader << QStringList() << QStringList()
        << QStringList{"PackageRemoveAction Removing L"};
    // The unfitting line comes first and must not condemn L, because the later line of the same
    // name fits.
    QTest::newRow("change loader: a fitting package of the same name keeps it")
        << int(ChangeLoader) << QStringList{"L 1.0 /loader.bin"} << joined({badLoader, goodLoader})
        << QStringList() << QStringList{"L 1.0 {x} Keep"} << QStringList();

    // The providers belong to different categories, so their group goes to the top level and both
    // categories stay behind as empty rows.
    QTest::newRow("two kernel alternatives under different parents")
        << int(Install) << QStringList()
        << joined({"[category] a : \"A things\"", "[category] b : \"B things\"",
                   archive("K1", "category a provides kernel"), archive("K2", "category b provides kernel")})
        << QStringList()
        << QStringList{"A things", "B things", "Packages providing `kernel'", "  K1 1.0 { } None",
                       "  K2 1.0 { } None"}
        << QStringList();
    // The category key equals the capability, so the category serves as the group and no "Packages
    // providing" row is made. The members still exclude each other: the click on K2 unticks K1.
    QTest::newRow("a category named after the capability holds its providers")
        << int(Install) << QStringList()
        << joined({"[category] kernel : \"Kernels\"", archive("K1", "provides kernel"), archive("K2", "provides kernel")})
        << QStringList{"click K1", "click K2"}
        << QStringList{"Kernels", "  K1 1.0 { } None", "  K2 1.0 {x} Install"}
        << QStringList{"PackageInstallAction Installing K2"};

    // A and C have remote urls and B a local path, so two downloads are expected. They go ahead of
    // the markers, so that a failed download comes before anything earlier pages queued, while the
    // installs follow the markers in list order.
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
    // The upgrade box starts out ticked. The download is placed before the removal, so the old
    // version is still there while the new one is fetched.
    QTest::newRow("an upgrade")
        << int(Update) << QStringList{"U 1.0 /usr/u"} << upgrade << QStringList() << QStringList{"U 1.1 {x} Upgrade {u}"}
        << QStringList{"PackageDownloadAction Downloading U", "PackageRemoveAction Upgrading (uninstalling old version) U",
                       "PackageInstallAction Upgrading (installing new version) U"};
    // After the box is cleared, a package change, removeConstraints() and an untick followed by a
    // tick each get a chance to set it again. It must stay "{-}", and neither the removal nor the
    // install of an upgrade is queued.
    QTest::newRow("a declined upgrade stays declined")
        << int(Update) << QStringList{"U 1.0 /usr/u"} << upgrade
        << QStringList{"upgradebox U", "refresh U", "constraints", "click U", "click U"}
        << QStringList{"U 1.1 {x} Upgrade {-}"} << QStringList{"PackageDownloadAction Downloading U"};
    // The box keeps its "{u}", but the tick on the package outranks it: U is removed, and no
    // download or install is queued.
    QTest::newRow("an installed upgrade unticked is removed")
        << int(Update) << QStringList{"U 1.0 /usr/u"} << upgrade << QStringList{"click U"}
        << QStringList{"U 1.1 { } Uninstall {u}"} << QStringList{"PackageRemoveAction Removing U"};

    // A selection line is applied when it is read and is not kept for later, so "select A" finds
    // no package yet, while "select B" does.
    QTest::newRow("selection lines act only after the package")
        << int(Install) << QStringList() << joined({"select A", archive("A"), archive("B"), "select B"})
        << QStringList() << QStringList{"A 1.0 { } None", "B 1.0 {x} Install"}
        << QStringList{"PackageInstallAction Installing B"};
    // The category's title is "B", the same text the selection line names. The row "B" is that
    // category, which is why it has no version or tick.
    QTest::newRow("a selection line naming a category selects nothing")
        << int(Install) << QStringList() << joined({"[category] tools : \"B\"", archive("A", "category tools"), "select B"})
        << QStringList() << QStringList{"B", "  A 1.0 { } None"} << QStringList();

    // Installed packages the list no longer names stay in view, kept.
    const QStringList shells{"tinysh 1.0 /bin/tinysh", "tools 1.0 /usr/bin/tools"};
    // The tinysh line does not suit generation 5, so it adds no listed package, but what it
    // provides still counts for the installed tinysh. The package tools is in no line at all.
    const QString newShell = joined({archive("base", "default yes requires sh"), archive("ash", "provides sh"),
                                     archive("tinysh", "supports 6 provides sh")});
    // Base needs sh and the kept tinysh supplies it, so ash stays unticked. Kept packages queue
    // nothing.
    QTest::newRow("unlisted installed packages are kept and still provide")
        << int(Update) << shells << newShell << QStringList()
        << QStringList{"base 1.0 {x} Install", "ash 1.0 { } None", "Installed, not in the list",
                       "  tinysh 1.0 {x} Keep", "  tools 1.0 {x} Keep"}
        << QStringList{"PackageInstallAction Installing base"};
    // No other package needs tools, so nothing else changes. The removal is queued before the
    // install.
    QTest::newRow("an unlisted installed package unticked is removed")
        << int(Update) << shells << newShell << QStringList{"click tools"}
        << QStringList{"base 1.0 {x} Install", "ash 1.0 { } None", "Installed, not in the list",
                       "  tinysh 1.0 {x} Keep", "  tools 1.0 { } Uninstall"}
        << QStringList{"PackageRemoveAction Removing tools", "PackageInstallAction Installing base"};
    // Ticking ash does not untick tinysh, which sits in another group, so that takes a click of
    // its own. Ash was chosen by hand and has no "[D]".
    QTest::newRow("the listed shell replaces the unlisted one")
        << int(Update) << shells << newShell << QStringList{"click ash", "click tinysh"}
        << QStringList{"base 1.0 {x} Install", "ash 1.0 {x} Install", "Installed, not in the list",
                       "  tinysh 1.0 { } Uninstall", "  tools 1.0 {x} Keep"}
        << QStringList{"PackageRemoveAction Removing tinysh", "PackageInstallAction Installing base",
                       "PackageInstallAction Installing ash"};
    // Once tinysh is unticked, base has no provider of sh, so ash is ticked for it. The "[D]" is
    // what sets this apart from the row above.
    QTest::newRow("without the last provider the listed one is pulled in")
        << int(Update) << shells << newShell << QStringList{"click tinysh"}
        << QStringList{"base 1.0 {x} Install", "ash 1.0 {x} Install [D]", "Installed, not in the list",
                       "  tinysh 1.0 { } Uninstall", "  tools 1.0 {x} Keep"}
        << QStringList{"PackageRemoveAction Removing tinysh", "PackageInstallAction Installing base",
                       "PackageInstallAction Installing ash"};
    // Here tinysh is a listed package and shares a group with ash. The installed provider wins,
    // although the later ash would be taken if neither were installed.
    QTest::newRow("a listed installed provider satisfies a default")
        << int(Update) << QStringList{"tinysh 1.0 /bin/tinysh"}
        << joined({archive("base", "default yes requires sh"), archive("tinysh", "provides sh"),
                   archive("ash", "provides sh")})
        << QStringList()
        << QStringList{"base 1.0 {x} Install", "Packages providing `sh'", "  tinysh 1.0 {x} Keep",
                       "  ash 1.0 { } None"}
        << QStringList{"PackageInstallAction Installing base"};
    // Install mode takes no notice of the packing lists on the partition, so neither tinysh nor
    // tools appears.
    QTest::newRow("a fresh install shows nothing the iPod does not have")
        << int(Install) << shells << archive("base") << QStringList() << QStringList{"base 1.0 { } None"}
        << QStringList();
    // No list line gives a type for oldkernel; its packing list, with a name, a version and one
    // path, is all there is to go by. The removal still brings the firmware rebuild.
    QTest::newRow("an unlisted kernel unticked rebuilds the firmware")
        << int(Update) << QStringList{"oldkernel 2.4 /linux.bin"} << archive("base") << QStringList{"click oldkernel"}
        << QStringList{"base 1.0 { } None", "Installed, not in the list", "  oldkernel 2.4 { } Uninstall"}
        << QStringList{"PackageRemoveAction Removing oldkernel", "FirmwareRecreateAction"};
}

void TestPackageTree::resolution()
{
    QFETCH(int, mode);
    QFETCH(QStringList, installed);
    QFETCH(QString, list);
    QFETCH(QStringList, script);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, queue);

    session.installMode = mode;
    // The pod and the view are declared before the tree because locals are destroyed in reverse
    // order: the partition and the view then outlive the tree that uses them.
    InstalledPod pod;
    if (!installed.isEmpty()) {
        REQUIRE_TOOL("mke2fs");
        QVERIFY(pod.make(session, dir, installed));
    }
    RecordingView view;
    PackageTree tree(session, &view);
    feed(tree, list);
    for (const QString& step : script) {
        // "click A" splits into "click" and "A"; "constraints" leaves the name empty. A step that
        // needs an entry and finds none falls through to QFAIL, so a misspelt name cannot pass
        // unnoticed.
        const QString verb = step.section(' ', 0, 0), name = step.section(' ', 1);
        PackageEntry* entry = tree.entryNamed(name);
        if (verb == "click" && entry)
            tree.tick(entry, !entry->ticked);
        else if (verb == "upgradebox" && entry)
            tree.setUpgradeTicked(entry, !entry->upgradeTicked());
        else if (verb == "refresh" && entry)
            tree.packageChanged(entry->package);
        else if (verb == "constraints")
            tree.removeConstraints();
        else if (verb == "queue")
            ActionQueue::append(new MarkerAction(name));
        else
            QFAIL(qPrintable("bad step " + step));
    }
    // Compared before anything is queued, so the rows show what the script alone left behind.
    QCOMPARE(dump(tree), rows);
    queuePackageActions(session, tree, dir + "/dl", &tree);
    QCOMPARE(queueWithMarkers(), queue);
}

void TestPackageTree::unsupportedDefaultWaitsForAProvider()
{
    PackageTree tree(session);
    // The list is left open by the false, so the defaults that cannot run here still wait for
    // another provider instead of being reported.
    feed(tree, joined({archive("U", "supports 6 default yes provides x"), archive("W", "supports 6 default yes provides y")}),
         false);
    QCOMPARE(tree.unsatisfiedProvides(), (QStringList{"x", "y"}));
    // A second list goes into the same tree: P takes over x, and y has to stay open.
    feed(tree, archive("P", "provides x"), false);
    QCOMPARE(tree.unsatisfiedProvides(), QStringList{"y"});
    Package* p = tree.entryNamed("P")->package;
    // P's own line says nothing of a default, so all three flags come from the waiting capability
    // x.
    QVERIFY(p->isDefault && p->selected && p->requested);
}

void TestPackageTree::unsupportedDefaultWithoutProvidesStopsTheRun()
{
    RecordingView view;
    PackageTree tree(session, &view);
    // U provides nothing that another package could take over, so it is reported when the list
    // ends. V is just as unsupported but no default, and is left out silently.
    feed(tree, joined({archive("U", "supports 6 default yes"), archive("V", "supports 6")}));
    QCOMPARE(view.told, QStringList{"unsupported U"});
    QVERIFY(tree.packageEntries().isEmpty());
}

void TestPackageTree::missingDependencyIsReported()
{
    RecordingView view;
    PackageTree tree(session, &view);
    feed(tree, joined({archive("A", "requires nothing"), archive("B")}));
    // B requires nothing from others, so this shows that reading the list and an ordinary tick
    // tell the view nothing.
    tree.tick(tree.entryNamed("B"), true);
    QVERIFY(view.told.isEmpty());
    tree.tick(tree.entryNamed("A"), true);
    QCOMPARE(view.told, QStringList{"missing A nothing"});
    // The package record and its entry each hold a state of their own, and a refused tick has to
    // leave both unset.
    QVERIFY(!tree.entryNamed("A")->package->selected);
    QVERIFY(!tree.entryNamed("A")->ticked);
}

void TestPackageTree::rebuildReadsOnlyThisRunsBackup_data()
{
    QTest::addColumn<bool>("madeThisRun");
    QTest::addColumn<QString>("source");
    QTest::newRow("backup made in this run") << true << "/tmp/this-run.fw";
    // The expected source is empty although the session still has a backup path.
    QTest::newRow("a -b file of another run") << false << "";
}

void TestPackageTree::rebuildReadsOnlyThisRunsBackup()
{
    QFETCH(bool, madeThisRun);
    QFETCH(QString, source);
    // These two settings are the same in both rows, so backupMadeThisRun alone decides the result.
    session.makeBackup = true;
    session.backupPath = "/tmp/this-run.fw";
    session.backupMadeThisRun = madeThisRun;
    PackageTree tree(session);
    feed(tree, "[kernel] K 1.0 : \"the kernel\" at /pkgs/linux.bin");
    tree.tick(tree.entryNamed("K"), true);
    queuePackageActions(session, tree, dir + "/dl", &tree);
    const QList<Action*> queued = ActionQueue::actions();
    // Has to come before last(), which must not be called on an empty list.
    QVERIFY(!queued.isEmpty());
    // The rebuild has to come after the package actions, since it works with what they leave in
    // place.
    auto* rebuild = qobject_cast<FirmwareRecreateAction*>(queued.last());
    QVERIFY(rebuild);
    QCOMPARE(QString::fromStdString(rebuild->job.backupSource), source);
}

void TestPackageTree::queueingAgainReplacesTheQueue()
{
    PackageTree tree(session);
    feed(tree, joined({archive("A"), archive("B")}));
    tree.tick(tree.entryNamed("A"), true);
    // Queued between the tick and the first call, as an action the package code does not own and
    // so must not drop.
    ActionQueue::append(new MarkerAction("partition"));
    queuePackageActions(session, tree, dir + "/dl", &tree);
    tree.tick(tree.entryNamed("B"), true);
    // The second call has to discard the first call's actions; if they stayed, "Installing A"
    // would be listed twice.
    queuePackageActions(session, tree, dir + "/dl", &tree);
    QCOMPARE(queueWithMarkers(), (QStringList{"Test partition", "PackageInstallAction Installing A",
                                              "PackageInstallAction Installing B"}));
}

// A list loaded afterwards that names an installed package the first list did
// not: the entry stays where it is and installed, and now provides what the
// new line says.
void TestPackageTree::aLaterListNamingAnUnlistedPackage()
{
    REQUIRE_TOOL("mke2fs");
    session.installMode = Update;
    InstalledPod pod;
    QVERIFY(pod.make(session, dir, {"tinysh 1.0 /bin/tinysh"}));
    PackageTree tree(session);
    feed(tree, archive("ash", "provides sh"));
    // Present although the list does not name it: it comes from the packing list on the pod. The
    // pointer is kept to compare it later.
    PackageEntry* tinysh = tree.entryNamed("tinysh");
    QVERIFY(tinysh);
    QVERIFY(tree.providersOf("sh").contains(tree.entryNamed("ash")));
    // The packing list gives a version and a path but no capabilities, so tinysh does not count as
    // a provider yet.
    QVERIFY(!tree.providersOf("sh").contains(tinysh));
    feed(tree, joined({archive("tinysh", "provides sh", "1.1"), archive("needy", "requires sh")}));
    // Compares pointers: the later line has to update the existing entry, not replace it with a
    // new one.
    QCOMPARE(tree.entryNamed("tinysh"), tinysh);
    QVERIFY(tree.providersOf("sh").contains(tinysh));
    tree.tick(tree.entryNamed("needy"), true);
    // Tinysh is 1.0 on the pod and 1.1 in the new line, hence the upgrade. It now satisfies sh, so
    // ticking needy leaves ash alone.
    QCOMPARE(dump(tree), (QStringList{"ash 1.0 { } None", "Installed, not in the list", "  tinysh 1.1 {x} Upgrade {u}",
                                      "needy 1.0 {x} Install"}));
}

// The generated moc file is included after this because the Q_OBJECT classes are defined in this
// source and must be complete by then.
QTEST_MAIN(TestPackageTree)
#include "tst_package_tree.moc"
