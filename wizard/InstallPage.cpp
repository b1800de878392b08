#include "wizard/InstallPage.h"

#include "actions/ActionQueue.h"
#include "actions/BackupAction.h"
#include "actions/PartitionAction.h"
#include "state/InstallPlan.h"
#include "state/PodGlobals.h"
#include "state/Settings.h"
#include "wizard/Installer.h"
#include "wizard/MessageBox.h"
#include "wizard/PackagesPage.h"
#include "wizard/WrappingRadioButton.h"

#include <QCheckBox>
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
    pathEdit = new QLineEdit(tempDir + QStringLiteral("/ipod_os_backup.fw"));
    browseButton = new QPushButton(tr("Browse..."));
    appleRadio->setAccessibleDescription(loader1Blurb());
    linuxRadio->setAccessibleDescription(loader1Blurb());
    ostrelRadio->setAccessibleName(tr("Ostrel2"));
    ostrelRadio->setAccessibleDescription(loader2Blurb());
    backupBox->setAccessibleDescription(tr("Saves the iPod's firmware partition to a file before anything is changed."));
    pathEdit->setAccessibleName(tr("Backup file"));
    pathEdit->setAccessibleDescription(tr("Where the backup of the firmware partition is saved."));
    browseButton->setAccessibleName(tr("Choose where to save the backup"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(introLabel);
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

    // Presets, in effect before the auto-pilot's Next.
    QRadioButton* loader = ostrelRadio;
    if (loaderType == LoaderType::Apple1)
        loader = appleRadio;
    else if (loaderType == LoaderType::Linux1)
        loader = linuxRadio;
    loader->setChecked(true);

    backupBox->setChecked(true);
    setBackupBlurb(true);
    if (autoPilot) {
        if (makeBackup)
            pathEdit->setText(backupPath);
        else
            backupBox->setChecked(false);
    }
    // A backup may crash the video and nano firmware: never proposed there.
    if (isVideoOrNano(iPodGeneration))
        backupBox->setChecked(false);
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
    return !backupBox->isChecked() || !pathEdit->text().isEmpty();
}

void InstallPage::resetPage()
{
    // Entered, or left through Back (what it queued is taken back then): no
    // backup of this run is on its way.
    backupMadeThisRun = false;
    if (autoPilot && !isComplete())
        QTimer::singleShot(0, this, [] {
            MessageBox::stopUnattended(tr("A backup was asked for, but no file to save it in was given."));
        });
}

WizardPage* InstallPage::nextPage()
{
    if (backupBox->isChecked()) {
        if (!mayReplace(pathEdit->text()))
            return nullptr;
        makeBackup = true;
        backupPath = pathEdit->text();
        backupMadeThisRun = true;
        ActionQueue::append(new BackupAction(iPodDevice, backupPath, backupPath == replaceAgreed), this);
    } else {
        makeBackup = false;
        backupPath.clear();
        backupMadeThisRun = false;
    }
    if (appleRadio->isChecked())
        loaderType = LoaderType::Apple1;
    else if (linuxRadio->isChecked())
        loaderType = LoaderType::Linux1;
    else
        loaderType = LoaderType::Loader2;
    queuePartitioningActions(iPodDevice, shrinkPartition, linuxPartitionSize, this);
    return new PackagesPage(wizard, installMode == Install);
}
