// The done page: Finish is its only button, and its header says what was
// done in each mode; reached from a finished run there is no way back.
#include "actions/ActionQueue.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "tests/common/TestSupport.h"
#include "tests/wizard/WizardTestKit.h"
#include "wizard/DoActionsPage.h"
#include "wizard/DonePage.h"
#include "wizard/Installer.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

class DonePageTest : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

private slots:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void init()
    {
        resetInstallerSettings();
        session = PodSession();
        ActionQueue::clear();
        RunLog::clear();
    }
    void cleanup() { ActionQueue::clear(); }

    void headerAndTextPerMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("textStart");
        QTest::newRow("install") << int(Install) << "Installation is complete."
                                 << "<p><b>Congratulations!</b></p>";
        QTest::newRow("advanced install") << int(AdvancedInstall) << "Installation is complete."
                                          << "<p><b>Congratulations!</b></p>";
        QTest::newRow("update") << int(Update) << "The update is complete."
                                << "<p><b>Your updates and package changes have been successfully installed.</b></p>";
        QTest::newRow("loader change") << int(ChangeLoader) << "The loader change is complete."
                                       << "<p><b>Your loader selection has been successfully changed.</b></p>";
        QTest::newRow("uninstall") << int(Uninstall) << "Harrowfen has been uninstalled."
                                   << "<p>Harrowfen has been successfully uninstalled.</p>";
    }

    // Reached as every path reaches it: after the action page ran its queue.
    void headerAndTextPerMode()
    {
        QFETCH(int, mode);
        QFETCH(QString, subtitle);
        QFETCH(QString, textStart);
        session.installMode = InstallMode(mode);
        Installer wizard(session);
        wizard.show();
        queueTestAction("A");
        auto* done = new DonePage(&wizard);
        auto* actions = new DoActionsPage(&wizard, done);
        wizard.advanceTo(actions, "t", "s");
        QTRY_COMPARE_WITH_TIMEOUT(wizard.currentPage(), static_cast<WizardPage*>(done), 5000);

        QCOMPARE(wizard.titleLabel->text(), QString("<b>Finished</b>"));
        QCOMPARE(wizard.subtitleLabel->text(), subtitle);
        QVERIFY2(done->textLabel->text().startsWith(textStart), qPrintable(done->textLabel->text()));
        QCOMPARE(wizard.nextButton->text(), QString("&Finish"));
        QVERIFY(wizard.nextButton->isVisible() && wizard.nextButton->isEnabled());
        QVERIFY(!wizard.backButton->isVisible());
        QVERIFY(!wizard.cancelButton->isVisible());
        // Escape is Cancel elsewhere: here it must not close the window either.
        QTest::keyClick(&wizard, Qt::Key_Escape);
        QVERIFY(wizard.isVisible());
        QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
        QTRY_VERIFY(!wizard.isVisible());
    }

    // A done page built for a later Next but never shown leaves the row as it is.
    void unshownDonePageLeavesTheButtons()
    {
        Installer wizard(session);
        wizard.show();
        auto* first = new TestPage(&wizard, "first");
        auto* second = new TestPage(&wizard, "second");
        wizard.advanceTo(first, "t", "s");
        new DonePage(&wizard);
        wizard.advanceTo(second, "t", "s");
        QVERIFY(wizard.backButton->isVisible() && wizard.backButton->isEnabled());
        QVERIFY(wizard.cancelButton->isVisible());
    }
};

QTEST_MAIN(DonePageTest)
#include "tst_done_page.moc"
