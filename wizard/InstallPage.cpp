#include "wizard/InstallPage.h"

#include "actions/ActionQueue.h"
#include "actions/BackupAction.h"
#include "actions/PartitionAction.h"
#include "actions/PlanRoom.h"
#include "vfs/Partition.h"
#include "state/InstallPlan.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "wizard/Installer.h"
#include "wizard/MessageBox.h"
#include "wizard/PackagesPage.h"
#include "wizard/WrappingRadioButton.h"

#include <QCheckBox>
#include <cstring>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

InstallPage::InstallPage(Installer* wizard) : InstallerPage(wizard)
{
    wizard->titleLabel->setText(tr("<b>Installation Information</b>"));
    wizard->subtitleLabel->setText(tr("Fill in the information below and click Next."));

    introLabel = new QLabel(tr("I'm almost ready to install, but first I need some info."));
    loaderLabel = new QLabel(
        tr("First, you need to pick how you're going to load Linux. There are three ways: "));
    loaderLabel->setWordWrap(true);
    appleRadio = new QRadioButton(tr("Standard loader with Apple firmware default"));
    linuxRadio = new QRadioButton(tr("Standard loader with Harrowfen default"));
    ostrelRadio = new WrappingRadioButton(
        tr("Ostrel2 - Nice interface, capable of loading Harrowfen, Apple firmware and Rockbox."));
    blurbLabel = new QLabel;
    blurbLabel->setWordWrap(true);
    backupLabel = new QLabel(tr("Second, it is <i>highly</i> recommended that you make a backup of your iPod's "
                                "firmware partition. It will be 40 to 120 MB in size."));
    backupLabel->setWordWrap(true);
    warningLabel = new QLabel(
        tr("A backup is <b>highly recommended</b>. Without one, we can't guarantee that uninstallation will go "
           "smoothly. If you have an <b>iPod video or nano</b> with a recent firmware, however, choosing to "
           "create a backup <b>may cause Dunmere to crash</b> (but not harm your iPod)."));
    warningLabel->setWordWrap(true);
    backupBox = new QCheckBox(tr("Yes, I want to save a backup."));
    saveAsLabel = new QLabel(tr("Save as:"));
    pathEdit = new QLineEdit(session.tempDir + QStringLiteral("/ipod_os_backup.fw"));
    browseButton = new QPushButton(tr("Browse..."));
    appleRadio->setAccessibleDescription(loader1Blurb());
    linuxRadio->setAccessibleDescription(loader1Blurb());
    ostrelRadio->setAccessibleName(tr("Ostrel2"));
    ostrelRadio->setAccessibleDescription(loader2Blurb());
    backupBox->setAccessibleDescription(tr("Saves the iPod's firmware partition to a file before anything is changed."));
    pathEdit->setAccessibleName(tr("Backup file"));
    pathEdit->setAccessibleDescription(tr("Where the backup of the firmware partition is saved."));
    browseButton->setAccessibleName(tr("Choose where to save the backup"));
    roomLabel = new QLabel;
    roomLabel->setWordWrap(true);
    musicInsteadBox = new QCheckBox(tr("Take the space from the music partition instead (everything on it is erased)"));
    musicInsteadBox->setAccessibleDescription(tr("The firmware partition has no room for Harrowfen."));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(introLabel);
    layout->addWidget(roomLabel);
    layout->addWidget(musicInsteadBox);
    layout->addSpacing(10);
    layout->addWidget(loaderLabel);
    layout->addWidget(appleRadio);
    layout->addWidget(linuxRadio);
    layout->addWidget(ostrelRadio);
    layout->addWidget(blurbLabel);
    layout->addSpacing(15);
    layout->addWidget(backupLabel);
    layout->addWidget(backupBox);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(saveAsLabel);
    pathRow->addWidget(pathEdit);
    pathRow->addWidget(browseButton);
    layout->addLayout(pathRow);
    layout->addWidget(warningLabel);

    connect(appleRadio, &QRadioButton::toggled, this, &InstallPage::setLoader1Blurb);
    connect(linuxRadio, &QRadioButton::toggled, this, &InstallPage::setLoader1Blurb);
    connect(ostrelRadio, &QRadioButton::toggled, this, &InstallPage::setLoader2Blurb);
    connect(backupBox, &QCheckBox::toggled, this, &InstallPage::setBackupBlurb);
    connect(pathEdit, &QLineEdit::textChanged, this, &InstallPage::completeStateChanged);
    connect(browseButton, &QPushButton::released, this, &InstallPage::openBrowseDialog);
    connect(musicInsteadBox, &QCheckBox::toggled, this, &InstallPage::completeStateChanged);

    // Presets, in effect before the auto-pilot's Next.
    QRadioButton* loader = ostrelRadio;
    if (session.loaderType == LoaderType::Apple1)
        loader = appleRadio;
    else if (session.loaderType == LoaderType::Linux1)
        loader = linuxRadio;
    loader->setChecked(true);

    backupBox->setChecked(true);
    setBackupBlurb(true);
    if (autoPilot) {
        if (session.makeBackup)
            pathEdit->setText(session.backupPath);
        else
            backupBox->setChecked(false);
    }
    // A backup may crash the video and nano firmware: never proposed there.
    if (isVideoOrNano(session.iPodGeneration))
        backupBox->setChecked(false);
    room = checkRoom();
}

// The firmware partition must keep its images: a plan that cannot is said
// here, before the downloads and the backup, not by the partitioning later.
bool InstallPage::checkRoom()
{
    roomLabel->hide();
    musicInsteadBox->hide();
    // Without a disk there is nothing to measure; the partitioning checks again.
    if ((session.shrinkPartition != 1 && session.shrinkPartition != 2) || !session.iPodDevice ||
        !session.iPodPartitionTable)
        return true;
    const PlanRoom plan =
        planRoom(session.iPodDevice, session.iPodPartitionTable, session.shrinkPartition, session.linuxPartitionSize);
    if (plan.room) {
        session.linuxPartitionSize = plan.linuxSectors;
        return true;
    }
    const int smallestMb = int(plan.smallestSectors / 2048);
    if (plan.error < 0)
        noRoomReason = tr("The images in the firmware partition cannot be read (%1), so the space they need is "
                          "unknown.")
                           .arg(QString::fromLocal8Bit(strerror(-plan.error)));
    else if (session.shrinkPartition == 1)
        noRoomReason = tr("There is no room for Harrowfen on the firmware partition: it must keep %1MB for its "
                          "images, and the Linux partition needs at least %2MB.")
                           .arg((plan.firmwareNeeds + 2047) / 2048)
                           .arg(smallestMb);
    else
        noRoomReason = tr("There is no room for a Linux partition of at least %1 MB on the music partition.")
                           .arg(smallestMb);
    const bool musicOffered =
        session.shrinkPartition == 1 &&
        planRoom(session.iPodDevice, session.iPodPartitionTable, 2, session.linuxPartitionSize).room;
    const QString way = musicOffered ? tr("Take the space from the music partition instead, or press Back.")
                                     : tr("Press Back or Cancel; nothing has been changed.");
    roomLabel->setText(QStringLiteral("<font color=\"red\">%1 %2</font>").arg(noRoomReason.toHtmlEscaped(), way));
    roomLabel->setAccessibleName(noRoomReason);
    roomLabel->show();
    musicInsteadBox->setVisible(musicOffered);
    musicInsteadBox->setChecked(false);
    return false;
}

QString InstallPage::loader1Blurb()
{
    return tr("To boot the non-default OS, hold rewind as your iPod restarts.");
}

QString InstallPage::loader2Blurb()
{
    return tr("Ostrel2 can also load Rockbox, multiple kernels, etc; see the Harrowfen wiki for more information.");
}

void InstallPage::setLoader1Blurb(bool on)
{
    if (on)
        blurbLabel->setText(loader1Blurb());
}

void InstallPage::setLoader2Blurb(bool on)
{
    if (on)
        blurbLabel->setText(loader2Blurb());
}

void InstallPage::setBackupBlurb(bool on)
{
    warningLabel->setVisible(!on);
    saveAsLabel->setVisible(on);
    pathEdit->setVisible(on);
    browseButton->setVisible(on);
    emit completeStateChanged();
}

void InstallPage::openBrowseDialog()
{
    // Starts at the folder and name shown; replacing a file is asked here,
    // with No as the default, not by the dialog.
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Choose a place to save your backup."),
                                                      pathEdit->text(), QStringLiteral("Firmware backup files (*.fw)"),
                                                      nullptr, QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty() || !mayReplace(path))
        return;
    pathEdit->setText(path);
}

// An existing file may be the only backup of the iPod as it was before an
// earlier install: replacing it is the user's decision, default No. Unattended
// nobody is asked; the backup then keeps a file of this state and refuses any
// other.
bool InstallPage::mayReplace(const QString& path)
{
    if (path == replaceAgreed || autoPilot || !QFileInfo(path).exists())
        return true;
    if (!MessageBox::ask(tr("Replace the backup file?"),
                         tr("<p>The file <b>%1</b> already exists.</p><p>If it is a backup of this iPod as it was "
                            "before an earlier install, replacing it loses that state for good. A file that already "
                            "holds the iPod as it is now is kept as it is.</p><p>Replace it with a new backup?</p>")
                             .arg(path.toHtmlEscaped())))
        return false;
    replaceAgreed = path;
    return true;
}

bool InstallPage::isComplete()
{
    return (!backupBox->isChecked() || !pathEdit->text().isEmpty()) && (room || musicInsteadBox->isChecked());
}

void InstallPage::resetPage()
{
    // Entered, or left through Back (what it queued is taken back then): no
    // backup of this run is on its way.
    session.backupMadeThisRun = false;
    // Nobody can choose the music partition unattended: it holds the music.
    if (autoPilot && !room)
        QTimer::singleShot(0, this, [reason = noRoomReason] {
            MessageBox::stopUnattended(reason + QLatin1Char(' ') + tr("Nothing has been changed."));
        });
    else if (autoPilot && !isComplete())
        QTimer::singleShot(0, this, [] {
            MessageBox::stopUnattended(tr("A backup was asked for, but no file to save it in was given."));
        });
}

WizardPage* InstallPage::nextPage()
{
    if (!room) {
        if (!musicInsteadBox->isChecked())
            return nullptr;
        Partition* music = session.iPodPartitionTable ? session.iPodPartitionTable->partition(1) : nullptr;
        session.shrinkPartition = 2;
        session.linuxPartitionSize = musicAreaPlan(music ? music->length() : 0);
        const PlanRoom plan = planRoom(session.iPodDevice, session.iPodPartitionTable, 2, session.linuxPartitionSize);
        if (!plan.room)
            return nullptr;
        session.linuxPartitionSize = plan.linuxSectors;
        room = true; // Back to this page rebuilds it from the location page's plan
    }
    if (backupBox->isChecked()) {
        if (!mayReplace(pathEdit->text()))
            return nullptr;
        session.makeBackup = true;
        session.backupPath = pathEdit->text();
        session.backupMadeThisRun = true;
        ActionQueue::append(
            new BackupAction(session.iPodDevice, session.backupPath, session.backupPath == replaceAgreed), this);
    } else {
        session.makeBackup = false;
        session.backupPath.clear();
        session.backupMadeThisRun = false;
    }
    if (appleRadio->isChecked())
        session.loaderType = LoaderType::Apple1;
    else if (linuxRadio->isChecked())
        session.loaderType = LoaderType::Linux1;
    else
        session.loaderType = LoaderType::Loader2;
    queuePartitioningActions(session.iPodDevice, session.shrinkPartition, session.linuxPartitionSize, this);
    return new PackagesPage(wizard, session.installMode == Install);
}
