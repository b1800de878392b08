// A journal is trusted only whole: its last line may be torn by a kill (the
// step it recorded is then not taken as done), but a header cut short, a
// line whose check fails elsewhere, or lines that are not a journal's make
// it untrusted, with a reason for the user.
#include "actions/RunJournal.h"

#include <QtTest>

namespace {

// Builds a fresh record on each call, so a row can alter its copy without affecting the others.
// Paths hold spaces and "%" to catch a text form that splits or escapes them wrongly.
JournalRecord sampleRecord()
{
    JournalRecord r;
    r.runId = QStringLiteral("0b5e2c1e-run");
    r.started = QStringLiteral("2026-12-31T23:59:00Z");
    r.disk.sectors = 524288;
    r.disk.signature = 0xA1B2C3D4;
    r.disk.imagePath = QStringLiteral("/media/my pods/100% ipod.img");
    r.command = QStringList{"-a", "-i", "/media/my pods/100% ipod.img", "-b", "back up.fw"};
    r.mode = 1;
    r.loader = QStringLiteral("2Loader");
    r.backupPath = QStringLiteral("back up.fw");
    r.backupSha256 = QString(64, QLatin1Char('a'));
    r.plan = QStringList{"Backing up the iPod", "Partitioning the iPod"};
    // The third step has no arguments and is left out of done, so the sample covers an empty list
    // and a run stopped partway.
    r.steps = {{1, "backup", {"back up.fw"}}, {2, "partition", {"1", "3", "131", "49152"}}, {3, "flush", {}}};
    r.done = {1, 2};
    r.files[1] = qMakePair(QStringLiteral("/tmp/dl packages/linux.bin"), QString(64, QLatin1Char('b')));
    return r;
}

// Drops each line that starts with prefix and leaves the rest byte for byte. A final newline
// survives, because split gives an empty last piece that join puts back.
QByteArray withoutLine(const QByteArray& text, const QByteArray& prefix)
{
    QList<QByteArray> kept;
    for (const QByteArray& line : text.split('\n'))
        if (!line.startsWith(prefix))
            kept << line;
    return kept.join('\n');
}

} // namespace

// Qt Test runs a slot with a matching _data slot once for each row, and QFETCH reads the columns
// by name and type, so the two must stay in step.
class RunJournalTest : public QObject {
    Q_OBJECT

private slots:
    void readBack()
    {
        const JournalRecord r = RunJournal::parse(RunJournal::journalText(sampleRecord()));
        QVERIFY2(r.trusted, qPrintable(r.problem));
        QCOMPARE(r.runId, sampleRecord().runId);
        QVERIFY(r.disk == sampleRecord().disk);
        QCOMPARE(r.command, sampleRecord().command);
        QCOMPARE(r.backupPath, QStringLiteral("back up.fw"));
        QCOMPARE(r.backupSha256, sampleRecord().backupSha256);
        QCOMPARE(r.plan, sampleRecord().plan);
        // QCOMPARE leaves the slot on failure, so the indexing below cannot run past a short list.
        QCOMPARE(r.steps.size(), 3);
        QCOMPARE(r.steps[1].kind, QStringLiteral("partition"));
        QCOMPARE(r.steps[1].args, (QStringList{"1", "3", "131", "49152"}));
        // No arguments must come back as an empty list, not as a list holding one empty string.
        QCOMPARE(r.steps[2].args, QStringList());
        QCOMPARE(r.done, (QSet<int>{1, 2}));
        QCOMPARE(r.files.value(1).first, QStringLiteral("/tmp/dl packages/linux.bin"));
        QCOMPARE(r.files.value(1).second, QString(64, QLatin1Char('b')));
    }

    void damage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QList<int>>("done");

        const QByteArray whole = RunJournal::journalText(sampleRecord());
        // The sample has steps 1 and 2 done; losing the end of the last line must cost step 2
        // only, and the journal stays trusted.
        QTest::newRow("torn in its last line") << whole.left(whole.size() - 4) << true << QString() << QList<int>{1};
        // The newline is put back after the cut, so a line ending alone must not make the last
        // line count.
        QTest::newRow("last line whole but its check torn")
            << whole.left(whole.size() - 3) + "\n" << true << QString() << QList<int>{1};
        QTest::newRow("cut inside the plan") << whole.left(whole.indexOf("step 2")) << false
                                             << "it ends before its plan does" << QList<int>{};
        // Turns 49152 into 59152, still a plausible number, so only the line's check can tell that
        // it changed.
        QByteArray flipped = whole;
        flipped[flipped.indexOf("49152")] = '5';
        QTest::newRow("a changed step") << flipped << false << "line 12 is damaged" << QList<int>{};
        QTest::newRow("empty") << QByteArray() << false << "it ends before its plan does" << QList<int>{};
        QTest::newRow("not a journal") << QByteArray("[Desktop Entry]\nName=harrowfen\n") << false
                                       << "line 1 is damaged" << QList<int>{};
        // journalText writes these lines itself, so their checks hold; step 7 must be refused
        // because the plan has three steps.
        JournalRecord beyond = sampleRecord();
        beyond.done = {1, 7};
        QTest::newRow("done names no step") << RunJournal::journalText(beyond) << false
                                            << "line 18 names no step of the plan" << QList<int>{};
        // The steps are now numbered 1, 3, 3, again with valid checks, so the numbering itself
        // must be tested.
        JournalRecord gap = sampleRecord();
        gap.steps[1].number = 3;
        QTest::newRow("steps out of order") << RunJournal::journalText(gap) << false
                                            << "line 12 is not a step of the plan" << QList<int>{};
        QTest::newRow("no disk") << withoutLine(whole, "disk ") << false << "it has no \"disk\" line"
                                 << QList<int>{};
        QTest::newRow("too large") << QByteArray(2 << 20, '\n') << false << "it is too large to be a journal"
                                   << QList<int>{};
    }

    void damage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, trusted);
        QFETCH(QString, problem);
        QFETCH(QList<int>, done);
        const JournalRecord r = RunJournal::parse(bytes);
        QCOMPARE(r.trusted, trusted);
        QCOMPARE(r.problem, problem);
        // The done column counts for trusted rows only; the empty lists in the others are never
        // compared. Sets make the order irrelevant.
        if (trusted)
            QCOMPARE(r.done, QSet<int>(done.begin(), done.end()));
    }

    // What tells disks apart survives its text form, spaces and "%" included,
    // and each field on its own makes another disk.
    void identity_data()
    {
        // Each value selects a branch in identity(). Its last else takes whatever is not named
        // there, so a new field needs its own branch or it would silently test the image path.
        QTest::addColumn<QString>("field");
        QTest::newRow("size") << "sectors";
        QTest::newRow("disk signature") << "signature";
        QTest::newRow("serial") << "serial";
        QTest::newRow("image") << "image";
    }

    void identity()
    {
        QFETCH(QString, field);
        DiskIdentity a;
        a.sectors = 58605120;
        a.signature = 0x00C0FFEE;
        a.serial = QStringLiteral("8K61 4A2% X");
        DiskIdentity back;
        QVERIFY(DiskIdentity::parse(a.text(), &back));
        QVERIFY(back == a);
        // Exactly one field of b departs from a. The signature, for example, goes from 0x00C0FFEE
        // to 0x00C0FFEF, and the serial differs only in its last character, after the spaces and
        // "%".
        DiskIdentity b = a;
        if (field == "sectors")
            b.sectors += 1;
        else if (field == "signature")
            b.signature ^= 1;
        else if (field == "serial")
            b.serial = QStringLiteral("8K61 4A2% Y");
        else
            b.imagePath = QStringLiteral("/tmp/ipod.img");
        // back still equals a here, so the next check fails if parse leaves it alone, if the text
        // drops the changed field, or if the comparison ignores it.
        QVERIFY(DiskIdentity::parse(b.text(), &back));
        QVERIFY(back != a);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include follows
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(RunJournalTest)
#include "tst_run_journal.moc"
