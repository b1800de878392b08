// The done page's eject button: hidden for an image file, and for a drive
// (a loop device, as root without the udisks2 service) it writes everything
// out and says the iPod may be unplugged.
#include "pod/PodDevices.h"
#include "state/PodSession.h"
#include "state/RawSettings.h"
#include "tests/common/TestSupport.h"
#include "wizard/DonePage.h"
#include "wizard/Installer.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <unistd.h>

using namespace TestSupport;

class DoneEjectTest : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

    QString dir;
    QString image;
    QString loop;
    QByteArray overridePath;

    void openAsIPod(const QString& path)
    {
        overridePath = path.toLocal8Bit();
        iPodOverride = overridePath.constData();
        session.iPodDisk = 0;
        session.iPodDevice = podDevices().openDisk(0, true);
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TOOL("losetup");
        // No system bus: whatever runs on this host, the service cannot answer.
        dir = scratchDir("done_eject");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir) + "/no-bus");
        image = dir + "/pod.img";
        QCOMPARE(makeImage(image, 5, 104, 24).exitCode, 0);
    }

    void cleanup()
    {
        closePodDevices("test");
        session.iPodDevice = nullptr;
        iPodOverride = nullptr;
        if (!loop.isEmpty())
            run(toolPath("losetup"), {"-d", loop});
        loop.clear();
    }

    void imageHasNothingToEject()
    {
        openAsIPod(image);
        Installer window(session);
        DonePage page(&window);
        QVERIFY(page.ejectButton->isHidden());
    }

    void driveEjected()
    {
        if (geteuid() != 0)
            QSKIP("writing a loop device's buffers out needs root");
        const RunResult attached = run(toolPath("losetup"), {"-f", "--show", image});
        loop = QString::fromLocal8Bit(attached.out).trimmed();
        if (attached.exitCode != 0 || loop.isEmpty())
            QSKIP("losetup cannot attach a loop device here");
        openAsIPod(loop);
        // A change still in the cache reaches the disk before the eject.
        const QByteArray sector = pseudoRandomBytes(512, 5);
        QCOMPARE(session.iPodDevice->writeAt(sector.constData(), 512, 40 * 512), 512);
        Installer window(session);
        DonePage page(&window);
        QVERIFY(!page.ejectButton->isHidden());
        page.ejectButton->click();
        QCOMPARE(page.ejectLabel->text(), QString("It is now safe to unplug the iPod."));
        QVERIFY(!page.ejectButton->isEnabled());
        QCOMPARE(readFile(image).mid(40 * 512, 512), sector);
    }
};

QTEST_MAIN(DoneEjectTest)
#include "tst_done_eject.moc"
