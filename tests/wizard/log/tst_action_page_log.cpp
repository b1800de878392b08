// The run's log as the action page shows it: "Show details" brings up what
// the file holds, and lines written later (to the log or to stderr) follow.
#include "actions/ActionQueue.h"
#include "state/PodSession.h"
#include "actions/InstallerLog.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "tests/common/TestSupport.h"
#include "wizard/DoActionsPage.h"
#include "wizard/Installer.h"
#include "wizard/MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <cstdio>

class ActionPageLog : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

private slots:
    void initTestCase()
    {
        resetInstallerSettings();
        session = PodSession();
        resetGriselSettings();
        ActionQueue::clear();
        QApplication::setQuitOnLastWindowClosed(false);
        state = TestSupport::scratchDir("action-page-log");
        qputenv("XDG_STATE_HOME", state.toLocal8Bit());
        QVERIFY(InstallerLog::start({"installer", "-p", "me:secret@proxy:3128"}));
    }

    void detailsShowTheLogAsItGrows()
    {
        Installer wizard(session);
        wizard.show();
        auto* page = new DoActionsPage(&wizard, nullptr);
        wizard.advanceTo(page, wizard.titleLabel->text(), wizard.subtitleLabel->text());
        QVERIFY(page->detailsButton->isEnabled());
        QVERIFY(!page->detailsView->isVisible());

        page->detailsButton->click();
        QVERIFY(page->detailsView->isVisible());
        QCOMPARE(page->detailsButton->text(), QString("Hide &details"));
        const QString shown = page->detailsView->toPlainText();
        QVERIFY2(shown.contains("command line: installer -p ***@proxy:3128"), qPrintable(shown));
        QVERIFY2(!shown.contains("secret"), qPrintable(shown));

        InstallerLog::write("written to the log");
        QTRY_VERIFY(page->detailsView->toPlainText().contains("written to the log"));
        // stderr reaches the log (and the view) through its own thread.
        fprintf(stderr, "said on stderr with http://u:pw@host/x\n");
        fflush(stderr);
        QTRY_VERIFY(page->detailsView->toPlainText().contains("said on stderr with http://***@host/x"));

        page->detailsButton->click();
        QVERIFY(!page->detailsView->isVisible());
        InstallerLog::write("while hidden");
        page->detailsButton->click();
        QVERIFY(page->detailsView->toPlainText().contains("while hidden"));
        // Once, not twice: the view was filled anew, not appended to.
        QCOMPARE(page->detailsView->toPlainText().count("written to the log"), 1);
        QVERIFY(MessageBox::installerLogSentence().contains(InstallerLog::path()));
    }

    void finishWritesTheEndStatus()
    {
        const QString path = InstallerLog::path();
        fprintf(stderr, "the last words\n");
        InstallerLog::finish(3);
        const QByteArray log = TestSupport::readFile(path);
        QVERIFY2(log.contains("the last words\n"), log.constData());
        QVERIFY2(log.endsWith(" end status: 3\n"), log.constData());
        QVERIFY(!InstallerLog::instance());
        // A second finish changes nothing.
        InstallerLog::finish(0);
        QCOMPARE(TestSupport::readFile(path), log);
    }

private:
    QString state;
};

QTEST_MAIN(ActionPageLog)
#include "tst_action_page_log.moc"
