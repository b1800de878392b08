// What a failed transfer leaves the user: the page stays, its message names
// the full address (never the password of a URL), and Retry asks again; the
// list loads, the download completes once the server has the file. A failed
// include also offers to go on without it, and says in red which packages
// are then missing. Unattended, each failure still ends the run with status 1
// and the iPod untouched.
#include "actions/ActionQueue.h"
#include "actions/PackageDownloadAction.h"
#include "packages/Package.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "tests/common/DemoRepository.h"
#include "tests/common/HttpTestServer.h"
#include "tests/common/TestSupport.h"
#include "tests/wizard/WizardTestKit.h"
#include "wizard/DoActionsPage.h"
#include "wizard/DonePage.h"
#include "wizard/Installer.h"
#include "wizard/PackagesPage.h"
#include "wizard/PkgTreeWidgetItem.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QTreeWidget>
#include <QtTest>

using namespace TestSupport;

namespace {

// Message labels hold HTML. Comparing plain text keeps tags and escaped characters from splitting
// an address that the user sees whole.
QString plain(const QString& html)
{
    return QTextDocumentFragment::fromHtml(html).toPlainText();
}

// The list's URL with credentials in it, as -l may give it.
QString withCredentials(const QString& url)
{
    return QString(url).replace("http://", "http://fen:s3cret@");
}

} // namespace

// One demo server serves the whole class, and a failure is made by asking it for a file that is
// not there yet. The tests therefore remove their late files before the first try and use names of
// their own, so that one test's file cannot make another's first try succeed.
class RetryTest : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

    DemoRepository repo;
    QString dir;

    // Goes straight to the packages page, without the pages before it. The source is set before
    // the page is made, so that it is in place whenever the page starts to load.
    PackagesPage* openPage(Installer& wizard, const QString& source)
    {
        packageListSource = source;
        auto* page = new PackagesPage(&wizard, false);
        wizard.advanceTo(page, "t", "s");
        return page;
    }

    // Handles events until the page reports its error, at most 30 seconds. The transfer needs the
    // event loop, so a plain sleep would not do. False means that no error came, and the callers
    // check it.
    bool waitForError(PackagesPage* page)
    {
        return QTest::qWaitFor([&] { return page->errorShown; }, 30000);
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("python3");
        QApplication::setQuitOnLastWindowClosed(false);
        dir = scratchDir("wizard-retry");
        QVERIFY(repo.start(dir));
    }

    // The pages that would find out the iPod's generation, loader type and partition are skipped
    // here, so the session gets fixed values after it has been reset. The log is emptied too,
    // because downloadRetried compares its whole content.
    void init()
    {
        resetInstallerSettings();
        session = PodSession();
        ActionQueue::clear();
        RunLog::clear();
        session.iPodGeneration = 5;
        session.loaderType = LoaderType::Loader2;
        session.linuxPartition = nullptr;
        session.tempDir = dir;
    }

    // A failed check leaves the test function early, perhaps with a download still queued that
    // refers to a Package local to that function. The queue is emptied so that no later test meets
    // it.
    void cleanup() { ActionQueue::clear(); }

    // The list is not there (404) until the test puts it there.
    void listRetriedAfterNotFound()
    {
        const QString name = "late.list";
        // Besides making the first try fail, this is needed for the copy further down: QFile::copy
        // refuses to overwrite an existing file.
        QFile::remove(repo.file(name));
        const QString address = repo.url(name);
        Installer wizard(session);
        wizard.show();
        PackagesPage* page = openPage(wizard, withCredentials(address));
        QVERIFY(waitForError(page));
        const QString message = plain(page->statusLabel->text());
        QVERIFY2(message.startsWith("Error: ") && message.contains(address), qPrintable(message));
        QVERIFY2(!message.contains("s3cret") && !message.contains("fen:"), qPrintable(message));
        QVERIFY(page->retryButton->isVisible());
        // Going on without the list is offered for an included list, not for the main one: without
        // that there would be no packages to show.
        QVERIFY(!page->continueButton->isVisible());
        QVERIFY(!page->isComplete());
        QVERIFY(!wizard.nextButton->isEnabled());

        // Still missing: the second try fails the same way and offers Retry again.
        QTest::mouseClick(page->retryButton, Qt::LeftButton);
        // The button must be gone right after the click, before the new try has had time to fail.
        // Otherwise the visible button checked below could still be the first offer and not a
        // second one.
        QVERIFY(!page->retryButton->isVisible());
        QVERIFY(waitForError(page));
        QCOMPARE(plain(page->statusLabel->text()), message);
        QVERIFY(page->retryButton->isVisible());

        // The file appears under the name that failed twice, so the same address now answers and
        // Retry needs no new input.
        QVERIFY(QFile::copy(repo.file("packages.list"), repo.file(name)));
        QTest::mouseClick(page->retryButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(page->isComplete(), 30000);
        QVERIFY(page->itemNamed("linux") && page->itemNamed("userland"));
        QVERIFY(page->tree->isVisible());
        QVERIFY(!page->retryButton->isVisible());
        QVERIFY(wizard.nextButton->isEnabled());
    }

    // A server that is not there: the address is in the message, Retry is offered.
    void serverDownNamesTheAddress()
    {
        // A port with no listener makes the connection itself fail, unlike the 404 of the test
        // above, where a server answers. Zero or less means that no port was found.
        const int port = HttpTestServer::closedPort();
        QVERIFY(port > 0);
        const QString address = QStringLiteral("http://127.0.0.1:%1/packages.list").arg(port);
        Installer wizard(session);
        wizard.show();
        PackagesPage* page = openPage(wizard, withCredentials(address));
        QVERIFY(waitForError(page));
        const QString message = plain(page->statusLabel->text());
        QVERIFY2(message.contains(address) && !message.contains("s3cret"), qPrintable(message));
        QVERIFY(page->retryButton->isVisible());
        QVERIFY(!page->isComplete());
    }

    void failedInclude_data()
    {
        QTest::addColumn<bool>("retry"); // else "Continue without it"
        QTest::newRow("continue without it") << false;
        QTest::newRow("retry once it is there") << true;
    }

    // The main list names an extra list that is not there yet.
    void failedInclude()
    {
        QFETCH(bool, retry);
        // The flag becomes a digit: "main-0.list" with "extra-0.list" for going on, "main-1.list"
        // with "extra-1.list" for retrying. So the extra list written by one row is not found by
        // the other.
        const QString main = QStringLiteral("main-%1.list").arg(retry);
        const QString extra = QStringLiteral("extra-%1.list").arg(retry);
        QFile::remove(repo.file(extra));
        QByteArray list = readFile(repo.file("packages.list"));
        // tools lives in the extra list only.
        list.replace("[archive] tools", "# [archive] tools");
        // The include is a bare file name, for example "<< extra-0.list >>", while the message
        // must give a full address. It has to be worked out from the main list's URL, which
        // carries the password, so this is one more place where the password could leak.
        list += "<< " + extra.toLatin1() + " >>\n";
        QVERIFY(writeFile(repo.file(main), list));
        const QString extraAddress = repo.url(extra);

        Installer wizard(session);
        wizard.show();
        PackagesPage* page = openPage(wizard, withCredentials(repo.url(main)));
        QVERIFY(waitForError(page));
        const QString message = plain(page->statusLabel->text());
        QVERIFY2(message.contains("included package list " + extraAddress), qPrintable(message));
        QVERIFY2(!message.contains("s3cret"), qPrintable(message));
        QVERIFY(page->retryButton->isVisible() && page->continueButton->isVisible());
        QVERIFY(!page->isComplete());

        if (retry) {
            // The late list holds the one package taken out of the main list. It requires
            // userland, which comes from the main list, so both lists have to be in effect
            // together after the retry.
            QVERIFY(writeFile(repo.file(extra),
                              "[archive] tools 0.3 : \"Tools for the curious\" at tools-0.3.tar.gz to / "
                              "category extras requires userland\n"));
            QTest::mouseClick(page->retryButton, Qt::LeftButton);
        } else {
            QTest::mouseClick(page->continueButton, Qt::LeftButton);
        }
        QTRY_VERIFY_WITH_TIMEOUT(page->isComplete(), 30000);
        QVERIFY(page->itemNamed("linux"));
        // The two outcomes exclude each other: after a retry tools is in the tree and there is no
        // warning; after going on, tools is absent and the warning stands.
        QCOMPARE(page->itemNamed("tools") != nullptr, retry);
        QCOMPARE(page->missingLabel->isVisible(), !retry);
        if (!retry) {
            const QString missing = page->missingLabel->text();
            QVERIFY2(missing.contains("color=\"red\"") && plain(missing).contains(extraAddress) &&
                         plain(missing).contains("missing"),
                     qPrintable(missing));
            // Searched in the raw HTML and not in the plain text, so a password inside a tag would
            // be found too.
            QVERIFY(!missing.contains("s3cret"));
        }
        QVERIFY(!page->retryButton->isVisible() && !page->continueButton->isVisible());
    }

    // The package is not on the server until the test puts it there; the
    // action after it waits meanwhile.
    void downloadRetried()
    {
        const QString name = "late-tools.tar.gz";
        QFile::remove(repo.file(name));
        const QString address = repo.url(name);
        // The package is declared before the wizard and so outlives it: the download action gets a
        // pointer to it and puts the finished file's path into it.
        Package package("[archive] late 0.3 : \"Tools\" at " + withCredentials(address) + " to /", session.loaderType);
        QVERIFY(package.valid);
        const QString folder = dir + "/downloads";
        Installer wizard(session);
        wizard.show();
        ActionQueue::append(new PackageDownloadAction(session, &package, "Downloading ", folder));
        // Writes "next" to the run log when it runs, which shows whether the queue went past the
        // failed download.
        queueTestAction("next");
        // Made first because DoActionsPage is given the page to go to when the queue is done.
        auto* done = new DonePage(&wizard);
        auto* page = new DoActionsPage(&wizard, done);
        wizard.advanceTo(page, "t", "s");
        QTRY_VERIFY_WITH_TIMEOUT(page->retryButton->isVisible(), 30000);
        const QString message = plain(page->stepLabel->text());
        QVERIFY2(message.contains(address) && !message.contains("s3cret"), qPrintable(message));
        QVERIFY(!page->isComplete());
        // Actions are run from the event loop, so an empty log at one moment would prove little.
        // It has to stay empty for half a second while events are handled.
        QVERIFY(TestSupport::staysFalse([] { return !RunLog::entries().isEmpty(); }, 500));
        QCOMPARE(wizard.currentPage(), static_cast<WizardPage*>(page));

        QVERIFY(QFile::copy(repo.file("tools-0.3.tar.gz"), repo.file(name)));
        QTest::mouseClick(page->retryButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(wizard.currentPage(), static_cast<WizardPage*>(done), 30000);
        QCOMPARE(RunLog::entries(), QStringList{"next"});
        // After the download the URL has been replaced by the local path: the download folder and
        // the file name, without server or credentials.
        QCOMPARE(package.url, folder + "/" + name);
        // Equal hashes show that the file is the archive itself and not a leftover of the failed
        // try, such as an error page.
        QCOMPARE(fileSha256(package.url), fileSha256(repo.file("tools-0.3.tar.gz")));
    }

    void unattendedFailureEndsTheRun_data()
    {
        QTest::addColumn<QString>("list");    // the list's file name on the server
        QTest::addColumn<QString>("named");   // the address stderr must name
        QTest::newRow("list not found") << "nowhere.list" << "nowhere.list";
        // Here the main list is found and the failure comes one step later. The address on stderr
        // must then be the include's and not the one given with -l.
        QTest::newRow("include not found") << "with-missing-include.list" << "missing-include.list";
    }

    void unattendedFailureEndsTheRun()
    {
        QFETCH(QString, list);
        QFETCH(QString, named);
        // Both rows prepare the same files. The second row's list is the full demo list plus an
        // include that no test puts on the server.
        QByteArray text = readFile(repo.file("packages.list"));
        text += "<< missing-include.list >>\n";
        QVERIFY(writeFile(repo.file("with-missing-include.list"), text));
        QFile::remove(repo.file("nowhere.list"));
        const QString runDir = scratchDir("wizard-retry-unattended");
        const QString image = runDir + "/ipod.img";
        QCOMPARE(makeImage(image, 5, 256).exitCode, 0);
        const QByteArray before = fileSha256(image);
        const RunResult r = run(installerPath(),
                                {"-a", "-i", image, "-l", withCredentials(repo.url(list)), "-b", runDir + "/backup.fw",
                                 "-d", runDir},
                                {}, 120000);
        // Checked before the status, so that a program that could not be started is not mistaken
        // for one that ended with an error.
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(repo.url(named).toUtf8()), r.err.constData());
        QVERIFY2(!r.err.contains("s3cret"), r.err.constData());
        QCOMPARE(fileSha256(image), before);
        // The lists are needed before the first step of the run: when they fail, not even the
        // backup asked for with -b may have been started.
        QVERIFY(!QFile::exists(runDir + "/backup.fw"));
    }
};

QTEST_MAIN(RetryTest)
#include "tst_retry.moc"
