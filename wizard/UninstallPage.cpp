/*
 * Asks for the backup to restore and queues either that restore or an uninstall without a backup.
 * The path field, the check box and the stored problem text work together: each change of the path
 * judges the file anew and stores the result in problem, and isComplete reads it to open or close
 * Next. Unticking the box makes the file irrelevant. nextPage queues one action and goes on to the
 * review page.
 */
#include "wizard/UninstallPage.h"

#include "actions/ActionQueue.h"
#include "actions/HeuristicUninstallAction.h"
#include "actions/RestoreBackupAction.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "wizard/DoActionsPage.h"
#include "wizard/DonePage.h"
#include "wizard/Installer.h"
#include "wizard/ReviewPage.h"
#include "wizard/MessageBox.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

UninstallPage::UninstallPage(Installer* wizard) : InstallerPage(wizard)
{
    wizard->titleLabel->setText(tr("<b>Uninstallation Information</b>"));
    wizard->subtitleLabel->setText(tr("Fill in the information below and click Next."));
    introLabel = new QLabel(tr("Uninstallation can be done most reliably if you made a backup. If you did, please "
                               "browse to its path below. If not, uncheck the box and I'll see what I can do."));
    introLabel->setWordWrap(true);
    noBackupLabel = new QLabel(
        tr("OK, I guess you didn't make one. In the future, please do so. I'll try my best to restore your iPod to "
           "normal, but I may not be able to; in this case, you'll need to use iTunes to restore it, erasing all "
           "music and data. Sorry. Click Next."));
    noBackupLabel->setWordWrap(true);
    backupBox = new QCheckBox(tr("Yes! I made a backup."));
    backupBox->setChecked(true);
    loadLabel = new QLabel(tr("Load backup:"));
    pathEdit = new QLineEdit;
    pathEdit->setAccessibleName(tr("Backup file to restore"));
    pathEdit->setAccessibleDescription(tr("The backup of the firmware partition made before Harrowfen was installed."));
    browseButton = new QPushButton(tr("Browse..."));
    browseButton->setAccessibleName(tr("Choose the backup file to restore"));
    backupBox->setAccessibleDescription(tr("Untick when there is no backup of this iPod."));
    problemLabel = new QLabel;
    problemLabel->setWordWrap(true);
    problemLabel->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(introLabel);
    layout->addSpacing(10);
    layout->addWidget(backupBox);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(loadLabel);
    pathRow->addWidget(pathEdit);
    pathRow->addWidget(browseButton);
    layout->addLayout(pathRow);
    layout->addWidget(problemLabel);
    layout->addWidget(noBackupLabel);
    noBackupLabel->hide();
    layout->addStretch(1);

    connect(backupBox, &QCheckBox::toggled, this, &UninstallPage::setBackupBlurb);
    connect(pathEdit, &QLineEdit::textChanged, this, &UninstallPage::checkBackupFile);
    connect(browseButton, &QPushButton::released, this, &UninstallPage::openBrowseDialog);

    // Run once by hand, as no signal has been sent yet. It sets problem for the empty field, which
    // keeps Next closed, and has to come before setBackupBlurb, which reads problem.
    checkBackupFile();
    setBackupBlurb(true);
    // Setting the text runs checkBackupFile through textChanged. An empty path changes nothing and
    // sends no such signal, so the state is also announced here.
    if (autoPilot && session.makeBackup) {
        pathEdit->setText(session.backupPath);
        emit completeStateChanged();
    }
}

// Judged when chosen, with the checks the restore makes before it writes: a
// file that is no backup, or one of another disk, never gets as far as Next.
void UninstallPage::checkBackupFile()
{
    const QString path = pathEdit->text();
    if (path.isEmpty())
        problem = tr("No backup file to restore was given.");
    else if (!QFileInfo(path).isFile())
        problem = tr("The backup file %1 does not exist or is not a regular file.").arg(path);
    else
        problem = RestoreBackupAction::problemWith(path, session.iPodDevice);
    // An empty field needs no red text: the page says what to fill in.
    problemLabel->setText(QStringLiteral("<font color=\"red\">%1</font>").arg(problem.toHtmlEscaped()));
    // An empty path still leaves problem set, so Next stays closed although no red text is shown.
    problemLabel->setVisible(backupBox->isChecked() && !path.isEmpty() && !problem.isEmpty());
    emit completeStateChanged();
}

// Swaps the path row for the notice about a missing backup. The path and its problem are kept
// while hidden, so ticking the box again brings back the same verdict without reading the file
// again.
void UninstallPage::setBackupBlurb(bool on)
{
    noBackupLabel->setVisible(!on);
    problemLabel->setVisible(on && !pathEdit->text().isEmpty() && !problem.isEmpty());
    loadLabel->setVisible(on);
    pathEdit->setVisible(on);
    browseButton->setVisible(on);
    emit completeStateChanged();
}

void UninstallPage::openBrowseDialog()
{
    // Starts at the folder and name shown.
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Choose a backup file to restore:"),
                                                      pathEdit->text(), QStringLiteral("Firmware backup files (*.fw)"));
    // A cancelled dialog returns an empty string, and the path already entered is kept.
    if (!path.isEmpty())
        pathEdit->setText(path);
}

// Without a backup there is nothing to check. With one, the last verdict of checkBackupFile
// decides.
bool UninstallPage::isComplete()
{
    if (!backupBox->isChecked())
        return true;
    return problem.isEmpty();
}

// Clears nothing. Under the auto-pilot nobody can correct a bad path, so the run is stopped with
// the reason instead of waiting here.
void UninstallPage::resetPage()
{
    if (autoPilot && !isComplete()) {
        const QString reason = problem;
        // Delayed until control is back in the event loop, with its own copy of the reason.
        QTimer::singleShot(0, this, [reason] { MessageBox::stopUnattended(reason); });
    }
}

WizardPage* UninstallPage::nextPage()
{
    if (!isComplete())
        return nullptr;
    // The restore gets the open device and the file; the uninstall without a backup gets only the
    // disk number.
    if (backupBox->isChecked())
        ActionQueue::append(new RestoreBackupAction(session.iPodDevice, pathEdit->text()), this);
    else
        ActionQueue::append(new HeuristicUninstallAction(session.iPodDisk), this);
    return new ReviewPage(wizard);
}
