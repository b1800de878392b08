// The package edit dialog: what each field stores and that the line a saved
// list writes for it reads back to the same package; the generation boxes
// touch only the bits of boxes the user changed; Cancel changes nothing; on
// a page, the row, the saved list and the packing list follow a rename.
#include "actions/ActionQueue.h"
#include "actions/PackageRemoveAction.h"
#include "packages/Package.h"
#include "packages/PackageListWriter.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "tests/actions/engine/RecordingOutlet.h"
#include "tests/common/TestSupport.h"
#include "tests/packages/writer/LineFields.h"
#include "tests/wizard/dialog/ModalScript.h"
#include "tests/wizard/packages/PackageTreeKit.h"
#include "wizard/Installer.h"
#include "wizard/PackageEditDialog.h"
#include "wizard/PackagesPage.h"
#include "wizard/PkgTreeWidgetItem.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>

using namespace PackageTreeKit;

namespace {

// Two adjacent literals that make one list line. It fills nearly every field the dialog shows, so
// a value that gets lost or swapped is noticed. It names no generations, so supportBits sets that
// mask on the package itself.
const QString kLine = QStringLiteral(
    "[archive] foo 1.0 : \"A thing\" at /p/foo.tar.gz to /opt file sub/dir category tools requires x requires y "
    "provides cap size 123 loadreq loader1 # sha256=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
// Must stay equal to the checksum in the comment at the end of kLine, because fieldStored compares
// the parsed package with it.
const QString kChecksum = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

// The line a saved list writes for p, read back.
Package readBack(const Package& p)
{
    // The last character, the line's end, is cut off so that the constructor gets the bare line,
    // as it does with kLine. The loader type is the one the tests parse kLine with, which keeps
    // both sides of a comparison alike.
    const QString line = PackageListWriter::packageLine(p);
    return Package(line.chopped(1), LoaderType::Apple1);
}

QLineEdit* fieldEdit(PackageEditDialog& d, const QString& field)
{
    // The keys are the field names used in the data rows. An unknown name gives a null pointer,
    // and fieldStored uses the result without looking, so a row for a new field needs an entry
    // here and one in fieldValue.
    const QMap<QString, QLineEdit*> edits{
        {"name", d.nameEdit},         {"version", d.versionEdit},   {"description", d.descriptionEdit},
        {"subfile", d.subfileEdit},   {"category", d.categoryEdit}, {"destination", d.destinationEdit},
        {"requires", d.requiresEdit}, {"provides", d.providesEdit},
    };
    return edits.value(field);
}

QString fieldValue(const Package& p, const QString& field)
{
    if (field == "name") return p.name;
    if (field == "version") return p.version;
    if (field == "description") return p.description;
    if (field == "subfile") return p.subfile;
    if (field == "category") return p.category;
    if (field == "destination") return p.destination;
    // Lists are joined with a bar, so two names "a|b" can't be mistaken for a single name that
    // kept its comma or blank.
    if (field == "requires") return p.requiredNames.join('|');
    if (field == "provides") return p.provides.join('|');
    // An unknown field gives a text that no row expects, so the comparison fails and shows which
    // name was wrong.
    return "<no field " + field + ">";
}

QCheckBox* generationBox(PackageEditDialog& d, const QString& label)
{
    // Boxes are found by their visible label, so changing a label in the dialog means changing the
    // data rows and the list in supportBits too. Null means that no box has the label.
    for (QCheckBox* box : {d.gen123Check, d.gen4Check, d.mini1Check, d.mini2Check, d.colorCheck, d.nanoCheck,
                           d.videoCheck})
        if (box->text() == label)
            return box;
    return nullptr;
}

} // namespace

// Most tests build the dialog straight over a local Package and press its buttons without running
// it modally. The last three go through a real PackagesPage, where a double click on a row opens
// the dialog.
class TestPackageEditDialog : public QObject {
    Q_OBJECT

    // The iPod and the run the window works on.
    PodSession session;

    PackagesPage* makePage(Installer& wizard)
    {
        return PackageTreeKit::enterPage(wizard);
    }

private slots:
    void init()
    {
        // Qt Test calls this before each test function and again for each data row. The settings
        // and the action queue are shared by the whole process, so both are reset here; the
        // session is replaced first and then given its values.
        resetInstallerSettings();
        session = PodSession();
        session.iPodGeneration = 5;
        session.loaderType = LoaderType::Apple1;
        session.linuxPartition = nullptr;
        session.linuxFilesystem = nullptr;
        ActionQueue::clear();
    }
    void cleanup()
    {
        ActionQueue::clear();
        // This also runs after a failed check, which leaves a test early. The removal test lends
        // the session a file system owned by one of its locals, and that pointer must not stay
        // behind for the next test.
        session.linuxFilesystem = nullptr;
    }

    void opensWithTheRecord();
    void fieldStored_data();
    void fieldStored();
    void supportBits_data();
    void supportBits();
    void typeAndUnsupported();
    void cancelKeepsEverything();
    void renameOnThePage();
    void renamedInstalledPackageRemovedUnderItsListName();
    void autoPilotClosesUnanswered();
};

void TestPackageEditDialog::opensWithTheRecord()
{
    Package p(kLine, LoaderType::Apple1);
    QVERIFY(p.valid);
    PackageEditDialog d(nullptr, &p, nullptr);
    QCOMPARE(d.nameEdit->text(), QString("foo"));
    // The requirements are shown joined by a comma and a blank, the form that the "requires" rows
    // below type back in.
    QCOMPARE(d.requiresEdit->text(), QString("x, y"));
    QCOMPARE(d.providesEdit->text(), QString("cap"));
    QCOMPARE(d.subfileEdit->text(), QString("sub/dir"));
    QCOMPARE(d.urlEdit->text(), QString("/p/foo.tar.gz"));
    QVERIFY(d.archiveRadio->isChecked());
    QVERIFY(!d.unsupportedCheck->isChecked());
    QVERIFY(d.okButton->isDefault());
    // Scrolled to the start, not left at the end of a long text.
    QCOMPARE(d.descriptionEdit->cursorPosition(), 0);
}

void TestPackageEditDialog::fieldStored_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");

    QTest::newRow("name with a blank") << "name" << "my pkg" << "my-pkg";
    // Each character outside the allowed set becomes one dash: the six characters of "../../" give
    // six dashes and the last slash one more, so no path separator is left.
    QTest::newRow("name climbing out of /etc/packages") << "name" << "../../etc/passwd" << "------etc-passwd";
    QTest::newRow("name outside ASCII") << "name" << QString::fromUtf8("caf\u00e9") << "caf-";
    // A name of blanks only counts as no answer and the old one stays. The version behaves the
    // same way, while an empty destination is stored as empty and an empty subfile as a dot.
    QTest::newRow("name left empty") << "name" << "   " << "foo";
    QTest::newRow("version with upper case and a blank") << "version" << "1.0 Beta" << "1.0-beta";
    // The date placeholder keeps its capitals, although the row above shows other letters being
    // lowered.
    QTest::newRow("version placeholder") << "version" << "2.0-YYYYMMDD" << "2.0-YYYYMMDD";
    QTest::newRow("version with symbols") << "version" << "1+2/3" << "1-2-3";
    QTest::newRow("version left empty") << "version" << "" << "1.0";
    // A double quote would end the quoted description in the saved line, and a "#" starts the
    // comment, as in kLine. Both are replaced, so that the line reads back as one package.
    QTest::newRow("description with quotes") << "description" << "say \"hi\"" << "say 'hi'";
    QTest::newRow("description with a comment mark") << "description" << "track #1" << "track -1";
    // The omega has no place in Latin-1 and becomes a question mark; the accented e has one and
    // stays.
    QTest::newRow("description beyond Latin-1")
        << "description" << QString::fromUtf8("\u03a9 caf\u00e9") << QString::fromUtf8("? caf\u00e9");
    // Outer blanks are trimmed and inner ones become underscores here, where name, version,
    // destination and category get dashes.
    QTest::newRow("subfile with a blank") << "subfile" << " bin/my file " << "bin/my_file";
    QTest::newRow("subfile cleared") << "subfile" << "" << ".";
    QTest::newRow("destination with a blank and a mark") << "destination" << "/usr/my bin#2" << "/usr/my-bin-2";
    QTest::newRow("destination cleared") << "destination" << "" << "";
    QTest::newRow("category with a blank and a dot") << "category" << "my tools.x" << "my-tools-x";
    QTest::newRow("requires a, b") << "requires" << "a, b" << "a|b";
    // The text is split at commas, each part is trimmed and empty parts are dropped, which leaves
    // a and b out of five parts.
    QTest::newRow("requires with empty parts") << "requires" << " a ,, b , " << "a|b";
    QTest::newRow("requires with inner blanks and a mark") << "requires" << "lib c, d#e" << "lib-c|d-e";
    QTest::newRow("requires twice") << "requires" << "a, a" << "a";
    // Blanks alone leave x and y in place, but the next row's commas count as an answer with no
    // names in it and empty the list.
    QTest::newRow("requires cleared keeps them") << "requires" << "  " << "x|y";
    QTest::newRow("requires only commas clears them") << "requires" << ", ," << "";
    QTest::newRow("provides") << "provides" << "sh ,shell" << "sh|shell";
}

void TestPackageEditDialog::fieldStored()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    Package p(kLine, LoaderType::Apple1);
    PackageEditDialog d(nullptr, &p, nullptr);
    fieldEdit(d, field)->setText(typed);
    d.okButton->click();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(fieldValue(p, field), stored);
    // The checksum in the line's comment is no field of the dialog: it stays,
    // and the saved line carries it.
    QCOMPARE(p.sha256, kChecksum);
    // Comparing the read-back package catches a value that is stored as expected but would be
    // parsed differently from a saved line, such as one with a blank left in it.
    QCOMPARE(lineFields(readBack(p)), lineFields(p));
}

void TestPackageEditDialog::supportBits_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<QStringList>("clicked");
    QTest::addColumn<int>("stored");

    const QStringList none;
    const QStringList all{"1G, 2G, 3G", "4G", "Mini 1G", "Mini 2G", "Color", "Nano", "Video"};
    // The first box stands for bits 1 to 3 together (0x000E). Here it is unticked with bits 1 and
    // 2 set, and it has to leave them alone, so 0x0006 comes back unchanged instead of as 0x0000.
    QTest::newRow("bits 1 and 2 without 3, untouched") << 0x0006 << none << none << 0x0006;
    // Ticking the box sets all three bits: 0x0006 | 0x000E = 0x000E.
    QTest::newRow("bits 1 and 2 without 3, ticked") << 0x0006 << none << QStringList{"1G, 2G, 3G"} << 0x000E;
    QTest::newRow("1G, 2G, 3G unticked") << 0x000E << QStringList{"1G, 2G, 3G"} << QStringList{"1G, 2G, 3G"}
                                         << 0x0000;
    // Bits 1 and 5 are clear here. The first box still shows a tick, with bits 2 and 3 set, and
    // saving must not fill in bit 1.
    QTest::newRow("inverted form, untouched")
        << 0xFFDD << QStringList{"1G, 2G, 3G", "Mini 1G", "Mini 2G", "Color", "Nano", "Video"} << none << 0xFFDD;
    // Only the 4G bit is added: 0xFFDD | 0x0020 = 0xFFFD, with bit 1 still clear. The expected
    // ticks are the whole list without its second entry.
    QTest::newRow("inverted form, 4G ticked") << 0xFFDD << all.mid(0, 1) + all.mid(2) << QStringList{"4G"}
                                              << 0xFFFD;
    QTest::newRow("default, Nano and Video off") << 0x18FE << all << QStringList{"Nano", "Video"} << 0x00FE;
    // Bit 0 belongs to no box, so it must survive: 0x0001 | 0x0040 = 0x0041.
    QTest::newRow("bit 0 alone, Color on") << 0x0001 << none << QStringList{"Color"} << 0x0041;
    // Two clicks bring the box back to where it started, which counts as unchanged. Writing its
    // unticked state would have cleared bits 1 and 2.
    QTest::newRow("a box clicked twice") << 0x0006 << none << QStringList{"1G, 2G, 3G", "1G, 2G, 3G"} << 0x0006;
    QTest::newRow("empty, all on") << 0x0000 << none << all << 0x18FE;
    // The seven boxes cover 0x18FE between them. Taking that from 0xFFFF leaves 0xE701, the bits
    // that no box may touch.
    QTest::newRow("all, all off") << 0xFFFF << all << all << 0xE701;
}

void TestPackageEditDialog::supportBits()
{
    QFETCH(int, mask);
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, clicked);
    QFETCH(int, stored);
    Package p(kLine, LoaderType::Apple1);
    p.supports = uint16_t(mask);
    PackageEditDialog d(nullptr, &p, nullptr);
    // The ticks are checked before anything is clicked, as the clicks are relative to them. This
    // loop also proves that each label has a box, which the next loop relies on.
    for (const QString label : {"1G, 2G, 3G", "4G", "Mini 1G", "Mini 2G", "Color", "Nano", "Video"}) {
        QCheckBox* box = generationBox(d, label);
        QVERIFY2(box, qPrintable(label));
        QCOMPARE(box->isChecked(), ticked.contains(label));
    }
    for (const QString& label : clicked)
        generationBox(d, label)->click();
    d.okButton->click();
    QCOMPARE(int(p.supports), stored);
    QCOMPARE(lineFields(readBack(p)), lineFields(p));
}

void TestPackageEditDialog::typeAndUnsupported()
{
    Package p(kLine, LoaderType::Apple1);
    PackageEditDialog d(nullptr, &p, nullptr);
    d.kernelRadio->click();
    d.unsupportedCheck->click();
    d.okButton->click();
    QCOMPARE(p.type, PackageType::Kernel);
    QVERIFY(p.unsupported);
    QCOMPARE(lineFields(readBack(p)), lineFields(p));
}

void TestPackageEditDialog::cancelKeepsEverything()
{
    Package p(kLine, LoaderType::Apple1);
    // Taken before the dialog exists, so a change made merely by opening it would show up as well.
    const QStringList before = lineFields(p);
    PackageEditDialog d(nullptr, &p, nullptr);
    d.nameEdit->setText("other");
    d.requiresEdit->setText("z");
    d.loaderRadio->click();
    d.gen4Check->click();
    d.cancelButton->click();
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QCOMPARE(lineFields(p), before);
}

void TestPackageEditDialog::renameOnThePage()
{
    Installer wizard(session);
    wizard.show();
    PackagesPage* page = makePage(wizard);
    feed(*page, "[archive] old 1.0 : \"Old\" at /p/old.tar.gz\n[archive] dep 1.0 : \"Dep\" at /p/dep.tar.gz");
    PkgTreeWidgetItem* item = page->itemNamed("old");
    QVERIFY(item);

    // The script has to exist before the double click: the dialog runs modally inside the emit,
    // which returns only once the dialog is closed, and the script's timer is what fills it in
    // meanwhile.
    ModalScript script({[](QWidget* w) {
        auto* d = qobject_cast<PackageEditDialog*>(w);
        QVERIFY(d);
        d->nameEdit->setText("new name");
        d->versionEdit->setText("2.0");
        d->requiresEdit->setText("dep");
        d->okButton->click();
    }});
    emit page->tree->itemDoubleClicked(item, 0);
    // True only if a modal window did appear and was handed to the step, so a double click that
    // opens nothing fails here.
    QVERIFY(script.finished());

    // The row shows the record, and the refresh applied its requirement.
    QCOMPARE(item->text(0), QString("new-name"));
    QCOMPARE(item->text(1), QString("2.0"));
    QCOMPARE(item->package->requiredNames, QStringList{"dep"});
    // The row is still found under "old", the name its list gave it, even though it now shows
    // "new-name". Selecting it pulls in dep through the requirement typed into the dialog.
    click(*page, "old");
    QVERIFY(item->package->selected);
    QVERIFY(page->itemNamed("dep")->package->selected);

    // Its saved line is the same package again, under the new name.
    const QString list = PackageListWriter::listText(page->listRows(), QDateTime::currentDateTime());
    QString saved;
    for (const QString& line : list.split('\n'))
        if (line.startsWith("[archive] new-name "))
            saved = line;
    QVERIFY2(!saved.isEmpty(), qPrintable(list));
    const Package back(saved, LoaderType::Apple1);
    QCOMPARE(lineFields(back), lineFields(*item->package));
    // The line breaks on both sides make this match a whole line, not the start of a longer name.
    QVERIFY(PackageListWriter::choicesText(page->listRows(), QDateTime::currentDateTime())
                .contains("\nselect new-name\n"));

    // Selection lines know the new name; a list declaring the old one still updates this row.
    page->selectionLine("new-name", true);
    // The click above had selected the row; the selection line with true as its second argument
    // takes that back.
    QVERIFY(!item->package->selected);
    feed(*page, "[archive] old 3.0 : \"Old again\" at /p/old.tar.gz", false);
    // Still the two rows from the first feed: the declaration of "old" changed the version of the
    // renamed row and added no third one.
    QCOMPARE(page->packageItems().size(), 2);
    QCOMPARE(item->text(1), QString("3.0"));
}

void TestPackageEditDialog::renamedInstalledPackageRemovedUnderItsListName()
{
    REQUIRE_TOOL("debugfs");
    const QString dir = TestSupport::scratchDir("edit-rename-installed");
    InstalledPod pod;
    // The second package is the control: it must still be recorded after the first one is removed.
    QVERIFY(pod.make(session, dir, {"old 1.0 /usr/bin/old", "other 1.0 /usr/bin/other"}));
    Installer wizard(session);
    wizard.show();
    PackagesPage* page = makePage(wizard);
    feed(*page, "[archive] old 1.0 : \"Old\" at /p/old.tar.gz\n[archive] other 1.0 : \"O\" at /p/other.tar.gz");
    PkgTreeWidgetItem* item = page->itemNamed("old");
    QVERIFY(item && item->package->installed);

    ModalScript script({[](QWidget* w) {
        auto* d = qobject_cast<PackageEditDialog*>(w);
        QVERIFY(d);
        d->nameEdit->setText("renamed");
        d->okButton->click();
    }});
    emit page->tree->itemDoubleClicked(item, 0);
    QVERIFY(script.finished());
    // The package is installed, so taking its tick away plans a removal.
    click(*page, "old"); // unticked: Uninstall
    QCOMPARE(item->text(2), QString("Uninstall"));

    page->queueActions();
    // The action is titled with the new name, while the record it must delete on the iPod is still
    // called "old". The exact match also ensures that there is a first action to take below.
    QCOMPARE(queueDump(), QStringList{"PackageRemoveAction Removing renamed"});

    QCOMPARE(pod.volume.mount(true), 0);
    session.linuxFilesystem = pod.volume.fs.get();
    Action* action = ActionQueue::actions().first();
    RecordingOutlet outlet;
    action->start(&outlet);
    // The action may go on after start() returns, so the event loop runs until it finishes, for at
    // most a minute.
    QVERIFY(QTest::qWaitFor([&] { return action->isFinished(); }, 60000));
    QVERIFY2(!outlet.log.join('\n').contains("fatal"), qPrintable(outlet.log.join('\n')));
    // The session only borrowed the pointer from the volume, so it is dropped before the volume is
    // unmounted. The image for the checks is saved after that.
    session.linuxFilesystem = nullptr;
    pod.volume.unmount();
    const QString image = dir + "/after.img";
    QVERIFY(pod.volume.save(image));

    const TestSupport::RunResult ls = TestSupport::run(TestSupport::toolPath("debugfs"), {"-R", "ls -p /etc/packages", image});
    QCOMPARE(ls.exitCode, 0);
    // "ls -p" puts slashes around each part of an entry, so the pattern matches the whole name and
    // not a piece of a longer one.
    QVERIFY2(!ls.out.contains("/old/"), ls.out.constData());
    QVERIFY2(ls.out.contains("/other/"), ls.out.constData());
    QVERIFY2(!ls.out.contains("/renamed/"), ls.out.constData());
    if (TestSupport::haveTool("e2fsck")) {
        // With -f the check runs even on a file system marked clean, and with -n nothing is
        // written. Exit code 0 means that no errors were found.
        const TestSupport::RunResult fsck = TestSupport::run(TestSupport::toolPath("e2fsck"), {"-fn", image});
        QVERIFY2(fsck.exitCode == 0, fsck.out.constData());
    }
}

void TestPackageEditDialog::autoPilotClosesUnanswered()
{
    Installer wizard(session);
    wizard.show();
    PackagesPage* page = makePage(wizard);
    feed(*page, "[archive] a 1.0 : \"A\" at /p/a.tar.gz");
    const QStringList before = lineFields(*page->itemNamed("a")->package);
    // No ModalScript is set up here: with the flag on, the dialog has to close by itself or the
    // emit would not return. The flag is switched off before the checks, since a failing check
    // leaves the function at once.
    autoPilot = true;
    emit page->tree->itemDoubleClicked(page->itemNamed("a"), 0);
    autoPilot = false;
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(lineFields(*page->itemNamed("a")->package), before);
}

QTEST_MAIN(TestPackageEditDialog)
#include "tst_package_edit_dialog.moc"
