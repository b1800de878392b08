// Disks reached through the udisks2 service by a user who may not open their
// nodes, against a stand-in service on a private system bus: sda is a disk
// but no iPod, sdb an iPod image, sdb1 a partition of it (never a disk of its
// own), sdc another disk that the service marks read-only. Every image is
// 0600 root. sdb's drive can be ejected and powered off, and sdb1 carries a
// mounted filesystem.
#include "tests/common/DBusMock.h"
#include "tests/common/TestSupport.h"
#include "vfs/DeviceFactory.h"
#include "vfs/DiskService.h"
#include "vfs/HostDevice.h"
#include "vfs/LocalFile.h"

#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

constexpr uid_t kNobody = 65534;
const QString kMockRoot = QStringLiteral("/org/freedesktop/UDisks2");
const QString kBlocks = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
const QString kDriveOfSdb = QStringLiteral("/org/freedesktop/UDisks2/drives/sdb");
const QStringList kObjects{"sda", "sdb", "sdb1", "sdc"};
constexpr qint64 kOtherDiskBytes = 4 << 20;

// Within the test process: files are opened with nobody's rights until the
// guard ends (the real uid stays root, so the way back is open).
class ActingAsNobody {
public:
    ActingAsNobody() { ok = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0; }
    ~ActingAsNobody()
    {
        if (::seteuid(0) != 0 || ::setegid(0) != 0)
            qFatal("cannot become root again");
    }
    bool ok = false;
};

QByteArray sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QDBusMessage mockCall(const QString& path, const QString& method, const QVariantList& args = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.UDisks2", path, "org.freedesktop.DBus.Mock", method);
    call.setArguments(args);
    return QDBusConnection::systemBus().call(call);
}

// Method names of a(tsav) or a(tav) call records; the first argument too
// when there is one (OpenDevice's mode).
QStringList callRecords(const QDBusMessage& reply, bool named)
{
    QStringList out;
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {"error: " + reply.errorMessage()};
    const auto arg = reply.arguments().first().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        qulonglong when = 0;
        QString name;
        QVariantList args;
        arg.beginStructure();
        arg >> when;
        if (named)
            arg >> name;
        arg >> args;
        arg.endStructure();
        QString record = name;
        if (!args.isEmpty() && args.first().canConvert<QString>())
            record += (record.isEmpty() ? "" : " ") + args.first().toString();
        // OpenDevice's options: only the one that forbids asking the user.
        if (args.size() >= 2 && args[1].canConvert<QDBusArgument>()) {
            QVariantMap options;
            args[1].value<QDBusArgument>() >> options;
            if (options.value("auth.no_user_interaction").toBool())
                record += " no-interaction";
        }
        out << record;
    }
    arg.endArray();
    return out;
}

} // namespace

class DiskServiceTest : public QObject {
    Q_OBJECT

    PrivateSystemBus bus;
    // Under /tmp, not the build tree: nobody must pass through every folder
    // above it to the data files and the bus, and a build tree may sit in a
    // folder only its owner can enter (mktemp -d).
    QTemporaryDir place{QDir::tempPath() + "/hf-disk-service-XXXXXX"};
    QString dir;
    QString userTool; // podtool and its module where nobody can run them

    QString image(const QString& name) const { return dir + "/" + name + ".img"; }

    QString parameters() const
    {
        QJsonObject disks{{"sda", image("sda")}, {"sdb", image("sdb")}, {"sdc", image("sdc")}};
        QJsonObject parts{{"sdb1", image("sdb")}};
        QJsonObject drives{{"sdb", QJsonObject{{"power_off", true}}}};
        QJsonObject p{{"disks", disks},
                      {"partitions", parts},
                      {"readonly", QJsonArray{"sdc"}},
                      {"drives", drives},
                      {"filesystems", QJsonArray{"sdb1"}}};
        return QString::fromUtf8(QJsonDocument(p).toJson(QJsonDocument::Compact));
    }

    // New images for each case: sda and sdc with a partition table that is
    // no iPod's (sfdisk), an iPod on sdb; only root may open them.
    bool freshImages()
    {
        for (const QString& other : {QStringLiteral("sda"), QStringLiteral("sdc")}) {
            QFile::remove(image(other));
            if (!makeSparseFile(image(other), kOtherDiskBytes))
                return false;
            const RunResult table = run(toolPath("sfdisk"), {"-q", image(other)}, "label: dos\nstart=2048, type=83\n");
            if (table.exitCode != 0) {
                qWarning("sfdisk: %s", table.err.constData());
                return false;
            }
        }
        QFile::remove(image("sdb"));
        const RunResult made = makeImage(image("sdb"), 4, 104, 8);
        if (made.exitCode != 0) {
            qWarning("make-image: %s", made.err.constData());
            return false;
        }
        for (const QString& name : {QStringLiteral("sda"), QStringLiteral("sdb"), QStringLiteral("sdc")})
            if (::chmod(QFile::encodeName(image(name)).constData(), 0600) != 0)
                return false;
        return true;
    }

    void refuse(const QStringList& modes)
    {
        const QDBusMessage r = mockCall(kMockRoot, "SetRefused", {modes});
        QVERIFY2(r.type() == QDBusMessage::ReplyMessage, qPrintable(r.errorMessage()));
    }

    void clearCalls()
    {
        mockCall(kMockRoot, "ClearCalls");
        mockCall(kDriveOfSdb, "ClearCalls");
        for (const QString& o : kObjects)
            mockCall(kBlocks + o, "ClearCalls");
    }

    // "sdb rw" for each OpenDevice, device by device.
    QStringList openCalls()
    {
        QStringList out;
        for (const QString& o : kObjects)
            for (const QString& mode : callRecords(mockCall(kBlocks + o, "GetMethodCalls", {"OpenDevice"}), false))
                out << o + " " + mode;
        return out;
    }

    // Every call the service had: listings and opens alike.
    QStringList allCalls()
    {
        QStringList out = callRecords(mockCall(kMockRoot, "GetCalls"), true);
        for (const QString& o : kObjects)
            out << callRecords(mockCall(kBlocks + o, "GetCalls"), true);
        return out;
    }

    // podtool as root or nobody; with nodes, in a mount namespace of its own
    // whose /dev has sda, sdb and sdc as links to the images.
    RunResult podtoolAs(bool nobody, bool nodes, const QStringList& args)
    {
        QStringList command;
        if (nobody)
            command << toolPath("setpriv") << QString("--reuid=%1").arg(kNobody) << QString("--regid=%1").arg(kNobody)
                    << "--clear-groups";
        // nobody may not enter the build tree, where the module podtool loads lies.
        if (nobody && userTool.isEmpty())
            userTool = podtoolCopyWithModule(dir + "/tool");
        command << (nobody ? userTool : podtoolPath()) << args;
        if (!nodes)
            return run(command.takeFirst(), command);
        const QString script = QStringLiteral(
            "set -e\n"
            "old=$(mktemp -d)\n"
            "mount --rbind /dev \"$old\"\n"
            "mount -t tmpfs -o mode=755 nodes /dev\n"
            "for n in null zero full random urandom; do touch /dev/$n; mount --bind \"$old/$n\" /dev/$n; done\n"
            "for d in sda sdb sdc; do ln -s \"%1/$d.img\" /dev/$d; done\n"
            "exec \"$@\"\n")
                                   .arg(dir);
        return run(toolPath("unshare"), QStringList{"-m", "sh", "-c", script, "sh"} + command);
    }

private slots:
    void initTestCase()
    {
        const QString missing = PrivateSystemBus::missing();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        if (::geteuid() != 0)
            QSKIP("needs root to act as another user");
        REQUIRE_TOOL("sfdisk");
        REQUIRE_TOOL("setpriv");
        REQUIRE_TOOL("unshare");
        QVERIFY2(place.isValid(), qPrintable(place.errorString()));
        dir = place.path();
        // nobody passes through to the data files, never into the images.
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
        QVERIFY(freshImages());
        QVERIFY(bus.start(dir));
        QVERIFY(bus.startMock(QFINDTESTDATA("udisks2_mock.py"), "org.freedesktop.UDisks2", parameters()));
    }

    void cleanupTestCase() { bus.stop(); }

    void cleanup()
    {
        if (!bus.mockRunning())
            QVERIFY(bus.startMock(QFINDTESTDATA("udisks2_mock.py"), "org.freedesktop.UDisks2", parameters()));
    }

    void init()
    {
        QVERIFY(freshImages());
        refuse({});
        clearCalls();
    }

    void listsWholeDisksByLetter()
    {
        DiskService& service = DiskService::system();
        QVERIFY(service.available());
        QStringList seen;
        for (const DiskService::Disk& d : service.wholeDisks())
            seen << QString("%1 %2 %3 %4")
                        .arg(d.number)
                        .arg(QString::fromStdString(d.device), QString::fromStdString(d.object))
                        .arg(d.readOnly ? "ro" : "rw");
        QCOMPARE(seen, (QStringList{"0 /dev/sda " + kBlocks + "sda rw", "1 /dev/sdb " + kBlocks + "sdb rw",
                                    "2 /dev/sdc " + kBlocks + "sdc ro"}));
        QVERIFY(service.knows("/dev/sdb"));
        QVERIFY(!service.knows("/dev/sdb1"));
        QVERIFY(!service.knows("/dev/sdd"));

        // A user who may not open the nodes scans what the service lists;
        // root scans the fixed range as always.
        DeviceFactory factory;
        QCOMPARE(factory.scanDisks(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
        ActingAsNobody nobody;
        QVERIFY(nobody.ok);
        QCOMPARE(factory.scanDisks(), (std::vector<int>{0, 1, 2}));
    }

    void openDevice_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("calls");

        QTest::newRow("read") << "/dev/sdb" << false << QStringList() << 0 << QStringList{"sdb r"};
        QTest::newRow("read and write") << "/dev/sdb" << true << QStringList() << 0 << QStringList{"sdb rw"};
        QTest::newRow("authorisation refused") << "/dev/sdb" << true << QStringList{"rw"} << EACCES
                                               << QStringList{"sdb rw"};
        QTest::newRow("read-only disk read") << "/dev/sdc" << false << QStringList() << 0 << QStringList{"sdc r"};
        // The service would fail it only after asking for a password.
        QTest::newRow("read-only disk written") << "/dev/sdc" << true << QStringList() << EROFS << QStringList();
        QTest::newRow("a partition") << "/dev/sdb1" << false << QStringList() << ENODEV << QStringList();
        QTest::newRow("unknown disk") << "/dev/sdd" << false << QStringList() << ENODEV << QStringList();
    }

    void openDevice()
    {
        QFETCH(QString, device);
        QFETCH(bool, writable);
        QFETCH(QStringList, refused);
        QFETCH(int, error);
        QFETCH(QStringList, calls);
        refuse(refused);

        DiskService& service = DiskService::system();
        const int fd = service.openDevice(device.toStdString(), writable);
        QCOMPARE(openCalls(), calls);
        if (error) {
            QCOMPARE(fd, -error);
            QVERIFY(!service.refusal().empty());
            if (error == EACCES) {
                QVERIFY2(QString::fromStdString(service.refusal()).contains("Not authorized to perform operation"),
                         service.refusal().c_str());
            }
            return;
        }
        QVERIFY2(fd >= 0, service.refusal().c_str());
        QVERIFY(service.refusal().empty());
        QVERIFY(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        const QString path = image(device.mid(5));
        const QByteArray before = readFile(path);
        char sector[512];
        QCOMPARE(int(::pread(fd, sector, sizeof sector, 512)), 512);
        QCOMPARE(QByteArray(sector, 512), before.mid(512, 512));

        const QByteArray data = pseudoRandomBytes(512, 3);
        const ssize_t wrote = ::pwrite(fd, data.constData(), 512, 4096);
        const int writeError = errno;
        ::close(fd);
        QByteArray expected = before;
        if (writable) {
            QCOMPARE(int(wrote), 512);
            expected.replace(4096, 512, data);
        } else {
            QCOMPARE(int(wrote), -1);
            QCOMPARE(writeError, EBADF);
        }
        QCOMPARE(sha256(readFile(path)), sha256(expected));
    }

    // Unattended, the service is told not to ask for a password, and a disk
    // that needs one is refused at once.
    void unattendedNeverAsks()
    {
        DiskService& service = DiskService::system();
        service.setInteractive(false);
        const int fd = service.openDevice("/dev/sdb", true);
        refuse({"rw"});
        const int refused = service.openDevice("/dev/sdb", true);
        service.setInteractive(true);
        QVERIFY2(fd >= 0, service.refusal().c_str());
        ::close(fd);
        QCOMPARE(refused, -EACCES);
        QCOMPARE(openCalls(), (QStringList{"sdb rw no-interaction", "sdb rw no-interaction"}));
    }

    // The host-disk layer with nobody's rights: no node here, the service
    // opens the disk, and the device stack works on its descriptor.
    void hostDeviceThroughTheService()
    {
        const QByteArray before = readFile(image("sdb"));
        const QByteArray data = pseudoRandomBytes(1024, 11);
        {
            ActingAsNobody nobody;
            QVERIFY(nobody.ok);
            HostDevice host("/dev/sdb", true);
            QCOMPARE(host.openStatus(), 1);
            QVERIFY(host.openedThroughService());
            QVERIFY(host.writable());
            QCOMPARE(qint64(host.getBlockCount()), qint64(before.size() / 512));
            int written = 0;
            QCOMPARE(host.writeblocks(data.constData(), 7, 2, written), 0);
            QCOMPARE(written, 2);
            QCOMPARE(host.sync(), 0);
            QVERIFY(host.stillNamedBy("/dev/sdb"));
            QVERIFY(!host.stillNamedBy("/dev/sda"));
        }
        QByteArray expected = before;
        expected.replace(7 * 512, 1024, data);
        QCOMPARE(sha256(readFile(image("sdb"))), sha256(expected));
        QCOMPARE(openCalls(), QStringList{"sdb rw"});
    }

    void deviceFactoryThroughTheService()
    {
        const QByteArray before = readFile(image("sda"));
        const QByteArray data = pseudoRandomBytes(512, 9);
        {
            ActingAsNobody nobody;
            QVERIFY(nobody.ok);
            DeviceFactory factory;
            // The one shared stack of the disk, opened once.
            VFS::BlockDevice* disk = factory.openDisk(1, true);
            QCOMPARE(disk->openStatus(), 1);
            QCOMPARE(factory.openDisk(1, true), disk);
            QCOMPARE(factory.writeProtection(disk), 0);

            // A disk the service marks read-only is read, its writes refused.
            VFS::BlockDevice* readOnly = factory.openDisk(2, true);
            QCOMPARE(readOnly->openStatus(), 1);
            QCOMPARE(factory.writeProtection(readOnly), EROFS);
            char sector[512] = {};
            QCOMPARE(readOnly->writeblock(sector, 0), -EROFS);

            // Read first, written later: the same stack, reopened for writing.
            VFS::BlockDevice* first = factory.openDisk(0, false);
            QCOMPARE(first->openStatus(), 1);
            QCOMPARE(factory.openDisk(0, true), first);
            QCOMPARE(first->writeblock(data.constData(), 3), 0);
            QVERIFY(factory.closeAll().empty());
        }
        QCOMPARE(openCalls(), (QStringList{"sda r", "sda rw", "sdb rw", "sdc r"}));
        QByteArray expected = before;
        expected.replace(3 * 512, 512, data);
        QCOMPARE(sha256(readFile(image("sda"))), sha256(expected));
    }

    void refusalReachesTheCaller()
    {
        refuse({"rw"});
        const QByteArray before = fileSha256(image("sdb"));
        {
            ActingAsNobody nobody;
            QVERIFY(nobody.ok);
            DeviceFactory factory;
            clearHostError();
            VFS::BlockDevice* disk = factory.openDisk(1, true);
            QCOMPARE(disk->openStatus(), -EACCES);
            QCOMPARE(lastHostError().code, EACCES);
            QCOMPARE(QString::fromStdString(lastHostError().call), QString("OpenDevice"));
            char sector[512] = {};
            QCOMPARE(disk->writeblock(sector, 0), -EACCES);
            factory.closeAll();
        }
        // The refusal is the user's answer: no read-only retry asks again.
        QCOMPARE(openCalls(), QStringList{"sdb rw"});
        QCOMPARE(fileSha256(image("sdb")), before);
    }

    // What the unmount, eject and power-off reached, object by object.
    QStringList driveCalls()
    {
        QStringList out;
        for (const QString method : {"Unmount"})
            for (const QString& o : kObjects)
                if (!callRecords(mockCall(kBlocks + o, "GetMethodCalls", {method}), false).isEmpty())
                    out << o + " " + method;
        for (const QString method : {"Eject", "PowerOff"})
            if (!callRecords(mockCall(kDriveOfSdb, "GetMethodCalls", {method}), false).isEmpty())
                out << "drive " + method;
        return out;
    }

    void unmountEjectPowerOff_data()
    {
        QTest::addColumn<QString>("refused"); // the call the service fails, empty for none
        QTest::addColumn<int>("unmounted");
        QTest::addColumn<int>("ejected");
        QTest::addColumn<bool>("poweredOff");
        QTest::addColumn<QStringList>("reached");
        QTest::addColumn<QString>("refusal"); // in refusal() after the call that failed
        QTest::newRow("all through") << QString() << 0 << 0 << true
                                     << QStringList{"sdb1 Unmount", "drive Eject", "drive PowerOff"} << QString();
        QTest::newRow("unmount refused")
            << "Unmount" << -EBUSY << 0 << true << QStringList{"sdb1 Unmount", "drive Eject", "drive PowerOff"}
            << "udisks2 did not unmount /dev/sdb1: Error unmounting: target is busy";
        QTest::newRow("eject refused") << "Eject" << 0 << -EBUSY << false
                                       << QStringList{"sdb1 Unmount", "drive Eject"}
                                       << "udisks2 did not eject /dev/sdb: Error ejecting: target is busy";
        QTest::newRow("power-off refused")
            << "PowerOff" << 0 << -EBUSY << false << QStringList{"sdb1 Unmount", "drive Eject", "drive PowerOff"}
            << "udisks2 did not power off /dev/sdb: Error poweroffing: target is busy";
    }
    void unmountEjectPowerOff()
    {
        QFETCH(QString, refused);
        QFETCH(int, unmounted);
        QFETCH(int, ejected);
        QFETCH(bool, poweredOff);
        QFETCH(QStringList, reached);
        QFETCH(QString, refusal);
        refuse(refused.isEmpty() ? QStringList() : QStringList{refused});
        DiskService& service = DiskService::system();
        QCOMPARE(service.unmount("/dev/sdb1"), unmounted);
        if (unmounted < 0)
            QVERIFY2(QString::fromStdString(service.refusal()).contains(refusal), service.refusal().c_str());
        bool off = !poweredOff;
        QCOMPARE(service.eject("/dev/sdb", &off), ejected);
        if (ejected < 0)
            QVERIFY2(QString::fromStdString(service.refusal()).contains(refusal), service.refusal().c_str());
        QCOMPARE(off, poweredOff);
        QCOMPARE(driveCalls(), reached);
    }

    // podtool eject by a user: the service ejects and powers off the iPod's
    // drive, or its refusal is the message.
    void podtoolEjectAsAUser_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QStringList>("reached");
        QTest::newRow("ejected") << QString() << 0
                                 << "The iPod was ejected and powered off. It is now safe to unplug the iPod."
                                 << QStringList{"drive Eject", "drive PowerOff"};
        QTest::newRow("refused") << "Eject" << 1
                                 << "podtool: cannot eject /dev/sdb: udisks2 did not eject /dev/sdb: Error ejecting: "
                                    "target is busy (org.freedesktop.UDisks2.Error.DeviceBusy)"
                                 << QStringList{"drive Eject"};
    }
    void podtoolEjectAsAUser()
    {
        QFETCH(QString, refused);
        QFETCH(int, status);
        QFETCH(QString, said);
        QFETCH(QStringList, reached);
        refuse(refused.isEmpty() ? QStringList() : QStringList{refused});
        const RunResult r = podtoolAs(true, false, {"eject"});
        QVERIFY2(r.exitCode == status, r.err.constData());
        QVERIFY2((status == 0 ? r.out : r.err).contains(said.toLocal8Bit()), (r.out + r.err).constData());
        QCOMPARE(driveCalls(), reached);
    }

    // Devices the service has no filesystem or drive for are refused with a
    // reason, and nothing is called.
    void nothingToUnmountOrEject()
    {
        DiskService& service = DiskService::system();
        QCOMPARE(service.unmount("/dev/sdb"), -ENODEV);
        QCOMPARE(QString::fromStdString(service.refusal()), QString("udisks2 knows no filesystem on /dev/sdb"));
        bool off = true;
        QCOMPARE(service.eject("/dev/sda", &off), -ENODEV);
        QCOMPARE(QString::fromStdString(service.refusal()), QString("udisks2 knows no drive of /dev/sda"));
        QCOMPARE(off, false);
        QCOMPARE(driveCalls(), QStringList());
    }

    void neverForImagesOrRoot_data()
    {
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");

        QTest::newRow("image nobody may not open") << true << image("sdb") << -EACCES;
        QTest::newRow("missing image") << true << dir + "/none.img" << -ENOENT;
        QTest::newRow("root, no node") << false << "/dev/sdb" << -ENOENT;
        QTest::newRow("root, image") << false << image("sdb") << 1;
    }

    void neverForImagesOrRoot()
    {
        QFETCH(bool, asNobody);
        QFETCH(QString, path);
        QFETCH(int, status);
        std::unique_ptr<ActingAsNobody> nobody(asNobody ? new ActingAsNobody : nullptr);
        QVERIFY(!nobody || nobody->ok);
        HostDevice host(path.toStdString(), true);
        nobody.reset();
        QCOMPARE(host.openStatus(), status);
        QVERIFY(!host.openedThroughService());
        QCOMPARE(allCalls(), QStringList());
    }

    void scanFindsTheIPodThroughTheService()
    {
        const RunResult r = podtoolAs(true, false, {"detect"});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY2(r.out.contains("\ndisk: 1\n"), r.out.constData());
        QVERIFY2(r.err.contains("Disk 0: not an iPod"), r.err.constData());
        QVERIFY2(r.out.contains("usable: 1"), r.out.constData());
        // The probes read; detection then opens the iPod's disk for the
        // changes to come, asks the disk about its model (reading) and
        // measures it with another probe.
        QCOMPARE(openCalls(), (QStringList{"sda r", "sdb r", "sdb rw", "sdb r", "sdb r"}));
        // The query reached the disk through the service's descriptor (an
        // image cannot answer it), not a failed open of the missing node.
        QVERIFY2(!r.err.contains("Error opening device."), r.err.constData());
        QVERIFY2(r.err.contains("Error performing SCSI INQUIRY command."), r.err.constData());
    }

    void podtoolAsAUser_data()
    {
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<bool>("nodes");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<bool>("writes");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QByteArray>("message");

        const QStringList probes{"sda r", "sdb r", "sdc r"}; // the scan goes on to every listed disk
        QTest::newRow("write, no nodes") << true << false << QStringList() << true << true
                                         << QStringList{"sda r", "sdb r", "sdb rw"} << QByteArray();
        QTest::newRow("write, nodes the user may not open")
            << true << true << QStringList() << true << true << QStringList{"sda r", "sdb r", "sdb rw"} << QByteArray();
        QTest::newRow("read asks to read only") << true << false << QStringList() << false << true
                                                << QStringList{"sda r", "sdb r", "sdb r"} << QByteArray();
        QTest::newRow("every open refused")
            << true << false << QStringList{"r", "rw"} << true << false << probes
            << QByteArray("/dev/sdb: udisks2 did not open it: Not authorized to perform operation");
        QTest::newRow("writing refused") << true << true << QStringList{"rw"} << true << false
                                         << QStringList{"sda r", "sdb r", "sdb rw"}
                                         << QByteArray("/dev/sdb: Permission denied");
        QTest::newRow("root opens the nodes itself")
            << false << true << QStringList() << true << true << QStringList() << QByteArray();
    }

    void podtoolAsAUser()
    {
        QFETCH(bool, asNobody);
        QFETCH(bool, nodes);
        QFETCH(QStringList, refused);
        QFETCH(bool, writes);
        QFETCH(bool, succeeds);
        QFETCH(QStringList, calls);
        QFETCH(QByteArray, message);
        refuse(refused);
        clearCalls();

        const QByteArray before = readFile(image("sdb"));
        const QByteArray data = pseudoRandomBytes(3 * 512, 5);
        const QString dataFile = dir + "/sectors.bin";
        QVERIFY(writeFile(dataFile, data));
        QVERIFY(::chmod(QFile::encodeName(dataFile).constData(), 0644) == 0);
        const QStringList args = writes ? QStringList{"write-sectors", "100", dataFile}
                                        : QStringList{"read-sectors", "0", "4"};
        const RunResult r = podtoolAs(asNobody, nodes, args);

        QVERIFY(r.started);
        if (succeeds) {
            QVERIFY2(r.exitCode == 0, r.err.constData());
        } else {
            QVERIFY2(r.exitCode > 0, r.err.constData());
            QVERIFY2(r.err.contains(message), r.err.constData());
        }
        QByteArray expected = before;
        if (writes && succeeds)
            expected.replace(100 * 512, data.size(), data);
        if (!writes) // after the scan's lines
            QCOMPARE(sha256(r.out.right(4 * 512)), sha256(before.left(4 * 512)));
        QCOMPARE(sha256(readFile(image("sdb"))), sha256(expected));
        QCOMPARE(openCalls(), calls);
        if (!asNobody)
            QCOMPARE(allCalls(), QStringList());
    }

    // Last: takes the service off the bus. Then the direct open's error is
    // what the user sees, as before.
    void withoutTheService_data()
    {
        QTest::addColumn<bool>("nodes");
        QTest::addColumn<QByteArray>("probeError");
        // No disk at all says nothing per disk; disks the user may not open
        // give one line with the way out, not one line per disk.
        QTest::newRow("no nodes") << false << QByteArray();
        QTest::newRow("nodes the user may not open")
            << true << QByteArray("Cannot open the host's disks: permission denied. Run as root");
    }

    void withoutTheService()
    {
        QFETCH(bool, nodes);
        QFETCH(QByteArray, probeError);
        QVERIFY(bus.stopMock("org.freedesktop.UDisks2"));
        QVERIFY(!DiskService::system().available());
        const QByteArray before = fileSha256(image("sdb"));
        const QString dataFile = dir + "/sectors.bin";
        QVERIFY(writeFile(dataFile, pseudoRandomBytes(512, 5)));
        QVERIFY(::chmod(QFile::encodeName(dataFile).constData(), 0644) == 0);
        const RunResult r = podtoolAs(true, nodes, {"write-sectors", "0", dataFile});
        QVERIFY2(r.exitCode > 0, r.err.constData());
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.contains(probeError), r.err.constData());
        QCOMPARE(r.err.count("Cannot open the host's disks"), probeError.isEmpty() ? 0 : 1);
        QVERIFY2(!r.err.contains("cannot read MBR"), r.err.constData());
        QVERIFY2(r.err.contains("no iPod found"), r.err.constData());
        QCOMPARE(fileSha256(image("sdb")), before);
    }
};

QTEST_GUILESS_MAIN(DiskServiceTest)
#include "tst_disk_service.moc"
