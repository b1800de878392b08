// The image list, reading, renaming and writing, over in-memory files.
#include "tests/firmware/FwTestSupport.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

using Entry = PartitionBuilder::Entry;
using MemFiles::store;

// Plain version-2 partition: osos, rsrc, aupd, hibe.
PartitionBuilder plainV2()
{
    // Each block starts at the next 512-byte boundary: 0x4400 plus 1000 bytes ends at 0x47E8, so
    // the next one goes to 0x4800. The entries keep checksum 0, and readDump() expects them to
    // load all the same.
    PartitionBuilder b(2);
    b.data(0x4400, taggedData("APPL", 1000));
    b.data(0x4800, taggedData("RSRC", 600));
    b.data(0x4C00, taggedData("AUPD", 100));
    b.data(0x4E00, taggedData("HIBE", 50));
    b.topEntry(0, {"osos", false, 0x4400, 1000});
    b.topEntry(1, {"rsrc", false, 0x4800, 600});
    b.topEntry(2, {"aupd", false, 0x4C00, 100});
    b.topEntry(3, {"hibe", false, 0x4E00, 50});
    return b;
}

// Version 3 with a master "osos": sub-images of 1000 and 513 bytes, a 600-byte stub.
PartitionBuilder masterV3()
{
    // The two sub-images come first and the loader stub last. The top entry covers the three
    // together: it starts at 0x4600, the stub lies 0x800 further at 0x4E00, and 0x800 plus its 600
    // bytes gives 0xA58.
    PartitionBuilder b(3);
    b.data(0x4600, taggedData("APPL", 1000));
    b.data(0x4A00, taggedData("KERN", 513));
    b.data(0x4E00, taggedData("LOAD", 600));
    // The sub-image entries lie inside the stub, so they must be written after its data, which
    // would overwrite them. They store real positions, while the top-level entries below store 512
    // less.
    b.entry(0x4E00 + 256, {"osos", false, 0x4600, 1000, 0, 0x10000000, 5});
    b.entry(0x4E00 + 256 + 40, {"osos", false, 0x4A00, 513, 0, 0x10000000, 9});
    b.topEntry(0, {"osos", true, 0x4600 - 512, 0xA58, 0x800, 0x10000000, 9});
    b.data(0x5200, taggedData("RSRC", 100));
    b.topEntry(1, {"rsrc", false, 0x5200 - 512, 100});
    return b;
}

// Builds the files that the tests name in their steps. It runs before each test because tests
// write to the store and set failure limits in it.
void makeFixtures()
{
    // Must come first, since install() empties the store.
    MemFiles::install();
    auto& files = store().files;
    files["A"] = plainV2().bytes;
    files["Abackup"] = plainV2().asBackup();
    {
        PartitionBuilder b(3);
        b.data(0x4600, taggedData("APPL", 1000));
        b.data(0x4A00, taggedData("RSRC", 600));
        // The stored 0x4400 stands for the data at 0x4600, as version 3 positions are 512 low.
        b.topEntry(0, {"osos", false, 0x4400, 1000});
        b.topEntry(1, {"rsrc", false, 0x4800, 600});
        files["C"] = b.bytes;
    }
    {
        PartitionBuilder b = plainV2();
        b.topEntry(3, {"hi\0e", false, 0x4E00, 50}); // a zero byte ends the directory
        // A valid entry behind the broken one: if it shows up in a listing, the walk went on too
        // far.
        b.topEntry(4, {"late", false, 0x4E00, 50});
        files["D3"] = b.bytes;
    }
    {
        PartitionBuilder b = plainV2();
        b.topEntry(1, {"rs-c", false, 0x4800, 600});
        files["Dpunct"] = b.bytes;
    }
    files["E"] = masterV3().bytes;
    files["Ebackup"] = masterV3().asBackup();
    {
        PartitionBuilder b = masterV3();
        // 0x100000 is 1 MiB, while the whole file has 64 KiB.
        b.entry(0x4E00 + 256 + 40, {"osos", false, 0x4A00, 0x100000}); // sub-image longer than the file
        files["Esub"] = b.bytes;
        PartitionBuilder c = masterV3();
        c.entry(0x4E00 + 256, {"osos", false, 0xFFFFFE00, 1000}); // sub-image far past the end
        files["Esubpos"] = c.bytes;
        PartitionBuilder d = masterV3();
        d.entry(0x4E00 + 256 + 40, {"osos", false, 0x4A00, 0xFFFFFF00});
        files["Esubbig"] = d.bytes;
    }
    {
        // The first entry is sound and only the second one fails, so a load of this file breaks
        // off after it has already met a good image.
        PartitionBuilder b(2);
        b.data(0x4400, taggedData("NEWO", 1000));
        b.topEntry(0, {"osos", false, 0x4400, 1000});
        b.topEntry(1, {"rsrc", false, 0x4800, 0x100000}); // longer than the file
        files["G"] = b.bytes;
    }
    {
        PartitionBuilder b(2);
        b.topEntry(0, {"osos", false, 0x4400, 0xFFFFFF00});
        files["Hbig"] = b.bytes;
    }
    {
        PartitionBuilder b(2);
        // A plausible length at a position of almost 2 GiB, so that the position alone makes the
        // load fail.
        b.topEntry(0, {"osos", false, 0x7FFFFFF0, 16});
        files["Hpos"] = b.bytes;
    }
    {
        PartitionBuilder b(2);
        // The stub's length is the entry's length less its offset, here 2048 - 2304 = -256.
        b.topEntry(0, {"osos", true, 0x4400, 0x800, 0x900}); // stub would have negative length
        files["Hstub"] = b.bytes;
    }
    files["junk"] = QByteArray(0x30000, '\0');
    files["apple"] = taggedData("APPL", 3000);
    files["kernel"] = taggedData("KERN", 2000);
    files["loader"] = taggedData("LOAD", 700);
    files["rsrcraw"] = taggedData("RSRC", 100);
}

// One library call or test action per line; returns fw_try's code.
int runStep(const QString& step)
{
    // Words are split at single spaces, so names cannot contain one. The forms are "dump FILE
    // OSNAME", "raw FILE NAME", "mem NAME TAG LENGTH", "rename OLD NEW", "write FILE", "ignore
    // NAME" and "gen N"; note that raw takes the file first and mem the image name.
    const QStringList w = step.split(' ');
    // value() gives an empty string for a missing word, where w[1] would be out of range for a
    // step of one word.
    const std::string a1 = w.value(1).toStdString();
    const std::string a2 = w.value(2).toStdString();
    // The steps up to "fixed" change only the in-memory files and call nothing in the library, so
    // they return 0 at once.
    if (w[0] == "failwrites") {
        store().failWritesFrom = w[1].toLongLong();
        return 0;
    }
    if (w[0] == "failclose") {
        store().failClose = true;
        return 0;
    }
    if (w[0] == "failreads") {
        store().failReadsFrom = w[1].toLongLong();
        return 0;
    }
    if (w[0] == "fixed") {
        // Creates the device filled with zeros. As a fixed-size file it is not emptied when opened
        // for writing, and bytes written past its end are dropped.
        store().files[a1] = QByteArray(w[2].toInt(), '\0');
        store().fixedSize.insert(a1);
        return 0;
    }
    // A fatal library error ends the lambda early and comes back as a code. QCOMPARE and QFAIL in
    // here return from the lambda alone, but they still mark the running test as failed.
    return fw_try([&] {
        if (w[0] == "dump")
            fw_load_dump(a1.c_str(), a2.c_str());
        else if (w[0] == "raw")
            fw_load_raw(a1.c_str(), a2.c_str());
        else if (w[0] == "mem") {
            // The tag needs four characters, because taggedData() copies four of them whatever the
            // length of the string.
            QByteArray d = taggedData(w[2].toLatin1().constData(), w[3].toInt());
            fw_load_memory(a1.c_str(), d.constData(), size_t(d.size()));
        } else if (w[0] == "rename")
            fw_rename_image(a1.c_str(), a2.c_str());
        else if (w[0] == "write")
            QCOMPARE(fw_write_dump(a1.c_str()), 0);
        else if (w[0] == "ignore")
            fw_ignore_image(a1.c_str());
        else if (w[0] == "gen")
            fw_set_generation(w[1].toInt());
        else
            QFAIL(qPrintable("unknown step " + step));
    });
}

// Stops at the first failing step and logs the library's message, so that a broken setup is not
// mistaken for a failure of the step under test.
bool runSteps(const QStringList& steps)
{
    for (const QString& s : steps) {
        int code = runStep(s);
        if (code != 0) {
            qWarning("step '%s' failed with %d: %s", qPrintable(s), code, fw_last_error().c_str());
            return false;
        }
    }
    return true;
}

// The three arrangements that the rename rows start from. The same four blocks of data are used
// each time; what differs is whether KERN sits in slot 1, in slot 0, or outside the master as the
// plain image linx.
const QStringList kType1 = {"mem osos@ LOAD 700", "mem osos0 APPL 3000", "mem osos1 KERN 2000",
                            "mem rsrc RSRC 100"};
const QStringList kType2 = {"mem osos@ LOAD 700", "mem osos0 KERN 2000", "mem osos1 APPL 3000",
                            "mem rsrc RSRC 100"};
const QStringList kType3 = {"mem osos@ LOAD 700", "mem osos0 APPL 3000", "mem rsrc RSRC 100",
                            "mem linx KERN 2000"};

} // namespace

// Qt Test calls init() and cleanup() around each test function, and around each row where a
// _data() table exists, so rows do not see each other's images or files. Most checks compare the
// text of listing(). Of the error codes, 10 stands for trouble with a file and 11 for names or an
// image list that cannot be used.
class FirmwareLibraryTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        makeFixtures();
        fw_clear_images();
        fw_clear_ignore();
        fw_set_options(fw_verbosity() > 0 ? kFwLoadAll | kFwLessVerbose : kFwLoadAll);
        // Generation 4 selects layout version 3, so tests that want version 2 on disk must set
        // their own generation.
        fw_set_generation(4);
    }
    void cleanup()
    {
        fw_clear_images();
        // Loaded images hold their source open, so the count must be back at zero once the list is
        // cleared. install() does not reset it, which means a leaked handle would show up in the
        // following tests too.
        QCOMPARE(store().openHandles, 0);
    }

    // The expected text has positions in hex and lengths in decimal: osos@4400+1000:APPL is 1000
    // bytes at 0x4400 that begin with APPL. osName is the name under which the file's osos image
    // is to be loaded.
    void readDump_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("osName");
        QTest::addColumn<QStringList>("ignore");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain v2") << "A" << "osos" << QStringList()
                                  << "osos@4400+1000:APPL rsrc@4800+600:RSRC aupd@4c00+100:AUPD hibe@4e00+50:HIBE";
        QTest::newRow("aupd and hibe ignored") << "A" << "osos" << QStringList{"aupd", "hibe"}
                                               << "osos@4400+1000:APPL rsrc@4800+600:RSRC";
        // Asking for osos0 puts the image into slot 0 of a new master. That master has no loader
        // of its own, hence position 0, length 0 and no tag.
        QTest::newRow("osos as slot 0 makes a master")
            << "A" << "osos0" << QStringList{"aupd", "hibe"}
            << "osos@(1)@0+0: [0]osos0@4400+1000:APPL rsrc@4800+600:RSRC";
        // The count in parentheses is the highest used slot plus one, so it is 2 here although
        // slot 0 is empty.
        QTest::newRow("osos as slot 1") << "A" << "osos1" << QStringList{"aupd", "hibe"}
                                        << "osos@(2)@0+0: [1]osos1@4400+1000:APPL rsrc@4800+600:RSRC";
        // The MBR sector moves the partition by 512 bytes, so the stored 0x4400 is found at 0x4600
        // of the file.
        QTest::newRow("backup file, base 512")
            << "Abackup" << "osos" << QStringList()
            << "osos@4600+1000:APPL rsrc@4a00+600:RSRC aupd@4e00+100:AUPD hibe@5000+50:HIBE";
        QTest::newRow("version 3 adds 512") << "C" << "osos" << QStringList()
                                            << "osos@4600+1000:APPL rsrc@4a00+600:RSRC";
        QTest::newRow("zero byte in an id ends the walk")
            << "D3" << "osos" << QStringList() << "osos@4400+1000:APPL rsrc@4800+600:RSRC aupd@4c00+100:AUPD";
        QTest::newRow("punctuation in an id ends the walk") << "Dpunct" << "osos" << QStringList()
                                                            << "osos@4400+1000:APPL";
        // The loader is listed with its own range, not the entry's: 0x4600 + 0x800 = 0x4E00 and
        // 0xA58 - 0x800 = 600. A master in the file is split into osos@, osos0 and osos1 whether
        // osos0 or, as in the next row, osos is asked for.
        QTest::newRow("master with two sub-images")
            << "E" << "osos0" << QStringList()
            << "osos@(2)@4e00+600:LOAD [0]osos0@4600+1000:APPL [1]osos1@4a00+513:KERN rsrc@5200+100:RSRC";
        // Sub-image entries hold real partition positions, so they gain only the 512 of the
        // backup: 0x4600 becomes 0x4800. The stub goes from 0x4E00 to 0x5000.
        QTest::newRow("master in a backup shifts sub-images too")
            << "Ebackup" << "osos" << QStringList()
            << "osos@(2)@5000+600:LOAD [0]osos0@4800+1000:APPL [1]osos1@4c00+513:KERN rsrc@5400+100:RSRC";
        QTest::newRow("ignored stub leaves an empty master")
            << "E" << "osos" << QStringList{"osos@"}
            << "osos@(2)@0+0: [0]osos0@4600+1000:APPL [1]osos1@4a00+513:KERN rsrc@5200+100:RSRC";
        // The remaining sub-image keeps slot 1; slots do not move up to fill the gap.
        QTest::newRow("ignored sub-image") << "E" << "osos" << QStringList{"osos0"}
                                           << "osos@(2)@4e00+600:LOAD [1]osos1@4a00+513:KERN rsrc@5200+100:RSRC";
    }
    void readDump()
    {
        QFETCH(QString, file);
        QFETCH(QString, osName);
        QFETCH(QStringList, ignore);
        QFETCH(QString, expected);
        fw_set_generation(1); // layout version 2 before the call
        for (const QString& n : ignore)
            fw_ignore_image(n.toLatin1().constData());
        int code = runStep("dump " + file + " " + osName);
        QCOMPARE(code, 0);
        QCOMPARE(listing(), expected);
        // Some of the files are version 3, yet the layout used for writing stays the one chosen by
        // the generation.
        QCOMPARE(fw_layout_version(), 2);
        // Data equals the bytes at the listed positions of the file.
        const QByteArray& part = store().files[file.toStdString()];
        // Two slots are enough here, as no row fills a higher one. Positions count from the start
        // of the file, including the MBR sector of a backup, so they can be used on it directly.
        for (const FirmwareImage* p = fw_images(); p; p = p->next)
            for (const FirmwareImage* img : std::initializer_list<const FirmwareImage*>{p, p->subImages[0], p->subImages[1]}) {
                // Plain images have no sub-images, and a master without a loader has no data.
                if (!img || !img->data)
                    continue;
                QByteArray got(reinterpret_cast<const char*>(img->data->data()), int(img->data->size()));
                QCOMPARE(got, part.mid(img->header.devOffset, img->header.len));
            }
    }

    void findImageInMaster()
    {
        QCOMPARE(runStep("dump E osos"), 0);
        FirmwareImage* stub = fw_find_image("osos@");
        FirmwareImage* s0 = fw_find_image("osos0");
        FirmwareImage* s1 = fw_find_image("osos1");
        QVERIFY(stub && s0 && s1);
        QCOMPARE(stub, fw_images());
        QCOMPARE(s0, stub->subImages[0]);
        QCOMPARE(s1, stub->subImages[1]);
        // A master answers only to its name with the @; the bare four characters find nothing.
        QCOMPARE(fw_find_image("osos"), nullptr);
        QCOMPARE(QByteArray(s1->header.id), QByteArray("osos"));
        // The 9 comes from the second sub-image entry in masterV3(), whose first entry has 5.
        QCOMPARE(s1->header.vers, 9u);
        // The file has 0x800 here. Once the loader is cut out as an image of its own, its offset
        // starts again at 0.
        QCOMPARE(stub->header.entryOffset, 0u);
    }

    // The setup steps must succeed, then the one step must fail with the given code. The message
    // is compared as a prefix, so a row may give just its beginning.
    void failures_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no header") << QStringList() << "dump junk osos" << 10
                                   << "junk: invalid version (0x0000); are you sure that's a dump file?";
        QTest::newRow("missing raw file") << QStringList() << "raw nofile osos@" << 10
                                          << "nofile: No such file or directory";
        // The setup loads a list first, to show that a dump that cannot be opened does not clear
        // it.
        QTest::newRow("missing dump file") << QStringList{"dump A osos"} << "dump nofile osos" << 10
                                           << "nofile: No such file or directory";
        QTest::newRow("name too short") << QStringList() << "raw kernel lin" << 11
                                        << "`lin' is an invalid ID (must be 4 or 5 characters)";
        QTest::newRow("name too long") << QStringList() << "raw kernel linux1" << 11
                                       << "`linux1' is an invalid ID (must be 4 or 5 characters)";
        QTest::newRow("bad fifth character")
            << QStringList() << "raw kernel linxx" << 11
            << "`linxx' is an invalid ID for a subimage (last char must be 0-4, N, or @)";
        // N stands for the next free slot. Five loads fill slots 0 to 4, the last ones a master
        // has, and the sixth finds none.
        QStringList five(5, "raw kernel ososN");
        QTest::newRow("sixth sub-image") << five << "raw kernel ososN" << 11
                                         << "error: too many sub-images for osos@";
        QTest::newRow("sub-image of a plain image")
            << QStringList{"raw rsrcraw rsrc"} << "raw kernel rsrc0" << 11
            << "error: can't add sub-image rsrc0 to a non-parental parent rsrc";
        QTest::newRow("rename a missing image") << QStringList{"dump A osos0"} << "rename linx osos1" << 11
                                                << "Error: image linx does not exist";
        // The master exists, but only its slot 0 is filled, so an empty slot is reported like an
        // unknown name.
        QTest::newRow("rename an empty slot") << QStringList{"dump A osos0"} << "rename osos3 osos1" << 11
                                              << "Error: image osos3 does not exist";
        QTest::newRow("rename to N") << QStringList{"dump A osos0"} << "rename osos0 ososN" << 11
                                     << "error: `ososN' names no slot; N only adds images";
        // 1048576 is the 0x100000 of the second entry; the file is only 64 KiB long.
        QTest::newRow("length past the source") << QStringList() << "dump G osos" << 10
                                                << "error reading 1048576 bytes from G";
        // 0xFFFFFF00 is 4294967040. The 1 MiB of the row before is tried and fails as a read,
        // while this length is refused for its size.
        QTest::newRow("absurd length is damage, not a lack of memory")
            << QStringList() << "dump Hbig osos" << 10
            << "Hbig: damaged firmware partition: image osos claims 4294967040 bytes";
        QTest::newRow("position past the source") << QStringList() << "dump Hpos osos" << 10
                                                  << "error reading 16 bytes from Hpos";
        QTest::newRow("stub offset past its length") << QStringList() << "dump Hstub osos" << 10
                                                     << "Hstub: damaged firmware partition: image osos starts its "
                                                        "loader at 2304, beyond its length 2048";
        QTest::newRow("sub-image of absurd length") << QStringList() << "dump Esubbig osos" << 10
                                                    << "Esubbig: damaged firmware partition: image osos claims "
                                                       "4294967040 bytes";
        // The directory starts at 0x4200, which is 16896. Its first entry is 40 bytes long and so
        // crosses the limit of 16900, while the header at 256 can still be read.
        QTest::newRow("unreadable directory entry")
            << QStringList{"dump A osos", "failreads 16900"} << "dump A osos" << 10
            << "A: fread failed: Input/output error";
        // The sub-image directory starts at 0x4E00 + 256 = 20224, and its first entry crosses the
        // limit of 20230. The loader's own 600 bytes from 19968 on cross it as well, so osos@ is
        // ignored to keep them from failing first.
        QTest::newRow("unreadable sub-image entry") << QStringList{"ignore osos@", "failreads 20230"} << "dump E osos" << 10
                                                    << "E: fread failed: Input/output error";
        // The switch affects only files opened for writing, so closing a source still works.
        QTest::newRow("closing the destination fails") << QStringList{"mem rsrc RSRC 10", "failclose"} << "write out"
                                                       << 10 << "out: Input/output error";
        // Loading osos1 alone is allowed and makes a master with an empty slot 0; the gap is
        // refused when the list is written.
        QTest::newRow("gap before a sub-image") << QStringList{"mem osos1 KERN 100", "mem rsrc RSRC 10"} << "write out"
                                                << 11 << "error: slot 0 of osos@ is empty but slot 1 is not";
        QTest::newRow("sub-image length past the source") << QStringList() << "dump Esub osos" << 10
                                                          << "error reading 1048576 bytes from Esub";
        QTest::newRow("sub-image position past the source") << QStringList() << "dump Esubpos osos" << 10
                                                            << "error reading 1000 bytes from Esubpos";
        // The first entry of G can be read before the second fails, so a load that replaced images
        // as it went would already have lost the old osos.
        QTest::newRow("failed dump keeps the earlier list")
            << QStringList{"dump A osos", "raw loader linx"} << "dump G osos" << 10 << "error reading";
        // 17920 is 0x4600, where version 3 data begins. Header and directory lie below the limit,
        // and the first data write crosses it.
        QTest::newRow("data write failure") << QStringList{"dump A osos", "failwrites 17920"} << "write out" << 10
                                            << "write failed: Input/output error";
        // The letters a to k make eleven names, one more than the directory holds.
        QStringList eleven;
        for (char c = 'a'; c <= 'k'; ++c)
            eleven << QString("mem %1%1%1%1 DATA 10").arg(c);
        QTest::newRow("eleven images") << eleven << "write out" << 11
                                       << "error: 11 images do not fit in a directory of 10 entries";
        // Data starts at 17920 and each image is rounded up to 512 bytes: 1000, 600, 100 and 50
        // take 1024, 1024, 512 and 512, which ends at 20992.
        QTest::newRow("device too small") << QStringList{"dump A osos", "fixed small 18000"} << "write small" << 10
                                          << "error: the images need 20992 bytes, but small holds only 18000";
    }
    void failures()
    {
        QFETCH(QStringList, setup);
        QFETCH(QString, step);
        QFETCH(int, code);
        QFETCH(QString, message);
        QVERIFY(runSteps(setup));
        // Taken with positions, so a failed step that only altered a header would be noticed too.
        const QString before = listing();
        const int handles = store().openHandles;
        QCOMPARE(runStep(step), code);
        QVERIFY2(QString::fromStdString(fw_last_error()).startsWith(message), fw_last_error().c_str());
        QCOMPARE(listing(), before);
        // A failed step must close what it opened; cleanup() would not show which step leaked.
        QCOMPARE(store().openHandles, handles);
    }

    void refusedWriteLeavesTheDestination_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<int>("code");
        // These lists can be built in memory but not written, so the refusal must come before the
        // first byte goes out.
        QTest::newRow("empty slot 0 before slot 1") << QStringList{"mem osos@ LOAD 700", "mem osos1 KERN 2000"} << 11;
        QTest::newRow("gap after slot 0")
            << QStringList{"mem osos0 APPL 100", "mem osos2 KERN 100", "mem osos@ LOAD 700"} << 11;
        QStringList eleven;
        for (char c = 'a'; c <= 'k'; ++c)
            eleven << QString("mem %1%1%1%1 DATA 10").arg(c);
        QTest::newRow("eleven images") << eleven << 11;
        // 40000 bytes exceed the whole device, which has 0x8000 or 32768.
        QTest::newRow("larger than the device") << QStringList{"mem osos APPL 40000"} << 10;
    }
    void refusedWriteLeavesTheDestination()
    {
        QFETCH(QStringList, setup);
        QFETCH(int, code);
        QVERIFY(runSteps(setup));
        // The target holds a valid older partition. Being of fixed size, it is not emptied by an
        // open for writing, so the comparison at the end catches a write of even one changed byte.
        PartitionBuilder old = plainV2();
        old.bytes.resize(0x8000);
        store().files["dev"] = old.bytes;
        store().fixedSize.insert("dev");
        QCOMPARE(runStep("write dev"), code);
        QCOMPARE(store().files["dev"], old.bytes);
    }

    // The expected text leaves out positions and shows only order, names, slots and tags. The tags
    // tell which data ended up under which name.
    void rename_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("renames");
        QTest::addColumn<QString>("expected");
        QTest::newRow("slot exchange, loader 1 to 2")
            << kType1 << QStringList{"osos0 osos1"} << "osos@(2):LOAD [0]osos1:KERN [1]osos1:APPL rsrc:RSRC";
        // The image that leaves the master is placed directly after it. The slot count stays 2
        // although slot 1 is now empty.
        QTest::newRow("slot 1 out, loader 1 to 3")
            << kType1 << QStringList{"osos1 linx"} << "osos@(2):LOAD [0]osos0:APPL linx:KERN rsrc:RSRC";
        QTest::newRow("loader 2 to 3") << kType2 << QStringList{"osos0 linx", "osos1 osos0"}
                                       << "osos@(2):LOAD [0]osos0:APPL linx:KERN rsrc:RSRC";
        QTest::newRow("linx into slot 1, loader 3 to 1")
            << kType3 << QStringList{"linx osos1"} << "osos@(2):LOAD [0]osos0:APPL [1]osos1:KERN rsrc:RSRC";
        QTest::newRow("loader 3 to 2") << kType3 << QStringList{"linx osos1", "osos1 osos0"}
                                       << "osos@(2):LOAD [0]osos0:KERN [1]osos0:APPL rsrc:RSRC";
        // The target slot is free, so nothing is exchanged: slot 0 is left empty, slot 2 was never
        // filled, and the count grows to 4.
        QTest::newRow("move to a higher slot")
            << kType1 << QStringList{"osos0 osos3"} << "osos@(4):LOAD [1]osos1:KERN [3]osos3:APPL rsrc:RSRC";
        QTest::newRow("plain rename") << kType3 << QStringList{"rsrc abcd"}
                                      << "osos@(1):LOAD [0]osos0:APPL abcd:RSRC linx:KERN";
        // The image keeps its data as the loader of a master that has no sub-images yet.
        QTest::newRow("plain becomes parental")
            << kType3 << QStringList{"linx linx@"} << "osos@(1):LOAD [0]osos0:APPL rsrc:RSRC linx@(0):KERN";
        // A plain image has no slots, so the sub-image osos0 is dropped together with its data.
        QTest::newRow("master becomes plain") << kType3 << QStringList{"osos@ osos"}
                                              << "osos:LOAD rsrc:RSRC linx:KERN";
        // Both names end in 0, so the image stays in its slot of osos@ and no master abcd@
        // appears.
        QTest::newRow("sub-image renamed in place")
            << kType1 << QStringList{"osos0 abcd0"} << "osos@(2):LOAD [0]abcd0:APPL [1]osos1:KERN rsrc:RSRC";
        // The old osos data becomes the loader. The count is 2 because slot 1 is used, though slot
        // 0 is empty.
        QTest::newRow("into a slot of a plain image turns it parental")
            << QStringList{"mem osos APPL 3000", "mem linx KERN 2000"} << QStringList{"linx osos1"}
            << "osos@(2):APPL [1]osos1:KERN";
        // The image leaves its own name behind, so the new master has no loader. It is added at
        // the end of the list, after rsrc.
        QTest::newRow("plain image into its own new master")
            << QStringList{"mem osos APPL 3000", "mem rsrc RSRC 100"} << QStringList{"osos osos0"}
            << "rsrc:RSRC osos@(1): [0]osos0:APPL";
        // linx comes from outside the master and has no slot to give in exchange, so the old KERN
        // is discarded.
        QTest::newRow("occupied slot is replaced")
            << (kType1 + QStringList{"mem linx XXXX 100"}) << QStringList{"linx osos1"}
            << "osos@(2):LOAD [0]osos0:APPL [1]osos1:XXXX rsrc:RSRC";
    }
    void rename()
    {
        QFETCH(QStringList, setup);
        QFETCH(QStringList, renames);
        QFETCH(QString, expected);
        // The setup is reported apart from the renames, each of which must succeed by itself.
        QVERIFY(runSteps(setup));
        for (const QString& r : renames)
            QCOMPARE(runStep("rename " + r), 0);
        QCOMPARE(listing(false), expected);
        // The header id follows the name.
        for (const FirmwareImage* p = fw_images(); p; p = p->next) {
            // The slot character is not part of the id: for osos@ the header has osos.
            QCOMPARE(QByteArray(p->header.id), QByteArray(p->name.substr(0, 4).c_str()));
            
        }
    }

    void loadingOverridesAnImage()
    {
        QVERIFY(runSteps({"dump A osos"}));
        // One handle for each of the four images, since each keeps its source open.
        QCOMPARE(store().openHandles, 4);
        QVERIFY(runSteps({"raw kernel osos"}));
        // The old source is closed, the new one open.
        QCOMPARE(store().openHandles, 4);
        // The new image takes the place of the old one in the list instead of going to the end.
        QCOMPARE(listing(false), QString("osos:KERN rsrc:RSRC aupd:AUPD hibe:HIBE"));
        QVERIFY(runSteps({"raw loader osos@"})); // plain becomes the master's stub
        QCOMPARE(listing(false), QString("osos@(0):LOAD rsrc:RSRC aupd:AUPD hibe:HIBE"));
        QVERIFY(runSteps({"raw apple osos"})); // and plain again
        QCOMPARE(listing(false), QString("osos:APPL rsrc:RSRC aupd:AUPD hibe:HIBE"));
    }

    // Generations up to 3, and 0 for an unknown one, use address 0x28000000 and layout version 2;
    // from 4 on it is 0x10000000 and version 3.
    void rawImageFields_data()
    {
        QTest::addColumn<int>("generation");
        QTest::addColumn<uint>("addr");
        QTest::addColumn<int>("version");
        QTest::newRow("unknown") << 0 << 0x28000000u << 2;
        QTest::newRow("generation 1") << 1 << 0x28000000u << 2;
        QTest::newRow("generation 3") << 3 << 0x28000000u << 2;
        QTest::newRow("generation 4") << 4 << 0x10000000u << 3;
        QTest::newRow("generation 5") << 5 << 0x10000000u << 3;
        QTest::newRow("generation 12") << 12 << 0x10000000u << 3;
    }
    void rawImageFields()
    {
        QFETCH(int, generation);
        QFETCH(uint, addr);
        QFETCH(int, version);
        fw_set_generation(generation);
        QCOMPARE(fw_layout_version(), version);
        // The fields are checked after the write, so the write must not have disturbed them
        // either.
        QVERIFY(runSteps({"raw kernel linx", "write out"}));
        const FirmwareImage* img = fw_find_image("linx");
        QVERIFY(img);
        QCOMPARE(img->header.addr, addr);
        QCOMPARE(img->header.loadAddr, 0xFFFFFFFFu);
        QCOMPARE(img->header.entryOffset, 0u);
        QCOMPARE(img->header.vers, 0u);
        QCOMPARE(img->header.type, FirmwareLayout::kTypeATA);
        const QByteArray& out = store().files["out"];
        // The version sits in the upper half of the word: 3 gives 0x3010C.
        QCOMPARE(le32At(out, 264), uint32_t(0x10C | version << 16));
        const qint64 dataAt = version == 3 ? 0x4600 : 0x4400;
        QCOMPARE(le32At(out, 0x4200 + 12), 0x4400u); // v3 stores 512 less than 0x4600
        QCOMPARE(out.mid(dataAt, 2000), store().files["kernel"]);
        QCOMPARE(le32At(out, 0x4200 + 20), uint32_t(addr));
        // The checksum is the plain sum of the image's bytes, without the padding up to the next
        // 512-byte boundary.
        QCOMPARE(le32At(out, 0x4200 + 28), sumBytes(store().files["kernel"], 0, 2000));
    }

    // Checks the written bytes against fixed numbers, with the same sizes that masterV3() encodes
    // by hand, so both directions are tied to one layout.
    void writeMasterLayout()
    {
        fw_set_generation(4);
        // The loader is loaded after its sub-images on purpose: the place on disk follows from the
        // slots and not from the order of loading.
        QVERIFY(runSteps({"mem osos0 APPL 1000", "mem osos1 KERN 513", "mem osos@ LOAD 600", "mem rsrc RSRC 100"}));
        // Only this sub-image gets a version, and the master's entry is expected to show the same
        // 9 below.
        fw_find_image("osos1")->header.vers = 9;
        QVERIFY(runSteps({"write out"}));
        const QByteArray& out = store().files["out"];
        // Header.
        QCOMPARE(out.at(255), '\0');
        QCOMPARE(out.mid(256, 4), QByteArray("\x5D\x69\x68\x5B"));
        QCOMPARE(le32At(out, 260), 0x4000u);
        QCOMPARE(le32At(out, 264), 0x3010Cu);
        // Master entry: stored 512 low, sub-images before the stub.
        QCOMPARE(out.mid(0x4200, 8), QByteArray("!ATAsoso"));
        QVERIFY(out.at(0x4200 + 11) != 0);
        QCOMPARE(le32At(out, 0x4200 + 12), 0x4600u - 512);
        // 1000 and 513 bytes each round up to 1024, so the loader starts 0x800 in; its 600 bytes,
        // 0x258, are not rounded.
        QCOMPARE(le32At(out, 0x4200 + 16), 0xA58u);
        QCOMPARE(le32At(out, 0x4200 + 24), 0x800u);
        QCOMPARE(le32At(out, 0x4200 + 32), 9u);
        // The sum runs over both sub-images, the padding and the loader with its finished
        // directory, so it can be right only if computed after that directory is filled in.
        QCOMPARE(le32At(out, 0x4200 + 28), sumBytes(out, 0x4600, 0xA58));
        // Sub-image directory 256 bytes into the stub at 0x4E00, real positions.
        const qint64 sub = 0x4E00 + 256;
        QCOMPARE(out.mid(sub, 8), QByteArray("!ATAsoso"));
        QCOMPARE(le32At(out, sub + 12), 0x4600u);
        QCOMPARE(le32At(out, sub + 16), 1000u);
        QCOMPARE(le32At(out, sub + 28), sumBytes(taggedData("APPL", 1000), 0, 1000));
        QCOMPARE(le32At(out, sub + 40 + 12), 0x4A00u);
        QCOMPARE(le32At(out, sub + 40 + 16), 513u);
        QCOMPARE(out.mid(0x4600, 1000), taggedData("APPL", 1000));
        QCOMPARE(out.mid(0x4A00, 513), taggedData("KERN", 513));
        QCOMPARE(out.mid(0x4E00, 256), taggedData("LOAD", 600).left(256));
        // The two entries end 256 + 2 * 40 = 336 bytes into the loader, and the remaining 264
        // bytes must be the loader's own.
        QCOMPARE(out.mid(sub + 80, 600 - 336), taggedData("LOAD", 600).mid(336)); // unused slots untouched
        // The next image starts at 0x5200.
        QCOMPARE(out.mid(0x4228, 8), QByteArray("!ATAcrsr"));
        QCOMPARE(le32At(out, 0x4228 + 12), 0x5200u - 512);
        QCOMPARE(out.mid(0x5200, 100), taggedData("RSRC", 100));
        // Two of the ten directory entries are used, so the other eight must be zero.
        QCOMPARE(QByteArray(out.constData() + 0x4250, 8 * 40), QByteArray(8 * 40, '\0'));
        // In memory the master now has the form it has on disk.
        const FirmwareImage* m = fw_find_image("osos@");
        // Memory holds the real position, 512 more than the entry on disk.
        QCOMPARE(m->header.devOffset, 0x4600u);
        QCOMPARE(m->header.len, 0xA58u);
        QCOMPARE(m->header.entryOffset, 0x800u);
        int entries = 0;
        QCOMPARE(checkDirectoryChecksums(out, &entries), QString());
        // Two top-level entries and two sub-image entries.
        QCOMPARE(entries, 4);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("generation");
        QTest::newRow("plain v2") << "A" << 1;
        QTest::newRow("master v3") << "E" << 4;
        QTest::newRow("master from a backup") << "Ebackup" << 5;
    }
    // Reads and writes twice. The first pass may move images, as the source can have another
    // layout or an MBR sector; the second must reproduce the first byte for byte.
    void roundTrip()
    {
        QFETCH(QString, file);
        QFETCH(int, generation);
        fw_set_generation(generation);
        QVERIFY(runSteps({"dump " + file + " osos", "write out1"}));
        // Without positions, because those from a backup are 512 higher than in the partition
        // written from it.
        const QString before = listing(false);
        // Cleared so that the next list can only come from the file just written.
        fw_clear_images();
        QVERIFY(runSteps({"dump out1 osos"}));
        QCOMPARE(listing(false), before);
        const QString positions = listing();
        QVERIFY(runSteps({"write out2"}));
        fw_clear_images();
        QVERIFY(runSteps({"dump out2 osos"}));
        QCOMPARE(listing(), positions);
        QCOMPARE(store().files["out2"], store().files["out1"]);
        // Equal files could both be wrong in the same way, so the checksums are also verified
        // without the library.
        QCOMPARE(checkDirectoryChecksums(store().files["out1"]), QString());
    }

    void secondWriteIsIdentical()
    {
        // The first write changes the master's position, length and offset in memory. Starting the
        // second write from those values without a reload must not add the sub-images' size once
        // more.
        QVERIFY(runSteps(kType1 + QStringList{"write out1", "write out2"}));
        QCOMPARE(store().files["out2"], store().files["out1"]);
    }

    void staleEntriesCleared()
    {
        // Eight old entries and six new images: on a device the old bytes stay where nothing is
        // written, so the seventh and eighth entries would still be read unless the writer clears
        // them.
        PartitionBuilder old(3, 0x20000);
        const char* ids[] = {"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff", "gggg", "hhhh"};
        for (int i = 0; i < 8; ++i) {
            old.data(0x4600 + 512 * i, taggedData("OLD!", 100));
            old.topEntry(i, {ids[i], false, uint32_t(0x4400 + 512 * i), 100});
        }
        store().files["dev"] = old.bytes;
        store().fixedSize.insert("dev");
        QStringList six;
        // The letters p to u make six names.
        for (char c = 'p'; c < 'v'; ++c)
            six << QString("mem %1%1%1%1 NEW! 50").arg(c);
        QVERIFY(runSteps(six + QStringList{"write dev"}));
        fw_clear_images();
        QVERIFY(runSteps({"dump dev osos"}));
        QCOMPARE(listing(false), QString("pppp:NEW! qqqq:NEW! rrrr:NEW! ssss:NEW! tttt:NEW! uuuu:NEW!"));
    }

    void shortStubHoldsItsDirectory()
    {
        // No loader is given, so the writer has to provide a stub large enough for the sub-image
        // directory that begins 256 bytes into it.
        QVERIFY(runSteps({"mem osos0 APPL 1000", "mem osos1 KERN 513", "mem rsrc RSRC 100", "write out"}));
        fw_clear_images();
        QVERIFY(runSteps({"dump out osos"}));
        // The dots mean that the stub is now there and begins with unprintable bytes.
        QCOMPARE(listing(false), QString("osos@(2):.... [0]osos0:APPL [1]osos1:KERN rsrc:RSRC"));
        // KERN lies before the stub and RSRC after it; both being intact shows that the directory
        // stayed within its own space.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(fw_find_image("osos1")->data->data()), 513),
                 taggedData("KERN", 513));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(fw_find_image("rsrc")->data->data()), 100),
                 taggedData("RSRC", 100));
        QCOMPARE(checkDirectoryChecksums(store().files["out"]), QString());
    }

    void headerWriteFailureReturnsOne()
    {
        // The header starts at 256, beyond the limit of 100, so it cannot be written.
        QVERIFY(runSteps({"mem rsrc RSRC 100", "failwrites 100"}));
        int result = -1;
        // Called directly and not as a "write" step, since that step would count the return value
        // 1 as a test failure.
        QCOMPARE(fw_try([&] { result = fw_write_dump("out"); }), 0);
        QCOMPARE(result, 1);
        QVERIFY(store().files["out"].size() <= 100);
    }

    void fatalErrorDoesNotReturn()
    {
        bool reached = false;
        // The error leaves the lambda from inside fw_load_raw(), so the line after it must not
        // run.
        int code = fw_try([&] {
            fw_load_raw("nofile", "linx");
            reached = true;
        });
        QCOMPARE(code, 10);
        QVERIFY(!reached);
    }

    void randomDirectoryMutations()
    {
        // Damaged directories, sub-directories and headers must end in the
        // library's errors, never in a crash (run under the sanitizer build).
        PartitionBuilder b = masterV3();
        // A third top-level image, so that each of the three entries picked at random below is a
        // real one.
        b.data(0x5400, taggedData("AUPD", 300));
        b.topEntry(2, {"aupd", false, 0x5400 - 512, 300});
        const QByteArray base = b.bytes;
        // The fixed seed gives the same sequence in each run, so a failing iteration can be
        // repeated.
        QRandomGenerator rng(20240611);
        QMap<int, int> codes;
        for (int iter = 0; iter < 4000; ++iter) {
            QByteArray part = base;
            // One kind for the whole iteration, applied one to eight times. Mixing kinds would let
            // a write follow a truncation and land past the end of the array.
            const int kind = int(rng.bounded(6));
            const int n = 1 + int(rng.bounded(8));
            for (int k = 0; k < n; ++k) {
                qint64 at;
                switch (kind) {
                case 0: // header and directory bytes
                    // From the header at 256 up to the end of the third entry, which is 3 * 40 =
                    // 120 bytes into the directory.
                    at = 256 + rng.bounded(0x4200 + 120 - 256);
                    part[at] = char(rng.bounded(256));
                    break;
                case 1: // the sub-image directory in the stub
                    // 200 bytes are the five slots of 40 bytes each.
                    at = 0x4E00 + 256 + rng.bounded(200);
                    part[at] = char(rng.bounded(256));
                    break;
                case 2: { // whole fields of top-level entries
                    // Picks an entry, then one of its fields at +12, +16, +20 or +24: position,
                    // length, address or loader offset.
                    at = 0x4200 + 40 * rng.bounded(3) + 12 + 4 * rng.bounded(4);
                    uint32_t v = rng.generate();
                    // Half of the values are cut to 16 bits, so they lie within the 64 KiB file
                    // and get past simple range checks.
                    if (rng.bounded(2))
                        v &= 0xFFFF;
                    for (int i = 0; i < 4; ++i)
                        part[at + i] = char(v >> (8 * i));
                    break;
                }
                case 3: { // whole fields of sub-image entries
                    // Only position and length are changed, and the third entry picked is a slot
                    // that the fixture leaves unused.
                    at = 0x4E00 + 256 + 40 * rng.bounded(3) + 12 + 4 * rng.bounded(2);
                    // The smaller mask allows up to 131071, about twice the file's size, so these
                    // values fall on both sides of its end.
                    uint32_t v = rng.generate() & (rng.bounded(2) ? 0xFFFFFFFFu : 0x1FFFFu);
                    for (int i = 0; i < 4; ++i)
                        part[at + i] = char(v >> (8 * i));
                    break;
                }
                case 4: // truncated file
                    // Repeated cuts shorten the file further each time; qMax keeps the bound at 1
                    // when nothing is left.
                    part.truncate(int(rng.bounded(qMax(1, int(part.size())))));
                    break;
                default: // master flag and id bytes
                    at = 0x4200 + 40 * rng.bounded(3) + 4 + rng.bounded(8);
                    // A third of the draws force a zero, which ends the directory walk in an id
                    // byte or turns a master into a plain image in the flag byte.
                    part[at] = char(rng.bounded(3) == 0 ? 0 : rng.bounded(256));
                    break;
                }
            }
            store().files["fuzz"] = part;
            int code = fw_try([] {
                // Drops what the previous iteration left when it stopped at an error. What does
                // load is then written and read back, so the writer must cope with odd headers as
                // well.
                fw_clear_images();
                fw_load_dump("fuzz", "osos");
                fw_write_dump("fout");
                fw_clear_images();
                fw_load_dump("fout", "osos");
            });
            QVERIFY2(code == 0 || code == 10 || code == 11 || code == 255, qPrintable(QString::number(code)));
            codes[code]++;
        }
        fw_clear_images();
        // Errors ended many of these loads partway, and none of them may have left a file open.
        QCOMPARE(store().openHandles, 0);
        // The mutations reached both outcomes.
        QVERIFY(codes.value(0) > 0);
        QVERIFY(codes.value(10) > 0);
    }
};

// The tests need no windows, so this main does without a GUI application and also runs where there
// is no display.
QTEST_GUILESS_MAIN(FirmwareLibraryTest)
#include "tst_firmware_library.moc"
