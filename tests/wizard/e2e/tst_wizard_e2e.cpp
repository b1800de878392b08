// Every path of the wizard run to its end as a user would run it: the real
// installer unattended (-a, -r) and the window clicked through in-process, on
// iPod images made by podtool, with the demo package repository served on
// 127.0.0.1. Results are judged by sfdisk, e2fsck, fsck.fat, debugfs, cmp and
// podtool's firmware reader, never by the code under test.
#include "actions/ActionQueue.h"
#include "pod/PodDevices.h"
#include "state/PodSession.h"
#include "state/RawSettings.h"
#include "state/Settings.h"
#include "tests/actions/device/PodImage.h"
#include "tests/common/DemoRepository.h"
#include "tests/common/TestSupport.h"
#include "wizard/ChangeLoaderPage.h"
#include "wizard/DonePage.h"
#include "wizard/InstallPage.h"
#include "wizard/Installer.h"
#include "wizard/PackagesPage.h"
#include "wizard/ReviewPage.h"
#include "wizard/PartitioningPage.h"
#include "wizard/PkgTreeWidgetItem.h"
#include "wizard/PodLocationPage.h"
#include "wizard/UninstallPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

using namespace TestSupport;
using namespace PodImage;

namespace {

const int kRunMs = 120000;

struct Pod {
    QString dir;
    QString image;
    QString original; // the image before anything was done to it
    QString backup;
};

Pod freshPod(const QString& name, int generation, int diskMb)
{
    Pod pod;
    pod.dir = scratchDir("e2e-" + name);
    pod.image = pod.dir + "/ipod.img";
    pod.original = pod.dir + "/original.img";
    pod.backup = pod.dir + "/backup.fw";
    if (makeImage(pod.image, generation, diskMb).exitCode != 0 || !TestSupport::copySparse(pod.image, pod.original))
        return {};
    return pod;
}

RunResult installer(const QStringList& args)
{
    return run(installerPath(), args, {}, kRunMs);
}

// installer -a on the pod with the list; extra options go first (-A after -a
// picks the first-generation loader).
RunResult runUnattended(const Pod& pod, const QString& list, const QStringList& extra = {})
{
    return installer(QStringList{"-a"} + extra +
                     QStringList{"-i", pod.image, "-l", list, "-b", pod.backup, "-d", pod.dir});
}

// A loader as the firmware partition holds it: the firmware writer stamps
// its own headers near the start, the rest is the package's file.
void compareLoader(const QByteArray& stored, const QByteArray& package)
{
    QCOMPARE(stored.size(), package.size());
    QCOMPARE(stored.left(0x100), package.left(0x100));
    QCOMPARE(stored.right(0x1000), package.right(0x1000));
    QVERIFY(stored.mid(0x100, 4) == "!ATA");
}

bool sameFiles(const QString& a, const QString& b)
{
    return run(toolPath("cmp"), {a, b}).exitCode == 0;
}

QByteArray debugfs(const QString& filesystem, const QString& request)
{
    return run(toolPath("debugfs"), {"-R", request, filesystem}).out;
}

// The names in /etc/packages, as debugfs lists them.
QStringList packingLists(const QString& filesystem)
{
    QStringList names;
    for (const QString& name : QString::fromLatin1(debugfs(filesystem, "ls -p /etc/packages")).split('\n')) {
        // /inode/mode/uid/gid/name/size/
        const QString entry = name.section('/', 5, 5);
        if (!entry.isEmpty() && entry != "." && entry != "..")
            names << entry;
    }
    names.sort();
    return names;
}

// The Linux partition of image, checked by e2fsck, and the music partition
// by fsck.fat; returns the Linux partition's file for debugfs.
QString checkedFilesystems(const QString& image)
{
    const QString linux = extractPartition(image, 3, image + ".p3");
    RunResult r = run(toolPath("e2fsck"), {"-fn", linux});
    if (r.exitCode != 0) {
        qWarning("e2fsck: %s", r.out.constData());
        return {};
    }
    const QString music = extractPartition(image, 2, image + ".p2");
    r = run(toolPath("fsck.fat"), {"-n", music});
    QFile::remove(music);
    if (r.exitCode != 0) {
        qWarning("fsck.fat: %s", r.out.constData());
        return {};
    }
    return linux;
}

// Answers every message box at once with its default button, so that a fatal
// error ends the test process (status 1) instead of waiting for a person.
// Zeros over the MBR's partition entries and signature: detection rejects it.
bool blankPartitionTable(const QString& image)
{
    QFile f(image);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(446))
        return false;
    return f.write(QByteArray(66, '\0')) == 66;
}

void answerBoxes(QObject* owner)
{
    auto* answer = new QTimer(owner);
    QObject::connect(answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->defaultButton()->click();
    });
    answer->start(100);
}

void clickNext(Installer& wizard)
{
    QVERIFY(wizard.nextButton->isEnabled());
    QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
}

template <class Page>
Page* waitFor(Installer& wizard, int ms = 30000)
{
    (void)QTest::qWaitFor([&] { return qobject_cast<Page*>(wizard.currentPage()) != nullptr; }, ms);
    return qobject_cast<Page*>(wizard.currentPage());
}

// The review before the first write: its button is named for the act; a
// click on it starts the run.
void passReview(Installer& wizard, const QString& act)
{
    ReviewPage* review = waitFor<ReviewPage>(wizard);
    QVERIFY(review);
    QCOMPARE(wizard.nextButton->text(), act);
    clickNext(wizard);
}

PackagesPage* waitForList(Installer& wizard)
{
    auto* page = waitFor<PackagesPage>(wizard);
    if (page)
        (void)QTest::qWaitFor([&] { return page->complete || page->errorShown; }, 30000);
    return page && page->complete ? page : nullptr;
}

} // namespace

class WizardEndToEnd : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

    DemoRepository repo;

    void useImage(const Pod& pod)
    {
        iPodOverride = qstrdup(QFile::encodeName(pod.image).constData());
        session.tempDir = pod.dir;
    }

    // The installation every package list line asks for by default, as the
    // unattended and the clicked runs make it (loader: the package name).
    void verifyInstalled(const Pod& pod, const QString& loader, const QStringList& extraPackages = {})
    {
        const QList<Entry> parts = entries(pod.image);
        QCOMPARE(parts.size(), 4);
        QCOMPARE(int(parts[2].type), 0x83);
        QCOMPARE(sfdiskEntries(pod.image).size(), 3);
        const QString linux = checkedFilesystems(pod.image);
        QVERIFY(!linux.isEmpty());
        QStringList expected = QStringList{"linux", loader, "tinysh", "userland"} + extraPackages;
        expected.sort();
        QCOMPARE(packingLists(linux), expected);
        QVERIFY(debugfs(linux, "cat /etc/packages/userland").contains("/bin/hello"));
        QCOMPARE(debugfs(linux, "cat /etc/hostname"), QByteArray("harrowfen\n"));
        // The kernel's place depends on the loader (the second-generation one loads linx).
        const QString kernelImage = loader == "loader2" ? "linx" : "osos1";
        QCOMPARE(firmwareImage(pod.image, kernelImage), readFile(repo.file("linux-2.6.bin")));
        compareLoader(firmwareImage(pod.image, "osos@"), readFile(repo.file(loader + ".bin")));
    }

    // A fresh iPod installed by the unattended installer, backed up first.
    Pod installedPod(const QString& name, const QStringList& extra = {})
    {
        Pod pod = freshPod(name, 5, 256);
        if (pod.image.isEmpty())
            return {};
        const RunResult r = runUnattended(pod, repo.url(), extra);
        if (r.exitCode != 0) {
            qWarning("installer: %s", r.err.constData());
            return {};
        }
        return pod;
    }

    // The window on an installed iPod, at the location page's installed variant.
    PodLocationPage* openInstalled(Installer& wizard, const Pod& pod)
    {
        useImage(pod);
        answerBoxes(&wizard);
        wizard.show();
        wizard.nextButtonClicked();
        auto* page = qobject_cast<PodLocationPage*>(wizard.currentPage());
        return page && page->variant() == PodLocationPage::InstalledVariant ? page : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!podtoolPath().isEmpty());
        QVERIFY(!installerPath().isEmpty());
        for (const char* tool : {"python3", "e2fsck", "debugfs", "fsck.fat", "sfdisk", "cmp"})
            REQUIRE_TOOL(tool);
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(repo.start(scratchDir("e2e-repository")));
    }

    void init()
    {
        resetInstallerSettings();
        session = PodSession();
        resetGriselSettings();
        ActionQueue::clear();
    }

    void cleanup()
    {
        // Each run is a new process for the user: nothing of the last iPod's
        // devices may be seen by the next run (they are left, not freed, as
        // the actions' worker threads may still name them).
        closePodDevices("tst_wizard_e2e");
        session.forgetDisk();
    }

    // -a on a fresh iPod: backup (generation 5 only), partition, format,
    // downloads, packages and firmware; status 0 and a progress line per action.
    void unattendedInstall_data()
    {
        QTest::addColumn<int>("generation");
        QTest::addColumn<int>("diskMb");
        QTest::newRow("generation 5: Linux from the firmware partition, backed up") << 5 << 256;
        QTest::newRow("generation 11: Linux from the music partition, reformatted") << 11 << 512;
        // Every other generation the installer supports ends on the done page too.
        for (int generation : {1, 2, 3, 4, 6, 7})
            QTest::addRow("generation %d", generation) << generation << 256;
        QTest::newRow("generation 12") << 12 << 512;
    }

    void unattendedInstall()
    {
        QFETCH(int, generation);
        QFETCH(int, diskMb);
        const Pod pod = freshPod(QStringLiteral("auto-%1").arg(generation), generation, diskMb);
        QVERIFY(!pod.image.isEmpty());
        const QList<Entry> before = entries(pod.image);

        const RunResult r = runUnattended(pod, repo.url());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        verifyInstalled(pod, "loader2");

        const QList<Entry> after = entries(pod.image);
        if (generation > 9) {
            // The firmware partition stays; Linux takes 128 MiB off the music partition.
            QCOMPARE(after[0].length, before[0].length);
            // 128 MiB, rounded down to whole cylinders of 255 x 63 sectors.
            QVERIFY2(after[2].length <= 262144u && after[2].length > 262144u - 16065u,
                     qPrintable(QString::number(after[2].length)));
            QCOMPARE(after[1].length + after[2].length, before[1].length);
            QVERIFY(!QFile::exists(pod.backup)); // no backup is offered on these
        } else {
            QCOMPARE(after[1].start, before[1].start);
            QCOMPARE(after[0].length + after[2].length, before[0].length);
            QCOMPARE(readBytes(pod.backup, 0, 512), readBytes(pod.original, 0, 512));
        }

        const QStringList err = lines(r.err);
        QVERIFY2(err.contains("action 1/" + QString::number(matching(err, "action ").size() + 1) +
                              ": Downloading linux-2.6.demo..."),
                 r.err.constData());
        QVERIFY(!matching(err, "done ").filter(QRegularExpression("100%, 1.42M at .*/s, ")).isEmpty());
    }

    // Where the run would wait for a person, it stops with status 1 and says
    // why, and the iPod stays as it was.
    void unattendedStops_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("blankTable");
        QTest::addColumn<QString>("message");
        QTest::newRow("a list the server does not have") << "missing.list" << false << false << "File not found";
        QTest::newRow("a package the server does not have") << "broken.list" << false << false << "broken";
        QTest::newRow("an installed iPod and no mode given")
            << "packages.list" << true << false << "already has Harrowfen installed";
        QTest::newRow("a disk detection rejects") << "packages.list" << false << true << "Unsupported iPod type";
    }

    void unattendedStops()
    {
        QFETCH(QString, list);
        QFETCH(bool, installed);
        QFETCH(bool, blankTable);
        QFETCH(QString, message);
        QByteArray broken = readFile(repo.file("packages.list"));
        broken.replace("at tinysh-1.0.tar.gz", "at broken-1.0.tar.gz");
        QVERIFY(writeFile(repo.file("broken.list"), broken));

        const Pod pod = freshPod("stops-" + QString(QTest::currentDataTag()).left(12).replace(' ', '-'), 5, 256);
        QVERIFY(!pod.image.isEmpty());
        if (installed)
            QVERIFY(runUnattended(pod, repo.url()).exitCode == 0);
        if (blankTable)
            QVERIFY(blankPartitionTable(pod.image));
        const QByteArray before = fileSha256(pod.image);
        QFile::remove(pod.backup);
        const RunResult r = runUnattended(pod, repo.url(list));
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(message.toLatin1()), r.err.constData());
        QCOMPARE(fileSha256(pod.image), before);
    }

    // The server gone before the list is fetched: nothing was touched.
    void serverStoppedBeforeList()
    {
        DemoRepository gone;
        QVERIFY(gone.start(scratchDir("e2e-gone-repository")));
        const QString list = gone.url();
        gone.stop();
        const Pod pod = freshPod("server-stopped", 5, 256);
        QVERIFY(!pod.image.isEmpty());
        const RunResult r = runUnattended(pod, list);
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("Error"), r.err.constData());
        QVERIFY(sameFiles(pod.image, pod.original));
        QVERIFY(!QFile::exists(pod.backup));
    }

    // Clicked through the advanced path on generation 11 (partitioning page
    // with its defaults), choosing one optional package that needs another.
    void clickedAdvancedInstall()
    {
        const Pod pod = freshPod("clicked-11", 11, 512);
        QVERIFY(!pod.image.isEmpty());
        useImage(pod);
        packageListSource = repo.url();
        Installer wizard(session);
        answerBoxes(&wizard);
        wizard.show();
        clickNext(wizard);
        auto* location = qobject_cast<PodLocationPage*>(wizard.currentPage());
        QVERIFY(location && location->variant() == PodLocationPage::FreshVariant);
        QVERIFY(location->advancedBox->isChecked());
        clickNext(wizard);
        QVERIFY(qobject_cast<PartitioningPage*>(wizard.currentPage()));
        clickNext(wizard);
        auto* install = qobject_cast<InstallPage*>(wizard.currentPage());
        QVERIFY(install);
        QVERIFY(!install->backupBox->isChecked());
        install->appleRadio->click();
        clickNext(wizard);
        PackagesPage* packages = waitForList(wizard);
        QVERIFY(packages);
        QVERIFY(packages->tree->isVisible());
        PkgTreeWidgetItem* tools = packages->itemNamed("tools");
        QVERIFY(tools);
        tools->setCheckState(0, Qt::Checked);
        QCOMPARE(tools->text(PkgTreeWidgetItem::ActionColumn), QString("Install"));
        clickNext(wizard);
        passReview(wizard, "Erase music and install");
        QVERIFY(waitFor<DonePage>(wizard, kRunMs));
        QCOMPARE(int(session.loaderType), 1);
        cleanup();
        verifyInstalled(pod, "loader1", {"tools"});
    }

    // The simple path by clicks on generation 5: the packages page resolves
    // the defaults and moves on by itself.
    void clickedSimpleInstall()
    {
        const Pod pod = freshPod("clicked-5", 5, 256);
        QVERIFY(!pod.image.isEmpty());
        useImage(pod);
        packageListSource = repo.url();
        {
            Installer wizard(session);
            answerBoxes(&wizard);
            wizard.show();
            clickNext(wizard);
            auto* location = qobject_cast<PodLocationPage*>(wizard.currentPage());
            QVERIFY(location && location->variant() == PodLocationPage::FreshVariant);
            location->advancedBox->click();
            clickNext(wizard);
            auto* install = qobject_cast<InstallPage*>(wizard.currentPage());
            QVERIFY(install);
            QVERIFY(install->ostrelRadio->isChecked());
            install->pathEdit->setText(pod.backup);
            clickNext(wizard);
            passReview(wizard, "Install");
            QVERIFY(waitFor<DonePage>(wizard, kRunMs));
        }
        cleanup();
        verifyInstalled(pod, "loader2");
        QCOMPARE(readBytes(pod.backup, 0, 512), readBytes(pod.original, 0, 512));
    }

    // Update by clicks with the next release's list: the userland is
    // upgraded, the kernel kept, one shell swapped for the other (one removal,
    // one installation) and an optional package added.
    void clickedUpdate()
    {
        const Pod pod = installedPod("update");
        QVERIFY(!pod.image.isEmpty());
        packageListSource = repo.url("packages-2.list");
        {
            Installer wizard(session);
            PodLocationPage* location = openInstalled(wizard, pod);
            QVERIFY(location);
            location->updateRadio->click();
            clickNext(wizard);
            PackagesPage* packages = waitForList(wizard);
            QVERIFY(packages);
            const auto action = [&](const QString& name) {
                PkgTreeWidgetItem* item = packages->itemNamed(name);
                return item ? item->text(PkgTreeWidgetItem::ActionColumn) : QString("(missing)");
            };
            QCOMPARE(action("userland"), QString("Upgrade"));
            QCOMPARE(action("linux"), QString("Keep"));
            QCOMPARE(action("tinysh"), QString("Keep"));
            packages->itemNamed("ash")->setCheckState(0, Qt::Checked);
            packages->itemNamed("tools")->setCheckState(0, Qt::Checked);
            QCOMPARE(action("tinysh"), QString("Uninstall"));
            QCOMPARE(action("ash"), QString("Install"));
            QCOMPARE(action("tools"), QString("Install"));
            clickNext(wizard);
            passReview(wizard, "Update");
            QVERIFY(waitFor<DonePage>(wizard, kRunMs));
        }
        cleanup();
        const QString linux = checkedFilesystems(pod.image);
        QVERIFY(!linux.isEmpty());
        QCOMPARE(packingLists(linux), (QStringList{"ash", "linux", "loader2", "tools", "userland"}));
        QVERIFY(debugfs(linux, "cat /etc/packages/userland").startsWith("Version 1.1\n"));
        QCOMPARE(debugfs(linux, "cat /etc/issue"), QByteArray("Harrowfen 1.1\n"));
        QVERIFY(!debugfs(linux, "cat /bin/ash").isEmpty());
        // What only the old userland and the removed shell had is gone.
        for (const char* gone : {"/usr/share/doc/numbers.txt", "/bin/tinysh"})
            QVERIFY2(debugfs(linux, QString("stat ") + gone).isEmpty(), gone);
    }

    // Loader changes by clicks from the first-generation loader: to Linux as
    // default (firmware rebuilt in place), and to the second-generation loader
    // (through the packages page: loader1 removed, loader2 installed).
    void clickedChangeLoader_data()
    {
        QTest::addColumn<int>("to");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("loader");
        QTest::newRow("1 to 2") << 2 << QByteArray("Linux1\n") << "loader1";
        QTest::newRow("1 to 3") << 3 << QByteArray("2Loader\n") << "loader2";
    }

    void clickedChangeLoader()
    {
        QFETCH(int, to);
        QFETCH(QByteArray, record);
        QFETCH(QString, loader);
        const Pod pod = installedPod(QStringLiteral("loader-%1").arg(to), {"-A"});
        QVERIFY(!pod.image.isEmpty());
        const QList<Entry> before = entries(pod.image);
        packageListSource = repo.url();
        {
            Installer wizard(session);
            PodLocationPage* location = openInstalled(wizard, pod);
            QVERIFY(location);
            location->changeLoaderRadio->click();
            clickNext(wizard);
            auto* page = qobject_cast<ChangeLoaderPage*>(wizard.currentPage());
            QVERIFY(page);
            QVERIFY(page->appleRadio->isChecked());
            (to == 3 ? page->ostrelRadio : page->linuxRadio)->click();
            clickNext(wizard);
            passReview(wizard, "Change loader");
            QVERIFY(waitFor<DonePage>(wizard, kRunMs));
            QCOMPARE(int(session.loaderType), to);
        }
        cleanup();
        QCOMPARE(entries(pod.image)[2].length, before[2].length);
        const QString linux = checkedFilesystems(pod.image);
        QVERIFY(!linux.isEmpty());
        QCOMPARE(debugfs(linux, "cat /etc/loadertype"), record);
        QStringList expected{"linux", loader, "tinysh", "userland"};
        expected.sort();
        QCOMPARE(packingLists(linux), expected);
        compareLoader(firmwareImage(pod.image, "osos@"), readFile(repo.file(loader + ".bin")));
    }

    // Uninstall with the backup of the install run, clicked and as -r: the
    // iPod is byte for byte the one from before the installation.
    void uninstallByRestore_data()
    {
        QTest::addColumn<bool>("unattended");
        QTest::addColumn<bool>("blankTable");
        QTest::newRow("clicked") << false << false;
        QTest::newRow("-r") << true << false;
        QTest::newRow("-r over a table detection rejects") << false << true;
    }

    void uninstallByRestore()
    {
        QFETCH(bool, unattended);
        QFETCH(bool, blankTable);
        const Pod pod = installedPod(blankTable ? "restore-blank" : unattended ? "restore-r" : "restore-clicked");
        QVERIFY(!pod.image.isEmpty());
        QVERIFY(!sameFiles(pod.image, pod.original));
        if (unattended) {
            const RunResult r = installer({"-r", pod.backup, "-i", pod.image});
            QVERIFY2(r.exitCode == 0, r.err.constData());
        } else if (blankTable) {
            // The window's own way back: the restore offer of the error page.
            QVERIFY(blankPartitionTable(pod.image));
            const RunResult r = installer({"-r", pod.backup, "-i", pod.image});
            QVERIFY2(r.exitCode == 0, r.err.constData());
        } else {
            Installer wizard(session);
            PodLocationPage* location = openInstalled(wizard, pod);
            QVERIFY(location);
            location->uninstallRadio->click();
            clickNext(wizard);
            auto* page = qobject_cast<UninstallPage*>(wizard.currentPage());
            QVERIFY(page);
            page->pathEdit->setText(pod.backup);
            clickNext(wizard);
            passReview(wizard, "Restore backup");
            QVERIFY(waitFor<DonePage>(wizard, kRunMs));
        }
        cleanup();
        QVERIFY(sameFiles(pod.image, pod.original));
    }
};

QTEST_MAIN(WizardEndToEnd)
#include "tst_wizard_e2e.moc"
