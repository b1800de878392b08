// The partitioning, install, change-loader and uninstall pages in the window:
// ranges and presets, what they queue (class and order) and that Back then
// Next queues it once.
#include "actions/ActionQueue.h"
#include "actions/BackupAction.h"
#include "actions/ChangeLoaderAction.h"
#include "actions/FSSetupAction.h"
#include "actions/FormatAction.h"
#include "actions/PartitionAction.h"
#include "state/InstallPlan.h"
#include "state/PodSession.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "tests/common/TestSupport.h"
#include "vfs/Endian.h"
#include "vfs/LocalFile.h"
#include "vfs/Partition.h"
#include "wizard/ChangeLoaderPage.h"
#include "wizard/InstallPage.h"
#include "wizard/Installer.h"
#include "wizard/PackagesPage.h"
#include "wizard/PartitioningPage.h"
#include "wizard/UninstallPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <memory>

using namespace TestSupport;

namespace {

// Sector where the firmware partition starts in the tables built below. The music partition
// follows without a gap, so a firmware of 80000 sectors puts it at sector 80063.
constexpr uint32_t kFirstSector = 63;

// A partition table of a firmware partition of F and a music partition of M sectors.
DOSPartitionTable* tableOf(uint32_t firmware, uint32_t music)
{
    // The sector starts out zeroed and just the first two entries are filled in, so the remaining
    // entries stay blank. The raw pointer into mbr holds as long as the array is not resized or
    // reassigned before it is written out.
    QByteArray mbr(512, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(mbr.data());
    uint8_t* e0 = bytes + kMbrEntriesOffset;
    uint8_t* e1 = e0 + kMbrEntrySize;
    // The firmware entry carries the empty type id but a real start and length, so code that reads
    // the table has to go by the sector count rather than by the type to see that it is there.
    e0[kEntryTypeId] = kTypeIdEmpty;
    VFS::putLe32(e0 + kEntryFirstSector, kFirstSector);
    VFS::putLe32(e0 + kEntrySectorCount, firmware);
    e1[kEntryTypeId] = kTypeIdFat32;
    VFS::putLe32(e1 + kEntryFirstSector, kFirstSector + firmware);
    VFS::putLe32(e1 + kEntrySectorCount, music);
    bytes[kMbrSignatureOffset] = kMbrSignature0;
    bytes[kMbrSignatureOffset + 1] = kMbrSignature1;
    const QString path = scratchDir("wizard-pages-mbr") + "/mbr.bin";
    // A failed write gives null, which the partitioning tests check before they build a window on
    // the table.
    if (!writeFile(path, mbr))
        return nullptr;
    LocalFile file(QFile::encodeName(path).constData(), kLocalRead);
    VFS::LoopbackDevice device(&file); // goes first: it closes the file
    // The table outlives the file and the device, which are locals here. The tests store it in
    // session.iPodPartitionTable, and cleanup() deletes it from there.
    return readPartitionTable(&device);
}

// What the queue holds, one word per action with the parameters that matter.
QStringList queued()
{
    QStringList words;
    // The words keep the queue's order, so comparing the list with the wanted one catches a wrong
    // order, a missing action and a doubled one alike. An action of a class not named here appears
    // under its class name, which makes the comparison fail with a readable message.
    for (Action* a : ActionQueue::actions()) {
        if (auto* b = qobject_cast<BackupAction*>(a))
            words << "backup " + b->path;
        else if (auto* p = qobject_cast<PartitionAction*>(a))
            words << QString("partition %1->%2 %3").arg(p->shrinkFrom).arg(p->newPartition).arg(p->newSize);
        else if (auto* f = qobject_cast<FormatAction*>(a))
            words << QString("format %1").arg(f->partitionNumber);
        else if (qobject_cast<FSSetupAction*>(a))
            words << "fs setup";
        else if (auto* c = qobject_cast<ChangeLoaderAction*>(a))
            words << QString("change %1->%2 from '%3'")
                         .arg(int(c->oldType))
                         .arg(int(c->newType))
                         .arg(QString::fromStdString(c->backupSource));
        else
            words << a->metaObject()->className();
    }
    return words;
}

// Brings a page into the window as its current one and hands it back with its own type, so that a
// test can reach the page's widgets without a cast.
template <class Page>
Page* enter(Installer& wizard, Page* page)
{
    // The page's constructor has run before the labels are read here and has already set the
    // title, as installPresets() shows on a page that is not entered. Passing the present texts
    // back therefore keeps the page's own title.
    wizard.advanceTo(page, wizard.titleLabel->text(), wizard.subtitleLabel->text());
    return page;
}

// Names all the checked buttons instead of the first one found: two checked at once would give
// "apple,linux" and none gives an empty string, so one comparison also proves that the choice is
// exclusive.
QString checkedName(QRadioButton* apple, QRadioButton* linux, QRadioButton* ostrel)
{
    QStringList on;
    if (apple->isChecked())
        on << "apple";
    if (linux->isChecked())
        on << "linux";
    if (ostrel->isChecked())
        on << "ostrel";
    return on.join(',');
}

} // namespace

// Each test fills the session with the state earlier pages would leave, builds a window on it,
// enters one page and works its widgets. The window works on this very object, so the tests read
// the outcome of Next from it. The window is a local of the test and is gone before cleanup()
// deletes the partition table it may still refer to.
class WizardPages : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

private slots:
    // The tests open and destroy one window after another. With Qt's default, closing the last
    // visible one would ask the application to quit while later tests still need their events.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    // Qt Test runs this before each test function and again before each data row, so a row doesn't
    // inherit the choices of the one before. Settings and the action queue live outside the
    // session and need their own reset.
    void init()
    {
        resetInstallerSettings();
        session = PodSession();
        resetGriselSettings();
        ActionQueue::clear();
        session.iPodDevice = nullptr;
        // Generation 5 is the common case here; the tests that depend on the generation overwrite
        // it before they build the window.
        session.iPodGeneration = 5;
    }

    // Runs after a failed test too, which is why the tests can leave early through QVERIFY without
    // freeing the table or emptying the queue themselves. Tests that made no table have a null
    // pointer here, and deleting that does nothing.
    void cleanup()
    {
        ActionQueue::clear();
        delete session.iPodPartitionTable;
        session.iPodPartitionTable = nullptr;
    }

    // Partition sizes are in sectors of 512 bytes, 2048 to the MB, while min, max and value are
    // the MB shown in the size box.
    void partitioningRange_data()
    {
        QTest::addColumn<int>("shrink");
        QTest::addColumn<uint>("firmware");
        QTest::addColumn<uint>("music");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max"); // -1: no room
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("space"); // the MB left shown for music, empty when hidden
        // 80000 sectors are 39 whole MB, and less the 8 that stay with the firmware the maximum is
        // 31. In the next row 200000 sectors are 97 MB, which leaves 89.
        QTest::newRow("firmware 80,000") << 1 << 80000u << 2000000u << 16 << 31 << 24 << "";
        QTest::newRow("firmware 200,000") << 1 << 200000u << 2000000u << 16 << 89 << 48 << "";
        // 30000 sectors are 14 MB; less 8 that leaves 6, under the minimum of 16.
        QTest::newRow("firmware 30,000: no room") << 1 << 30000u << 2000000u << 16 << -1 << 16 << "";
        // 5 MB less the 8 the firmware keeps: unsigned, the maximum would be about 4 billion.
        QTest::newRow("firmware 12,000: no room") << 1 << 12000u << 2000000u << 16 << -1 << 16 << "";
        // The music partition may give up half of itself: 16777216 sectors are 8192 MB, so the
        // maximum is 4096. With the default of 128 taken, 8064 MB remain for music.
        QTest::newRow("music 8 GiB") << 2 << 80000u << 16777216u << 24 << 4096 << 128 << "8064";
        // One sector more crosses the limit at which the default doubles to 256 MB. The maximum is
        // unchanged because the extra sector is lost in whole MB.
        QTest::newRow("music above 8 GiB") << 2 << 80000u << 16777217u << 24 << 4096 << 256 << "7936";
        // Half of 90000 sectors is 21 whole MB, less than the minimum of 24 on this partition.
        QTest::newRow("music 90,000: no room") << 2 << 80000u << 90000u << 24 << -1 << 24 << "";
    }

    // Enters the page with the default plan for the partition and checks the box against the row.
    // A row without room ends there, after showing that the page can't be left; the others go on
    // to change the size and click Next.
    void partitioningRange()
    {
        QFETCH(int, shrink);
        QFETCH(uint, firmware);
        QFETCH(uint, music);
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, value);
        QFETCH(QString, space);
        session.iPodPartitionTable = tableOf(firmware, music);
        QVERIFY(session.iPodPartitionTable);
        // The plan the location page leaves.
        session.shrinkPartition = shrink;
        session.linuxPartitionSize = shrink == 1 ? firmwareAreaPlan(firmware) : musicAreaPlan(music);
        session.installMode = AdvancedInstall;

        Installer wizard(session);
        wizard.show();
        auto* page = enter(wizard, new PartitioningPage(&wizard));
        QCOMPARE(wizard.titleLabel->text(), QString("<b>Advanced Partitioning</b>"));
        QCOMPARE(wizard.subtitleLabel->text(), QString("Fill in the requested information and click Next."));
        QCOMPARE((shrink == 2 ? page->dataRadio : page->firmwareRadio)->isChecked(), true);
        QCOMPARE(page->sizeBox->suffix(), QString(" MB"));
        QCOMPARE(page->sizeBox->minimum(), min);
        // A maximum of -1 in the row stands for no room. The box's real maximum is then not
        // compared, since a disabled box has no useful one.
        const bool room = max >= 0;
        QCOMPARE(wizard.nextButton->isEnabled(), room);
        QCOMPARE(page->sizeBox->isEnabled(), room);
        QCOMPARE(page->sizeBox->value(), value);
        if (!room) {
            QVERIFY(page->spaceLabel->isVisible());
            QVERIFY2(page->spaceLabel->text().contains("no room"), qPrintable(page->spaceLabel->text()));
            // A click on the disabled button would be swallowed by Qt and prove nothing, so the
            // handler is called directly: the page itself must refuse to go on.
            wizard.nextButtonClicked();
            QCOMPARE(wizard.currentPage(), static_cast<WizardPage*>(page));
            return;
        }
        QCOMPARE(page->sizeBox->maximum(), max);
        // The remaining space is shown when music is shrunk; for the firmware partition the label
        // stays hidden as long as there is room.
        QCOMPARE(page->spaceLabel->isVisible(), !space.isEmpty());
        if (!space.isEmpty())
            QCOMPARE(page->spaceLabel->text(),
                     QString("This size configuration gives <b>%1MB</b> of space left for music and data.").arg(space));
        // The label follows the box.
        page->sizeBox->setValue(value + 1);
        // One MB more in the box is one MB less for music, for example 8063 after 8064.
        if (!space.isEmpty())
            QVERIFY(page->spaceLabel->text().contains(QString("<b>%1MB</b>").arg(space.toInt() - 1)));
        // Back to the row's value, since the session is compared with it after Next.
        page->sizeBox->setValue(value);

        QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
        QVERIFY(qobject_cast<InstallPage*>(wizard.currentPage()));
        // The box counts MB and the session sectors: 24 MB become 49152.
        QCOMPARE(session.linuxPartitionSize, uint32_t(value) * 2048u);
        QCOMPARE(session.shrinkPartition, shrink);
    }

    // The radio buttons reset the plan to the chosen partition's default.
    void partitioningSwitchesPartition()
    {
        // The two partitions are chosen to differ: 12000 sectors of firmware leave no room, while
        // 20000000 sectors of music are above 8 GiB and so get the larger default of 256 MB.
        session.iPodPartitionTable = tableOf(12000, 20000000);
        QVERIFY(session.iPodPartitionTable);
        session.shrinkPartition = 1;
        session.linuxPartitionSize = firmwareAreaPlan(12000);
        Installer wizard(session);
        wizard.show();
        auto* page = enter(wizard, new PartitioningPage(&wizard));
        QVERIFY(!wizard.nextButton->isEnabled());

        // The session is compared straight after the click, so the radio button has to write the
        // new plan at once and not wait for Next. 524288 sectors are the 256 MB default.
        page->dataRadio->click();
        QCOMPARE(session.shrinkPartition, 2);
        QCOMPARE(session.linuxPartitionSize, 524288u);
        QVERIFY(wizard.nextButton->isEnabled());
        QCOMPARE(page->sizeBox->value(), 256);
        // Half the partition in whole MB, here 4882. The label below shows what is left of the
        // full 9765 MB after the default, 9509.
        QCOMPARE(page->sizeBox->maximum(), 20000000 / 4096);
        QVERIFY(page->spaceLabel->isVisible());
        QVERIFY(page->spaceLabel->text().contains(QString("<b>%1MB</b>").arg(20000000 / 2048 - 256)));

        // Going back must also undo the enabled state: Next is blocked again although the music
        // plan was valid a moment ago.
        page->firmwareRadio->click();
        QCOMPARE(session.shrinkPartition, 1);
        QVERIFY(!wizard.nextButton->isEnabled());
        QVERIFY(page->spaceLabel->text().contains("no room"));
    }

    // The backup box starts ticked on a normal run. An -a run ticks it when a -b file is given,
    // and generations 11 and 12 leave it unticked even then.
    void installPresets_data()
    {
        QTest::addColumn<int>("loader");
        QTest::addColumn<int>("generation");
        QTest::addColumn<bool>("pilot");
        QTest::addColumn<QString>("backupFile"); // -b FILE, empty: none
        QTest::addColumn<QString>("radio");
        QTest::addColumn<bool>("blurb1");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("path"); // "default": tempDir/ipod_os_backup.fw
        QTest::newRow("loader 2") << 2 << 5 << false << "" << "linux" << true << true << "default";
        QTest::newRow("loader 1") << 1 << 5 << false << "" << "apple" << true << true << "default";
        QTest::newRow("loader 0") << 0 << 5 << false << "" << "ostrel" << false << true << "default";
        QTest::newRow("loader 3") << 3 << 5 << false << "" << "ostrel" << false << true << "default";
        QTest::newRow("generation 11") << 3 << 11 << false << "" << "ostrel" << false << false << "default";
        QTest::newRow("-a") << 3 << 5 << true << "" << "ostrel" << false << false << "default";
        QTest::newRow("-a -b x.fw") << 3 << 5 << true << "x.fw" << "ostrel" << false << true << "x.fw";
        // The generation outweighs the command line for the tick, but the file name is still put
        // into the path box.
        QTest::newRow("-a -b x.fw, generation 12") << 3 << 12 << true << "x.fw" << "ostrel" << false << false << "x.fw";
    }

    void installPresets()
    {
        QFETCH(int, loader);
        QFETCH(int, generation);
        QFETCH(bool, pilot);
        QFETCH(QString, backupFile);
        QFETCH(QString, radio);
        QFETCH(bool, blurb1);
        QFETCH(bool, ticked);
        QFETCH(QString, path);
        session.loaderType = LoaderType(loader);
        session.iPodGeneration = generation;
        autoPilot = pilot;
        // An empty backupFile stands for a command line without -b, so the flag follows from the
        // name.
        session.makeBackup = !backupFile.isEmpty();
        session.backupPath = backupFile;
        Installer wizard(session);
        // Not entered: the presets are made by the constructor already.
        auto* page = new InstallPage(&wizard);
        QCOMPARE(wizard.titleLabel->text(), QString("<b>Installation Information</b>"));
        QCOMPARE(checkedName(page->appleRadio, page->linuxRadio, page->ostrelRadio), radio);
        QCOMPARE(page->blurbLabel->text(),
                 blurb1 ? QString("To boot the non-default OS, hold rewind as your iPod restarts.")
                        : QString("Ostrel2 can also load Rockbox, multiple kernels, etc; see the Harrowfen wiki for "
                                  "more information."));
        QCOMPARE(page->backupBox->isChecked(), ticked);
        QCOMPARE(page->pathEdit->text(), path == "default" ? session.tempDir + "/ipod_os_backup.fw" : path);
        // isHidden() tells whether a widget was hidden explicitly. The window is not shown in this
        // test, so isVisible() would be false for all of these widgets and couldn't tell the two
        // states apart.
        QCOMPARE(page->warningLabel->isHidden(), ticked);
        QCOMPARE(page->pathEdit->isHidden(), !ticked);
        QCOMPARE(page->saveAsLabel->isHidden(), !ticked);
        QCOMPARE(page->browseButton->isHidden(), !ticked);
        // Holds for each row, because a ticked box comes with a path and an unticked one needs
        // none.
        QVERIFY(page->isComplete());
    }

    // Next depends on the tick and the path together. Clearing the path blocks it, giving up the
    // backup frees it, and asking for the backup again blocks it once more because the path is
    // still empty.
    void installNeedsABackupPath()
    {
        session.iPodPartitionTable = tableOf(80000, 2000000);
        Installer wizard(session);
        wizard.show();
        auto* page = enter(wizard, new InstallPage(&wizard));
        QVERIFY(wizard.nextButton->isEnabled());
        page->pathEdit->clear();
        QVERIFY(!wizard.nextButton->isEnabled());
        page->backupBox->click();
        QVERIFY(wizard.nextButton->isEnabled());
        QVERIFY(page->warningLabel->isVisible());
        page->backupBox->click();
        QVERIFY(!wizard.nextButton->isEnabled());
    }

    // In the window's fixed width the longest loader choice wraps instead of
    // being cut off, and its second line takes a click like the first.
    void installChoicesShowTheirWholeText()
    {
        session.iPodPartitionTable = tableOf(80000, 2000000);
        Installer wizard(session);
        wizard.resize(530, 440); // as the location page leaves it
        wizard.show();
        auto* page = enter(wizard, new InstallPage(&wizard));
        // The geometry compared below is settled by the layout, so the window has to be on screen
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        QRadioButton* radio = page->ostrelRadio;
        const QFontMetrics metrics = radio->fontMetrics();
        // Guards the test itself: if the font let the text fit on one line, the checks on wrapping
        // would say nothing.
        QVERIFY2(metrics.horizontalAdvance(radio->text()) > radio->width(), "the text fits on one line anyway");
        QVERIFY(radio->height() >= radio->heightForWidth(radio->width()));
        QVERIFY(radio->heightForWidth(radio->width()) >= 2 * metrics.lineSpacing());
        // Nothing below it is drawn over it.
        QVERIFY(page->blurbLabel->geometry().top() >= radio->geometry().bottom());
        // Another button is checked first so that the click on the second line has something to
        // change. The point lies 3 pixels above the bottom edge and a third of the way across, to
        // hit the wrapped text.
        page->appleRadio->click();
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(radio->width() / 3, radio->height() - 3));
        QVERIFY(radio->isChecked());
    }

    void installQueue_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("generation");
        QTest::addColumn<bool>("backup");
        QTest::addColumn<QString>("loader"); // the radio button clicked
        QTest::addColumn<QStringList>("queue");
        QTest::addColumn<int>("type");
        // The page's default file in the current directory, not the /somewhere/old.fw that
        // installQueue() puts into the session: without -a the page does not take over a -b path.
        const QString fw = "backup " + QDir::currentPath() + "/ipod_os_backup.fw";
        // The backup comes first, before anything changes the disk, and the new partition 3 is
        // formatted before files are set up on it. 49152 sectors are the 24 MB default for a
        // firmware of 80000.
        QTest::newRow("generation 5 with a backup")
            << int(Install) << 5 << true << "ostrel"
            << QStringList{fw, "partition 1->3 49152", "format 3", "fs setup"} << 3;
        QTest::newRow("generation 5, advanced, no backup")
            << int(AdvancedInstall) << 5 << false << "linux"
            << QStringList{"partition 1->3 49152", "format 3", "fs setup"} << 2;
        // Here the music partition gives up the space, 262144 sectors or 128 MB. It is formatted
        // again itself, hence "format 2" ahead of "format 3".
        QTest::newRow("generation 11: music shrunk and reformatted")
            << int(Install) << 11 << false << "apple"
            << QStringList{"partition 2->3 262144", "format 2", "format 3", "fs setup"} << 1;
    }

    void installQueue()
    {
        QFETCH(int, mode);
        QFETCH(int, generation);
        QFETCH(bool, backup);
        QFETCH(QString, loader);
        QFETCH(QStringList, queue);
        QFETCH(int, type);
        session.iPodGeneration = generation;
        session.iPodPartitionTable = tableOf(80000, 2000000);
        session.installMode = mode;
        // Partition 1 for generation 5 and 2 for generation 11, as the queues in the data rows
        // show.
        session.shrinkPartition = shrinkPartitionFor(generation);
        session.linuxPartitionSize = session.shrinkPartition == 1 ? firmwareAreaPlan(80000) : musicAreaPlan(2000000);
        // A -b file from the command line: the page decides what this run does.
        session.makeBackup = true;
        session.backupPath = "/somewhere/old.fw";

        Installer wizard(session);
        wizard.show();
        auto* page = enter(wizard, new InstallPage(&wizard));
        // The starting tick differs by generation, so the box is clicked just when it isn't yet
        // what the row wants.
        if (page->backupBox->isChecked() != backup)
            page->backupBox->click();
        (loader == "apple" ? page->appleRadio : loader == "linux" ? page->linuxRadio : page->ostrelRadio)->click();

        // The second round repeats Next after Back with nothing else touched. An action left
        // behind by the first would show up twice in the queue.
        for (int round = 0; round < 2; ++round) {
            QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
            auto* packages = qobject_cast<PackagesPage*>(wizard.currentPage());
            QVERIFY(packages);
            // A plain install lets the packages page select by itself; an advanced one leaves the
            // choice to the user.
            QCOMPARE(packages->automaticSelection, mode == Install);
            QCOMPARE(queued(), queue);
            QCOMPARE(int(session.loaderType), type);
            QCOMPARE(session.makeBackup, backup);
            QCOMPARE(session.backupMadeThisRun, backup);
            QCOMPARE(session.backupOfThisRun(), backup ? QDir::currentPath() + "/ipod_os_backup.fw" : QString());
            // Back takes it all back; the second Next queues it once.
            wizard.backButtonClicked();
            // The very same page object has to come back, which keeps the loader and backup
            // choices for the second round.
            QCOMPARE(wizard.currentPage(), static_cast<WizardPage*>(page));
            QVERIFY(ActionQueue::isEmpty());
        }
    }

    void changeLoaderPresets_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("radio");
        QTest::newRow("1") << 1 << "apple";
        QTest::newRow("2") << 2 << "linux";
        QTest::newRow("3") << 3 << "ostrel";
        QTest::newRow("unknown: none, Next disabled") << 0 << "";
    }

    void changeLoaderPresets()
    {
        QFETCH(int, current);
        QFETCH(QString, radio);
        session.loaderType = LoaderType(current);
        Installer wizard(session);
        wizard.show();
        auto* page = enter(wizard, new ChangeLoaderPage(&wizard));
        QCOMPARE(wizard.titleLabel->text(), QString("<b>Loader Selection</b>"));
        QCOMPARE(page->ostrelRadio->text(), QString("&Ostrel2 (nice menu interface, but still experimental)"));
        QCOMPARE(checkedName(page->appleRadio, page->linuxRadio, page->ostrelRadio), radio);
        // An unknown loader checks no button, and without a choice there is nothing to go on with.
        // The click below then makes the page complete, whatever it started from.
        QCOMPARE(wizard.nextButton->isEnabled(), !radio.isEmpty());
        page->linuxRadio->click();
        QVERIFY(wizard.nextButton->isEnabled());
        QCOMPARE(page->blurbLabel->text(), QString("To boot the non-default OS, hold rewind as your iPod restarts."));
        page->ostrelRadio->click();
        QVERIFY(page->blurbLabel->text().startsWith("Ostrel2 can also load Rockbox"));
    }

    // Between the loader generations the packages page follows (the rebuild
    // comes with the package changes); a stale -b file is never the source.
    void changeLoaderToOrFromOstrel_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("1 to 3") << 1 << 3;
        QTest::newRow("3 to 2") << 3 << 2;
    }

    void changeLoaderToOrFromOstrel()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        session.loaderType = LoaderType(from);
        session.makeBackup = true;
        session.backupPath = "/somewhere/old.fw";
        session.installMode = ChangeLoader;
        Installer wizard(session);
        wizard.show();
        auto* page = enter(wizard, new ChangeLoaderPage(&wizard));
        (to == 3 ? page->ostrelRadio : to == 2 ? page->linuxRadio : page->appleRadio)->click();
        // Two rounds again, as in installQueue(), but here the first Next also alters the value
        // that the second one starts from.
        for (int round = 0; round < 2; ++round) {
            QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
            auto* packages = qobject_cast<PackagesPage*>(wizard.currentPage());
            QVERIFY(packages);
            QVERIFY(packages->automaticSelection);
            // The second time round still changes from the loader on the iPod.
            QCOMPARE(queued(), QStringList{QString("change %1->%2 from ''").arg(from).arg(to)});
            // Next has already put the new type into the session. If Back left it there and the
            // page simply read it again, the second round would queue 3->3 instead of 1->3.
            QCOMPARE(int(session.loaderType), to);
            wizard.backButtonClicked();
            QVERIFY(ActionQueue::isEmpty());
        }
    }

    void uninstallCompleteness_data()
    {
        QTest::addColumn<QString>("path"); // "file", "dir", "missing", ""
        QTest::addColumn<bool>("complete");
        // A real backup is judged in tests/wizard/backup; "x" is none.
        QTest::newRow("file that is no backup") << "file" << false;
        QTest::newRow("directory") << "dir" << false;
        QTest::newRow("missing file") << "missing" << false;
        QTest::newRow("empty") << "" << false;
    }

    void uninstallCompleteness()
    {
        QFETCH(QString, path);
        QFETCH(bool, complete);
        const QString dir = scratchDir("wizard-pages-uninstall");
        QVERIFY(writeFile(dir + "/file.fw", "x"));
        // Turns the row's word into a path inside the scratch directory. The directory itself
        // exists but isn't a file, and none.fw is not created.
        const QString text = path == "file" ? dir + "/file.fw" : path == "dir" ? dir : path == "missing" ? dir + "/none.fw" : "";
        Installer wizard(session);
        wizard.show();
        auto* page = enter(wizard, new UninstallPage(&wizard));
        QCOMPARE(wizard.titleLabel->text(), QString("<b>Uninstallation Information</b>"));
        QVERIFY(page->backupBox->isChecked());
        QVERIFY(page->noBackupLabel->isHidden());
        QVERIFY(page->pathEdit->text().isEmpty());
        // Setting the text is enough to have the page judged anew; the state of Next is compared
        // right after it.
        page->pathEdit->setText(text);
        QCOMPARE(wizard.nextButton->isEnabled(), complete);
        // Without a backup the heuristic is offered, whatever the path says.
        page->backupBox->click();
        QVERIFY(wizard.nextButton->isEnabled());
        QVERIFY(page->noBackupLabel->isVisible());
        // The path row is hidden rather than cleared, so the unusable path is still in the box
        // while Next is enabled. Completeness must therefore ignore it once the tick is gone.
        QVERIFY(page->pathEdit->isHidden() && page->loadLabel->isHidden() && page->browseButton->isHidden());
    }

    void uninstallPresetForRestoreRun()
    {
        const QString file = scratchDir("wizard-pages-restore") + "/b.fw";
        QVERIFY(writeFile(file, "x"));
        // On an -a run the -b file is the backup to restore and fills the path box. In
        // uninstallCompleteness(), without -a and -b, the box starts empty.
        autoPilot = true;
        session.makeBackup = true;
        session.backupPath = file;
        Installer wizard(session);
        auto* page = new UninstallPage(&wizard);
        QCOMPARE(page->pathEdit->text(), file);
        // "x" is no backup: the page says so instead of queuing its restore.
        QVERIFY(!page->isComplete());
    }
};

// Supplies main(), which creates the application object and runs the private slots as tests. The
// moc file is included because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(WizardPages)
#include "tst_wizard_pages.moc"
