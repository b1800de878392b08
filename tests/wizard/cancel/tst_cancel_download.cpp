// Cancel during a download that would take hours (a server trickling one byte
// every 0.2 s): after "Quit anyway?" the transfer ends at once instead of
// being waited for, nothing of it is kept, and the window closes after a box
// that says nothing on the iPod was changed - the image is byte for byte as
// it was, and the backup that was to come after the downloads was never made.
#include "actions/PackageDownloadAction.h"
#include "pod/PodDevices.h"
#include "state/PodSession.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "tests/common/HttpTestServer.h"
#include "tests/common/TestSupport.h"
#include "wizard/DoActionsPage.h"
#include "wizard/InstallPage.h"
#include "wizard/Installer.h"
#include "wizard/PodLocationPage.h"
#include "wizard/ReviewPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace TestSupport;

namespace {

// Yes to "Quit anyway?"; the closing box is read and accepted.
void answerBoxes(QObject* owner, QStringList* texts)
{
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, [texts] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        texts->append(box->text());
        if (QAbstractButton* yes = box->button(QMessageBox::Yes))
            yes->click();
        else
            box->defaultButton()->click();
    });
    timer->start(20);
}

} // namespace

class CancelDownloadTest : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

    HttpTestServer server;

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("python3");
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY2(server.start(QStringLiteral(SOURCE_DIR "/tests/packages/http/test_server.py")),
                 qPrintable(server.error()));
    }

    void cancelStopsTheTransfer()
    {
        resetInstallerSettings();
        session = PodSession();
        resetGriselSettings();
        const QString dir = scratchDir("wizard-cancel-download");
        const QString repo = dir + "/repo";
        QCOMPARE(run("python3", {QStringLiteral(SOURCE_DIR "/demo/make-repo.py"), repo}).exitCode, 0);
        // Every package is a local file but one, which comes from the server.
        QByteArray list = readFile(repo + "/packages.list");
        list += "[archive] slow 1.0 : \"Slow to come\" at " +
                server.url("/trickle/slow.tar.gz?size=100000&every=0.2").toLatin1() + " to / default yes\n";
        QVERIFY(writeFile(repo + "/packages.list", list));

        const QString image = dir + "/ipod.img";
        const QString backup = dir + "/backup.fw";
        QCOMPARE(makeImage(image, 5, 256).exitCode, 0);
        const QByteArray before = fileSha256(image);
        const QByteArray overridePath = QFile::encodeName(image);
        iPodOverride = overridePath.constData();
        session.tempDir = dir;
        packageListSource = repo + "/packages.list";

        QStringList boxes;
        QString subtitleAfterYes;
        qint64 closedAfterMs = -1;
        {
            Installer wizard(session);
            wizard.show();
            wizard.nextButtonClicked();
            auto* location = qobject_cast<PodLocationPage*>(wizard.currentPage());
            QVERIFY(location && location->variant() == PodLocationPage::FreshVariant);
            location->advancedBox->setChecked(false);
            wizard.nextButtonClicked();
            auto* install = qobject_cast<InstallPage*>(wizard.currentPage());
            QVERIFY(install);
            install->pathEdit->setText(backup);
            wizard.nextButtonClicked();
            // The packages page resolves the list and moves on by itself to the plan.
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ReviewPage*>(wizard.currentPage()) != nullptr, 30000);
            wizard.nextButtonClicked();
            DoActionsPage* page = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((page = qobject_cast<DoActionsPage*>(wizard.currentPage())) != nullptr, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<PackageDownloadAction*>(page->currentAction()) &&
                                         page->stepLabel->text().startsWith("Transferring data"),
                                     30000);

            answerBoxes(&wizard, &boxes);
            QElapsedTimer clock;
            clock.start();
            QTest::mouseClick(wizard.cancelButton, Qt::LeftButton);
            subtitleAfterYes = wizard.subtitleLabel->text();
            QTRY_VERIFY_WITH_TIMEOUT(!wizard.isVisible(), 20000);
            closedAfterMs = clock.elapsed();
        }
        closePodDevices("tst_cancel_download");
        session.forgetDisk();
        iPodOverride = nullptr;

        // The download had 20000 s to go; a few seconds cover the box and a busy machine.
        QVERIFY2(closedAfterMs < 15000, qPrintable(QString::number(closedAfterMs)));
        QVERIFY2(!subtitleAfterYes.startsWith("Finishing the current step"), qPrintable(subtitleAfterYes));
        QCOMPARE(boxes.size(), 2);
        QVERIFY(boxes[0].contains("Quit anyway?"));
        QVERIFY2(boxes[1].contains("Nothing on the iPod was changed"), qPrintable(boxes[1]));
        QVERIFY2(boxes[1].contains("Not done: Downloading slow"), qPrintable(boxes[1]));
        QCOMPARE(fileSha256(image), before);
        QVERIFY(!QFile::exists(backup));
        // Nothing of the transfer is kept.
        QCOMPARE(QDir(PackageDownloadAction::defaultFolder(session)).entryList(QDir::Files), QStringList());
    }
};

QTEST_MAIN(CancelDownloadTest)
#include "tst_cancel_download.moc"
