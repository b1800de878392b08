// The packages page offscreen: its texts in each mode, the status line while
// a list is read or has failed, what shows once the list is done, the locks
// on the tree, and the runs that must end with status 1.
#include "actions/ActionQueue.h"
#include "packages/Package.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "tests/common/TestSupport.h"
#include "tests/wizard/packages/PackageTreeKit.h"
#include "wizard/Installer.h"
#include "wizard/PackagesPage.h"
#include "wizard/PkgTreeWidgetItem.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

using namespace PackageTreeKit;
using TransferState = PackageListSink::TransferState;

// The tests that stay in this process build their own Installer around the shared session and get
// pages whose list reader is deferred. Nothing arrives until the test feeds lines or calls the
// sink methods itself, which lets it look at the page before, during and after the list. The cases
// that end the process run in packages_child instead.
class TestPackagesPage : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

    // A page built as another page builds it, with the reader left out.
    PackagesPage* makePage(Installer& wizard, bool automatic)
    {
        return PackageTreeKit::enterPage(wizard, automatic);
    }

private slots:
    // Qt Test calls this before each test function and again for each data row, so a mode or an
    // action left by one case does not reach the next. The installer settings and the queue are
    // reset separately because they live outside the session.
    void init()
    {
        resetInstallerSettings();
        session = PodSession();
        session.iPodGeneration = 5;
        session.loaderType = LoaderType::Linux1;
        session.linuxPartition = nullptr;
        ActionQueue::clear();
    }
    // Runs after a failed check too, so queued actions do not outlive the test that made them.
    void cleanup() { ActionQueue::clear(); }

    void textsPerMode_data();
    void textsPerMode();
    void progressTexts_data();
    void progressTexts();
    void failedListNeverCompletes();
    void onlyLabelsUntilDone();
    void expansionFollowsTheTick();
    void rowLooks();
    void laterDoneKeepsTicks();
    void automaticPressesNextOnce();
    void doubleClickOpensNothing();
    void fatalRuns_data();
    void fatalRuns();
};

// The waiting column is the text before a list line has come, the final column the text after the
// list is done. In the two manual modes the final text is the waiting text without its last
// paragraph; the automatic text stays as it is.
void TestPackagesPage::textsPerMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QString>("waiting");
    QTest::addColumn<QString>("final");
    QTest::addColumn<QSize>("size");

    const QString select = "<p>Here you may select packages to install for Harrowfen. Check the boxes next to "
                           "each package you would like to install.</p>";
    const QString modify = "<p>Here you may modify your installed Harrowfen packages. Check the box next to a "
                           "package to have it installed; uncheck it to have it removed. If an upgrade is "
                           "available, the Status column will read \"Upgrade\"; if you do not want this upgrade "
                           "for some reason, uncheck the box next to that text.</p>";
    const QString wait = "<p><i>Please wait while the package list is downloaded.</i></p>";
    const QString automatic = "<p>Please wait while the package list is downloaded and resolved so the "
                              "installer can make some decisions about what to install.</p>";
    QTest::newRow("select") << int(AdvancedInstall) << false << select + wait << select << QSize(640, 550);
    QTest::newRow("modify") << int(Update) << false << modify + wait << modify << QSize(640, 610);
    QTest::newRow("automatic") << int(Install) << true << automatic << automatic << QSize(530, 410);
}

void TestPackagesPage::textsPerMode()
{
    QFETCH(int, mode);
    QFETCH(bool, automatic);
    QFETCH(QString, waiting);
    QFETCH(QString, final);
    QFETCH(QSize, size);
    // The mode has to be in the session before the page is entered, because the waiting text is
    // compared before the first line is fed.
    session.installMode = mode;
    Installer wizard(session);
    wizard.show();
    PackagesPage* page = makePage(wizard, automatic);
    QCOMPARE(page->infoLabel->text(), waiting);
    QCOMPARE(page->statusLabel->text(), QString("<b>Initializing...</b>"));
    // One package and the closing listDone() are enough to bring the page into its final state.
    feed(*page, "[archive] A 1.0 : \"a\" at /p/a.tar.gz");
    QCOMPARE(page->infoLabel->text(), final);
    QCOMPARE(wizard.size(), size);
    // Status line and tree swap places: an automatic page keeps the status and hides the tree, a
    // manual one does the reverse.
    QCOMPARE(page->statusLabel->isVisible(), automatic);
    QCOMPARE(page->tree->isVisible(), !automatic);
}

// The state travels as an int and is cast back in progressTexts(). A total above zero gives a
// percentage, while zero or -1 gives the plain byte count.
void TestPackagesPage::progressTexts_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");

    const int sending = int(TransferState::Sending), reading = int(TransferState::Reading);
    // 50 of 200 bytes is 50 * 100 / 200 = 25 percent.
    QTest::newRow("sending, percent") << sending << qint64(50) << qint64(200) << "<b>Sending request...</b> 25%";
    // A total of zero cannot be divided by, so the bytes are shown instead.
    QTest::newRow("sending, no total") << sending << qint64(50) << qint64(0) << "<b>Sending request...</b> 50 bytes";
    // 999 * 100 / 1000 is 99.9 and is cut to 99, not rounded up, so 100% does not show before the
    // last byte.
    QTest::newRow("reading, percent") << reading << qint64(999) << qint64(1000) << "<b>Transferring data...</b> 99%";
    QTest::newRow("reading, unknown total")
        << reading << qint64(4096) << qint64(-1) << "<b>Transferring data...</b> 4096 bytes";
    // done * 100 overflows 32 bits long before a 100 MB package ends.
    QTest::newRow("reading, past 2^31") << reading << qint64(3000000000LL) << qint64(4000000000LL)
                                        << "<b>Transferring data...</b> 75%";
    // A done value of -1 makes progressTexts() skip the progress call, so the text comes from the
    // state alone.
    QTest::newRow("connecting names the host")
        << int(TransferState::Connecting) << qint64(-1) << qint64(-1) << "<b>Connecting to example.test...</b>";
    QTest::newRow("closing") << int(TransferState::Closing) << qint64(-1) << qint64(-1)
                             << "<b>Closing connection...</b>";
    QTest::newRow("unconnected") << int(TransferState::Unconnected) << qint64(-1) << qint64(-1) << "Done.";
}

void TestPackagesPage::progressTexts()
{
    QFETCH(int, state);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    Installer wizard(session);
    PackagesPage* page = makePage(wizard, false);
    // The state comes first because the progress figure is shown behind the state's own text.
    page->transferState(TransferState(state), "example.test");
    if (done >= 0)
        page->transferProgress(done, total);
    QCOMPARE(page->statusLabel->text(), text);
}

// A failure is final: the first error stays on the status line whatever the sink is told
// afterwards, and not even listDone() completes the page. The test relies on autoPilot being off,
// since under auto-pilot a failed list ends the process, as fatalRuns() checks.
void TestPackagesPage::failedListNeverCompletes()
{
    Installer wizard(session);
    wizard.show();
    PackagesPage* page = makePage(wizard, true);
    // One package is read before the failure, so the page holds a usable row and still must not
    // complete.
    feed(*page, "[archive] A 1.0 : \"a\" at /p/a.tar.gz", false);
    const QString red = "<b><font color=\"red\">Error: Not Found</font></b>";
    page->listFailed(red);
    // A second error must not replace the first.
    page->listFailed("<b><font color=\"red\">Error: second</font></b>");
    page->transferState(TransferState::Closing, "example.test");
    page->transferProgress(10, 100);
    page->listDone();
    QCOMPARE(page->statusLabel->text(), red);
    QVERIFY(page->statusLabel->isVisible());
    QVERIFY(!page->isComplete());
    QVERIFY(!wizard.nextButton->isEnabled());
    // The page is automatic and would move on by itself if it counted as complete. The 400 ms
    // leave time for a delayed press of Next.
    QVERIFY(TestSupport::staysFalse([&] { return wizard.currentPage() != page; }, 400));
}

// Until the list is done a manual page shows just its two labels and Next is disabled; listDone()
// brings up the tree and the buttons and enables Next.
void TestPackagesPage::onlyLabelsUntilDone()
{
    Installer wizard(session);
    // isVisible() is false for a child of a hidden window, so without show() the checks before the
    // feed would prove nothing and those after it would fail.
    wizard.show();
    PackagesPage* page = makePage(wizard, false);
    QVERIFY(page->infoLabel->isVisible() && page->statusLabel->isVisible());
    for (QWidget* w : std::initializer_list<QWidget*>{page->tree, page->loadButton, page->saveLabel,
                                                      page->saveChoicesButton, page->saveListButton,
                                                      page->removeConstraintsButton})
        QVERIFY(!w->isVisible());
    QVERIFY(!wizard.nextButton->isEnabled());
    feed(*page, "[archive] A 1.0 : \"a\" at /p/a.tar.gz");
    for (QWidget* w : std::initializer_list<QWidget*>{page->tree, page->loadButton, page->saveLabel,
                                                      page->saveChoicesButton, page->saveListButton,
                                                      page->removeConstraintsButton})
        QVERIFY(w->isVisible());
    QVERIFY(wizard.nextButton->isEnabled());
    QVERIFY(page->removeConstraintsButton->isEnabled());
}

// The tick on a package row decides whether it is open, and the tree's own expand and collapse
// calls are undone when they disagree with it. Category rows are exempt.
void TestPackagesPage::expansionFollowsTheTick()
{
    Installer wizard(session);
    wizard.show();
    PackagesPage* page = makePage(wizard, false);
    feed(*page, "[category] c : \"Things\"\n"
                "[archive] B 1.0 : \"b\" at /p/b.tar.gz category c\n"
                "[archive] A 1.0 : \"a\" at /p/a.tar.gz requires B");
    PkgTreeWidgetItem* b = page->itemNamed("B");
    QTreeWidgetItem* category = page->categoryItem("c");
    // A requires B, so A hangs below B and gives B something to expand.
    QCOMPARE(page->itemNamed("A")->parent(), b);
    // An unticked package keeps what it needs hidden.
    page->tree->expandItem(b);
    QVERIFY(!b->isExpanded());
    click(*page, "B");
    QVERIFY(b->isExpanded());
    page->tree->collapseItem(b);
    // B is ticked by now, so the collapse does not last.
    QVERIFY(b->isExpanded());
    // Categories open and close as the user likes.
    page->tree->collapseItem(category);
    QVERIFY(!category->isExpanded());
    page->tree->expandItem(category);
    QVERIFY(category->isExpanded());
}

// Covers the two marks a row can carry: dark red text for a package with "unsupported yes", and
// bold for one added later. B has neither setting and serves as the plain case.
void TestPackagesPage::rowLooks()
{
    Installer wizard(session);
    PackagesPage* page = makePage(wizard, false);
    feed(*page, "[archive] B 1.0 : \"plain\" at /p/b.tar.gz\n"
                "[archive] A 2.5 : \"off the track\" at /p/a.tar.gz unsupported yes requires B");
    PkgTreeWidgetItem* a = page->itemNamed("A");
    QCOMPARE(a->foreground(0).color(), QColor(Qt::darkRed));
    // The others follow the palette, light or dark.
    QVERIFY(!page->itemNamed("B")->data(0, Qt::ForegroundRole).isValid());
    QCOMPARE(a->text(PkgTreeWidgetItem::VersionColumn), QString("2.5"));
    QCOMPARE(a->text(PkgTreeWidgetItem::DescriptionColumn), QString("off the track"));
    // Bold rows are those of lists loaded afterwards.
    Package* extra = page->addPackage(new Package("[archive] E 1.0 : \"e\" at /p/e.tar.gz", session.loaderType), true);
    QVERIFY(extra);
    // E was added by addPackage() with true as its second argument, while A came in through
    // feed().
    QVERIFY(page->itemNamed("E")->font(0).bold());
    QVERIFY(!a->font(0).bold());
}

// R gets its tick from "default yes" and S from a click. S has no default, so it is the row that
// would lose its tick if a second listDone() applied the defaults again.
void TestPackagesPage::laterDoneKeepsTicks()
{
    Installer wizard(session);
    PackagesPage* page = makePage(wizard, false);
    feed(*page, "[archive] R 1.0 : \"remote\" at http://127.0.0.1:1/r.tar.gz default yes\n"
                "[archive] S 1.0 : \"remote\" at http://127.0.0.1:1/s.tar.gz");
    QVERIFY(page->itemNamed("R")->ticked());
    click(*page, "S");
    QVERIFY(page->itemNamed("S")->ticked());
    // A listing that arrives late ends in another done: the choices stay.
    page->listDone();
    QVERIFY(page->itemNamed("S")->ticked());
    // The Action column is checked as well, so the row's text cannot fall behind its tick.
    QCOMPARE(page->itemNamed("S")->text(PkgTreeWidgetItem::ActionColumn), QString("Install"));
}

// An automatic page goes on by itself when its list is done, but just once and just while it is
// the wizard's current page. The page called other is built without advanceTo() and so is not
// current when its list ends.
void TestPackagesPage::automaticPressesNextOnce()
{
    Installer wizard(session);
    wizard.show();
    PackagesPage* page = makePage(wizard, true);
    // Not the current page: nothing is pressed.
    auto* other = new PackagesPage(&wizard, true, PackagesPage::ListReading::Deferred);
    feed(*other, "[archive] A 1.0 : \"a\" at /p/a.tar.gz");
    QVERIFY(TestSupport::staysFalse([&] { return wizard.currentPage() != page; }, 400));
    feed(*page, "[archive] A 1.0 : \"a\" at /p/a.tar.gz");
    // feed() has already ended with listDone(); this second call must not lead to a second press.
    page->listDone();
    // The wait runs the event loop, which a delayed press needs, and gives up after 3 seconds.
    QVERIFY(QTest::qWaitFor([&] { return wizard.currentPage() != page; }, 3000));
    WizardPage* after = wizard.currentPage();
    // A second press would leave the new page as well, so that page has to stay for another 400
    // ms.
    QVERIFY(TestSupport::staysFalse([&] { return wizard.currentPage() != after; }, 400));
    QCOMPARE(wizard.historySize(), 3);
}

// The signal is emitted by hand with the category row as its argument, so no mouse position or row
// geometry is involved.
void TestPackagesPage::doubleClickOpensNothing()
{
    Installer wizard(session);
    wizard.show();
    PackagesPage* page = makePage(wizard, false);
    feed(*page, "[category] c : \"Things\"\n[archive] A 1.0 : \"a\" at /p/a.tar.gz category c");
    // A package row opens the edit dialog (tested with the dialog); a category row nothing.
    emit page->tree->itemDoubleClicked(page->categoryItem("c"), 0);
    QVERIFY(!QApplication::activeModalWidget());
    // The double click on the category must not tick the package below it either.
    QVERIFY(!page->itemNamed("A")->ticked());
}

// The scenario is the argument given to packages_child, and the text is a part of what it must
// write to stderr. In the first two, K supports generation 6 while the child's iPod is generation
// 5.
void TestPackagesPage::fatalRuns_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("stderrText");
    QTest::newRow("unsupported required package")
        << "package" << "Unsupported required package: The package `K' is required";
    QTest::newRow("unsupported required provide")
        << "provide" << "Unsupported required provide: A package providing `kernel' is required";
    QTest::newRow("a failed list under auto-pilot") << "failed" << "Error: Not Found";
}

// These ends finish the whole process, so they run in a child whose exit status and output can be
// examined.
void TestPackagesPage::fatalRuns()
{
    QFETCH(QString, scenario);
    QFETCH(QString, stderrText);
    const TestSupport::RunResult r = TestSupport::run(PACKAGES_CHILD, {scenario}, {}, 60000);
    QVERIFY(r.started);
    // The status tells the outcomes apart: 1 is the expected end, 0 means the child ran through,
    // and 2 means it rejected its arguments.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(stderrText.toUtf8()), r.err.constData());
    // The child prints this line after the scenario returns, so finding it means the process was
    // not ended in time.
    QVERIFY2(!r.out.contains("still running"), r.out.constData());
}

QTEST_MAIN(TestPackagesPage)
#include "tst_packages_page.moc"
