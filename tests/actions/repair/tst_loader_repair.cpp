// An installed iPod broken the ways a cut-off run leaves it - the firmware
// partition without the loader, or "/etc/loadertype" gone - is mended by an
// update: the plan names the firmware rebuild and says why, and afterwards
// the partition holds the loader and the kernel in the recorded (or the
// default) arrangement and the record is back. An intact installation gets
// no rebuild. The results are read by sfdisk, e2fsck and podtool's
// firmware reader.
#include "tests/actions/device/PodImage.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QtTest>

using namespace TestSupport;
using namespace PodImage;

namespace {

const QString kNoLoaderReason =
    "The iPod's firmware partition has no boot loader, so the iPod cannot start Harrowfen: the firmware is "
    "rebuilt to put the loader in.";
const QString kNoRecordReason =
    "The Linux partition does not record the loader type (/etc/loadertype is missing): the firmware is rebuilt "
    "and the loader type recorded again.";
const QString kRebuildLine = "Destructive: Rebuilding the firmware partition: ";

} // namespace

class LoaderRepairTest : public QObject {
    Q_OBJECT

    QString dir;
    QString repo;
    QString original;  // the fresh iPod
    QString installed; // the same after a complete installation (loader2)

    QString list() const { return repo + "/packages.list"; }

    QString brokenCopy(const QString& name, const QString& fault, const QByteArray& record)
    {
        const QString image = dir + "/" + name + ".img";
        QFile::remove(image);
        if (!copySparse(installed, image))
            return {};
        if (fault == "no loader") {
            // The firmware partition as it was before the installation,
            // over the (shrunk) firmware partition only.
            const Entry firmware = entries(image).value(0);
            if (!writeBytes(image, qint64(firmware.start) * 512, partitionBytes(original, firmware)))
                return {};
        }
        if (record.isEmpty()) {
            if (onImage(image, {"ext2", "rm", "/etc/loadertype"}).exitCode != 0)
                return {};
        } else if (record != "2Loader\n") {
            const QString host = dir + "/" + name + ".record";
            writeFile(host, record);
            if (onImage(image, {"ext2", "put", host, "/etc/loadertype"}).exitCode != 0)
                return {};
        }
        return image;
    }

private slots:
    void initTestCase()
    {
        for (const char* tool : {"python3", "e2fsck", "sfdisk"})
            REQUIRE_TOOL(tool);
        dir = scratchDir("loader-repair");
        repo = dir + "/repo";
        QCOMPARE(run("python3", {QStringLiteral(SOURCE_DIR "/demo/make-repo.py"), repo}).exitCode, 0);
        original = dir + "/original.img";
        installed = dir + "/installed.img";
        QCOMPARE(makeImage(original, 5, 256).exitCode, 0);
        QVERIFY(copySparse(original, installed));
        const RunResult r = onImage(installed, {"-q", "install", "--list", list(), "--dest-cache", dir + "/dl"});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(imageNames(installed).contains("osos@"));
        // The firmware partition of the fresh iPod has no loader at all.
        QVERIFY(!imageNames(original).contains("osos@"));
    }

    void updateMends_data()
    {
        QTest::addColumn<QString>("fault");       // "none", "no loader"
        QTest::addColumn<QByteArray>("record");   // /etc/loadertype before; empty: missing
        QTest::addColumn<QString>("reason");      // on stderr; empty: no rebuild at all
        QTest::addColumn<QByteArray>("recordAfter");
        QTest::addColumn<QString>("kernelImage"); // where the kernel must be afterwards
        QTest::addColumn<QString>("loader");      // the loader package's file in osos@
        QTest::addColumn<QString>("arrangement"); // as the plan names the one the rebuild puts in

        QTest::newRow("intact") << "none" << QByteArray("2Loader\n") << QString() << QByteArray("2Loader\n")
                                << "linx" << "loader2" << QString();
        QTest::newRow("no loader, record kept") << "no loader" << QByteArray("2Loader\n") << kNoLoaderReason
                                                << QByteArray("2Loader\n") << "linx" << "loader2" << "Ostrel2";
        // Cut off before the record was written: the default arrangement.
        QTest::newRow("no loader, no record") << "no loader" << QByteArray() << kNoLoaderReason
                                              << QByteArray("2Loader\n") << "linx" << "loader2" << "Ostrel2";
        // The record chooses the arrangement, and with it the loader package.
        QTest::newRow("no loader, Apple1 recorded") << "no loader" << QByteArray("Apple1\n") << kNoLoaderReason
                                                    << QByteArray("Apple1\n") << "osos1" << "loader1"
                                                    << "Standard loader with Apple firmware default";
        // The loader is there: its arrangement is read from the partition.
        QTest::newRow("loader, no record") << "none" << QByteArray() << kNoRecordReason
                                           << QByteArray("2Loader\n") << "linx" << "loader2"
                                           << "the arrangement recorded on the iPod";
    }

    void updateMends()
    {
        QFETCH(QString, fault);
        QFETCH(QByteArray, record);
        QFETCH(QString, reason);
        QFETCH(QByteArray, recordAfter);
        QFETCH(QString, kernelImage);
        QFETCH(QString, loader);
        QFETCH(QString, arrangement);
        const QString image = brokenCopy(QString(QTest::currentDataTag()).replace(' ', '-').remove(','),
                                         fault, record);
        QVERIFY(!image.isEmpty());

        // What the update would do, nothing written.
        const QByteArray before = fileSha256(image);
        const RunResult plan = onImage(image, {"-q", "plan", "--list", list()});
        QCOMPARE(plan.exitCode, 0);
        QCOMPARE(fileSha256(image), before);
        const QStringList planned = lines(plan.out);
        QVERIFY2(!planned.filter("Rebuilding the firmware partition").isEmpty() == !reason.isEmpty(),
                 qPrintable(planned.join('\n')));
        if (!reason.isEmpty()) {
            QCOMPARE(planned.last(), kRebuildLine + arrangement); // after the packages it reads the loader and kernel from
            QVERIFY2(plan.err.contains(reason.toLocal8Bit()), plan.err.constData());
        } else {
            QVERIFY2(!plan.err.contains("rebuilt"), plan.err.constData());
        }

        const RunResult update = onImage(image, {"-q", "update", "--list", list(), "--dest-cache", dir + "/dl"});
        QVERIFY2(update.exitCode == 0, update.err.constData());
        if (!reason.isEmpty())
            QVERIFY2(update.err.contains(reason.toLocal8Bit()), update.err.constData());
        else
            QCOMPARE(fileSha256(image), before);

        const QStringList names = imageNames(image);
        QVERIFY2(names.contains("osos@") && names.contains(kernelImage), qPrintable(names.join(',')));
        QVERIFY(!names.contains("aupd") && !names.contains("hibe"));
        QCOMPARE(firmwareImage(image, kernelImage), readFile(repo + "/linux-2.6.bin"));
        const QByteArray stub = firmwareImage(image, "osos@");
        const QByteArray loaderFile = readFile(repo + "/" + loader + ".bin");
        QCOMPARE(stub.size(), loaderFile.size());
        QCOMPARE(stub.right(0x1000), loaderFile.right(0x1000));
        // The Apple firmware keeps slot 0 in each of these arrangements.
        QCOMPARE(firmwareImage(image, "osos0"), firmwareImage(original, "osos"));
        QCOMPARE(onImage(image, {"ext2", "cat", "/etc/loadertype"}).out, recordAfter);
        const QString linux = extractPartition(image, 3, image + ".p3");
        const RunResult fsck = run(toolPath("e2fsck"), {"-fn", linux});
        QVERIFY2(fsck.exitCode == 0, fsck.out.constData());
        QCOMPARE(sfdiskEntries(image), sfdiskEntries(installed));
    }
};

QTEST_MAIN(LoaderRepairTest)
#include "tst_loader_repair.moc"
