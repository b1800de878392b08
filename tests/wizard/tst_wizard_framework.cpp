// The wizard machinery: history, header, Finish wiring, auto-pilot, the queue
// taken back on Back, Cancel, the done page and the message box helper.
#include "actions/ActionQueue.h"
#include "state/PodSession.h"
#include "wizard/ComplexWizard.h"
#include "wizard/DonePage.h"
#include "wizard/Installer.h"
#include "wizard/MessageBox.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "tests/common/Capture.h"
#include "tests/common/TestSupport.h"
#include "tests/wizard/WizardTestKit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QTemporaryFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <unistd.h>

// Tests the wizard window with small TestPage objects whose makeNext function supplies the
// following page. Pressing Next asks the current page for its successor and adds it to the
// history; Back removes it and must restore the header texts and withdraw the actions queued on
// the way. Completeness of the current page enables Next and, with the global autoPilot set,
// presses it. Later tests use the real Installer, DonePage and MessageBox. Settings and
// ActionQueue are global, so init resets them before each test.
class WizardFramework : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

private slots:
    void init()
    {
        resetInstallerSettings();
        session = PodSession();
        resetGriselSettings();
        ActionQueue::clear();
        QApplication::setQuitOnLastWindowClosed(false);
    }
    // The queue outlives the wizard of a test, and backWithdrawsWhatThePageQueued ends with three
    // actions still in it.
    void cleanup() { ActionQueue::clear(); }

    // The header band is hidden on the first page and shown from the second on, and Back is
    // enabled only when there is a page to return to. A page counts its resets, which shows that
    // entering it and leaving it through Back both reset it.
    void headerFollowsHistory()
    {
        ComplexWizard wizard;
        auto* first = new TestPage(&wizard, "first");
        TestPage* second = nullptr;
        // The page is built only when Next is pressed, and building it overwrites the header
        // texts. The wizard therefore has to note the old texts before it asks for the page, or
        // Back could not bring them back.
        first->makeNext = [&] {
            second = new TestPage(&wizard, "second");
            wizard.titleLabel->setText("<b>Second</b>");
            wizard.subtitleLabel->setText("second subtitle");
            return second;
        };
        wizard.setFirstPage(first);
        wizard.show();
        const QString title = wizard.titleLabel->text();
        const QString subtitle = wizard.subtitleLabel->text();

        QVERIFY(!wizard.header()->isVisible());
        QVERIFY(!wizard.backButton->isEnabled());
        QVERIFY(wizard.nextButton->isEnabled());
        QCOMPARE(first->resets, 1);

        QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
        QCOMPARE(wizard.currentPage(), second);
        QVERIFY(wizard.header()->isVisible());
        QVERIFY(wizard.backButton->isEnabled());
        QVERIFY(second->isVisible());
        QVERIFY(!first->isVisible());
        QCOMPARE(wizard.titleLabel->text(), QString("<b>Second</b>"));

        QTest::mouseClick(wizard.backButton, Qt::LeftButton);
        QCOMPARE(wizard.currentPage(), first);
        // The history counts the page being shown, so 1 means that only the first page is left.
        QCOMPARE(wizard.historySize(), 1);
        QCOMPARE(wizard.titleLabel->text(), title);
        QCOMPARE(wizard.subtitleLabel->text(), subtitle);
        QCOMPARE(second->resets, 2); // entered, then left through Back
        QVERIFY(!wizard.header()->isVisible());
        QVERIFY(!wizard.backButton->isEnabled());
        QVERIFY(!second->isVisible());
        // The page left through Back stays alive with the window.
        QCOMPARE(second->parent(), &wizard);
    }

    void titlesOfSeveralSteps()
    {
        // Each step restores exactly the texts shown before it.
        ComplexWizard wizard;
        QList<TestPage*> pages;
        // The function hands itself to the page it makes, so the chain has no end. It is captured
        // by reference and must live as long as the pages may call it.
        std::function<WizardPage*()> make = [&]() -> WizardPage* {
            auto* page = new TestPage(&wizard);
            wizard.titleLabel->setText(QString("title %1").arg(pages.size()));
            wizard.subtitleLabel->setText(QString("subtitle %1").arg(pages.size()));
            page->makeNext = make;
            pages.append(page);
            return page;
        };
        auto* first = new TestPage(&wizard);
        first->makeNext = make;
        wizard.setFirstPage(first);
        wizard.show();
        // Builds the pages titled 0, 1 and 2 on top of the first page.
        for (int i = 0; i < 3; ++i)
            wizard.nextButtonClicked();
        QCOMPARE(wizard.titleLabel->text(), QString("title 2"));
        wizard.backButtonClicked();
        QCOMPARE(wizard.titleLabel->text(), QString("title 1"));
        QCOMPARE(wizard.subtitleLabel->text(), QString("subtitle 1"));
        wizard.backButtonClicked();
        QCOMPARE(wizard.titleLabel->text(), QString("title 0"));
        wizard.nextButtonClicked();
        // Next builds a new page instead of going forward to the old one. Three pages exist
        // already, so the new one is number 3; Back from it returns to title 0, leaving that page
        // and the first one in the history.
        QCOMPARE(wizard.titleLabel->text(), QString("title 3"));
        wizard.backButtonClicked();
        QCOMPARE(wizard.titleLabel->text(), QString("title 0"));
        QCOMPARE(wizard.historySize(), 2);
    }

    // On the last page the same button must close the window instead of advancing, and Back must
    // undo that switch. A connection left over or made twice would show as a window that closes on
    // Next, or as a history of the wrong length.
    void finishWiring()
    {
        ComplexWizard wizard;
        auto* first = new TestPage(&wizard);
        auto* last = new TestPage(&wizard);
        last->last = true;
        first->makeNext = [&] { return last; };
        wizard.setFirstPage(first);
        wizard.show();
        QCOMPARE(wizard.nextButton->text(), QString("&Next >"));

        wizard.nextButtonClicked();
        QCOMPARE(wizard.nextButton->text(), QString("&Finish"));
        QTest::mouseClick(wizard.backButton, Qt::LeftButton);
        QCOMPARE(wizard.nextButton->text(), QString("&Next >"));

        // Next again must advance, not close as well.
        QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
        QVERIFY(wizard.isVisible());
        QCOMPARE(wizard.currentPage(), last);
        QCOMPARE(wizard.nextButton->text(), QString("&Finish"));

        // Back and forth a few times: still a single connection each way.
        for (int i = 0; i < 3; ++i) {
            // The window must survive all three rounds; a leftover Finish connection would close
            // it at the Next click.
            QTest::mouseClick(wizard.backButton, Qt::LeftButton);
            QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
        }
        QCOMPARE(wizard.historySize(), 2);

        QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
        QVERIFY(!wizard.isVisible());
        QCOMPARE(wizard.historySize(), 2); // Finish closes, it does not advance
    }

    void nextFollowsCompleteState()
    {
        ComplexWizard wizard;
        auto* page = new TestPage(&wizard);
        // Set directly before the page is installed, to test the state that the wizard reads on
        // entry; the setComplete calls further down test changes while the page is shown.
        page->complete = false;
        wizard.setFirstPage(page);
        wizard.show();
        QVERIFY(!wizard.nextButton->isEnabled());
        page->setComplete(true);
        QVERIFY(wizard.nextButton->isEnabled());
        page->setComplete(false);
        QVERIFY(!wizard.nextButton->isEnabled());
    }

    // The page has no makeNext and so offers no successor. Next must then leave page, history and
    // header texts as they were.
    void nextWithoutSuccessorStays()
    {
        ComplexWizard wizard;
        auto* page = new TestPage(&wizard);
        wizard.setFirstPage(page);
        wizard.show();
        wizard.titleLabel->setText("kept");
        QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
        QCOMPARE(wizard.currentPage(), page);
        QCOMPARE(wizard.historySize(), 1);
        QCOMPARE(wizard.titleLabel->text(), QString("kept"));
    }

    void autoPilotWaitsForIncompletePage()
    {
        autoPilot = true;
        ComplexWizard wizard;
        auto* first = new TestPage(&wizard);
        first->complete = false;
        auto* second = new TestPage(&wizard);
        // An incomplete second page stops the auto-pilot there, so the final comparison does not
        // race against yet another press.
        second->complete = false;
        first->makeNext = [&] { return second; };
        wizard.setFirstPage(first);
        wizard.show();
        // Reports the state again without completing the page; such a report alone must not
        // schedule a press.
        first->setComplete(false);
        QSignalSpy pressed(wizard.nextButton, &QAbstractButton::pressed);
        QVERIFY(!pressed.wait(600));
        QCOMPARE(wizard.currentPage(), first);
        QVERIFY(!wizard.nextButton->isEnabled());

        // Completion is what lets the auto-pilot go on.
        first->setComplete(true);
        QTRY_COMPARE_WITH_TIMEOUT(wizard.currentPage(), second, 2000);
    }

    // Measures the time from before the page is set to the press of Next. The clock covers showing
    // the window too, and the whole must stay under 100 ms.
    void autoPilotLeavesCompletePage()
    {
        autoPilot = true;
        ComplexWizard wizard;
        auto* first = new TestPage(&wizard);
        auto* second = new TestPage(&wizard);
        second->complete = false;
        first->makeNext = [&] { return second; };
        QElapsedTimer clock;
        // Stays at -1 if Next is never clicked, which the lower bound in the check catches.
        qint64 leftAfter = -1;
        // Connected before the page is set, since the press may come as soon as the event loop
        // runs.
        connect(wizard.nextButton, &QPushButton::clicked, [&] { leftAfter = clock.elapsed(); });
        clock.start();
        wizard.setFirstPage(first);
        wizard.show();
        QTRY_COMPARE_WITH_TIMEOUT(wizard.currentPage(), second, 3000);
        // No fixed wait: Next is pressed as soon as the event loop runs.
        QVERIFY2(leftAfter >= 0 && leftAfter < 100, qPrintable(QString::number(leftAfter)));
    }

    void autoPilotClickDuringNextPageIsIgnored()
    {
        // A successor that takes a while (a box, a nested event loop) must not
        // be built twice by an auto-pilot click arriving in the meantime.
        autoPilot = true;
        ComplexWizard wizard;
        auto* first = new TestPage(&wizard);
        int built = 0;
        first->makeNext = [&]() -> WizardPage* {
            // Only the first call lingers. Its nested loop runs for 500 ms, long enough for the
            // extra click to arrive while the wizard is still waiting for this very page; a wizard
            // that accepted it would call makeNext again and raise built to 2.
            if (++built == 1) {
                first->setComplete(true); // schedules one more click
                QEventLoop loop;
                QTimer::singleShot(500, &loop, &QEventLoop::quit);
                loop.exec();
            }
            auto* next = new TestPage(&wizard);
            // Incomplete, so the auto-pilot has no reason to leave this page and the history stays
            // at 2.
            next->complete = false;
            return next;
        };
        wizard.setFirstPage(first);
        wizard.show();
        QTRY_COMPARE_WITH_TIMEOUT(wizard.historySize(), 2, 3000);
        // Keeps watching after the page has changed, in case the extra click was only delayed and
        // not dropped.
        QVERIFY(TestSupport::staysFalse([&] { return built != 1; }, 400));
        QCOMPARE(wizard.historySize(), 2);
    }

    // Actions are appended together with the page that queued them, and Back takes away those of
    // the page it returns to, because Next on that page will queue them again. An action appended
    // without a page is left alone.
    void backWithdrawsWhatThePageQueued()
    {
        ComplexWizard wizard;
        auto* first = new TestPage(&wizard);
        auto* other = new TestAction("not from a page");
        ActionQueue::append(other);
        first->makeNext = [&]() -> WizardPage* {
            ActionQueue::append(new TestAction("a"), first);
            ActionQueue::append(new TestAction("b"), first);
            auto* second = new TestPage(&wizard);
            second->makeNext = [&wizard]() -> WizardPage* { return new TestPage(&wizard); };
            return second;
        };
        wizard.setFirstPage(first);
        wizard.show();

        wizard.nextButtonClicked();
        // One action without a page plus "a" and "b".
        QCOMPARE(ActionQueue::count(), 3);
        wizard.nextButtonClicked(); // the second page queues nothing
        wizard.backButtonClicked(); // back to the second page: nothing of the first's goes
        QCOMPARE(ActionQueue::count(), 3);
        wizard.backButtonClicked(); // back to the first page: its two go
        QCOMPARE(ActionQueue::count(), 1);
        QCOMPARE(ActionQueue::actions().first(), static_cast<Action*>(other));

        wizard.nextButtonClicked(); // queued once more, once
        // 1 + 2 again. If Back had left the earlier pair in place, this would be 5 and the work
        // would be done twice.
        QCOMPARE(ActionQueue::count(), 3);
    }

    void enterPressesNext_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("advances");
        QTest::newRow("Return, Next enabled") << int(Qt::Key_Return) << true << true;
        QTest::newRow("keypad Enter, Next enabled") << int(Qt::Key_Enter) << true << true;
        QTest::newRow("Return, Next disabled") << int(Qt::Key_Return) << false << false;
        QTest::newRow("another key") << int(Qt::Key_A) << true << false;
    }

    // The key is sent to a line edit on the page, not to the window, so the test covers the usual
    // case of a user who types and then presses Return.
    void enterPressesNext()
    {
        QFETCH(int, key);
        QFETCH(bool, complete);
        QFETCH(bool, advances);
        ComplexWizard wizard;
        auto* first = new TestPage(&wizard);
        first->complete = complete;
        auto* edit = new QLineEdit(first); // the key goes to a field on the page
        auto* second = new TestPage(&wizard);
        first->makeNext = [&] { return second; };
        wizard.setFirstPage(first);
        wizard.show();
        // Keyboard focus needs an active window, so setFocus would have no effect on the widget
        // that receives keys before this.
        QVERIFY(QTest::qWaitForWindowActive(&wizard));
        edit->setFocus();
        // Qt reports the keypad's Enter as Key_Enter with the keypad modifier, and the main key as
        // Key_Return without it.
        const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(edit, Qt::Key(key), modifiers);
        QCOMPARE(wizard.currentPage(), advances ? static_cast<WizardPage*>(second) : first);
    }

    // The first Return advances and the second closes the window. The history stays at 2, so the
    // second one acted as Finish and not as another Next.
    void enterOnTheLastPageFinishes()
    {
        ComplexWizard wizard;
        auto* first = new TestPage(&wizard);
        auto* last = new TestPage(&wizard);
        last->last = true;
        first->makeNext = [&] { return last; };
        wizard.setFirstPage(first);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowActive(&wizard));
        QTest::keyClick(&wizard, Qt::Key_Return);
        QCOMPARE(wizard.currentPage(), last);
        QTest::keyClick(&wizard, Qt::Key_Return);
        QVERIFY(!wizard.isVisible());
        QCOMPARE(wizard.historySize(), 2);
    }

    void cancelClosesAtOnceWhenIdle()
    {
        ComplexWizard wizard;
        wizard.setFirstPage(new TestPage(&wizard));
        wizard.show();
        bool asked = false;
        bool looked = false;
        // No box is expected, but the search is armed all the same. Waiting for looked below
        // proves that the search took place; without it, asked being false would say nothing.
        answerNextBox(QMessageBox::Yes, &asked, &looked);
        QTest::mouseClick(wizard.cancelButton, Qt::LeftButton);
        QVERIFY(!wizard.isVisible());
        QTRY_VERIFY(looked);
        QVERIFY(!asked);
    }

    void escapeIsCancel()
    {
        ComplexWizard wizard;
        auto* page = new TestPage(&wizard);
        auto* field = new QLineEdit(page);
        wizard.setFirstPage(page);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        field->setFocus();
        // Counting clicks of the Cancel button shows that Escape goes through the button, so the
        // key obeys its enabled state and does whatever Cancel does on the current page.
        QSignalSpy cancelled(wizard.cancelButton, &QPushButton::clicked);
        // Not while Cancel is disabled (the last step finishing).
        wizard.cancelButton->setEnabled(false);
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(cancelled.count(), 0);
        wizard.cancelButton->setEnabled(true);
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(cancelled.count(), 1);
        QVERIFY(!wizard.isVisible());
    }

    // Tab walks the page from top to bottom, then Back, Next and Cancel;
    // every button has a mnemonic.
    void tabOrderAndMnemonics()
    {
        ComplexWizard wizard;
        auto* first = new TestPage(&wizard, "first");
        TestPage* second = nullptr;
        QLineEdit* top = nullptr;
        QLineEdit* bottom = nullptr;
        // The fields get the page as their parent when the layout takes them, which places them in
        // the tab chain although Back, Next and Cancel were made long before. The order must
        // therefore be put right when the page is entered.
        first->makeNext = [&] {
            second = new TestPage(&wizard, "second");
            auto* layout = new QVBoxLayout(second);
            top = new QLineEdit;
            bottom = new QLineEdit;
            layout->addWidget(top);
            layout->addWidget(bottom);
            return second;
        };
        wizard.setFirstPage(first);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        wizard.nextButton->click();
        QCOMPARE(wizard.currentPage(), second);

        // Ends with the first field again: after Cancel the focus wraps round to the top of the
        // page.
        const QList<QWidget*> expected{top, bottom, wizard.backButton, wizard.nextButton, wizard.cancelButton, top};
        top->setFocus();
        // Focus may arrive only after the window system has handled the request, so this waits
        // instead of comparing at once.
        QTRY_COMPARE(QApplication::focusWidget(), top);
        // Starts at 1 because the first field already has the focus. The key goes to whatever
        // widget holds it now, as it would for a user.
        for (int i = 1; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected[i]);
        }
        second->last = true;
        wizard.backButton->click();
        wizard.nextButton->click(); // now the last page: Next says Finish
        for (QPushButton* button : {wizard.backButton, wizard.nextButton, wizard.cancelButton})
            QVERIFY2(button->text().contains(QRegularExpression("&[^&]")), qPrintable(button->text()));
        first->last = false;
        wizard.backButton->click();
        QVERIFY2(wizard.nextButton->text().contains(QRegularExpression("&[^&]")), qPrintable(wizard.nextButton->text()));
    }

    // The header band takes its colours from the palette: dark in a dark
    // theme, with its text light, and back when the theme changes again.
    void headerFollowsThePalette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void headerFollowsThePalette()
    {
        QFETCH(bool, dark);
        // The application palette is shared by every window in the process, so it is kept and put
        // back before the second wizard is made.
        const QPalette original = QApplication::palette();
        QPalette theme = original;
        theme.setColor(QPalette::Window, dark ? QColor(0x30, 0x30, 0x30) : QColor(0xef, 0xef, 0xef));
        theme.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
        theme.setColor(QPalette::Base, dark ? QColor(0x20, 0x20, 0x20) : Qt::white);
        theme.setColor(QPalette::Text, dark ? QColor(0xee, 0xee, 0xee) : QColor(0x10, 0x10, 0x10));
        // A window made in the theme, and one that gets it later.
        QApplication::setPalette(theme);
        ComplexWizard made;
        QApplication::setPalette(original);
        ComplexWizard changed;
        changed.setPalette(theme);
        for (ComplexWizard* wizard : {&made, &changed}) {
            const QPalette band = wizard->header()->palette();
            // The band follows Base, not Window. The theme gives them different values (0x20 and
            // 0x30 when dark), so taking the wrong role is noticed.
            QCOMPARE(band.color(QPalette::Window), theme.color(QPalette::Base));
            QCOMPARE(band.color(QPalette::WindowText), theme.color(QPalette::Text));
            // The gap in lightness is 238 - 32 = 206 in the dark theme and 255 - 16 = 239 in the
            // light one. A band with one colour from the theme and one fixed colour could fall
            // below 128; qAbs allows either to be the lighter.
            QVERIFY(qAbs(band.color(QPalette::Window).lightness() - band.color(QPalette::WindowText).lightness()) > 128);
            QCOMPARE(wizard->titleLabel->palette().color(QPalette::WindowText), theme.color(QPalette::Text));
        }
    }

    // For each install mode, lists pieces that must appear in the final text and pieces that must
    // not, so that a text meant for another mode is caught as well.
    void donePageTexts_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("contains");
        QTest::addColumn<QStringList>("lacks");
        const QString again = "<p>Thank you, and have fun!</p>";
        QTest::newRow("install") << int(Install)
                                 << QStringList{"<p><b>Congratulations!</b></p>\n",
                                                "<p>You have successfully installed Harrowfen.</p>\n",
                                                "offer you new options.</p>\n",
                                                "href=\"http://www.harrowfen.org/forums\"",
                                                "href=\"http://www.harrowfen.org/wiki\"",
                                                "<b>#harrowfen</b>", "irc.libera.chat",
                                                "<b><i>Please</i></b>", again}
                                 << QStringList{"uninstalled"};
        QTest::newRow("advanced install") << int(AdvancedInstall)
                                          << QStringList{"<p><b>Congratulations!</b></p>\n", again}
                                          << QStringList{"uninstalled"};
        QTest::newRow("update")
            << int(Update)
            << QStringList{"<p><b>Your updates and package changes have been successfully installed.</b></p>\n",
                           "offer you some choices.</p>\n", again}
            << QStringList{"Congratulations"};
        QTest::newRow("change loader")
            << int(ChangeLoader)
            << QStringList{"<p><b>Your loader selection has been successfully changed.</b></p>\n"}
            << QStringList{"Congratulations"};
        QTest::newRow("uninstall") << int(Uninstall)
                                   << QStringList{"<p>Harrowfen has been successfully uninstalled.</p>"}
                                   << QStringList{"Congratulations", "Thank you"};
    }

    void donePageTexts()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, contains);
        QFETCH(QStringList, lacks);
        // Set before the page exists, because DonePage composes its text while it is constructed
        // and the test reads it right afterwards.
        session.installMode = mode;
        Installer wizard(session);
        auto* done = new DonePage(&wizard);
        const QString text = done->textLabel->text();
        for (const QString& part : contains)
            QVERIFY2(text.contains(part), qPrintable(part));
        for (const QString& part : lacks)
            QVERIFY2(!text.contains(part), qPrintable(part));
        // Uninstalling is compared as a whole, since nothing may follow its single sentence. The
        // other modes must end with the thanks, which also covers the loader row, whose own list
        // does not mention it.
        if (mode == Uninstall)
            QCOMPARE(text, QString("<p>Harrowfen has been successfully uninstalled.</p>"));
        else
            QVERIFY(text.endsWith("<p>Thank you, and have fun!</p>"));
    }

    // Puts the done page straight after the introduction, with no actions run, to check its header
    // for an uninstall and that its Next button closes the window.
    void donePageFinishes()
    {
        session.installMode = Uninstall;
        Installer wizard(session);
        wizard.show();
        auto* done = new DonePage(&wizard);
        wizard.advanceTo(done, wizard.titleLabel->text(), wizard.subtitleLabel->text());
        QCOMPARE(wizard.titleLabel->text(), QString("<b>Finished</b>"));
        QCOMPARE(wizard.subtitleLabel->text(), QString("Harrowfen has been uninstalled."));
        QCOMPARE(wizard.nextButton->text(), QString("&Finish"));
        QVERIFY(wizard.nextButton->isEnabled());
        QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
        QVERIFY(!wizard.isVisible());
    }

    void installerWindow_()
    {
        Installer wizard(session);
        QCOMPARE(Installer::instance(), &wizard);
        QCOMPARE(wizard.windowTitle(), QString("Harrowfen Installer"));
        QCOMPARE(wizard.size(), QSize(530, 410));
        QCOMPARE(wizard.minimumSize(), QSize(500, 410));
        QCOMPARE(wizard.maximumSize(), QSize(640, 500));
        // The constructor already installs the first page; no test code has set one.
        QCOMPARE(wizard.historySize(), 1);
        // Both pictures are compiled in.
        QVERIFY(!QPixmap(":/icon.png").isNull());
        QVERIFY(!QPixmap(":/installer.png").isNull());
        QVERIFY(!wizard.windowIcon().isNull());
        QVERIFY(wizard.subtitleLabel->wordWrap()); // a long subtitle is not cut off
    }

    // With the auto-pilot on, both kinds of box must print their message and close by themselves.
    // Nobody answers them here, so a box that waited for a click would block the test.
    void messageBoxEchoesAndAutoAccepts()
    {
        autoPilot = true;
        QElapsedTimer clock;
        clock.start();
        // Captures file descriptor 2, which is where the boxes echo their title and text.
        FdCapture capture(2);
        MessageBox::inform(QMessageBox::Warning, "Some title", "<p>Some <b>text</b></p>", "OK");
        const bool answer = MessageBox::ask("Question", "Go on?");
        const QByteArray err = capture.text();
        QVERIFY(clock.elapsed() < 3000);
        QVERIFY(answer);
        // The echo is plain text: the markup is removed, and "<p>Some <b>text</b></p>" becomes
        // "Some text".
        QVERIFY2(err.contains("Some title: Some text\n"), err.constData());
        QVERIFY2(err.contains("Question: Go on?\n"), err.constData());
    }

    void messageBoxWaitsForTheUser()
    {
        autoPilot = false;
        bool seen = false;
        // Armed first, because ask blocks until the box is answered. No must come back as false
        // and Yes, further down, as true.
        answerNextBox(QMessageBox::No, &seen);
        QVERIFY(!MessageBox::ask("Question", "Go on?"));
        QVERIFY(seen);
        answerNextBox(QMessageBox::Yes, &seen);
        QVERIFY(MessageBox::ask("Question", "Go on?"));
    }
};

QTEST_MAIN(WizardFramework)
#include "tst_wizard_framework.moc"
