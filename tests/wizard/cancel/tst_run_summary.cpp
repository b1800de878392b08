// The fatal box of a run that failed half-way says what was done, what was
// not, and the way on: finish next time, or restore the backup made at the
// start when there is one.
#include "tests/common/TestSupport.h"

#include <QtTest>

using namespace TestSupport;

class RunSummaryTest : public QObject {
    Q_OBJECT

private slots:
    void fatalBoxSaysWhereTheIPodStands_data()
    {
        QTest::addColumn<bool>("backup");
        QTest::addColumn<QString>("done");
        QTest::addColumn<QString>("wayOn");
        QTest::newRow("with a backup") << true << "Done: Backing up the iPod to BACKUP; Changing the iPod."
                                       << "or restore the backup BACKUP to put the iPod back as it was.";
        QTest::newRow("without one") << false << "Done: Changing the iPod."
                                     << "Run the installer again to finish the work next time.\n";
    }

    void fatalBoxSaysWhereTheIPodStands()
    {
        QFETCH(bool, backup);
        QFETCH(QString, done);
        QFETCH(QString, wayOn);
        const QString dir = scratchDir("run-summary");
        const QString image = dir + "/ipod.img";
        const QString backupFile = dir + "/backup.fw";
        QCOMPARE(makeImage(image, 5, 256).exitCode, 0);
        QStringList args{image, backupFile};
        if (!backup)
            args << "nobackup";
        const RunResult r = run(QStringLiteral(SUMMARY_CHILD), args, {}, 60000);
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, 1);
        const QString err = QString::fromLocal8Bit(r.err);
        QVERIFY2(err.contains("Harrowfen Installer: The second change failed.\n\n"), qPrintable(err));
        QVERIFY2(err.contains(QString(done).replace("BACKUP", backupFile)), qPrintable(err));
        // The step that failed, then the one never started (a test action the plan names by its class).
        QVERIFY2(err.contains("Not done: Changing it more; TestAction."), qPrintable(err));
        QVERIFY2(err.contains(QString(wayOn).replace("BACKUP", backupFile)), qPrintable(err));
        QCOMPARE(QFile::exists(backupFile), backup);
    }
};

QTEST_MAIN(RunSummaryTest)
#include "tst_run_summary.moc"
