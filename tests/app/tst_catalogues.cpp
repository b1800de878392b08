// The translation catalogues in translations/: every finished translation
// keeps its source's placeholders (a lost %2 shifts the arguments of a
// message at run time), the texts sit in the contexts the code looks them up
// in, and the catalogues hold exactly the texts of the code.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Parses Qt Linguist catalogues into flat lists of entries and judges those lists in two ways.
// placeholderFaults compares the numbered markers of finished translations with those of their
// sources; activeKeys reduces a list to a set of "context|source" strings that can be looked up or
// subtracted. The placeholder check is first tried on small catalogues built in memory, then run
// on the files of the source tree. The tests share no state: each one reads its files afresh, and
// a file that cannot be read or parsed shows up as an empty list.
struct Entry {
    QString context;
    QString source;
    QString translation;
    QString type; // "", "unfinished", "vanished", "obsolete"
};

// Walks the XML once and returns one entry per message, in document order. *error is written only
// when parsing fails, so the caller must pass an empty string; the entries read before the failure
// are still returned.
QList<Entry> readCatalogue(const QByteArray& xml, QString* error)
{
    QList<Entry> entries;
    QXmlStreamReader r(xml);
    QString context;
    Entry entry;
    // readElementText moves the reader to the end tag of the element it reads, so the loop never
    // meets the end tags of name, source and translation. The context name is cleared at each new
    // context, so one without a name cannot inherit the previous one's.
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            if (r.name() == QLatin1String("context"))
                context.clear();
            else if (r.name() == QLatin1String("name"))
                context = r.readElementText();
            else if (r.name() == QLatin1String("message"))
                entry = Entry{context, {}, {}, {}};
            else if (r.name() == QLatin1String("source"))
                entry.source = r.readElementText();
            else if (r.name() == QLatin1String("translation")) {
                // The attributes must be taken before the text: reading the text moves on to the
                // end tag, which has none.
                entry.type = r.attributes().value(QLatin1String("type")).toString();
                // Plural translations hold their forms in child elements. This mode joins their
                // texts into one string, where the default mode would raise a parse error.
                entry.translation = r.readElementText(QXmlStreamReader::IncludeChildElements);
            }
        } else if (r.isEndElement() && r.name() == QLatin1String("message")) {
            // Stored at the end tag, once the children have filled the entry. A message with no
            // translation element keeps an empty type and text and so counts as finished but
            // empty.
            entries << entry;
        }
    }
    // The loop also ends at a parse error, which includes input that stops too early, such as an
    // empty file.
    if (r.hasError())
        *error = r.errorString();
    return entries;
}

// Returns the marker numbers as a set, so neither order nor repetition matters: "%1 to %2" and
// "%2: %1" both give {1, 2}, and "%L1" counts as 1.
QSet<QString> placeholders(const QString& text)
{
    // Takes at most two digits and as many as it can, as QString::arg does: "%10" is marker 10,
    // not marker 1 followed by a zero. A percent sign with no digit after it is no marker.
    static const QRegularExpression marker(QStringLiteral("%L?([0-9]{1,2})"));
    QSet<QString> found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found.insert(it.next().captured(1));
    return found;
}

// One line per finished translation that would break its message.
QStringList placeholderFaults(const QList<Entry>& entries)
{
    QStringList faults;
    for (const Entry& e : entries) {
        if (!e.type.isEmpty())
            continue; // unfinished, vanished, obsolete: the English text is used
        // Needs its own test: for a source without markers, such as "Done.", an empty translation
        // has the same empty set and would pass the comparison below.
        if (e.translation.isEmpty())
            faults << QStringLiteral("%1: \"%2\" is finished but empty").arg(e.context, e.source);
        else if (placeholders(e.translation) != placeholders(e.source))
            faults << QStringLiteral("%1: \"%2\" -> \"%3\"").arg(e.context, e.source, e.translation);
    }
    return faults;
}

// The macro has to expand to a string literal, or QStringLiteral does not compile.
QString sourceDir() { return QStringLiteral(HF_SOURCE_DIR); }

// Full paths, sorted by name. With no match the list is empty and loops over it check nothing;
// cataloguesPresent is the test that fails then.
QStringList catalogueFiles()
{
    const QDir dir(sourceDir() + "/translations");
    QStringList files;
    for (const QString& name : dir.entryList({"harrowfen_*.ts"}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

// Returns an empty list if the file cannot be opened or has a parse error, dropping what was read
// up to the error. Callers must therefore treat an empty list as a failure, not as a catalogue
// without faults.
QList<Entry> readFileEntries(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString error;
    QList<Entry> entries = readCatalogue(f.readAll(), &error);
    return error.isEmpty() ? entries : QList<Entry>();
}

// Unfinished entries stay in, because their texts are still in the code and merely lack a
// translation. Messages with the same context and source fall together into one key.
QSet<QString> activeKeys(const QList<Entry>& entries)
{
    QSet<QString> keys;
    for (const Entry& e : entries)
        if (e.type != QLatin1String("vanished") && e.type != QLatin1String("obsolete"))
            keys.insert(e.context + QLatin1Char('|') + e.source);
    return keys;
}

// Both texts go into the XML as they are, so the caller must escape markup, as the "used twice"
// row does. Without a type the attribute is left out, which makes the message a finished one.
QByteArray oneMessage(const char* source, const char* translation, const char* type = nullptr)
{
    QByteArray t = type ? QByteArray(" type=\"") + type + "\"" : QByteArray();
    return QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><!DOCTYPE TS><TS version=\"2.1\" language=\"de_DE\">"
                      "<context><name>Action</name><message><source>") +
           source + "</source><translation" + t + ">" + translation + "</translation></message></context></TS>";
}

} // namespace

class CataloguesTest : public QObject {
    Q_OBJECT
private slots:
    void cataloguesPresent()
    {
        const QStringList files = catalogueFiles();
        QVERIFY2(files.contains(sourceDir() + "/translations/harrowfen_en.ts"), qPrintable(files.join(", ")));
        QVERIFY2(files.contains(sourceDir() + "/translations/harrowfen_de.ts"), qPrintable(files.join(", ")));
        for (const QString& file : files) {
            QFile f(file);
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(file));
            QString error;
            // Calls the parser directly instead of readFileEntries, so that a failure can show the
            // parser's message.
            const QList<Entry> entries = readCatalogue(f.readAll(), &error);
            QVERIFY2(error.isEmpty(), qPrintable(file + ": " + error));
            QVERIFY2(!entries.isEmpty(), qPrintable(file));
        }
    }

    // The checker itself, on one-message catalogues.
    void placeholderChecker_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("fault");
        QTest::newRow("same") << oneMessage("Copying %1 to %2", "Kopiere %1 nach %2") << false;
        QTest::newRow("order changed") << oneMessage("Copying %1 to %2", "Nach %2: %1") << false;
        // The source names marker 1 twice and the translation once; both sets are {1}, so nothing
        // is lost.
        QTest::newRow("used twice") << oneMessage("&lt;a href=\"%1\"&gt;%1&lt;/a&gt;", "&lt;a href=\"%1\"&gt;hier&lt;/a&gt;") << false;
        QTest::newRow("localized marker") << oneMessage("%1 bytes", "%L1 Bytes") << false;
        QTest::newRow("none at all") << oneMessage("Done.", "Fertig.") << false;
        QTest::newRow("percent sign") << oneMessage("%1%", "%1 %") << false;
        QTest::newRow("lost %2") << oneMessage("Copying %1 to %2", "Kopiere %1") << true;
        QTest::newRow("wrong number") << oneMessage("Copying %1 to %2", "Kopiere %1 nach %3") << true;
        QTest::newRow("added %1") << oneMessage("Done.", "Fertig: %1") << true;
        // The sets are {1, 2} and {10, 2}. A marker pattern of one digit would read both as {1, 2}
        // and miss the fault.
        QTest::newRow("%10 is not %1") << oneMessage("%1 of %2", "%10 von %2") << true;
        QTest::newRow("finished but empty") << oneMessage("Done.", "") << true;
        QTest::newRow("unfinished is not used") << oneMessage("Copying %1 to %2", "Kopiere", "unfinished") << false;
        QTest::newRow("vanished is not used") << oneMessage("Copying %1 to %2", "Kopiere", "vanished") << false;
    }
    void placeholderChecker()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, fault);
        QString error;
        const QList<Entry> entries = readCatalogue(xml, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Makes sure the message was really read: an empty list has no faults and would pass the
        // rows that expect none.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(!placeholderFaults(entries).isEmpty(), fault);
    }

    // One row per catalogue, so a fault in one language does not keep the others from being
    // checked.
    void translationsKeepPlaceholders_data()
    {
        QTest::addColumn<QString>("file");
        for (const QString& file : catalogueFiles())
            QTest::newRow(qPrintable(QFileInfo(file).fileName())) << file;
    }
    void translationsKeepPlaceholders()
    {
        QFETCH(QString, file);
        const QList<Entry> entries = readFileEntries(file);
        // An unreadable file would otherwise pass, as an empty list has no faults.
        QVERIFY(!entries.isEmpty());
        const QStringList faults = placeholderFaults(entries);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    }

    // Looked up at run time under these contexts; a text filed under another
    // one is never translated. The texts that stay English are absent.
    void contexts_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("where"); // "here", "not here", or "nowhere" (under no context)
        QTest::newRow("format message") << "Action" << "Formatting the Linux partition." << "here";
        QTest::newRow("backup step") << "Action" << "Backing up the iPod to %1." << "here";
        QTest::newRow("restore step") << "Action" << "Restoring backup from %1." << "here";
        QTest::newRow("partition step") << "PartitionAction" << "Partitioning the iPod." << "here";
        QTest::newRow("byte counts") << "QObject" << "%1/%2" << "here";
        QTest::newRow("download state") << "PackageDownloadAction" << "Transferring data... %1" << "here";
        QTest::newRow("install step") << "PackageInstallAction" << "Extracting %1..." << "here";
        QTest::newRow("install start") << "PackageInstallAction" << "Initializing..." << "here";
        QTest::newRow("tree action word") << "PackagesPage" << "Upgrade" << "here";
        QTest::newRow("message prefix") << "PackagesPage" << "Installing " << "here";
        QTest::newRow("edit dialog") << "PackageEditDialog" << "Mini 1G" << "here";
        QTest::newRow("done page") << "DonePage" << "<b>Finished</b>" << "here";
        QTest::newRow("next button") << "ComplexWizard" << "&Next >" << "here";
        QTest::newRow("window title") << "Installer" << "Harrowfen Installer" << "here";
        QTest::newRow("backup step elsewhere") << "BackupAction" << "Backing up the iPod to %1." << "not here";
        QTest::newRow("download start") << "PackageDownloadAction" << "Initializing..." << "not here";
        QTest::newRow("install done") << "PackageInstallAction" << "Done." << "not here";
        QTest::newRow("remove done") << "PackageRemoveAction" << "Done." << "not here";
        QTest::newRow("cache flush") << "CacheFlushAction" << "Flushing cache." << "nowhere";
        QTest::newRow("download error") << "PackageDownloadAction" << "Redirects not supported" << "nowhere";
        QTest::newRow("extract error") << "PackageInstallAction" << "error extracting" << "nowhere";
        QTest::newRow("short write") << "PackageInstallAction" << "short write" << "nowhere";
        QTest::newRow("heuristic uninstall") << "HeuristicUninstallAction"
                                             << "Heuristic uninstall is not yet implemented. Use iTunes." << "nowhere";
        QTest::newRow("found sentence") << "PodLocationPage"
                                        << "<p>I found a <b>%1GB</b> iPod at physical drive <b>%2</b>. It seems to "
                                           "be a <b>%3</b> iPod, " << "nowhere";
        QTest::newRow("save dialog caption") << "InstallPage" << "Choose a place to save your backup." << "nowhere";
        QTest::newRow("dialog filter") << "UninstallPage" << "Firmware backup files (*.fw)" << "nowhere";
    }
    void contexts()
    {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, where);
        const QSet<QString> keys = activeKeys(readFileEntries(sourceDir() + "/translations/harrowfen_en.ts"));
        QVERIFY(!keys.isEmpty());
        QCOMPARE(keys.contains(context + '|' + source), where == "here");
        if (where == "nowhere")
            for (const QString& key : keys)
                QVERIFY2(key.section('|', 1) != source, qPrintable(key));
    }

    // Every catalogue holds the texts lupdate finds in the code now, no more
    // and no less: otherwise `update_translations` has not been run.
    void cataloguesUpToDate()
    {
#ifndef HF_LUPDATE
        QSKIP("built without the Qt Linguist tools");
#else
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // Written to a file that does not exist yet, so no vanished entries from earlier runs can
        // be carried over. The temporary directory is removed with its object.
        const QString fresh = tmp.filePath("fresh.ts");
        QProcess p;
        p.start(QStringLiteral(HF_LUPDATE), {"-I", sourceDir(), "@" + QStringLiteral(HF_TR_SOURCE_LIST), "-locations",
                                             "none", "-silent", "-ts", fresh});
        // False both when the program could not be started and when it is still running after 60
        // seconds.
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAllStandardError().constData());
        // In a new catalogue lupdate marks the texts as unfinished, so this comparison relies on
        // activeKeys keeping that type.
        const QSet<QString> code = activeKeys(readFileEntries(fresh));
        QVERIFY(!code.isEmpty());
        for (const QString& file : catalogueFiles()) {
            // A catalogue that cannot be read gives an empty set, so all texts of the code are
            // then reported as missing.
            const QSet<QString> held = activeKeys(readFileEntries(file));
            // subtract changes the set it is called on, hence the copies. With A and B in the code
            // and B and C in the catalogue, A is missing and C is stale.
            const QStringList missing = QSet<QString>(code).subtract(held).values();
            const QStringList stale = QSet<QString>(held).subtract(code).values();
            QVERIFY2(missing.isEmpty() && stale.isEmpty(),
                     qPrintable(QStringLiteral("%1 (run the update_translations target)\nmissing: %2\nstale: %3")
                                    .arg(file, missing.join("; "), stale.join("; "))));
        }
#endif
    }
};

// The moc include has to follow, as the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(CataloguesTest)
#include "tst_catalogues.moc"
