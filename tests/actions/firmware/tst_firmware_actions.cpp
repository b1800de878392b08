// The firmware recreation and loader change run by podtool on test images.
// The firmware partition is decoded here, independently of the image library.
#include "tests/actions/device/PodImage.h"
#include "tests/common/TestSupport.h"
#include "state/PodModel.h"

#include <QFile>
#include <QMap>
#include <QtTest>

using namespace TestSupport;
using namespace PodImage;

namespace {

// The length is given because the third byte is zero: taken as a C string, the literal would end
// after two bytes.
const QByteArray kKernelSignature("\xFE\x1F\x00\xEA", 4);
// Byte offset of the image directory from the start of the firmware partition, 33 sectors of 512
// bytes.
constexpr int kDirectory = 0x4200;
// Size in bytes of a directory entry, the same for top-level entries and for the sub-image entries
// in a stub.
constexpr int kEntry = 40;
constexpr int kSubDirectory = 256;

// An empty id passes the loop, so the length test at the end is what refuses it. A cleared entry
// gives four zero bytes, which fail in the loop, and decode() takes that as the end of the
// directory.
bool validId(const QByteArray& id)
{
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return id.size() == 4;
}

// The id is stored back to front in bytes 4 to 7, so "soso" on disk becomes "osos". An entry cut
// short by the end of the partition gives fewer than four characters, which validId() refuses.
QByteArray naturalId(const QByteArray& e)
{
    QByteArray id = e.mid(4, 4);
    std::reverse(id.begin(), id.end());
    return id;
}

// Image name -> data, with masters split into "id@" (the stub) and "id0".. (slots).
struct Firmware {
    // A missing name read with value() gives empty data, so a test that compares such a result
    // must know that the expected data is not empty.
    QMap<QString, QByteArray> images;
    // Filled for masters alone; value() gives 0 for a plain image.
    QMap<QString, int> subCount; // per master
    int topLevel = 0;
};

Firmware decode(const QByteArray& part)
{
    Firmware fw;
    // Ten whole entries must fit: 16896 + 400 = 17296 bytes. A smaller partition gives an empty
    // Firmware, which looks the same as one whose first entry is cleared.
    if (part.size() < kDirectory + kEntry * 10)
        return fw;
    // Little-endian 16-bit layout version. The shift binds tighter than the "|", so bytes 03 00
    // give 3.
    const int version = quint8(part[266]) | quint8(part[267]) << 8;
    for (int i = 0; i < 10; ++i) {
        const QByteArray e = part.mid(kDirectory + kEntry * i, kEntry);
        const QByteArray id = naturalId(e);
        if (!validId(id))
            break;
        ++fw.topLevel;
        // In layout version 3 the stored offset is 512 less than the position in the partition: a
        // stored 0x4400 is read at 0x4600. In other versions it is used as it stands.
        const quint32 devOffset = le32(e, 12) + (version == 3 ? 512 : 0);
        const quint32 len = le32(e, 16);
        const quint32 entryOffset = le32(e, 24);
        // Byte 11 is the master flag. With zero there the entry is one plain image, even if its
        // data holds a stub and slots; detection() clears the byte for that effect.
        if (e[11] == 0) {
            // mid() stops at the end of the partition, so an entry that runs past it gives shorter
            // data and a failed comparison, not a read outside the buffer.
            fw.images[QString::fromLatin1(id)] = part.mid(devOffset, len);
            continue;
        }
        // The entry offset of a master leads to its stub: the data before that point belongs to
        // the slots, and what runs from there is the loader.
        const quint32 stub = devOffset + entryOffset;
        // The stub is what remains of the master after the entry offset. With a length of 50000
        // and an entry offset of 47000 it has 3000 bytes.
        fw.images[QString::fromLatin1(id) + "@"] = part.mid(stub, len - entryOffset);
        int n = 0;
        for (int s = 0; s < 5; ++s) {
            const QByteArray se = part.mid(stub + kSubDirectory + kEntry * s, kEntry);
            // The first entry that is cut short or has no valid id ends the list, so n counts the
            // slots without a gap from 0.
            if (se.size() < kEntry || !validId(naturalId(se)))
                break;
            // The slot number keeps two slots with the same id apart, as "osos0" and "osos1". The
            // offset is used from the start of the partition, without the 512 bytes added for
            // top-level entries in version 3.
            fw.images[QString::fromLatin1(naturalId(se)) + QString::number(s)] = part.mid(le32(se, 12), le32(se, 16));
            ++n;
        }
        fw.subCount[QString::fromLatin1(id)] = n;
    }
    return fw;
}

// The loader becomes the stub; its sub-image directory (5 entries) sits 256
// bytes into it.
bool stubCarries(const QByteArray& stub, const QByteArray& loader)
{
    // The hole covers bytes 256 to 455 (256 + 5 * 40 = 456). They are left out of the comparison
    // because the directory written there replaces the loader's own bytes.
    const int hole = kSubDirectory + kEntry * 5;
    // Equal sizes are required first, so a stub with bytes missing or added at the end is refused.
    // For a loader of 3000 bytes the two comparisons cover 256 and 2544 bytes.
    return stub.size() == loader.size() && stub.left(kSubDirectory) == loader.left(kSubDirectory) &&
           stub.mid(hole) == loader.mid(hole);
}

// The help text is read on the first call and the answer kept for the whole run, so each later
// call costs no extra podtool process. The caller appends its arguments to the two words returned.
QStringList fwWords(const QString& sub)
{
    // "fw recreate" once the fw table carries it, else the interim command word.
    static const bool inFw = podtool({"-h"}).out.contains("fw recreate");
    return inFw ? QStringList{"fw", sub} : QStringList{"fw-actions", sub};
}

} // namespace

// Each test clears appleByGeneration, builds an image with fixture(), runs podtool on it and then
// reads the image file again. The clearing matters because expectArrangement() takes the first key
// of that map as the generation under test; a key left from an earlier row could be the wrong one.
// Tests of a refusal compare the bytes before and after instead.
class FirmwareActions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void freshInstall_data();
    void freshInstall();
    void changeLoader_data();
    void changeLoader();
    void changeLoaderChecksTheArrangement_data();
    void changeLoaderChecksTheArrangement();
    void installOverAnInstalledLoader_data();
    void installOverAnInstalledLoader();
    void unreadableDirectoryIsNotRewritten_data();
    void unreadableDirectoryIsNotRewritten();
    void unknownGeneration_data();
    void unknownGeneration();
    void changeLoaderToSameTypeDoesNothing();
    void updateWithoutKernelKeepsSlot();
    void detection_data();
    void detection();
    void freshInstallWithoutLoader();
    void firmwarePartitionTooSmall();

private:
    // A fresh image with the Linux partition made and the stand-in files on it.
    QString fixture(const QString& name, int generation, bool withLoader = true, int firmwareShrinkMb = 16,
                    const QByteArray& kernel = {});
    // The firmware partition is the first entry of the partition table. It is read from the image
    // file on each call, so the result shows what the last podtool run left there.
    QByteArray firmwareBytes(const QString& image) { return partitionBytes(image, entries(image)[0]); }
    Firmware firmwareOf(const QString& image) { return decode(firmwareBytes(image)); }
    RunResult recreate(const QString& image, int type, const QStringList& more = {});
    QString loaderTypeFile(const QString& image);
    bool put(const QString& image, const QByteArray& data, const QString& path);
    void expectArrangement(const QString& image, int type, const QByteArray& kernel);

    QString dir;
    // expectArrangement() compares the stub with this member, so a test that puts another loader
    // on the image must change the member too.
    QByteArray loader;
    // Put on the image as /linux.bin by fixture() unless the caller hands it other data.
    QByteArray kernel;
    // Differs from kernel in length and contents, so a slot shows which of the two was written to
    // it.
    QByteArray otherKernel;
    // The "osos" image as it was before podtool changed anything, the reference for the Apple
    // slot.
    QMap<int, QByteArray> appleByGeneration;
    // Not cleared between tests: it is looked up with the generation found in appleByGeneration,
    // and fixture() has just overwritten that entry.
    QMap<int, QByteArray> rsrcByGeneration;
};

// When a check fails here, Qt Test runs none of the test functions, so they can count on the path
// of podtool and on the data made below.
void FirmwareActions::initTestCase()
{
    QVERIFY2(!podtoolPath().isEmpty(), "PODTOOL is not set");
    dir = scratchDir("firmware_actions");
    // Well past the 456 bytes where the sub-image directory ends, so stubCarries() has data to
    // compare on both sides of it.
    loader = pseudoRandomBytes(3000, 11);
    // The signature in front is what lets podtool tell this slot from the Apple one; detection()
    // has a row with a kernel that lacks it.
    kernel = kKernelSignature + pseudoRandomBytes(20000, 12);
    otherKernel = kKernelSignature + pseudoRandomBytes(26000, 13);
}

// Podtool copies from a host file, so the data goes through put.bin first, and each call
// overwrites it. If the host write fails, podtool is not started and the result is false.
bool FirmwareActions::put(const QString& image, const QByteArray& data, const QString& path)
{
    const QString host = dir + "/put.bin";
    return writeFile(host, data) && onImage(image, {"ext2", "put", host, path}).exitCode == 0;
}

// Gives an empty string when a step fails, and callers must check for it: QVERIFY cannot be used
// here, since it returns without a value. The order matters, as the Apple images are recorded
// before the partition step and before any loader is installed.
QString FirmwareActions::fixture(const QString& name, int generation, bool withLoader, int linuxMb,
                                 const QByteArray& kernelData)
{
    const QString image = dir + "/" + name + ".img";
    // Rows of one test share a name, so the image of the previous row is removed and each row
    // starts afresh.
    QFile::remove(image);
    if (makeImage(image, generation, 200).exitCode != 0)
        return {};
    const Firmware original = firmwareOf(image);
    // An absent image is stored as empty data. expectArrangement() refuses that for "osos" before
    // it compares the slots.
    appleByGeneration[generation] = original.images.value("osos");
    rsrcByGeneration[generation] = original.images.value("rsrc");
    // Video and nano give Linux room from the music partition (whose SysInfo the format keeps).
    const QString from = isVideoOrNano(generation) ? "2" : "1";
    // Moves linuxMb megabytes out of partition 1, the firmware, or partition 2, the music, to make
    // the Linux partition. Taken from partition 1, this also decides how much room a new firmware
    // has.
    if (onImage(image, {"partition", QString::number(linuxMb), "--from", from}).exitCode != 0)
        return {};
    if (withLoader && !put(image, loader, "/loader.bin"))
        return {};
    // An empty kernelData selects the member kernel, so a caller cannot ask for an empty
    // /linux.bin this way.
    if (!put(image, kernelData.isEmpty() ? kernel : kernelData, "/linux.bin"))
        return {};
    return image;
}

// Type 0 is passed when podtool has to find the type itself, as in detection(). Without a "--mode"
// in more, the default mode of podtool applies. The result is returned unchecked, because many
// callers expect a failure.
RunResult FirmwareActions::recreate(const QString& image, int type, const QStringList& more)
{
    return onImage(image, fwWords("recreate") + QStringList{"--loader-type", QString::number(type)} + more);
}

// The exit code is dropped and standard output alone returned. A file that is not there therefore
// reads as an empty string, which the tests of refused runs check for.
QString FirmwareActions::loaderTypeFile(const QString& image)
{
    return QString::fromLatin1(onImage(image, {"ext2", "cat", "/etc/loadertype"}).out);
}

// Slots of the arrangement of loader type 1, 2 or 3 (the kernel given).
void FirmwareActions::expectArrangement(const QString& image, int type, const QByteArray& kernelData)
{
    // A failed check in this helper returns from the helper alone; the calling test goes on with
    // its next line, though Qt Test has already marked it as failed.
    const Firmware fw = firmwareOf(image);
    // The library's own reader sees the same images as the decoder here.
    const RunResult listed = onImage(image, {"fw", "list"});
    QCOMPARE(listed.exitCode, 0);
    // The first word of each line is the image name, so "osos1 devOffset=..." gives "osos1".
    QStringList names;
    for (const QString& line : QString::fromLatin1(listed.out).split('\n', Qt::SkipEmptyParts))
        names << line.trimmed().section(' ', 0, 0);
    // Podtool's listing need not be in the order of the map keys, so both lists are sorted and the
    // comparison is about names alone.
    names.sort();
    QStringList decoded = fw.images.keys();
    decoded.sort();
    QCOMPARE(names, decoded);
    // Relies on the map holding the one generation under test; firstKey() must not be called on an
    // empty map, so fixture() has to run first.
    const int generation = appleByGeneration.firstKey();
    const QByteArray apple = appleByGeneration.value(generation);
    // With empty reference data, a slot that is missing would compare as equal further down, since
    // value() gives empty data for it.
    QVERIFY(!apple.isEmpty());
    QVERIFY2(fw.images.contains("osos@"), qPrintable(fw.images.keys().join(' ')));
    QVERIFY(stubCarries(fw.images["osos@"], loader));
    // In type 3 the master holds the Apple image alone; in types 1 and 2 it holds the Apple image
    // and the kernel.
    QCOMPARE(fw.subCount.value("osos"), type == 3 ? 1 : 2);
    QVERIFY(!fw.images.contains("aupd"));
    QVERIFY(!fw.images.contains("hibe"));
    // The resource image has to come through the rebuild byte for byte, even if its place in the
    // partition has changed.
    QCOMPARE(fw.images.value("rsrc"), rsrcByGeneration.value(generation));
    // Types 1 and 2 hold the same two images in opposite slots. Type 3 keeps the kernel out of the
    // master, as a top-level image "linx". Each case also checks that the kernel is not in the
    // place another type would use.
    switch (type) {
    case 1:
        QCOMPARE(fw.images.value("osos0"), apple);
        QCOMPARE(fw.images.value("osos1"), kernelData);
        QVERIFY(!fw.images.contains("linx"));
        break;
    case 2:
        QCOMPARE(fw.images.value("osos0"), kernelData);
        QCOMPARE(fw.images.value("osos1"), apple);
        QVERIFY(!fw.images.contains("linx"));
        break;
    case 3:
        QCOMPARE(fw.images.value("osos0"), apple);
        QVERIFY(!fw.images.contains("osos1"));
        QCOMPARE(fw.images.value("linx"), kernelData);
        break;
    }
}

// Generation 5 has layout version 3 and generation 3 has version 2, so the rows cover offsets with
// and without the 512-byte shift.
void FirmwareActions::freshInstall_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<int>("type");
    // The whole contents of /etc/loadertype, with the newline at the end, because the file is
    // compared in full.
    QTest::addColumn<QString>("token");
    QTest::newRow("type 1, layout 3") << 5 << 1 << "Apple1\n";
    QTest::newRow("type 2, layout 3") << 5 << 2 << "Linux1\n";
    QTest::newRow("type 3, layout 3") << 5 << 3 << "2Loader\n";
    QTest::newRow("type 1, layout 2") << 3 << 1 << "Apple1\n";
    QTest::newRow("type 3, layout 2") << 3 << 3 << "2Loader\n";
}

void FirmwareActions::freshInstall()
{
    QFETCH(int, generation);
    QFETCH(int, type);
    QFETCH(QString, token);
    appleByGeneration.clear();
    const QString image = fixture("fresh", generation);
    QVERIFY(!image.isEmpty());
    // No mode is passed, so this covers the default of podtool on firmware that holds the Apple
    // images alone.
    const RunResult r = recreate(image, type);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    expectArrangement(image, type, kernel);
    QCOMPARE(loaderTypeFile(image), token);
    QVERIFY(lines(r.err).contains("step: Done."));
}

// The six ordered pairs of different types. A change to the same type has a test of its own.
void FirmwareActions::changeLoader_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("1 to 2") << 1 << 2;
    QTest::newRow("2 to 1") << 2 << 1;
    QTest::newRow("1 to 3") << 1 << 3;
    QTest::newRow("2 to 3") << 2 << 3;
    QTest::newRow("3 to 1") << 3 << 1;
    QTest::newRow("3 to 2") << 3 << 2;
}

void FirmwareActions::changeLoader()
{
    QFETCH(int, from);
    QFETCH(int, to);
    appleByGeneration.clear();
    const QString image = fixture("change", 5);
    QVERIFY(!image.isEmpty());
    // The starting arrangement is made by podtool itself, so changing the loader is tested on what
    // an install really leaves.
    QCOMPARE(recreate(image, from).exitCode, 0);
    const QString tokenBefore = loaderTypeFile(image);

    // The old and the new type are positional arguments, in that order.
    const RunResult r = onImage(image, fwWords("change-loader") + QStringList{QString::number(from), QString::number(to)});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    expectArrangement(image, to, kernel);
    // The new type is recorded, as the change-loader page has it recorded by
    // the rebuild it queues; an update with the recorded type keeps the slots.
    const char* tokens[] = {"", "Apple1\n", "Linux1\n", "2Loader\n"};
    // Makes sure that the file did not hold the target's text already; otherwise the next
    // comparison would pass without anything being recorded. The tokens are indexed by type, and
    // index 0 is a filler.
    QVERIFY(tokenBefore != QLatin1String(tokens[to]));
    QCOMPARE(loaderTypeFile(image), QString::fromLatin1(tokens[to]));
    const RunResult update = recreate(image, to, {"--mode", "update"});
    QVERIFY2(update.exitCode == 0, update.err.constData());
    expectArrangement(image, to, kernel);
}

// In each row the type given as "from" is not the one installed, and "to" differs from "from", so
// the request is never one that asks for no change.
void FirmwareActions::changeLoaderChecksTheArrangement_data()
{
    QTest::addColumn<int>("installed"); // 0: the Apple images only
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("type 1 taken for 2") << 1 << 2 << 3;
    QTest::newRow("type 1 taken for 3") << 1 << 3 << 2;
    QTest::newRow("type 2 taken for 1") << 2 << 1 << 2;
    QTest::newRow("type 3 taken for 1") << 3 << 1 << 3;
    QTest::newRow("no loader installed") << 0 << 1 << 2;
}

void FirmwareActions::changeLoaderChecksTheArrangement()
{
    QFETCH(int, installed);
    QFETCH(int, from);
    QFETCH(int, to);
    appleByGeneration.clear();
    const QString image = fixture("mismatch", 5);
    QVERIFY(!image.isEmpty());
    if (installed)
        QCOMPARE(recreate(image, installed).exitCode, 0);
    // The hash covers the whole image, so a changed byte in the firmware, the partition table or
    // the Linux filesystem would show.
    const QByteArray before = fileSha256(image);
    const RunResult r = onImage(image, fwWords("change-loader") + QStringList{QString::number(from), QString::number(to)});
    QCOMPARE(r.exitCode, 1);
    // The text ends where the message goes on to say what was not found, since that differs from
    // row to row.
    QVERIFY2(r.err.contains("podtool: Unable to rejigger the loader: the firmware partition holds no "),
             r.err.constData());
    QCOMPARE(fileSha256(image), before);
}

// Installing the type already present is allowed and replaces the kernel. Installing the other
// slot order is refused, because the slot due to be kept as Apple firmware holds a Linux kernel.
void FirmwareActions::installOverAnInstalledLoader_data()
{
    QTest::addColumn<int>("installed");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("refused");
    QTest::newRow("same type: the slots are kept") << 1 << 1 << false;
    QTest::newRow("type 2 over type 1") << 1 << 2 << true;
    QTest::newRow("type 1 over type 2") << 2 << 1 << true;
}

void FirmwareActions::installOverAnInstalledLoader()
{
    QFETCH(int, installed);
    QFETCH(int, type);
    QFETCH(bool, refused);
    appleByGeneration.clear();
    const QString image = fixture("reinstall", 5);
    QVERIFY(!image.isEmpty());
    QCOMPARE(recreate(image, installed).exitCode, 0);
    // A kernel other than the installed one, so the accepted row can tell a rewritten slot from
    // one left as it was.
    QVERIFY(put(image, otherKernel, "/linux.bin"));
    // Taken after put(), which changes the image itself; an earlier hash could not match.
    const QByteArray before = fileSha256(image);
    const RunResult r = recreate(image, type, {"--mode", "install"});
    if (refused) {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("podtool: Unable to modify the firmware: the firmware partition holds a Linux kernel in "),
                 r.err.constData());
        QCOMPARE(fileSha256(image), before);
        return;
    }
    QVERIFY2(r.exitCode == 0, r.err.constData());
    expectArrangement(image, type, otherKernel); // the Apple firmware stays in its slot
}

void FirmwareActions::unreadableDirectoryIsNotRewritten_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("directory cleared") << "directory";
    QTest::newRow("header gone") << "header";
    QTest::newRow("truncated backup") << "backup";
}

void FirmwareActions::unreadableDirectoryIsNotRewritten()
{
    QFETCH(QString, damage);
    appleByGeneration.clear();
    const QString image = fixture("nodir", 5);
    QVERIFY(!image.isEmpty());
    // Widened to 64 bits before the multiplication, so that the byte offset of a partition far
    // into an image does not overflow.
    const qint64 partStart = qint64(entries(image)[0].start) * 512;
    QStringList options;
    if (damage == "directory") {
        // Clears the ten entries, 400 bytes, and leaves the header in place.
        QVERIFY(writeBytes(image, partStart + kDirectory, QByteArray(kEntry * 10, '\0')));
    } else if (damage == "header") {
        // Clears the first 512 bytes of the partition. The directory at 0x4200 stays intact, but
        // the layout version at bytes 266 and 267 is gone.
        QVERIFY(writeBytes(image, partStart, QByteArray(512, '\0')));
    } else {
        // The MBR sector, the header and half of the first directory entry.
        const QString backup = dir + "/truncated.fw";
        QCOMPARE(onImage(image, {"backup", backup}).exitCode, 0);
        // 512 + 16896 + 20 = 17428 bytes remain, so not even the first entry can be read in full.
        QVERIFY(QFile::resize(backup, 512 + kDirectory + kEntry / 2));
        options << "--backup" << backup;
    }
    // Applies to the backup row: the image itself must still hold a readable "osos", so that the
    // refusal below can come from the cut backup alone. In the other rows the second half is true.
    QVERIFY(decode(firmwareBytes(image)).images.value("osos") != QByteArray() || damage != "backup");
    const QByteArray before = fileSha256(image);
    const RunResult r = recreate(image, 1, options);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(lines(r.err).contains("podtool: Unable to modify the firmware (error 10)"), r.err.constData());
    QCOMPARE(fileSha256(image), before);
    // The type must not be recorded for an install that did not take place.
    QVERIFY(loaderTypeFile(image).isEmpty());
}

void FirmwareActions::unknownGeneration_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("given");  // --generation, empty for none
    QTest::addColumn<QString>("expected"); // error text, empty for success
    const QString unknown = "the iPod's model is not known (generation 0)";
    QTest::newRow("video without SysInfo, recreate") << 11 << "recreate" << "" << unknown;
    QTest::newRow("video without SysInfo, change-loader") << 11 << "change-loader" << "" << unknown;
    QTest::newRow("video, generation given") << 11 << "recreate" << "11" << "";
    QTest::newRow("nano, generation given") << 12 << "recreate" << "12" << "";
    QTest::newRow("given generation contradicts detection")
        << 5 << "recreate" << "4" << "--generation 4 does not match the detected generation 5";
    QTest::newRow("matching generation given") << 5 << "recreate" << "5" << "";
    QTest::newRow("given generation of another layout")
        << 11 << "recreate" << "3"
        << "Unable to modify the firmware: the firmware partition has layout version 3, but an iPod of generation 3 "
           "uses version 2.";
    QTest::newRow("same, change-loader")
        << 11 << "change-loader" << "2"
        << "Unable to rejigger the loader: the firmware partition has layout version 3, but an iPod of generation 2 "
           "uses version 2.";
}

void FirmwareActions::unknownGeneration()
{
    QFETCH(int, generation);
    QFETCH(QString, command);
    QFETCH(QString, given);
    QFETCH(QString, expected);
    appleByGeneration.clear();
    const QString image = fixture("model", generation);
    QVERIFY(!image.isEmpty());
    // A video or nano whose music volume lost its SysInfo: detection cannot
    // tell the model.
    if (isVideoOrNano(generation)) {
        REQUIRE_TOOL("mdel");
        qputenv("MTOOLS_SKIP_CHECK", "1");
        const QString music = image + "@@" + QString::number(qint64(entries(image)[1].start) * 512);
        QCOMPARE(run(toolPath("mdel"), {"-i", music, "::/iPod_Control/Device/SysInfo"}).exitCode, 0);
        QVERIFY(lines(onImage(image, {"detect"}).out).contains("generation: 0"));
    }
    QStringList more;
    if (!given.isEmpty())
        more << "--generation" << given;
    const QByteArray versionWord = firmwareBytes(image).mid(264, 4);
    const QByteArray before = fileSha256(image);
    const RunResult r = command == "recreate" ? recreate(image, 1, more)
                                              : onImage(image, fwWords("change-loader") + QStringList{"1", "2"} + more);
    if (!expected.isEmpty()) {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(expected.toUtf8()), r.err.constData());
        QCOMPARE(fileSha256(image), before);
        return;
    }
    QVERIFY2(r.exitCode == 0, r.err.constData());
    expectArrangement(image, 1, kernel);
    // The layout version (3 for these models) and the load addresses stay.
    QCOMPARE(firmwareBytes(image).mid(264, 4), versionWord);
    const QByteArray list = onImage(image, {"fw", "list"}).out;
    QVERIFY2(list.contains("osos1 devOffset=") && !list.contains("addr=0x28000000"), list.constData());
}

void FirmwareActions::changeLoaderToSameTypeDoesNothing()
{
    appleByGeneration.clear();
    const QString image = fixture("same", 5);
    QVERIFY(!image.isEmpty());
    QCOMPARE(recreate(image, 2).exitCode, 0);
    const QByteArray before = fileSha256(image);
    const RunResult r = onImage(image, fwWords("change-loader") + QStringList{"2", "2"});
    QCOMPARE(r.exitCode, 0);
    // An empty result is not enough on its own: no task and no step may be announced either, so
    // nothing was queued.
    QVERIFY2(matching(lines(r.err), "task: ").isEmpty(), r.err.constData());
    QVERIFY(matching(lines(r.err), "step: ").isEmpty());
    QCOMPARE(fileSha256(image), before);
}

void FirmwareActions::updateWithoutKernelKeepsSlot()
{
    appleByGeneration.clear();
    const QString image = fixture("update", 5);
    QVERIFY(!image.isEmpty());
    QCOMPARE(recreate(image, 2).exitCode, 0);
    // With the file gone, the copy of the kernel in slot 0 is the one source left for the update.
    QCOMPARE(onImage(image, {"ext2", "rm", "/linux.bin"}).exitCode, 0);
    const QByteArray oldLoader = loader;
    // 4000 bytes instead of 3000, so stubCarries() would refuse the old loader by its size alone.
    // The member is replaced because put() and expectArrangement() both use it, and the old data
    // is put back at the end for later tests.
    loader = pseudoRandomBytes(4000, 21);
    QVERIFY(put(image, loader, "/loader.bin"));

    const RunResult r = recreate(image, 2, {"--mode", "update"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    expectArrangement(image, 2, kernel); // the old kernel stays in slot 0, the new loader is the stub
    QCOMPARE(loaderTypeFile(image), QStringLiteral("Linux1\n"));
    loader = oldLoader;
}

// The setup type is what is installed first, and the expected type is what podtool has to conclude
// from the partition. They differ in the unsigned row, where neither slot shows a kernel and type
// 3 is the result.
void FirmwareActions::detection_data()
{
    QTest::addColumn<int>("setupType"); // 0: the Apple images only
    QTest::addColumn<bool>("signedKernel");
    QTest::addColumn<QString>("damage"); // "", "strayMaster", "strayMasterInBackup"
    QTest::addColumn<int>("expectedType"); // 0: the manual-installation message
    QTest::newRow("kernel in slot 0") << 2 << true << "" << 2;
    QTest::newRow("kernel in slot 1") << 1 << true << "" << 1;
    QTest::newRow("only linx") << 3 << true << "" << 3;
    QTest::newRow("no kernel signature in either slot") << 1 << false << "" << 3;
    QTest::newRow("master stored without its flag") << 1 << true << "strayMaster" << 1;
    QTest::newRow("same, read from the backup") << 1 << true << "strayMasterInBackup" << 1;
    QTest::newRow("neither master nor linx") << 0 << true << "" << 0;
}

void FirmwareActions::detection()
{
    QFETCH(int, setupType);
    QFETCH(bool, signedKernel);
    QFETCH(QString, damage);
    QFETCH(int, expectedType);
    appleByGeneration.clear();
    // Random bytes without the signature make the kernel in the slot look like any other image.
    const QByteArray firstKernel = signedKernel ? kernel : pseudoRandomBytes(20000, 31);
    const QString image = fixture("detect", 5, true, 16, firstKernel);
    QVERIFY(!image.isEmpty());
    if (setupType)
        QCOMPARE(recreate(image, setupType).exitCode, 0);
    // The replacement is signed in each row, so after the update the slot that holds it shows
    // which type was chosen.
    QVERIFY(put(image, otherKernel, "/linux.bin"));

    QStringList options{"--mode", "update"};
    QString backup;
    if (!damage.isEmpty()) {
        // Clear the master flag of "osos" in the directory.
        const Entry fwEntry = entries(image)[0];
        QByteArray part = firmwareBytes(image);
        int index = -1;
        // The id is searched as stored, back to front. The index is needed because the position of
        // "osos" in the directory is not fixed by the test.
        for (int i = 0; i < 10; ++i)
            if (part.mid(kDirectory + kEntry * i + 4, 4) == "soso")
                index = i;
        QVERIFY(index >= 0);
        // Byte 11 of the entry is the flag. The rest stays, so the stub and its slots are still in
        // the partition behind what now looks like a plain image.
        QVERIFY(writeBytes(image, qint64(fwEntry.start) * 512 + kDirectory + kEntry * index + 11, QByteArray(1, 0)));
        // Proves the damage took effect: decode() now files the entry under "osos", without the
        // "@".
        QVERIFY(!firmwareOf(image).images.contains("osos@"));
        if (damage == "strayMasterInBackup") {
            backup = dir + "/detect.fw";
            // Made after the flag was cleared, so the backup carries the same damage as the image.
            QCOMPARE(onImage(image, {"backup", backup}).exitCode, 0);
            options << "--backup" << backup;
        }
    }
    // Lets the end of the test show that podtool read the backup without writing to it.
    const QByteArray backupBefore = backup.isEmpty() ? QByteArray() : fileSha256(backup);
    const QByteArray firmwareBefore = firmwareBytes(image);

    // Type 0 leaves the choice to podtool, which has to find it from the master, its slots or
    // "linx".
    const RunResult r = recreate(image, 0, options);
    if (expectedType == 0) {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(lines(r.err).contains(QStringLiteral(
                     "podtool: You've apparently installed Harrowfen manually, and I can't figure out what type of "
                     "firmware layout your iPod has. Sorry, but I can't continue.")),
                 r.err.constData());
        QCOMPARE(firmwareBytes(image), firmwareBefore);
        return;
    }
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const char* tokens[] = {"", "Apple1\n", "Linux1\n", "2Loader\n"};
    QCOMPARE(loaderTypeFile(image), QString::fromLatin1(tokens[expectedType]));
    const Firmware fw = firmwareOf(image);
    QVERIFY(stubCarries(fw.images.value("osos@"), loader));
    // Where each type keeps its kernel, indexed by type: slot 1, slot 0, or the separate image, as
    // in expectArrangement().
    const char* kernelSlot[] = {"", "osos1", "osos0", "linx"};
    QCOMPARE(fw.images.value(kernelSlot[expectedType]), otherKernel);
    if (!backup.isEmpty())
        QCOMPARE(fileSha256(backup), backupBefore); // the repair never goes over the backup
}

void FirmwareActions::freshInstallWithoutLoader()
{
    appleByGeneration.clear();
    const QString image = fixture("noloader", 5, false);
    QVERIFY(!image.isEmpty());
    // Taken after fixture(), which has already shrunk the partition, so it is the state podtool
    // finds.
    const QByteArray before = firmwareBytes(image);
    const RunResult r = recreate(image, 1);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(lines(r.err).contains("podtool: Unable to modify the firmware (error 10)"), r.err.constData());
    QCOMPARE(firmwareBytes(image), before);
    // Neither the firmware nor the recorded type may change when /loader.bin is missing.
    QVERIFY(loaderTypeFile(image).isEmpty());
}

void FirmwareActions::firmwarePartitionTooSmall()
{
    appleByGeneration.clear();
    // 31 of 40 MB go to Linux; a kernel of 10 MB cannot fit the rest.
    const QByteArray bigKernel = kKernelSignature + pseudoRandomBytes(10 * 1024 * 1024, 41);
    // The 9 MB left are 9437184 bytes, against 10485764 for the kernel with its signature.
    const QString image = fixture("small", 5, true, 31, bigKernel);
    QVERIFY(!image.isEmpty());
    // Checks the premise: the kernel alone is larger than the partition, before the loader and the
    // Apple image are counted.
    QVERIFY(qint64(entries(image)[0].length) * 512 < bigKernel.size());
    const QByteArray before = firmwareBytes(image);
    const RunResult r = recreate(image, 1);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(lines(r.err).contains("podtool: Unable to modify the firmware (error 10)"), r.err.constData());
    // Running out of room must be noticed before anything is written, since a half-written
    // partition would differ here.
    QCOMPARE(firmwareBytes(image), before);
    QVERIFY(loaderTypeFile(image).isEmpty());
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(FirmwareActions)
#include "tst_firmware_actions.moc"
