// Two sessions over two iPod images in one process. The plan built for each
// names its own disk, model and table; running the queue built for one
// changes that image (a package reaches the Linux filesystem that run made)
// and leaves the other byte for byte as it was.
#include "actions/Action.h"
#include "actions/ActionQueue.h"
#include "actions/ActionRunner.h"
#include "actions/FormatSize.h"
#include "actions/InstallQueue.h"
#include "actions/PackageInstallAction.h"
#include "actions/PodSetup.h"
#include "packages/Package.h"
#include "pod/PodDevices.h"
#include "state/PodModel.h"
#include "state/PodSession.h"
#include "tests/actions/device/PodImage.h"
#include "tests/actions/engine/RecordingOutlet.h"
#include "tests/common/TestSupport.h"
#include "vfs/Partition.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace {

// The window's two setup slots, done on the session the run was built for.
class SessionSetup : public QObject, public DeviceSetupTarget {
public:
    explicit SessionSetup(PodSession& session) : session(session) {}
    void setupDevices(PartitionTable* table) override { podSetupDevices(session, table); }
    void setupFilesystems() override
    {
        QString message;
        if (podSetupFilesystems(session, &message) < 0)
            failure = message;
    }
    QObject* setupObject() override { return this; }

    PodSession& session;
    QString failure;
};

// One fresh iPod image and the session over it, opened as podtool opens a
// disk it has checked for an install: the table read from it and the
// partition devices built over it (there is no Linux filesystem yet).
struct Pod {
    QString image;
    int generation = 0;
    PodSession session;

    bool open()
    {
        session.iPodDisk = 0;
        session.iPodGeneration = generation;
        session.iPodDevice = podDevices().openImage(QFile::encodeName(image).toStdString(), true);
        DOSPartitionTable* table = readPartitionTable(session.iPodDevice);
        if (!table || !table->valid())
            return false;
        podSetupDevices(session, table);
        return true;
    }
};

// "firmware 40.0M, music 215M" from the entries sfdisk reads on the image.
QString tableText(const QString& image)
{
    const QList<PodImage::Entry> entries = PodImage::entries(image);
    return QStringLiteral("firmware %1, music %2")
        .arg(formatSize(qint64(entries.value(0).length) * 512), formatSize(qint64(entries.value(1).length) * 512));
}

QStringList planOf(PodSession& session)
{
    ActionQueue::clear();
    setDefaultInstallPlan(session, session.iPodGeneration);
    queueFreshInstall(session, QString());
    QStringList lines;
    for (const PlanLine& line : runPlan(session))
        lines << planLineText(line);
    ActionQueue::clear();
    return lines;
}

} // namespace

class TwoSessions : public QObject {
    Q_OBJECT

    QString dir;

private slots:
    void initTestCase()
    {
        dir = TestSupport::scratchDir("two-sessions");
        for (const char* tool : {"sfdisk", "debugfs", "e2fsck"})
            QVERIFY2(TestSupport::haveTool(tool), tool);
    }

    void cleanup()
    {
        ActionQueue::clear();
        Action::setSetupTarget(nullptr);
    }

    void eachRunStaysOnItsOwnDisk_data()
    {
        QTest::addColumn<int>("run");
        QTest::newRow("the queue of the first session") << 0;
        QTest::newRow("the queue of the second session") << 1;
    }
    void eachRunStaysOnItsOwnDisk()
    {
        QFETCH(int, run);
        const QString tag = QString::number(run);
        // Two models and two disk sizes: every word of a plan tells them apart.
        Pod pods[2];
        pods[0].image = dir + "/first-" + tag + ".img";
        pods[0].generation = 5;
        pods[1].image = dir + "/second-" + tag + ".img";
        pods[1].generation = 6;
        const int diskMb[2] = {256, 320};
        for (int i = 0; i < 2; ++i) {
            const TestSupport::RunResult made = TestSupport::makeImage(pods[i].image, pods[i].generation, diskMb[i]);
            QVERIFY2(made.exitCode == 0, made.err.constData());
            QVERIFY(pods[i].open());
        }

        // Each plan names its own disk, model and table, never the other's.
        for (int i = 0; i < 2; ++i) {
            const Pod& own = pods[i];
            const Pod& other = pods[1 - i];
            const QStringList plan = planOf(pods[i].session);
            QVERIFY2(plan.size() > 1, qPrintable(plan.join('\n')));
            const QString target = plan.first();
            QVERIFY2(target.startsWith("Target: " + own.image + ", "), qPrintable(target));
            QVERIFY2(target.contains(QStringLiteral("(generation %1)").arg(own.generation)), qPrintable(target));
            const QStringList repartition = plan.filter("Repartitioning ");
            QCOMPARE(repartition.size(), 1);
            QVERIFY2(repartition.first().contains("Repartitioning " + own.image + ": " + tableText(own.image) + " -> "),
                     qPrintable(repartition.first()));
            QVERIFY2(!plan.join('\n').contains(other.image), qPrintable(plan.join('\n')));
            QVERIFY2(!repartition.first().contains(tableText(other.image) + " -> "), qPrintable(repartition.first()));
        }

        Pod& ran = pods[run];
        Pod& left = pods[1 - run];
        const QByteArray ranBefore = TestSupport::fileSha256(ran.image);
        const QByteArray leftBefore = TestSupport::fileSha256(left.image);
        const QStringList leftTable = PodImage::sfdiskEntries(left.image);
        DOSPartitionTable* const leftRecord = left.session.iPodPartitionTable;
        PartitionDevice* const leftLinux = left.session.linuxPartition;

        setDefaultInstallPlan(ran.session, ran.session.iPodGeneration);
        queueFreshInstall(ran.session, QString());
        // Its Linux filesystem exists only once the run's own setup made it.
        const QByteArray greeting = "hello from run " + tag.toLatin1() + "\n";
        QVERIFY(TestSupport::writeFile(dir + "/greeting-" + tag, greeting));
        Package package("[file] greeting 1.0 : \"a greeting\" at " + dir + "/greeting-" + tag + " to /greeting",
                        ran.session.loaderType);
        QVERIFY(package.valid);
        ActionQueue::append(
            new PackageInstallAction(&package, "Installing ", PackageAction::linuxFilesystemOf(ran.session)));
        SessionSetup setup(ran.session);
        Action::setSetupTarget(&setup);
        RecordingOutlet outlet;
        ActionRunner runner(ran.session, &outlet);
        QSignalSpy finished(&runner, &ActionRunner::finished);
        QSignalSpy failed(&runner, &ActionRunner::failedWith);
        QVERIFY(runner.start(ran.session.iPodDevice));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || !failed.isEmpty(), 120000);
        QVERIFY2(failed.isEmpty(), qPrintable(outlet.log.join('\n')));
        QVERIFY2(setup.failure.isEmpty(), qPrintable(setup.failure));

        // The run's disk now has its Linux partition, as sfdisk reads it.
        QVERIFY(TestSupport::fileSha256(ran.image) != ranBefore);
        const QStringList ranTable = PodImage::sfdiskEntries(ran.image);
        QCOMPARE(ranTable.size(), 3);
        QVERIFY2(ranTable.last().endsWith(",83"), qPrintable(ranTable.join(' ')));
        QVERIFY(ran.session.linuxFilesystem != nullptr);
        const QString linux = PodImage::extractPartition(ran.image, 3, ran.image + ".p3");
        const TestSupport::RunResult cat =
            TestSupport::run(TestSupport::toolPath("debugfs"), {"-R", "cat /greeting", linux});
        QCOMPARE(cat.out, greeting);
        QCOMPARE(TestSupport::run(TestSupport::toolPath("e2fsck"), {"-fn", linux}).exitCode, 0);

        // The other disk and its session are as they were.
        QCOMPARE(TestSupport::fileSha256(left.image), leftBefore);
        QCOMPARE(PodImage::sfdiskEntries(left.image), leftTable);
        QCOMPARE(left.session.iPodPartitionTable, leftRecord);
        QCOMPARE(left.session.linuxPartition, leftLinux);
    }
};

QTEST_GUILESS_MAIN(TwoSessions)
#include "tst_two_sessions.moc"
