// The process's device factory: options from the settings, and the exit
// flush the programs end with.
#include "pod/PodDevices.h"
#include "state/RawSettings.h"
#include "tests/common/Capture.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QTest>

using namespace TestSupport;

// Both tests work on the one factory that podDevices() returns and set it up through the option
// letters, so the settings have to be reset after each test.
class PodDevicesTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { resetGriselSettings(); }

    void optionsFollowTheSettings()
    {
        QVERIFY(handleGriselOption('C', nullptr));
        QVERIFY(handleGriselOption('s', "77"));
        QVERIFY(handleGriselOption('I', "9"));
        QVERIFY(handleGriselOption('w', "/tmp/o.cow"));
        QVERIFY(handleGriselOption('i', "/tmp/pod.img"));
        const DeviceOptions o = deviceOptionsFromSettings();
        QVERIFY(o.cacheDisabled);
        QCOMPARE(o.cacheSize, 77);
        QCOMPARE(o.commitInterval, 9);
        QCOMPARE(QString::fromStdString(o.cowPath), QString("/tmp/o.cow"));
        QCOMPARE(QString::fromStdString(o.imageOverride), QString("/tmp/pod.img"));
        // With an override set, the disk number no longer matters: disk 3 gives the image's path
        // too.
        QCOMPARE(QString::fromStdString(podDevices().diskPath(3)), QString("/tmp/pod.img"));
    }

    // What app/main.cpp and podtool end with: a write-back that fails is
    // printed with the program's name and makes the close fail.
    void closeReportsAFailedWriteBack()
    {
        const QString dir = scratchDir("pod-devices-close");
        const QString full = dir + "/full";
        QDir().mkpath(full);
        if (run("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", full}).exitCode != 0)
            QSKIP("cannot mount a tmpfs here");
        // Declared once the mount has succeeded, so the tmpfs is unmounted even when a later check
        // returns early.
        struct Unmount {
            QString at;
            ~Unmount() { run("umount", {at}); }
        } unmount{full};
        const QString image = dir + "/pod.img";
        QVERIFY(writeFile(image, QByteArray(400 * 512, '\0')));
        const QByteArray before = fileSha256(image);
        // Kept in named arrays so that the pointers given to handleGriselOption stay valid until
        // the test returns.
        const QByteArray imagePath = image.toLocal8Bit(), cowPath = (full + "/o.cow").toLocal8Bit();
        handleGriselOption('i', imagePath.constData());
        handleGriselOption('w', cowPath.constData());
        handleGriselOption('I', "3600");
        VFS::BlockDevice* dev = podDevices().openDisk(0, true);
        const QByteArray data = pseudoRandomBytes(512, 7);
        // 300 sectors are 153600 bytes, more than the 65536 of the tmpfs, yet each write must
        // return 0. The lack of space may show only when the close writes the data back.
        for (int s = 0; s < 300; ++s)
            QCOMPARE(dev->writeblock(data.constData(), VFS::u64(s)), 0);

        FdCapture err(2);
        QVERIFY(!closePodDevices("installer"));
        QCOMPARE(QString::fromLocal8Bit(err.text()),
                 "installer: cannot write back to " + full + "/o.cow: " + strerror(ENOSPC) + "\n");
        // The data was bound for the overlay, so its failure must not send anything to the image
        // instead.
        QCOMPARE(fileSha256(image), before);
        QVERIFY(podDevices().devices().empty());
        // The failed close has already dropped its devices, so a second one finds an empty factory
        // and does not report the old error again.
        QVERIFY(closePodDevices("installer")); // nothing left to fail
    }
};

QTEST_GUILESS_MAIN(PodDevicesTest)
#include "tst_pod_devices.moc"
