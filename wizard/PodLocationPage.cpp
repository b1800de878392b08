/*
 * Detects the iPod while the page is constructed, shows one of four variants of the page and
 * decides which page follows. The constructor fills detected and interrupted, then one build
 * function sets shownVariant, creates the widgets of its own variant and leaves the others null.
 * Clicks on the radio buttons only change the blurb and the complete flag. nextPage branches on
 * shownVariant, reads the buttons and writes the choice to the shared session, so the mode has to
 * be in the session before the next page is constructed.
 */
#include "wizard/PodLocationPage.h"
#include "wizard/ReviewPage.h"

#include "actions/ActionQueue.h"
#include "actions/InstallQueue.h"
#include "actions/RestoreBackupAction.h"
#include "wizard/DoActionsPage.h"
#include "wizard/DonePage.h"
#include "wizard/ChangeLoaderPage.h"
#include "wizard/InstallPage.h"
#include "state/InstallPlan.h"
#include "wizard/Installer.h"
#include "wizard/MessageBox.h"
#include "vfs/LocalFile.h"
#include "pod/PodDevices.h"
#include "wizard/PackagesPage.h"
#include "vfs/Partition.h"
#include "wizard/PartitioningPage.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "wizard/UninstallPage.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

namespace {

// Only marked for translation here, because tr() cannot run for a static initialiser. The context
// has to stay "PodLocationPage": that is where tr() looks when buildInstalled and resetPage
// translate the text.
const char* const kNoChoiceBlurb =
    QT_TRANSLATE_NOOP("PodLocationPage", "Please choose either an update or an uninstall so I can display "
                                         "something more informative here.");

// Returns the size in blocks, or 0 when the device is null or is not a block device. The caller
// takes 0 as "not known" and looks the size up another way.
VFS::u64 sectorsOf(VFS::Device* device)
{
    if (auto* block = dynamic_cast<VFS::BlockDevice*>(device))
        return block->getBlockCount();
    return 0;
}

} // namespace

// Everything is decided here: detection runs, the variant is chosen and its widgets are laid out
// before the page is first shown. Work that has to wait for the finished page, such as automatic
// clicks, is put on timers, which fire from the event loop after the constructor has returned.
PodLocationPage::PodLocationPage(Installer* wizard) : InstallerPage(wizard)
{
    wizard->resize(530, 440);
    wizard->setMinimumSize(500, 410);
    wizard->setMaximumSize(640, 500);

    // Started as a restore run (-r): auto-pilot with the uninstall mode preset.
    restoreRun = autoPilot && session.installMode == Uninstall;

    // Cleared first, so that a code found after the detection was set during it and is not left
    // over from an earlier call.
    clearHostError();
    detected = detectIPod(podDevices(), session);
    // Copied at once, before later disk access can replace it. It goes to buildError, where 0
    // means that no system call failed.
    const int errorCode = lastHostError().code;

    // Created before the branches because each of the four build functions fills this label and
    // puts it in its layout.
    infoLabel = new QLabel;
    infoLabel->setWordWrap(true);
    infoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    infoLabel->setOpenExternalLinks(true);

    // Without a usable iPod the journal is not searched and the rest of the constructor is
    // skipped. buildError therefore sends its own completeStateChanged and stores the disk in the
    // session itself.
    if (!detected.usable) {
        buildError(errorCode);
        return;
    }
    // Needs the session as the detection left it, so it cannot move above detectIPod.
    interrupted = RunJournal::findInterrupted(session);
    for (const QString& note : interrupted.notes)
        fprintf(stderr, "installer: %s\n", note.toLocal8Bit().constData());
    // A run that can be neither finished nor undone here leaves the usual
    // choices (an update, an uninstall) to the owner.
    if (interrupted.found && !interrupted.cannotFinish.isEmpty() && !interrupted.cannotRestore.isEmpty()) {
        fprintf(stderr, "installer: %s\n",
                tr("The last installation on this iPod was interrupted; it cannot be finished (%1) and its backup "
                   "cannot be restored (%2).")
                    .arg(interrupted.cannotFinish, interrupted.cannotRestore)
                    .toLocal8Bit()
                    .constData());
        // From here on the page acts as if no interrupted run had been found and falls through to
        // the fresh or installed variant. The two reasons have gone to stderr just above, since
        // the page itself will not show them.
        interrupted.found = false;
    }
    // A restore run (-r) restores the file it was given, interrupted or not.
    if (interrupted.found && !restoreRun)
        buildInterrupted();
    else if (detected.status == Fresh)
        buildFresh();
    else
        buildInstalled();
    // The build functions for the three usable variants only set complete; this one signal reports
    // the result for whichever of them ran.
    emit completeStateChanged();
    // Set after the page is built, so the build functions and foundSentence take the disk and
    // generation from detected instead of from the session.
    session.iPodDisk = detected.disk;
    session.iPodGeneration = detected.generation;
    // The table: left in the session by the detection, which read it.
}

// One whole sentence each, so that a translation can order it as it needs.
QString PodLocationPage::foundSentence(bool installed) const
{
    // The open device is asked first. If it gives 0, the size is looked up by disk number, but not
    // for disk -1, which stands for no disk found.
    VFS::u64 sectors = sectorsOf(session.iPodDevice);
    if (sectors == 0 && detected.disk >= 0)
        sectors = diskSize(podDevices(), detected.disk);
    const int generation = detected.generation;
    const QString text = installed
        ? tr("<p>I found a <b>%1GB</b> iPod at physical drive <b>%2</b>. It seems to be a <b>%3</b> iPod, with "
             "Harrowfen already installed.</p>")
        : tr("<p>I found a <b>%1GB</b> iPod at physical drive <b>%2</b>. It seems to be a <b>%3</b> iPod, and does "
             "not have Harrowfen installed. If you continue, it will be installed. If you already have Harrowfen "
             "installed, <i>do not continue</i>.</p>\n");
    // Each arg() fills the lowest marker still left, so the order here has to be size, disk,
    // generation to match %1, %2 and %3 in both sentences. A generation without a name is shown as
    // "?".
    return text.arg(sizeInGB(sectors))
        .arg(detected.disk)
        .arg(QString::fromLatin1(generationName(generation) ? generationName(generation) : "?"));
}

// Shown when no Harrowfen installation was found. The text depends on how much the install puts at
// risk, and the page needs no choice before Next.
void PodLocationPage::buildFresh()
{
    shownVariant = FreshVariant;
    QString text = foundSentence(false);
    // Video and Nano are tested first and get only the data loss warning. Of the others, a
    // generation 4 iPod gets the "unsupported" note and the request for a backup, while a
    // generation 3 iPod gets the request alone.
    if (isVideoOrNano(detected.generation)) {
        text += tr("<p><font color=\"red\">You seem to have a Nano or Video. Due to some complicated "
                   "suspend-to-disk logic in the Apple firmware, I will have to shrink your music partition to "
                   "make room for Harrowfen. Thus, <b>all data on the iPod will be lost!</b></font></p>\n");
    } else {
        if (detected.generation > 3)
            text += tr("<p>You seem to have a fourth-generation or newer iPod. While these iPods should work, be "
                       "aware that they are <b>UNSUPPORTED</b>.</p>\n");
        text += tr("<p>Due to the layout of your iPod's hard drive, I should be able to install Linux without "
                   "erasing anything on it. However, if this goes wrong, you may need to use iTunes to "
                   "\"Restore\" the iPod, which <i>does</i> erase data. Thus, <b>please</b> ensure that you "
                   "have a backup of all data on your iPod!</p>\n");
    }
    infoLabel->setText(text);
    wizard->titleLabel->setText(tr("<b>Installation Information</b>"));
    wizard->subtitleLabel->setText(tr("Read the information below and choose your installation type."));

    advancedBox = new QCheckBox(tr("Advanced partitioning and package selection"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(infoLabel);
    layout->addStretch(1);
    layout->addWidget(advancedBox);
    layout->addSpacing(5);
    // Next is open at once, since the check box has a valid meaning either way: nextPage reads it
    // to choose between the simple and the advanced install.
    complete = true;
}

// Shown when Harrowfen is already on the iPod. Next stays closed until one of the three radio
// buttons is clicked, by the owner or by the timer below.
void PodLocationPage::buildInstalled()
{
    shownVariant = InstalledVariant;
    infoLabel->setText(foundSentence(true));
    wizard->titleLabel->setText(tr("<b>What to do?</b>"));
    wizard->subtitleLabel->setText(tr("Select an action below."));

    updateRadio = new QRadioButton(tr("Update my existing installation"));
    changeLoaderRadio = new QRadioButton(tr("Change loader type and/or boot order"));
    uninstallRadio = new QRadioButton(tr("Uninstall Harrowfen"));
    blurbLabel = new QLabel(tr(kNoChoiceBlurb));
    blurbLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    blurbLabel->setIndent(10);
    blurbLabel->setWordWrap(true);
    blurbLabel->resize(width(), 100);

    // Connected to clicked, not toggled: setChecked() does not send clicked, so resetPage can
    // untick the buttons without a slot marking the page complete again.
    connect(updateRadio, &QRadioButton::clicked, this, &PodLocationPage::upgradeRadioClicked);
    connect(changeLoaderRadio, &QRadioButton::clicked, this, &PodLocationPage::changeLoaderRadioClicked);
    connect(uninstallRadio, &QRadioButton::clicked, this, &PodLocationPage::uninstallRadioClicked);
    // With the uninstall mode preset, the button is pressed by animateClick(), which sends clicked
    // and so runs uninstallRadioClicked; setChecked() would tick it but leave the page incomplete.
    // The button is also the timer's context, so nothing fires if it is destroyed first.
    if (session.installMode == Uninstall)
        QTimer::singleShot(100, uninstallRadio, [this] { uninstallRadio->animateClick(); });
    else if (autoPilot)
        // Update, loader change or uninstall is the owner's choice, not the auto-pilot's.
        QTimer::singleShot(0, this, [] {
            MessageBox::stopUnattended(tr("This iPod already has Harrowfen installed. An unattended run does not "
                                          "choose between an update, a loader change and an uninstall; run the "
                                          "installer without -a to choose."));
        });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(infoLabel);
    layout->addSpacing(10);
    layout->addWidget(updateRadio);
    layout->addWidget(changeLoaderRadio);
    layout->addWidget(uninstallRadio);
    layout->addStretch(1);
    layout->addWidget(blurbLabel);
    // Both timers above run later from the event loop, so this does not undo the automatic click.
    complete = false;
}

// Shown when the detection found nothing it can work with. Next leads nowhere from here; the ways
// out are Cancel and the restore button, which opens the uninstall page.
void PodLocationPage::buildError(int errorCode)
{
    shownVariant = ErrorVariant;
    // Makes isLastPage() return true, as no page follows this one through Next.
    errorPage = true;
    complete = false;
    emit completeStateChanged();

    QString text = tr("<p><b><font color=\"red\">Sorry, but an error occurred. Installation cannot "
                      "continue.</font></b></p>\n");
    // Only this status has a text of its own. Any other unusable result, including no iPod at all,
    // gets the general message below.
    if (detected.status == InstalledInFirmwareArea) {
        text += tr("<p><b>Invalid preexisting Harrowfen installation.</b> You have a 5G or nano and you did not "
                   "install Linux correctly when you installed it. Sorry, but I don't know enough to fix the "
                   "problem myself. Restore with iTunes or restore your backup, then re-run this "
                   "installer.</p>");
    } else {
        text += tr("<p><b>Unsupported iPod type.</b> You may either have forgotten to plug in your iPod or have a "
                   "new model that Dunmere does not yet support. Note that Dunmere currently works with all iPod "
                   "models supported by Harrowfen, with the exception of the 5.5G iPod video (for which we need a "
                   "willing developer to help submit a patch). If you are not sure what model your iPod is, check "
                   "the ");
        // The address is kept out of the translated text: %1 is the host from the settings and %2
        // the translated link text. The link opens in the browser because infoLabel was set to
        // open external links.
        text += QStringLiteral("<a href=\"http://%1/wiki/Generations\">%2</a>").arg(projectWebHost, tr("Generations"));
        text += tr(" wiki page.</p>");
    }
    // Only a system call that failed has a code worth showing; "0 (Success)" misleads.
    if (errorCode != 0)
        text += tr("<p>Error code: %1 (%2)</p>").arg(errorCode).arg(QString::fromLocal8Bit(strerror(errorCode)));
    infoLabel->setText(text);
    wizard->titleLabel->setText(tr("<b>Error</b>"));
    wizard->subtitleLabel->setText(tr("Read the message below and press Cancel to exit."));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(infoLabel);

    // The restore offer works on the disk found (-1 when none was: that device
    // fails to open, and the restore reports it; no other disk is ever taken).
    // The factory hands out the device the detection opened: one per disk.
    session.iPodDisk = detected.disk;
    // The uninstall page checks a chosen backup against session.iPodDevice and hands that device
    // to the restore, so it has to be set before the button can be pressed.
    session.iPodDevice = podDevices().openDisk(detected.disk, true);
    restoreButton = new QPushButton(tr("Restore a previously-made backup"));
    connect(restoreButton, &QPushButton::clicked, this, &PodLocationPage::doBackupRestore);
    layout->addSpacing(20);
    layout->addWidget(restoreButton);
    layout->addStretch(1);

    // Unattended, this page would wait for a person: a restore run takes the
    // restore offer (the way back from a table detection rejects), any other
    // run stops with the page's message.
    if (autoPilot)
        QTimer::singleShot(0, this, [this, text] {
            if (restoreRun)
                doBackupRestore(true);
            else
                MessageBox::stopUnattended(text);
        });
}

// Shown when an earlier run was cut short. The constructor comes here only if that run can be
// finished or its backup restored, so at least one of the two buttons is enabled. A restore run
// does not get here.
void PodLocationPage::buildInterrupted()
{
    shownVariant = InterruptedVariant;
    const JournalRecord& run = interrupted.record;
    // The label shows rich text, so the summary, paths, notes and reasons are escaped; a "<" or
    // "&" in a file name would otherwise be read as markup.
    QString text = tr("<p>The last installation on this iPod was interrupted before it was complete. %1</p>\n")
                       .arg(RunJournal::summary(run).toHtmlEscaped());
    if (!run.backupPath.isEmpty())
        text += tr("<p>Its backup is %1.</p>\n").arg(run.backupPath.toHtmlEscaped());
    for (const QString& note : interrupted.notes)
        text += QStringLiteral("<p>%1</p>\n").arg(note.toHtmlEscaped());
    if (!interrupted.cannotFinish.isEmpty())
        text += tr("<p><font color=\"red\">It cannot be finished: %1.</font></p>\n")
                    .arg(interrupted.cannotFinish.toHtmlEscaped());
    if (!interrupted.cannotRestore.isEmpty())
        text += tr("<p><font color=\"red\">Its backup cannot be restored: %1.</font></p>\n")
                    .arg(interrupted.cannotRestore.toHtmlEscaped());
    infoLabel->setText(text);
    wizard->titleLabel->setText(tr("<b>Interrupted installation</b>"));
    wizard->subtitleLabel->setText(tr("Finish the installation or restore the iPod as it was before it."));

    finishRadio = new QRadioButton(tr("Finish the interrupted installation"));
    restoreJournalRadio = new QRadioButton(tr("Restore the backup made before it"));
    // An empty reason means that this way is open. A blocked way stays visible but disabled, with
    // its reason in red above.
    finishRadio->setEnabled(interrupted.cannotFinish.isEmpty());
    restoreJournalRadio->setEnabled(interrupted.cannotRestore.isEmpty());
    blurbLabel = new QLabel;
    blurbLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    blurbLabel->setIndent(10);
    blurbLabel->setWordWrap(true);
    connect(finishRadio, &QRadioButton::clicked, this, &PodLocationPage::finishRadioClicked);
    connect(restoreJournalRadio, &QRadioButton::clicked, this, &PodLocationPage::restoreJournalRadioClicked);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(infoLabel);
    layout->addSpacing(10);
    layout->addWidget(finishRadio);
    layout->addWidget(restoreJournalRadio);
    layout->addStretch(1);
    layout->addWidget(blurbLabel);
    complete = false;

    // With a person at the screen the page waits for a click. The rest is for the auto-pilot only,
    // which may finish the run but does not choose the restore by itself.
    if (!autoPilot)
        return;
    // The same command again finishes what it started; anything else would
    // be a guess about what the owner wants.
    QString refusal;
    // A run that cannot be finished is refused first, then one started with other arguments. If
    // the journal holds "-a" and this run was also started with just "-a", the lists are equal,
    // refusal stays empty and the finish button is clicked.
    if (!interrupted.cannotFinish.isEmpty())
        refusal = tr("The last installation on this iPod was interrupted and cannot be finished: %1.")
                      .arg(interrupted.cannotFinish);
    else if (run.command != RunJournal::commandLine())
        refusal = tr("The last installation on this iPod was interrupted; it was started as \"installer %1\". Run "
                     "that command again to finish it, or run the installer without -a to choose.")
                      .arg(run.command.join(QLatin1Char(' ')));
    // The lambda holds its own copy of refusal, because it runs after this function has returned.
    QTimer::singleShot(0, this, [this, refusal] {
        if (!refusal.isEmpty())
            MessageBox::stopUnattended(refusal);
        finishRadio->animateClick();
    });
}

// Returns why the journal's backup must not be restored, or an empty string if it may be. The
// checks build on each other: the reason found at detection, then that the file is still the one
// the run made, then that it fits this iPod.
QString PodLocationPage::backupMismatch() const
{
    const JournalRecord& run = interrupted.record;
    if (!interrupted.cannotRestore.isEmpty())
        return interrupted.cannotRestore;
    // A backup of the right form is not enough: a different file at the same path would put back a
    // state that is not the one from before the interrupted run.
    if (RunJournal::fileSha256(run.backupPath) != run.backupSha256)
        return tr("the backup %1 is not the file the interrupted run made (its sha256 differs); it is not "
                  "restored")
            .arg(run.backupPath);
    return RestoreBackupAction::problemWith(run.backupPath, session.iPodDevice);
}

// Nothing is checked or queued yet. interruptedNextPage queues the remaining steps when Next is
// pressed, and that can still fail.
void PodLocationPage::finishRadioClicked(bool)
{
    blurbLabel->setText(tr("<p>The steps of the interrupted installation that were not finished are done again; "
                           "the backup it made is kept as it is.</p>\n<p>Press Next to continue.</p>"));
    complete = true;
    emit completeStateChanged();
}

// The backup is checked at the click, so a problem shows on the page before Next is pressed.
void PodLocationPage::restoreJournalRadioClicked(bool)
{
    const QString problem = backupMismatch();
    if (problem.isEmpty()) {
        blurbLabel->setText(tr("<p>The backup %1 gives back the partition table and the firmware partition as they "
                               "were before the interrupted installation.</p>\n<p>Press Next to continue.</p>")
                                .arg(interrupted.record.backupPath.toHtmlEscaped()));
        complete = true;
    } else {
        blurbLabel->setText(tr("<p><font color=\"red\">Cannot restore: %1.</font></p>").arg(problem.toHtmlEscaped()));
        // Needed even though the page starts incomplete: an earlier click on the finish button may
        // have opened Next.
        complete = false;
    }
    emit completeStateChanged();
}

// Carries out the choice on the interrupted variant. Both ways fill the action queue and lead
// straight to the review page; a failure is reported and gives nullptr instead of a page.
WizardPage* PodLocationPage::interruptedNextPage()
{
    session.shrinkPartition = 0;
    // When this button is not ticked, the finish button is, because Next opens only after one of
    // the two was clicked.
    if (restoreJournalRadio->isChecked()) {
        // Checked again, since the file may have been changed or removed between the click and
        // Next.
        const QString problem = backupMismatch();
        if (!problem.isEmpty()) {
            MessageBox::inform(QMessageBox::Critical, tr("Harrowfen Installer"), tr("Cannot restore: %1.").arg(problem),
                               tr("OK"));
            return nullptr;
        }
        // The uninstall mode together with a RestoreBackupAction in the queue is what makes
        // ReviewPage name its button "Restore backup".
        session.installMode = Uninstall;
        session.makeBackup = true;
        session.backupPath = interrupted.record.backupPath;
        // Emptied first so that the restore is the only step, also when the owner comes back to
        // this page and presses Next a second time.
        ActionQueue::clear();
        ActionQueue::append(new RestoreBackupAction(session.iPodDevice, session.backupPath), this);
        return new ReviewPage(wizard);
    }
    QString why;
    // On failure why holds the reason. An unattended run stops with it, as nobody is there to
    // close the message box; otherwise the box is shown.
    if (!RunJournal::queueResume(session, interrupted.record, &why)) {
        if (autoPilot)
            MessageBox::stopUnattended(tr("The interrupted installation cannot be finished: %1.").arg(why));
        MessageBox::inform(QMessageBox::Critical, tr("Harrowfen Installer"),
                           tr("The interrupted installation cannot be finished: %1.").arg(why), tr("OK"));
        return nullptr;
    }
    return new ReviewPage(wizard);
}

// Takes back the choices made on the page. It serves all variants, so each widget is tested for
// null before it is touched.
void PodLocationPage::resetPage()
{
    if (advancedBox)
        advancedBox->setChecked(true);
    for (QRadioButton* radio : {updateRadio, changeLoaderRadio, uninstallRadio, finishRadio, restoreJournalRadio}) {
        if (!radio)
            continue;
        // Exclusive buttons cannot be unticked one by one.
        radio->setAutoExclusive(false);
        // Has to stand between the two setAutoExclusive() calls: while the group is exclusive, Qt
        // keeps its ticked button ticked.
        radio->setChecked(false);
        radio->setAutoExclusive(true);
    }
    // finishRadio exists only in the interrupted variant, whose blurb starts empty. The installed
    // variant gets back the request to choose.
    if (blurbLabel)
        blurbLabel->setText(finishRadio ? QString() : tr(kNoChoiceBlurb));
    // Variants with radio buttons wait for a new click. The fresh variant has neither updateRadio
    // nor finishRadio, so it is complete again straight away.
    complete = !updateRadio && !finishRadio;
    emit completeStateChanged();
}

// Like the two slots after it, this only explains the choice and opens Next. The mode is read from
// the buttons in nextPage, so changing between them leaves the session as it was.
void PodLocationPage::upgradeRadioClicked(bool)
{
    blurbLabel->setText(tr("<p>The update will check for new versions of all packages you have installed; you will "
                           "be given the chance to upgrade any that have updates, uninstall some packages, install "
                           "some new ones, or any combination of those.</p>\n<p>Press Next to continue.</p>"));
    complete = true;
    emit completeStateChanged();
}

void PodLocationPage::changeLoaderRadioClicked(bool)
{
    blurbLabel->setText(tr("<p>This will give you the opportunity to change the boot order (whether Linux or the "
                           "Apple firmware is default) or, if you so desire, to change to Ostrel2.</p>\n<p>Press "
                           "Next to continue.</p>"));
    complete = true;
    emit completeStateChanged();
}

void PodLocationPage::uninstallRadioClicked(bool)
{
    blurbLabel->setText(tr("<p>OK, I guess you really do want to uninstall Harrowfen. Please be sure you have the "
                           "backup you made handy if you want an easy uninstall. If you've lost it, I'll make do, "
                           "but I might not get everything right.</p><p>Press Next when you're ready.</p>"));
    complete = true;
    emit completeStateChanged();
}

// The way from the error variant to the restore, taken by the button or by an unattended restore
// run.
void PodLocationPage::doBackupRestore(bool)
{
    // Both texts are read before the new page exists, because the UninstallPage constructor
    // overwrites these labels with its own.
    const QString title = wizard->titleLabel->text();
    const QString subtitle = wizard->subtitleLabel->text();
    session.installMode = Uninstall;
    wizard->advanceTo(new UninstallPage(wizard), title, subtitle);
}

void PodLocationPage::setDefaultPlan()
{
    setDefaultInstallPlan(session, detected.generation);
}

LoaderType PodLocationPage::loaderTypeFromFile(VFS::Filesystem* fs)
{
    return recordedLoaderType(fs);
}

// Turns the choice on the page into session.installMode and the page that handles it. The error
// and interrupted variants are dealt with first, since the buttons read further down are null
// there.
WizardPage* PodLocationPage::nextPage()
{
    if (shownVariant == ErrorVariant)
        return nullptr;
    if (shownVariant == InterruptedVariant)
        return interruptedNextPage();

    if (shownVariant == FreshVariant) {
        if (restoreRun) {
            // A restore run never installs by itself: it offers the restore.
            session.shrinkPartition = 0;
            return new UninstallPage(wizard);
        }
        // A ticked box gives AdvancedInstall and the partitioning page; an unticked one gives
        // Install and the install page. The mode is stored before setDefaultPlan gets the session.
        session.installMode = advancedBox->isChecked() ? AdvancedInstall : Install;
        setDefaultPlan();
        if (session.installMode == Install)
            return new InstallPage(wizard);
        return new PartitioningPage(wizard);
    }

    if (updateRadio->isChecked())
        session.installMode = Update;
    else if (changeLoaderRadio->isChecked())
        session.installMode = ChangeLoader;
    else
        session.installMode = Uninstall;
    // An update, a loader change and an uninstall leave the partition sizes alone, so a shrink
    // value left in the session must not reach them.
    session.shrinkPartition = 0;

    // Leaves before the devices and filesystems are set up; only the update and the loader change
    // go on to use them.
    if (session.installMode == Uninstall)
        return new UninstallPage(wizard);

    // The order matters: the devices come from the partition table, the filesystems are set up
    // after them, and the loader type is then read from a file on the Linux filesystem.
    wizard->setupDevices(session.iPodPartitionTable);
    wizard->setupFilesystems();
    session.loaderType = loaderTypeFromFile(session.linuxFilesystem);
    if (session.installMode == ChangeLoader)
        return new ChangeLoaderPage(wizard);
    return new PackagesPage(wizard, false);
}
