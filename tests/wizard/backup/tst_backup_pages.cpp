// The uninstall, install and advanced partitioning pages where a backup is
// chosen or the music partition is erased, in the window (offscreen) over an
// image made by podtool make-image.
#include "actions/ActionQueue.h"
#include "actions/BackupAction.h"
#include "actions/FormatSize.h"
#include "actions/InstallQueue.h"
#include "actions/PartitionAction.h"
#include "state/InstallPlan.h"
#include "state/PodSession.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "tests/actions/device/PodImage.h"
#include "tests/common/TestSupport.h"
#include "vfs/HostDevice.h"
#include "vfs/Partition.h"
#include "wizard/InstallPage.h"
#include "wizard/Installer.h"
#include "wizard/PartitioningPage.h"
#include "wizard/UninstallPage.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace TestSupport;
using namespace PodImage;

namespace {

template <class Page>
Page* enter(Installer& wizard, Page* page)
{
    wizard.advanceTo(page, wizard.titleLabel->text(), wizard.subtitleLabel->text());
    return page;
}

// Handles the modal dialogs of type Dialog shown while it lives (a question
// box to answer, a file dialog to look at); seen tells whether one came.
template <class Dialog>
class WhenShown {
public:
    explicit WhenShown(std::function<void(Dialog*)> handle)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this, handle] {
            if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
                seen = true;
                handle(dialog);
            }
        });
        timer.start();
    }
    bool seen = false;

private:
    QTimer timer;
};

// Every input of a page: what a screen reader would have to name.
QStringList unnamedInputs(QWidget* page)
{
    QStringList unnamed;
    QList<QWidget*> inputs;
    for (QWidget* w : page->findChildren<QWidget*>())
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w))
            inputs << w;
    for (QWidget* w : inputs) {
        // The spin box's own line edit is part of the spin box.
        if (qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << QStringLiteral("%1 %2").arg(w->metaObject()->className(), w->objectName());
    }
    return unnamed;
}

} // namespace

class BackupPages : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

    QString dir;
    QString image;  // generation 11: the install shrinks its music partition
    QString backup; // of that image
    std::unique_ptr<HostDevice> disk;

    void openDisk() { openDisk(image); }
    void openDisk(const QString& path)
    {
        disk = std::make_unique<HostDevice>(QFile::encodeName(path).toStdString(), false);
        QVERIFY(disk->openStatus() > 0);
        session.iPodDevice = disk.get();
        session.iPodPartitionTable = readPartitionTable(disk.get());
        QVERIFY(session.iPodPartitionTable && session.iPodPartitionTable->valid());
        Partition* music = session.iPodPartitionTable->partition(1);
        session.musicPartition = new PartitionDevice(disk.get(), music->offset(), music->length());
    }

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        dir = scratchDir("backup-pages");
        image = dir + "/video.img";
        QCOMPARE(makeImage(image, 11, 300).exitCode, 0);
        backup = dir + "/video.fw";
        QCOMPARE(onImage(image, {"backup", backup}).exitCode, 0);
        // Music on the volume, so that the space in use is more than the tree.
        REQUIRE_TOOL("mcopy");
        qputenv("MTOOLS_SKIP_CHECK", "1");
        QVERIFY(writeFile(dir + "/song.mp3", pseudoRandomBytes(3 << 20, 4)));
        const QString volume = image + "@@" + QString::number(qint64(entries(image)[1].start) * 512);
        QCOMPARE(run(toolPath("mcopy"), {"-i", volume, dir + "/song.mp3", "::/song.mp3"}).exitCode, 0);
    }

    void init()
    {
        resetInstallerSettings();
        session = PodSession();
        resetGriselSettings();
        ActionQueue::clear();
        session.iPodGeneration = 11;
        openDisk();
    }

    void cleanup()
    {
        ActionQueue::clear();
        delete session.musicPartition;
        session.musicPartition = nullptr;
        delete session.iPodPartitionTable;
        session.iPodPartitionTable = nullptr;
        session.iPodDevice = nullptr;
        disk.reset();
    }

    // The file is judged when it is chosen, by the restore's own checks: Next
    // stays disabled and the reason shows in red.
    void uninstallJudgesTheChosenFile_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("reason"); // empty: the file restores
        QTest::newRow("the backup of this iPod") << "backup" << "";
        QTest::newRow("not a backup at all") << "text" << "Error reading the MBR from the backup file.";
        QTest::newRow("firmware entry at sector 0") << "sector0" << "covers the partition table itself";
        QTest::newRow("truncated") << "truncated" << "is damaged or truncated";
        QTest::newRow("missing") << "missing" << "does not exist or is not a regular file";
    }
    void uninstallJudgesTheChosenFile()
    {
        QFETCH(QString, variant);
        QFETCH(QString, reason);
        QString path = dir + "/chosen.fw";
        QByteArray data = readFile(backup);
        if (variant == "text")
            data = "not a backup\n";
        else if (variant == "sector0")
            putLe32(data, 446 + 8, 0);
        else if (variant == "truncated")
            data.chop(512);
        QFile::remove(path);
        if (variant == "missing")
            path = dir + "/none.fw";
        else
            QVERIFY(writeFile(path, data));

        session.installMode = Uninstall;
        Installer wizard(session);
        wizard.show();
        auto* page = enter(wizard, new UninstallPage(&wizard));
        QVERIFY(!wizard.nextButton->isEnabled());
        QVERIFY(page->problemLabel->isHidden());
        page->pathEdit->setText(path);
        QCOMPARE(wizard.nextButton->isEnabled(), reason.isEmpty());
        QCOMPARE(page->problemLabel->isVisible(), !reason.isEmpty());
        if (!reason.isEmpty()) {
            QVERIFY2(page->problemLabel->text().contains(reason.toHtmlEscaped()), qPrintable(page->problemLabel->text()));
            QVERIFY(page->problemLabel->text().startsWith("<font color=\"red\">"));
            // Without a backup the heuristic is offered and the reason goes.
            page->backupBox->click();
            QVERIFY(wizard.nextButton->isEnabled());
            QVERIFY(page->problemLabel->isHidden());
        }
    }

    // An existing file is replaced only after Yes; No keeps the page and
    // queues nothing. A new file is not asked about.
    void installAsksBeforeReplacing_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("queued");
        QTest::newRow("new file") << false << QMessageBox::No << true;
        QTest::newRow("existing file, No") << true << QMessageBox::No << false;
        QTest::newRow("existing file, Yes") << true << QMessageBox::Yes << true;
    }
    void installAsksBeforeReplacing()
    {
        QFETCH(bool, exists);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, queued);
        session.iPodGeneration = 5;
        session.installMode = Install;
        session.shrinkPartition = 1;
        session.linuxPartitionSize = firmwareAreaPlan(session.iPodPartitionTable->partition(0)->length());
        const QString path = dir + "/replace.fw";
        QFile::remove(path);
        if (exists)
            QVERIFY(writeFile(path, "an older backup"));

        Installer wizard(session);
        wizard.show();
        auto* page = enter(wizard, new InstallPage(&wizard));
        QVERIFY(page->backupBox->isChecked());
        page->pathEdit->setText(path);
        {
            WhenShown<QMessageBox> question([answer](QMessageBox* box) { box->button(answer)->click(); });
            wizard.nextButtonClicked();
            QCOMPARE(question.seen, exists);
        }
        const QList<Action*> actions = ActionQueue::actions();
        auto* made = actions.isEmpty() ? nullptr : qobject_cast<BackupAction*>(actions.first());
        QCOMPARE(made != nullptr, queued);
        QCOMPARE(wizard.currentPage() == page, !queued);
        if (made) {
            QCOMPARE(made->path, path);
            QCOMPARE(made->replaceDifferent, exists);
        }
        if (exists)
            QCOMPARE(readFile(path), QByteArray("an older backup"));
    }

    // Unattended nobody is asked: the backup keeps an existing file of this
    // state and refuses any other.
    void unattendedInstallNeverAgreesToReplace()
    {
        session.iPodGeneration = 5;
        autoPilot = true;
        session.makeBackup = true;
        session.backupPath = dir + "/unattended.fw";
        QVERIFY(writeFile(session.backupPath, "an older backup"));
        session.shrinkPartition = 1;
        session.linuxPartitionSize = firmwareAreaPlan(session.iPodPartitionTable->partition(0)->length());
        Installer wizard(session);
        auto* page = new InstallPage(&wizard);
        QCOMPARE(page->pathEdit->text(), session.backupPath);
        QVERIFY(page->nextPage());
        auto* made = qobject_cast<BackupAction*>(ActionQueue::actions().value(0));
        QVERIFY(made);
        QVERIFY(!made->replaceDifferent);
    }

    // The simple path's plan over a firmware partition with no room is said
    // on the install page, in red, with the music partition offered instead:
    // Next waits for that choice, which then plans the Linux partition there.
    void installPageOffersTheMusicPartition()
    {
        cleanup();
        const QString small = dir + "/small-firmware.img";
        QFile::remove(small);
        QCOMPARE(makeImage(small, 5, 256, 20).exitCode, 0);
        openDisk(small);
        const QByteArray before = fileSha256(small);
        session.iPodGeneration = 5;
        session.installMode = Install;
        setDefaultInstallPlan(session, session.iPodGeneration);
        QCOMPARE(session.shrinkPartition, 1);
        Installer wizard(session);
        wizard.show();
        auto* page = enter(wizard, new InstallPage(&wizard));
        QVERIFY(page->roomLabel->isVisible());
        const QString said = page->roomLabel->text();
        QVERIFY2(said.startsWith("<font color=\"red\">") && said.contains("There is no room for Harrowfen on the "
                                                                         "firmware partition"),
                 qPrintable(said));
        QVERIFY(page->musicInsteadBox->isVisible());
        page->backupBox->setChecked(false);
        QVERIFY(!page->isComplete());
        QVERIFY(!page->nextPage());
        QVERIFY(ActionQueue::isEmpty());
        page->musicInsteadBox->setChecked(true);
        QVERIFY(page->isComplete());
        QVERIFY(page->nextPage());
        QCOMPARE(session.shrinkPartition, 2);
        // The default music plan, or half the partition where that is less.
        const uint32_t musicSectors = session.iPodPartitionTable->partition(1)->length();
        QCOMPARE(session.linuxPartitionSize, std::min(musicAreaPlan(musicSectors), musicSectors / 2));
        auto* partition = qobject_cast<PartitionAction*>(ActionQueue::actions().value(0));
        QVERIFY(partition);
        QCOMPARE(partition->shrinkFrom, 2);
        ActionQueue::clear();
        QCOMPARE(fileSha256(small), before);
    }

    // Shrinking the data partition says in red that the music partition is
    // erased, with the space in use on it; the firmware path says nothing.
    void partitioningSaysTheMusicIsErased()
    {
        REQUIRE_TOOL("mdir");
        // In use: the data clusters less what mtools counts free.
        const Entry music = entries(image)[1];
        const QByteArray boot = readBytes(image, qint64(music.start) * 512, 512);
        const quint32 reserved = quint8(boot[14]) | quint32(quint8(boot[15])) << 8;
        const quint32 fats = quint8(boot[16]);
        const quint32 clusterSectors = quint8(boot[13]);
        const quint32 total = le32(boot, 32);
        const quint32 dataClusters = (total - reserved - fats * le32(boot, 36)) / clusterSectors;
        const QString volume = image + "@@" + QString::number(qint64(music.start) * 512);
        const QString listing = QString::fromLocal8Bit(run(toolPath("mdir"), {"-i", volume, "::"}).out);
        const QRegularExpressionMatch m = QRegularExpression(R"(([\d ]+) bytes free)").match(listing);
        QVERIFY2(m.hasMatch(), qPrintable(listing));
        const qint64 freeBytes = m.captured(1).remove(' ').toLongLong();
        const qint64 inUse = qint64(dataClusters) * clusterSectors * 512 - freeBytes;
        QVERIFY(inUse >= 3 << 20);

        session.shrinkPartition = 2;
        session.linuxPartitionSize = musicAreaPlan(music.length);
        session.installMode = AdvancedInstall;
        Installer wizard(session);
        wizard.show();
        auto* page = enter(wizard, new PartitioningPage(&wizard));
        QVERIFY(page->dataRadio->isChecked());
        QVERIFY(page->eraseLabel->isVisible());
        const QString text = page->eraseLabel->text();
        QVERIFY2(text.startsWith("<font color=\"red\">"), qPrintable(text));
        QVERIFY2(text.contains("The music partition will be erased"), qPrintable(text));
        QVERIFY2(text.contains("<b>" + formatSize(inUse) + "</b> is in use"), qPrintable(text + " / " + formatSize(inUse)));
        page->firmwareRadio->click();
        QVERIFY(page->eraseLabel->isHidden());
        page->dataRadio->click();
        QVERIFY(page->eraseLabel->isVisible());
    }

    // Both Browse dialogs open at the folder and name of the path shown; a
    // cancelled dialog leaves the path as it was.
    void browseStartsAtTheShownPath_data()
    {
        QTest::addColumn<bool>("install");
        QTest::newRow("install page") << true;
        QTest::newRow("uninstall page") << false;
    }
    void browseStartsAtTheShownPath()
    {
        QFETCH(bool, install);
        const QString folder = dir + "/browse";
        QVERIFY(QDir().mkpath(folder));
        const QString shown = folder + "/shown.fw";
        QVERIFY(writeFile(shown, readFile(backup)));
        Installer wizard(session);
        wizard.show();
        QLineEdit* edit = nullptr;
        std::function<void()> browse;
        if (install) {
            auto* page = enter(wizard, new InstallPage(&wizard));
            edit = page->pathEdit;
            browse = [page] { page->openBrowseDialog(); };
        } else {
            auto* page = enter(wizard, new UninstallPage(&wizard));
            edit = page->pathEdit;
            browse = [page] { page->openBrowseDialog(); };
        }
        edit->setText(shown);
        QString openedIn, selected;
        {
            WhenShown<QFileDialog> dialog([&](QFileDialog* d) {
                openedIn = d->directory().absolutePath();
                selected = d->selectedFiles().value(0);
                d->reject();
            });
            browse();
            QVERIFY(dialog.seen);
        }
        QCOMPARE(openedIn, folder);
        QCOMPARE(selected, shown);
        QCOMPARE(edit->text(), shown);
    }

    // Every input of the three pages has a name a screen reader can say.
    void everyInputIsNamed_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("partitioning") << "partitioning";
        QTest::newRow("install") << "install";
        QTest::newRow("uninstall") << "uninstall";
    }
    void everyInputIsNamed()
    {
        QFETCH(QString, which);
        session.shrinkPartition = 2;
        session.linuxPartitionSize = musicAreaPlan(session.iPodPartitionTable->partition(1)->length());
        Installer wizard(session);
        wizard.show();
        WizardPage* page = nullptr;
        if (which == "partitioning")
            page = enter(wizard, new PartitioningPage(&wizard));
        else if (which == "install")
            page = enter(wizard, new InstallPage(&wizard));
        else
            page = enter(wizard, new UninstallPage(&wizard));
        QVERIFY(!page->findChildren<QLineEdit*>().isEmpty() || !page->findChildren<QSpinBox*>().isEmpty());
        const QStringList unnamed = unnamedInputs(page);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
    }
};

QTEST_MAIN(BackupPages)
#include "tst_backup_pages.moc"
