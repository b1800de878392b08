// The question asked before the first write when a filesystem of the iPod is
// mounted: it lists every mount, Unmount ends them (as root, directly) and
// closes, a failed unmount keeps it open with the reason, Cancel leaves the
// mounts alone.
#include "tests/common/TestSupport.h"
#include "wizard/UnmountDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Puts a real UnmountDialog in front of a real mount. For each data row, init builds a small ext2
// image, attaches it to a loop device and mounts it; answers opens the dialog on that mount and
// clicks one button; cleanup removes what is left. The slots share loop and mountPoint, which init
// sets anew, and dir, which is set once. Whether the mount is gone is read from the kernel's
// table, not taken from the dialog.
bool isMounted(const QString& point)
{
    // The spaces on both sides make the path match a whole field, so a mount on /x/mnt2 does not
    // count as one on /x/mnt.
    return readFile("/proc/self/mountinfo").contains(" " + point.toLocal8Bit() + " ");
}

} // namespace

class UnmountDialogTest : public QObject {
    Q_OBJECT

    QString dir;
    QString loop;
    QString mountPoint;

private slots:
    void initTestCase()
    {
        for (const char* tool : {"losetup", "mount", "umount", "mke2fs"})
            REQUIRE_TOOL(tool);
        if (geteuid() != 0)
            QSKIP("mounting through a loop device needs root");
        dir = scratchDir("unmount_dialog");
    }

    void init()
    {
        const QString fs = dir + "/fs.img";
        QFile::remove(fs);
        // -F lets mke2fs work on a regular file without asking, and the size makes it create the
        // file just removed.
        QCOMPARE(run(toolPath("mke2fs"), {"-q", "-F", "-t", "ext2", fs, "4M"}).exitCode, 0);
        const RunResult attached = run(toolPath("losetup"), {"-f", "--show", fs});
        loop = QString::fromLocal8Bit(attached.out).trimmed();
        if (attached.exitCode != 0 || loop.isEmpty())
            QSKIP("losetup cannot attach a loop device here");
        // The kernel lists resolved paths, so a symlink left in this one would make isMounted miss
        // the mount.
        mountPoint = QDir(dir).canonicalPath() + "/mnt";
        QDir().mkpath(mountPoint);
        QCOMPARE(run(toolPath("mount"), {loop, mountPoint}).exitCode, 0);
    }

    void cleanup()
    {
        // The mount has to end before losetup -d, which cannot free a loop device that is still in
        // use. After a successful Unmount there is nothing left to do here.
        if (isMounted(mountPoint))
            run(toolPath("umount"), {mountPoint});
        if (!loop.isEmpty())
            run(toolPath("losetup"), {"-d", loop});
        loop.clear();
    }

    void answers_data()
    {
        QTest::addColumn<QString>("button");      // "unmount" or "cancel"
        QTest::addColumn<QString>("extraMount");  // a second use whose mount point is not mounted, or empty
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("stillMounted");
        QTest::newRow("unmount") << "unmount" << QString() << true << false;
        QTest::newRow("cancel") << "cancel" << QString() << false << true;
        // The first unmount works, the second fails: the dialog stays with why.
        QTest::newRow("unmount fails") << "unmount" << "/nonexistent-mount-point" << false << false;
    }

    void answers()
    {
        QFETCH(QString, button);
        QFETCH(QString, extraMount);
        QFETCH(bool, accepted);
        QFETCH(bool, stillMounted);
        // The real mount comes first, so in the failing row it is already gone when the second
        // entry fails.
        std::vector<DiskUse> uses{{3, loop.toStdString(), mountPoint.toStdString(), ""}};
        if (!extraMount.isEmpty())
            uses.push_back(DiskUse{2, "/dev/loop-none", extraMount.toStdString(), ""});
        UnmountDialog dialog(uses);
        // show() instead of exec() keeps control in the test, which can then click the buttons
        // itself.
        dialog.show();
        const auto* list = dialog.findChild<QLabel*>("uses");
        QVERIFY(list);
        QVERIFY2(list->text().contains("partition 3 (" + loop + ") is mounted on " + mountPoint),
                 qPrintable(list->text()));
        if (button == "unmount") {
            auto* unmount = dialog.findChild<QPushButton*>("unmount");
            QVERIFY(unmount);
            unmount->click();
        } else {
            auto* box = dialog.findChild<QDialogButtonBox*>();
            QVERIFY(box);
            box->button(QDialogButtonBox::Cancel)->click();
        }
        // An unanswered dialog also has a result other than Accepted, so only the visibility check
        // below tells the failed unmount from Cancel.
        QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
        QCOMPARE(isMounted(mountPoint), stillMounted);
        const auto* problem = dialog.findChild<QLabel*>("problem");
        QVERIFY(problem);
        if (!extraMount.isEmpty()) {
            QVERIFY(dialog.isVisible());
            QVERIFY2(problem->text().startsWith("Not unmounted: cannot unmount " + extraMount),
                     qPrintable(problem->text()));
        } else {
            QVERIFY(!dialog.isVisible());
        }
    }
};

QTEST_MAIN(UnmountDialogTest)
#include "tst_unmount_dialog.moc"
