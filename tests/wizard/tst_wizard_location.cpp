// The iPod location page on generated iPod images: its three variants, the
// routing into the working paths, the install plan, the loader type file and
// the unattended runs.
#include "actions/ActionQueue.h"
#include "wizard/ChangeLoaderPage.h"
#include "vfs/Endian.h"
#include "wizard/InstallPage.h"
#include "state/InstallPlan.h"
#include "wizard/Installer.h"
#include "wizard/IntroductionPage.h"
#include "vfs/VFS.h"
#include "wizard/PackagesPage.h"
#include "vfs/Partition.h"
#include "wizard/PartitioningPage.h"
#include "state/PodSession.h"
#include "wizard/PodLocationPage.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "tests/common/TestSupport.h"
#include "wizard/UninstallPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <cerrno>
#include <cstring>

using namespace TestSupport;

namespace {

// First sector of the firmware partition on the generated images. The helpers that cut up the
// firmware area rewrite entry 0 with this start, so it must match the layout podtool writes.
constexpr uint32_t kFirmwareStart = 63;

// The function-local static makes the directory once, on first use. Later calls get the same path,
// so images and helper files of all tests share it and need distinct names.
QString scratch()
{
    static QString dir = scratchDir("wizard-location");
    return dir;
}

// A fresh iPod image from podtool; empty (after a failed check) on error.
QString freshImage(const QString& name, int generation, int diskMb, int firmwareMb = 0)
{
    // An existing name means the same path again, so tests and data rows that must not see each
    // other's edits pass different names.
    const QString path = scratch() + "/" + name + ".img";
    const RunResult r = makeImage(path, generation, diskMb, firmwareMb);
    if (r.exitCode != 0) {
        qWarning("make-image failed: %s", r.err.constData());
        return {};
    }
    return path;
}

// Overwrites bytes in place. ReadWrite does not truncate, so the rest of the image survives. A
// short write counts as failure.
bool patchFile(const QString& path, qint64 offset, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(offset))
        return false;
    return f.write(bytes) == bytes.size();
}

// Returns fewer than n bytes when the file ends early and nothing when it cannot be opened, so
// callers compare the size before they use the bytes.
QByteArray readAt(const QString& path, qint64 offset, int n)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return {};
    return f.read(n);
}

// Rewrites MBR entry index (0-based) with the given type id, start and length.
bool setEntry(const QString& image, int index, uint8_t typeId, uint32_t start, uint32_t length)
{
    // The old entry is read first and only the type, start and length are replaced, so the boot
    // flag and the CHS bytes in it stay as they were.
    QByteArray entry = readAt(image, kMbrEntriesOffset + index * kMbrEntrySize, kMbrEntrySize);
    if (entry.size() != kMbrEntrySize)
        return false;
    auto* e = reinterpret_cast<uint8_t*>(entry.data());
    e[kEntryTypeId] = typeId;
    VFS::putLe32(e + kEntryFirstSector, start);
    VFS::putLe32(e + kEntrySectorCount, length);
    return patchFile(image, kMbrEntriesOffset + index * kMbrEntrySize, entry);
}

// A failed read and an entry of length zero both give 0. addLinuxInFirmwareArea relies on that,
// because 0 always fails its size check.
uint32_t entryLength(const QString& image, int index)
{
    const QByteArray e = readAt(image, kMbrEntriesOffset + index * kMbrEntrySize, kMbrEntrySize);
    return e.size() == kMbrEntrySize ? VFS::le32(reinterpret_cast<const uint8_t*>(e.constData()) + kEntrySectorCount)
                                     : 0;
}

// Moves the last `sectors` of the firmware partition into a new Linux entry 3,
// between the firmware and the music partition. Returns its start (0 on failure).
uint32_t addLinuxInFirmwareArea(const QString& image, uint32_t sectors)
{
    // With a firmware partition of 80,000 sectors and a request for 16,384, Linux starts at 63 +
    // 80,000 - 16,384 = 63,679. The firmware keeps 63,616 sectors, which end exactly there, so the
    // two neither overlap nor leave a gap.
    const uint32_t firmware = entryLength(image, 0);
    // The subtraction below is unsigned and would wrap around for a larger request. Equality is
    // refused too, since it would leave the firmware with no sectors.
    if (firmware <= sectors)
        return 0;
    const uint32_t start = kFirmwareStart + firmware - sectors;
    // The firmware entry keeps the empty type id although it has a start and a length. Only the
    // table changes here: the new partition holds whatever bytes the firmware area had until a
    // filesystem is written into it.
    if (!setEntry(image, 0, kTypeIdEmpty, kFirmwareStart, firmware - sectors) ||
        !setEntry(image, 2, kTypeIdLinux, start, sectors))
        return 0;
    return start;
}

// An ext2 filesystem of the given size holding /etc/loadertype with content,
// written into the image at sector start. False after a warning.
bool writeExt2WithLoaderType(const QString& image, uint32_t start, uint32_t sectors, const QByteArray& content)
{
    const QString fs = scratch() + "/linux-part.ext2";
    const QString src = scratch() + "/loadertype.src";
    // With the old file gone, mke2fs creates a new one of exactly the requested size, and nothing
    // from an earlier row can be left in it.
    QFile::remove(fs);
    if (!writeFile(src, content))
        return false;
    // Blocks are 1024 bytes, or two sectors, hence the division: 32,768 sectors become 16,384
    // blocks, 16 MiB. The count of sectors must be even, or the size check at the end fails. The
    // -F flag is needed because the target is a plain file and not a device.
    RunResult r = run(toolPath("mke2fs"), {"-q", "-F", "-t", "ext2", "-b", "1024", fs, QString::number(sectors / 2)});
    if (r.exitCode != 0) {
        qWarning("mke2fs: %s", r.err.constData());
        return false;
    }
    r = run(toolPath("debugfs"), {"-w", "-R", "mkdir etc", fs});
    if (r.exitCode != 0)
        return false;
    // debugfs splits its request at blanks, so the scratch path must not contain any.
    r = run(toolPath("debugfs"), {"-w", "-R", QString("write %1 etc/loadertype").arg(src), fs});
    if (r.exitCode != 0)
        return false;
    // debugfs can exit with 0 although the request itself failed, so the exit codes above prove
    // little. Reading the file back and comparing it is the real check.
    r = run(toolPath("debugfs"), {"-R", "cat etc/loadertype", fs});
    if (r.out != content) {
        qWarning("debugfs did not store the loader type: %s", r.err.constData());
        return false;
    }
    const QByteArray data = readFile(fs);
    // The size must match the partition exactly, because a longer filesystem would run over into
    // the music partition behind it. The casts to qint64 keep the byte offsets from overflowing 32
    // bits.
    return data.size() == qint64(sectors) * 512 && patchFile(image, qint64(start) * 512, data);
}

void useImage(const QString& path)
{
    // The encoded name is a temporary that dies at the end of this statement, while the global
    // pointer is read later by the detection, so it needs a copy of its own.
    iPodOverride = qstrdup(QFile::encodeName(path).constData());
}

// The location page after Next on the introduction page.
PodLocationPage* enterLocationPage(Installer& wizard)
{
    // Works only while the introduction page is current. The result is null if Next led to some
    // other page, so callers verify it before using it.
    wizard.nextButtonClicked();
    return qobject_cast<PodLocationPage*>(wizard.currentPage());
}

// These are beginnings of paragraphs, not whole ones. The tests look for them with indexOf,
// startsWith and contains, so the wording after them can change without breaking a test.
const QString kLayoutParagraph = "<p>Due to the layout of your iPod's hard drive, I should be able to install Linux";
const QString kFourthParagraph = "<p>You seem to have a fourth-generation or newer iPod.";
const QString kRedParagraph = "<p><font color=\"red\">You seem to have a Nano or Video.";
const QString kUnsupportedReason = "<p><b>Unsupported iPod type.</b>";
const QString kInvalidReason = "<p><b>Invalid preexisting Harrowfen installation.</b>";

} // namespace

// The wizard tests hand the one session member to an Installer and then read the outcome back from
// it. The Installer is a local of the test function, so it is gone before init() resets the
// session for the next row. Tests of the unattended program start a separate process instead and
// judge it by exit code, error output and the hash of the image.
class WizardLocation : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

private slots:
    void initTestCase()
    {
        QVERIFY(!podtoolPath().isEmpty());
        // Each wizard is the only window of its test. Without this, closing it would ask the
        // application to quit while later tests still have to process events.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // Qt Test calls this before every test function and also before every data row, so no row sees
    // the mode, the plan or the queued actions of the row before it.
    void init()
    {
        resetInstallerSettings();
        session = PodSession();
        resetGriselSettings();
        ActionQueue::clear();
    }

    void freshVariant_data()
    {
        QTest::addColumn<int>("generation");
        QTest::addColumn<int>("diskMb");
        QTest::addColumn<int>("firmwareMb");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("gigabytes");
        QTest::addColumn<QStringList>("paragraphs"); // after the opening sentence, in order
        QTest::addColumn<int>("shrink");
        // The plan is in sectors. In the second row 150 MiB of firmware are 307,200 sectors, and
        // half of them, 153,600, go to Linux. Its size in GB follows the same formula as the
        // first: (6,144,000 + 1,000,000) / 2,000,000 is 3 in whole numbers.
        QTest::addColumn<uint>("plan");
        // 1024 MiB = 2,097,152 sectors: (2,097,152 + 1,000,000) / 2,000,000 = 1.
        QTest::newRow("generation 5") << 5 << 1024 << 0 << "black-and-white fourth generation (Click Wheel)" << 1
                                      << QStringList{kFourthParagraph, kLayoutParagraph} << 1 << 49152u;
        // 3000 MiB = 6,144,000 sectors: 3.57 decimal GB, shown as 3.
        QTest::newRow("generation 2") << 2 << 3000 << 150 << "second generation" << 3
                                      << QStringList{kLayoutParagraph} << 1 << 153600u;
        // Above generation 9 the music partition is shrunk instead of the firmware partition,
        // hence 2 in the shrink column and neither of the other two paragraphs.
        QTest::newRow("generation 11") << 11 << 1024 << 0 << "fifth generation (video)" << 1
                                       << QStringList{kRedParagraph} << 2 << 262144u;
    }

    void freshVariant()
    {
        QFETCH(int, generation);
        QFETCH(int, diskMb);
        QFETCH(int, firmwareMb);
        QFETCH(QString, name);
        QFETCH(int, gigabytes);
        QFETCH(QStringList, paragraphs);
        QFETCH(int, shrink);
        QFETCH(uint, plan);
        const QString image = freshImage(QString("fresh-%1").arg(generation), generation, diskMb, firmwareMb);
        QVERIFY(!image.isEmpty());
        useImage(image);

        Installer wizard(session);
        wizard.show();
        PodLocationPage* page = enterLocationPage(wizard);
        QVERIFY(page);
        QCOMPARE(page->variant(), PodLocationPage::FreshVariant);
        QCOMPARE(session.iPodDisk, 0);
        QCOMPARE(session.iPodGeneration, generation);
        QVERIFY(session.iPodPartitionTable);

        const QString text = page->infoLabel->text();
        // The sentence stops before the closing tag because the page may go on in the same
        // paragraph, so the text is only compared with startsWith.
        const QString opening = QString("<p>I found a <b>%1GB</b> iPod at physical drive <b>0</b>. It seems to be a "
                                        "<b>%2</b> iPod, and does not have Harrowfen installed.")
                                    .arg(gigabytes)
                                    .arg(name);
        QVERIFY2(text.startsWith(opening), qPrintable(text));
        // Exactly the expected paragraphs, in order, after the opening one.
        const QStringList all{kFourthParagraph, kLayoutParagraph, kRedParagraph};
        // The search starts behind the opening paragraph and the position must grow with each
        // match, which enforces the order. A missing paragraph gives -1, which can never be
        // greater than the last position, so it fails the same check.
        int at = text.indexOf("</p>\n");
        for (const QString& p : paragraphs) {
            const int found = text.indexOf(p);
            QVERIFY2(found > at, qPrintable(p));
            at = found;
        }
        // The loop above would let an extra paragraph pass. This one also demands that those not
        // listed for the row are absent: generation 11 must show the red one and neither of the
        // others.
        for (const QString& p : all)
            QCOMPARE(text.contains(p), paragraphs.contains(p));

        QCOMPARE(wizard.titleLabel->text(), QString("<b>Installation Information</b>"));
        QCOMPARE(wizard.subtitleLabel->text(), QString("Read the information below and choose your installation type."));
        QVERIFY(page->advancedBox);
        QCOMPARE(page->advancedBox->text(), QString("Advanced partitioning and package selection"));
        QVERIFY(page->advancedBox->isChecked()); // ticked on entry
        // Widgets that belong to the other variants are null pointers, so code that handles the
        // page has to test them before use.
        QVERIFY(!page->updateRadio && !page->restoreButton);
        QVERIFY(wizard.nextButton->isEnabled());
        QCOMPARE(wizard.nextButton->text(), QString("&Next >"));
        QCOMPARE(wizard.size(), QSize(530, 440));

        // Advanced: the partitioning page with the default plan.
        wizard.nextButtonClicked();
        // The box was ticked on entry, so plain Next means an advanced install. Mode, partition to
        // shrink and plan are stored in the session by the time the next page is current.
        QVERIFY(qobject_cast<PartitioningPage*>(wizard.currentPage()));
        QCOMPARE(session.installMode, int(AdvancedInstall));
        QCOMPARE(session.shrinkPartition, shrink);
        QCOMPARE(session.linuxPartitionSize, plan);

        // Plain install once the box is unticked.
        wizard.backButtonClicked();
        // Back returns to the same page object and not to a new one, so the page pointer taken
        // earlier remains usable.
        QCOMPARE(wizard.currentPage(), page);
        page->advancedBox->setChecked(false);
        wizard.nextButtonClicked();
        QVERIFY(qobject_cast<InstallPage*>(wizard.currentPage()));
        QCOMPARE(session.installMode, int(Install));
        // Unticking the box changes only the mode. The shrink choice and the size must come out
        // the same as in the advanced run.
        QCOMPARE(session.shrinkPartition, shrink);
        QCOMPARE(session.linuxPartitionSize, plan);
    }

    void errorVariant_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("errorLine");
        QTest::newRow("generation 8") << "gen8" << kUnsupportedReason << QString();
        QTest::newRow("nano installed in the firmware area") << "nano7" << kInvalidReason << QString();
        QTest::newRow("not an iPod") << "blank" << kUnsupportedReason << QString();
        // The expected line is built from the platform's own errno value and text, so it holds
        // whatever wording the C library uses. The other rows open their image without a failing
        // system call and expect no such line.
        QTest::newRow("no image") << "missing" << kUnsupportedReason
                                  << QString("<p>Error code: %1 (%2)</p>").arg(ENOENT).arg(strerror(ENOENT));
    }

    void errorVariant()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QFETCH(QString, errorLine);
        QString image;
        if (kind == "gen8") {
            image = freshImage("gen8", 8, 128);
        } else if (kind == "nano7") {
            image = freshImage("nano7", 12, 128);
            QVERIFY(!image.isEmpty());
            // The row needs the whole Linux partition within the first 0x20000 sectors, which are
            // 131,072 sectors or 64 MiB. Checking that here makes a changed image layout fail at
            // its cause and not at the page text further down.
            const uint32_t start = addLinuxInFirmwareArea(image, 16384);
            QVERIFY(start > 0 && start + 16384 <= 0x20000);
        } else if (kind == "blank") {
            // The sparse file reads as 64 MiB of zeros: it opens without error but holds no
            // partition table.
            image = scratch() + "/blank.img";
            QVERIFY(makeSparseFile(image, 64 << 20));
        } else {
            image = scratch() + "/does-not-exist.img";
            // A file left over from an earlier run would turn this into a different case, because
            // the open has to fail with ENOENT.
            QFile::remove(image);
        }
        QVERIFY(!image.isEmpty());
        useImage(image);
        // The hash is taken after the partition table was edited, so it covers the image exactly
        // as the wizard finds it. For the missing image it stays empty, and the comparison at the
        // end is skipped.
        const QByteArray before = QFile::exists(image) ? fileSha256(image) : QByteArray();

        Installer wizard(session);
        wizard.show();
        PodLocationPage* page = enterLocationPage(wizard);
        QVERIFY(page);
        QCOMPARE(page->variant(), PodLocationPage::ErrorVariant);
        const QString text = page->infoLabel->text();
        QVERIFY(text.startsWith("<p><b><font color=\"red\">Sorry, but an error occurred. Installation cannot "
                                "continue.</font></b></p>\n" +
                                reason));
        // The error code appears only when a system call failed.
        if (errorLine.isEmpty())
            QVERIFY2(!text.contains("Error code"), qPrintable(text));
        else
            QVERIFY2(text.endsWith(errorLine), qPrintable(text));
        if (reason == kUnsupportedReason)
            QVERIFY(text.contains("<a href=\"http://www.harrowfen.org/wiki/Generations\">Generations</a> wiki page.</p>"));
        QCOMPARE(wizard.titleLabel->text(), QString("<b>Error</b>"));
        QCOMPARE(wizard.subtitleLabel->text(), QString("Read the message below and press Cancel to exit."));
        QVERIFY(page->isLastPage());
        QCOMPARE(wizard.nextButton->text(), QString("&Finish"));
        QVERIFY(wizard.nextButton->isEnabled()); // entering the page made it complete
        QVERIFY(!page->advancedBox && !page->updateRadio);

        // The restore offer: a writable device for the disk found, then the uninstall page on top.
        QVERIFY(page->restoreButton);
        QCOMPARE(page->restoreButton->text(), QString("Restore a previously-made backup"));
        QCOMPARE(session.iPodDisk, 0); // the override stands for drive 0
        auto* device = dynamic_cast<VFS::BlockDevice*>(session.iPodDevice);
        QVERIFY(device);
        // The device object exists in all four cases, even for the missing image. Only its open
        // status tells whether there is a file behind it.
        QCOMPARE(device->openStatus() == 1, kind != "missing");
        QTest::mouseClick(page->restoreButton, Qt::LeftButton);
        QVERIFY(qobject_cast<UninstallPage*>(wizard.currentPage()));
        QCOMPARE(session.installMode, int(Uninstall));
        // The history holds the introduction, this page and the uninstall page. The restore button
        // therefore pushes a page like Next does, and Back can undo it.
        QCOMPARE(wizard.historySize(), 3);
        wizard.backButtonClicked();
        QCOMPARE(wizard.currentPage(), page);
        // The title belongs to the wizard window and was taken over by the uninstall page, so the
        // location page has to set it again when it comes back.
        QCOMPARE(wizard.titleLabel->text(), QString("<b>Error</b>"));

        // Nothing was written to the image.
        if (!before.isEmpty())
            QCOMPARE(fileSha256(image), before);
    }

    void installedVariant_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("blurbStart");
        QTest::newRow("update") << "update" << int(Update) << "<p>The update will check for new versions";
        QTest::newRow("change loader") << "loader" << int(ChangeLoader) << "<p>This will give you the opportunity";
        QTest::newRow("uninstall") << "uninstall" << int(Uninstall) << "<p>OK, I guess you really do want";
    }

    void installedVariant()
    {
        QFETCH(QString, choice);
        QFETCH(int, mode);
        QFETCH(QString, blurbStart);
        REQUIRE_TOOL("mke2fs");
        REQUIRE_TOOL("debugfs");
        // One image per choice, so the rows do not share the file that the wizard opens.
        const QString image = freshImage("photo-" + choice, 6, 1024);
        QVERIFY(!image.isEmpty());
        const uint32_t start = addLinuxInFirmwareArea(image, 32768);
        QVERIFY(start);
        // The filesystem must go to the very sector that the new table entry names. Its 32,768
        // sectors fill the partition completely.
        QVERIFY(writeExt2WithLoaderType(image, start, 32768, "Linux1\n"));
        useImage(image);

        Installer wizard(session);
        wizard.show();
        PodLocationPage* page = enterLocationPage(wizard);
        QVERIFY(page);
        QCOMPARE(page->variant(), PodLocationPage::InstalledVariant);
        QCOMPARE(page->detection().status, int(InstalledInFirmwareArea));
        QCOMPARE(page->infoLabel->text(),
                 QString("<p>I found a <b>1GB</b> iPod at physical drive <b>0</b>. It seems to be a <b>photo</b> "
                         "iPod, with Harrowfen already installed.</p>"));
        QCOMPARE(wizard.titleLabel->text(), QString("<b>What to do?</b>"));
        QCOMPARE(wizard.subtitleLabel->text(), QString("Select an action below."));
        QVERIFY(!page->advancedBox && !page->restoreButton);
        // Unlike the other two variants, this one has no default: Next stays disabled until one of
        // the three actions is picked.
        QVERIFY(!wizard.nextButton->isEnabled());
        QVERIFY(page->blurbLabel->text().startsWith("Please choose either an update or an uninstall"));

        QRadioButton* radio = choice == "update"   ? page->updateRadio
                              : choice == "loader" ? page->changeLoaderRadio
                                                   : page->uninstallRadio;
        // click() also emits the clicked signal, as a user's mouse would, while setChecked() would
        // emit only toggled. The page's handlers thus run whichever of the two they are connected
        // to.
        radio->click();
        QVERIFY(radio->isChecked());
        QVERIFY(page->blurbLabel->text().startsWith(blurbStart));
        QVERIFY(wizard.nextButton->isEnabled());

        wizard.nextButtonClicked();
        QCOMPARE(session.installMode, mode);
        // Nothing gets shrunk when Linux is already there, so 0 stands for no partition, beside 1
        // for firmware and 2 for music.
        QCOMPARE(session.shrinkPartition, 0);
        if (mode == Uninstall) {
            QVERIFY(qobject_cast<UninstallPage*>(wizard.currentPage()));
        } else {
            // The devices and filesystems are up, and the loader type was read from the ext2 partition.
            QVERIFY(session.linuxPartition && session.musicPartition && session.firmwarePartition);
            QCOMPARE(session.linuxPartition->startSector(), VFS::u64(start));
            QVERIFY(session.linuxFilesystem && session.musicFilesystem);
            QCOMPARE(session.loaderType, LoaderType::Linux1);
            if (mode == ChangeLoader) {
                QVERIFY(qobject_cast<ChangeLoaderPage*>(wizard.currentPage()));
            } else {
                auto* packages = qobject_cast<PackagesPage*>(wizard.currentPage());
                QVERIFY(packages);
                // The packages page is shared with the install path. On an update the automatic
                // selection has to be off.
                QVERIFY(!packages->automaticSelection);
            }
        }

        // Back to the introduction and Next again: a new detection, nothing chosen.
        wizard.backButtonClicked();
        // The first Back leaves the page of the chosen action, the second leaves the location page
        // itself.
        wizard.backButtonClicked();
        QVERIFY(qobject_cast<IntroductionPage*>(wizard.currentPage()));
        PodLocationPage* again = enterLocationPage(wizard);
        // The old page and its radio button are still used below, so the wizard must keep a page
        // alive after Back has left it. That also makes comparing the two pointers meaningful,
        // since the address cannot have been reused.
        QVERIFY(again && again != page);
        QCOMPARE(again->variant(), PodLocationPage::InstalledVariant);
        QVERIFY(!again->updateRadio->isChecked() && !again->changeLoaderRadio->isChecked() &&
                !again->uninstallRadio->isChecked());
        QVERIFY(!wizard.nextButton->isEnabled());
        // And the page left by Back was reset too.
        QVERIFY(!radio->isChecked());
        QVERIFY(!page->isComplete());
    }

    // A Linux partition that does not mount: the error box, then status 1.
    // (The music partition cannot fail there: the detection mounted it already.)
    void unmountableLinuxPartitionEndsTheInstaller()
    {
        const QString image = freshImage("unmountable", 6, 1024);
        QVERIFY(!image.isEmpty());
        QVERIFY(addLinuxInFirmwareArea(image, 32768)); // an entry, but no filesystem in it
        // The failure ends the whole process, which would take the test program down with it. The
        // wizard therefore runs in a child, and its exit code and error output are examined.
        const RunResult r = run(QStringLiteral(WIZARD_CHILD), {"update", image}, {}, 60000);
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("Error: Error creating filesystem accessor for ext2 partition: "), r.err.constData());
    }

    void loaderTypeFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("type");
        // The numbers are the integer values of LoaderType. The rows expect the first character to
        // decide, in upper or lower case: L gives 2, the digit 2 gives 3, A gives 1 and anything
        // else 0. "x2" shows that a 2 further on does not count.
        QTest::newRow("Linux1") << QByteArray("Linux1\n") << true << 2;
        QTest::newRow("lower l") << QByteArray("l") << true << 2;
        QTest::newRow("2Loader") << QByteArray("2Loader") << true << 3;
        QTest::newRow("Apple") << QByteArray("Apple1") << true << 1;
        QTest::newRow("lower a") << QByteArray("a") << true << 1;
        QTest::newRow("other") << QByteArray("x2") << true << 0;
        QTest::newRow("empty") << QByteArray() << true << 0;
        // A missing file and an empty one both give 0, so the caller cannot tell them apart.
        QTest::newRow("missing") << QByteArray() << false << 0;
    }

    void loaderTypeFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, present);
        QFETCH(int, type);
        const QString root = scratchDir("wizard-loadertype");
        QVERIFY(QDir(root).mkpath("etc"));
        if (present)
            QVERIFY(writeFile(root + "/etc/loadertype", content));
        // The directory itself serves as the root of the filesystem, so the parser is tested
        // without an image or the ext2 tools.
        VFS::MountedFilesystem fs(QFile::encodeName(root).constData());
        QCOMPARE(int(PodLocationPage::loaderTypeFromFile(&fs)), type);
    }

    void installPlan_data()
    {
        QTest::addColumn<int>("generation");
        QTest::addColumn<uint>("partitionSectors"); // firmware for generations up to 9, music above
        QTest::addColumn<int>("shrink");
        QTest::addColumn<uint>("plan");
        // The firmware rows pin down one rule: take the larger of 49,152 sectors and half the
        // partition, but leave the firmware at least 16,384. Here half is only 40,000, so the
        // minimum of 49,152 applies, and 30,848 sectors remain.
        QTest::newRow("firmware 80000") << 5 << 80000u << 1 << 49152u;
        // 60,000 - 49,152 would leave 10,848, which is too little, so the plan drops to 60,000 -
        // 16,384 = 43,616.
        QTest::newRow("firmware 60000") << 5 << 60000u << 1 << 43616u;
        QTest::newRow("firmware 200000") << 1 << 200000u << 1 << 100000u;
        // Half of 98,303 is 49,151 in whole numbers, just under the minimum. One sector more and
        // half equals the minimum, so both sides of the switch give the same plan.
        QTest::newRow("firmware 98303") << 3 << 98303u << 1 << 49152u;
        QTest::newRow("firmware 98304") << 3 << 98304u << 1 << 49152u;
        // 65,536 is the smallest partition that can give up the full 49,152 sectors. With one
        // sector less the plan shrinks by one and the firmware keeps its 16,384.
        QTest::newRow("firmware leaves 16383") << 9 << 65535u << 1 << 49151u;
        QTest::newRow("firmware leaves 16384") << 9 << 65536u << 1 << 49152u;
        QTest::newRow("firmware below the plan") << 4 << 30000u << 1 << 13616u;
        // The partition is smaller than what the firmware must keep. The unsigned difference would
        // wrap around to a huge size, so the expected plan is 0.
        QTest::newRow("firmware without room") << 4 << 16000u << 1 << 0u;
        // 16,777,216 sectors of 512 bytes are 8 GiB. The limit itself still counts as small and
        // gets 262,144 sectors, or 128 MiB. The plan doubles from the next sector on.
        QTest::newRow("music exactly 8 GiB") << 11 << 16777216u << 2 << 262144u;
        QTest::newRow("music above 8 GiB") << 12 << 16777217u << 2 << 524288u;
        QTest::newRow("music small") << 12 << 200000u << 2 << 262144u;
    }

    void installPlan()
    {
        QFETCH(int, generation);
        QFETCH(uint, partitionSectors);
        QFETCH(int, shrink);
        QFETCH(uint, plan);
        QCOMPARE(shrinkPartitionFor(generation), shrink);
        // The partition to shrink also selects the formula, so the one sector count in the row is
        // read as firmware size or as music size accordingly.
        QCOMPARE(shrink == 1 ? firmwareAreaPlan(partitionSectors) : musicAreaPlan(partitionSectors), plan);
    }

    // -r FILE: whatever the iPod shows, the run ends up on the uninstall page
    // preset with FILE, never on an install page; a FILE that is not there
    // ends the run with status 1 and the disk untouched.
    void restoreRun_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::newRow("fresh iPod") << false;
        QTest::newRow("installed iPod") << true;
    }

    void restoreRun()
    {
        QFETCH(bool, installed);
        const QString image = freshImage(installed ? "restore-installed" : "restore-fresh", 5, 1024);
        QVERIFY(!image.isEmpty());
        // The table entry alone makes the iPod look installed. No filesystem is needed in it,
        // because the run is expected to stop at the backup file and not at the ext2 partition.
        if (installed)
            QVERIFY(addLinuxInFirmwareArea(image, 16384));
        const QByteArray before = fileSha256(image);
        // The blank in the name checks that the path reaches the uninstall page in one piece.
        const QString backup = scratch() + "/my backup.fw";
        QFile::remove(backup);

        const RunResult r = run(installerPath(), {"-r", backup, "-i", image}, {}, 60000);
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QString("The backup file %1 does not exist").arg(backup).toLocal8Bit()),
                 r.err.constData());
        // Exit code 1 alone would not show how far the run got. These two words in the output
        // would mean that work on the disk had begun.
        QVERIFY2(!r.err.contains("Partitioning") && !r.err.contains("Backing up"), r.err.constData());
        QCOMPARE(fileSha256(image), before);
    }

    void autoPilotFreshGoesAdvanced()
    {
        const QString image = freshImage("autopilot-fresh", 5, 1024);
        QVERIFY(!image.isEmpty());
        useImage(image);
        // Set before the wizard is built and shown, so that the introduction page is already
        // passed without a click.
        autoPilot = true;
        Installer wizard(session);
        // The auto-pilot stops there: it would go on at once.
        connect(&wizard, &ComplexWizard::pageShown, [](WizardPage* page) {
            // Clearing the global as soon as the partitioning page appears keeps the run from
            // moving on to later pages. The connection is made before show(), so the signal cannot
            // be missed.
            if (qobject_cast<PartitioningPage*>(page))
                autoPilot = false;
        });
        wizard.show();
        // The page changes happen while events are processed, so the check is polled for up to
        // five seconds instead of being made once.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<PartitioningPage*>(wizard.currentPage()), 5000);
        // Nobody touches the checkbox, so the auto-pilot takes the entry default, which is
        // advanced.
        QCOMPARE(session.installMode, int(AdvancedInstall));
        QCOMPARE(session.shrinkPartition, 1);
        QCOMPARE(session.linuxPartitionSize, 49152u);
    }

    // The real program, unattended, on an iPod it cannot handle: nobody is
    // there to read the error page, so the run says why and ends with status
    // 1; a restore run takes the page's restore offer, which refuses a
    // missing backup. The image is untouched either way.
    void unattendedRunOnUnsupportedIPod_data()
    {
        QTest::addColumn<QStringList>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("-a") << QStringList{"-a"} << "Unsupported iPod type";
        // The relative name is looked up from the working directory of the child, so no file of
        // that name may exist there.
        QTest::newRow("-r") << QStringList{"-r", "backup.fw"} << "The backup file backup.fw does not exist";
    }

    void unattendedRunOnUnsupportedIPod()
    {
        QFETCH(QStringList, mode);
        QFETCH(QString, message);
        const QString image = freshImage("unattended-gen8", 8, 128);
        QVERIFY(!image.isEmpty());
        const QByteArray before = fileSha256(image);
        const RunResult r = run(installerPath(), mode + QStringList{"-i", image}, {}, 60000);
        QVERIFY2(r.started, "installer did not start");
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(message.toLocal8Bit()), r.err.constData());
        // The message proves that the program worked on the image given with -i and did not go
        // looking for a real drive.
        QVERIFY(r.err.contains("Pretending override file is an iPod"));
        QCOMPARE(fileSha256(image), before);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file has to be included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(WizardLocation)
#include "tst_wizard_location.moc"
