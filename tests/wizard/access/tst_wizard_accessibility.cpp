// What a screen reader finds on each page: every input, the window's own
// buttons included, has a name it can read out.
#include "actions/ActionQueue.h"
#include "state/PodSession.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "tests/common/TestSupport.h"
#include "tests/packages/model/PackageTreeFixture.h"
#include "wizard/ChangeLoaderPage.h"
#include "wizard/DoActionsPage.h"
#include "wizard/DonePage.h"
#include "wizard/InstallPage.h"
#include "wizard/Installer.h"
#include "wizard/IntroductionPage.h"
#include "wizard/PackagesPage.h"
#include "wizard/PartitioningPage.h"
#include "wizard/PodLocationPage.h"
#include "wizard/UninstallPage.h"

#include <QAccessible>
#include <QFile>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <functional>

namespace {

// Decides which nodes must have a name. Roles left out, such as labels or groups, are still walked
// through but never reported themselves. ColumnHeader is in the list because headers are the part
// of a tree or table that the walk below still visits.
bool isInput(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::EditableText:
    case QAccessible::Slider:
    case QAccessible::ProgressBar:
    case QAccessible::List:
    case QAccessible::Tree:
    case QAccessible::Table:
    case QAccessible::ColumnHeader:
        return true;
    default:
        return false;
    }
}

// "EditableText in QLineEdit" for each visible input without a name.
void collectNameless(QAccessibleInterface* node, QStringList* nameless, int depth = 0)
{
    // An invisible node ends the walk for its whole subtree, so hidden pages and widgets are not
    // held to the rule. The root has depth 0, so nodes down to depth 12 are examined, which also
    // bounds the recursion.
    if (!node || !node->isValid() || node->state().invisible || depth > 12)
        return;
    // A name made only of spaces counts as missing.
    if (isInput(node->role()) && node->text(QAccessible::Name).trimmed().isEmpty()) {
        // Some accessible nodes, header cells for example, have no QObject behind them; those are
        // listed with "?" and an empty object name. The role is printed in hex, so a push button
        // starts with "2b".
        QObject* object = node->object();
        *nameless << QStringLiteral("%1 in %2 %3")
                         .arg(QString::number(node->role(), 16),
                              object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("?"),
                              object ? object->objectName() : QString());
    }
    // Trees and tables list their rows as children: their header is enough.
    const bool rows = node->role() == QAccessible::Tree || node->role() == QAccessible::Table ||
                      node->role() == QAccessible::List;
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        // A null child passes this test and is dropped by the guard at the top of the recursive
        // call.
        if (rows && child && child->role() != QAccessible::ColumnHeader && child->role() != QAccessible::RowHeader)
            continue;
        collectNameless(child, nameless, depth + 1);
    }
}

using PageMaker = std::function<WizardPage*(Installer&)>;

} // namespace

// Lets QTest carry a PageMaker in a data column. The macro specializes a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(PageMaker)

class WizardAccessibility : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

private slots:
    // Makes the image once for all rows. A failure here keeps QTest from running the test
    // functions.
    void initTestCase()
    {
        fresh = TestSupport::scratchDir("wizard-accessibility") + "/fresh.img";
        QFile::remove(fresh);
        const TestSupport::RunResult made = TestSupport::makeImage(fresh, 5, 256);
        QVERIFY2(made.exitCode == 0, made.err.constData());
    }

    // Runs before each data row, so settings, session and queued actions left by one page don't
    // reach the next.
    void init()
    {
        resetInstallerSettings();
        session = PodSession();
        resetGriselSettings();
        ActionQueue::clear();
        // Each row closes its own window; this keeps that from asking the application to quit
        // while rows remain.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // The rows hold functions instead of pages, since no Installer exists yet when the table is
    // filled. Each is called later with its row's window as parent.
    void everyInputHasAName_data()
    {
        QTest::addColumn<PageMaker>("make");
        QTest::newRow("introduction") << PageMaker([](Installer& w) { return new IntroductionPage(&w); });
        QTest::newRow("change loader") << PageMaker([](Installer& w) { return new ChangeLoaderPage(&w); });
        QTest::newRow("actions, nothing to do") << PageMaker([](Installer& w) { return new DoActionsPage(&w, nullptr); });
        QTest::newRow("install") << PageMaker([](Installer& w) { return new InstallPage(&w); });
        QTest::newRow("partitioning") << PageMaker([](Installer& w) { return new PartitioningPage(&w); });
        QTest::newRow("uninstall") << PageMaker([](Installer& w) { return new UninstallPage(&w); });
        QTest::newRow("done") << PageMaker([](Installer& w) { return new DonePage(&w); });
        QTest::newRow("location, a fresh iPod") << PageMaker([this](Installer& w) {
            // The copy is needed because the array encodeName returns is gone at the end of the
            // statement.
            iPodOverride = qstrdup(QFile::encodeName(fresh).constData());
            return new PodLocationPage(&w);
        });
        QTest::newRow("packages") << PageMaker([](Installer& w) {
            // The packages are judged for the iPod detection would have found.
            w.session().iPodGeneration = PackageTreeFixture::kGeneration;
            auto* page = new PackagesPage(&w, false, PackagesPage::ListReading::Deferred);
            // Both archive entries are joined into one listing and fed before the page is entered,
            // so the walk meets a filled list.
            PackageTreeFixture::feed(*page, PackageTreeFixture::archive("tool", "default yes") + "\n" +
                                                PackageTreeFixture::archive("extra", "category extras"),
                                     w.session().loaderType);
            return page;
        });
    }
    void everyInputHasAName()
    {
        QFETCH(PageMaker, make);
        QAccessible::setActive(true);
        Installer wizard(session);
        wizard.show();
        // The walk skips invisible nodes, so an unshown window would give an empty list and prove
        // nothing.
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        WizardPage* page = make(wizard);
        // The window's current titles are passed back in, as only the page matters here.
        wizard.advanceTo(page, wizard.titleLabel->text(), wizard.subtitleLabel->text());
        QCOMPARE(wizard.currentPage(), page);

        QStringList nameless;
        collectNameless(QAccessible::queryAccessibleInterface(&wizard), &nameless);
        // The walk reached the page and the window's buttons.
        QAccessibleInterface* next = QAccessible::queryAccessibleInterface(wizard.nextButton);
        QVERIFY(next && !next->text(QAccessible::Name).isEmpty());
        // On failure the message has one line for each nameless input.
        QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join('\n')));
    }

private:
    // Path of the image, set in initTestCase and read when the location row's function runs.
    QString fresh;
};

QTEST_MAIN(WizardAccessibility)
#include "tst_wizard_accessibility.moc"
