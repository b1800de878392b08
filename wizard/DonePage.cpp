#include "wizard/DonePage.h"

#include "wizard/Installer.h"
#include "pod/PodDevices.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "vfs/DiskEject.h"
#include "wizard/MessageBox.h"

#include <QHBoxLayout>
#include <cstring>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The iPod's disk: the host path under its device, or the one detection found.
std::string podDiskPath(const PodSession& session)
{
    const std::string opened = session.iPodDevice ? podDevices().hostPathOf(session.iPodDevice) : std::string();
    if (!opened.empty())
        return opened;
    return session.iPodDisk >= 0 ? podDevices().diskPath(session.iPodDisk) : std::string();
}

} // namespace

DonePage::DonePage(Installer* wizard) : InstallerPage(wizard)
{
    const QString again =
        tr("<p>Should you wish to install more packages, get updates, change your loader default, or uninstall "
           "Harrowfen, simply rerun this installer. It will detect your existing installation and offer you some "
           "choices.</p>\n<p>Thank you, and have fun!</p>");
    QString text;
    switch (session.installMode) {
    case Update:
        text = tr("<p><b>Your updates and package changes have been successfully installed.</b></p>\n") + again;
        break;
    case ChangeLoader:
        text = tr("<p><b>Your loader selection has been successfully changed.</b></p>\n") + again;
        break;
    case Uninstall:
        text = tr("<p>Harrowfen has been successfully uninstalled.</p>");
        break;
    default: {
        const QString forums = QStringLiteral("http://%1/forums").arg(projectWebHost);
        const QString wiki = QStringLiteral("http://%1/wiki").arg(projectWebHost);
        text = tr("<p><b>Congratulations!</b></p>\n") + tr("<p>You have successfully installed Harrowfen.</p>\n") +
               tr("<p>Should you wish to install more packages, get updates, change your loader default, or "
                  "uninstall Harrowfen, simply rerun this installer. It will detect your existing installation and "
                  "offer you new options.</p>\n") +
               tr("<p>If you need help, ask on the forums at <a href=\"%1\">%1</a> or in <b>%2</b> on %3. "
                  "<b><i>Please</i></b> search the wiki at <a href=\"%4\">%4</a> and the forums before you "
                  "ask.</p>\n")
                   .arg(forums, projectIrcChannel, projectIrcNetwork, wiki) +
               tr("<p>Thank you, and have fun!</p>");
    }
    }
    textLabel = new QLabel(text);
    textLabel->setWordWrap(true);
    textLabel->setOpenExternalLinks(true);
    ejectButton = new QPushButton(tr("Eject the iPod"));
    ejectButton->setObjectName(QStringLiteral("eject"));
    ejectLabel = new QLabel;
    ejectLabel->setObjectName(QStringLiteral("ejected"));
    ejectLabel->setWordWrap(true);
    connect(ejectButton, &QPushButton::clicked, this, &DonePage::eject);
    const std::string disk = podDiskPath(session);
    ejectButton->setVisible(!disk.empty() && !isImageFile(disk));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(textLabel);
    layout->addStretch(1);
    if (const QString logSentence = MessageBox::installerLogSentence(); !logSentence.isEmpty()) {
        auto* logRow = new QHBoxLayout;
        auto* logLabel = new QLabel(logSentence);
        logLabel->setObjectName(QStringLiteral("log"));
        logLabel->setWordWrap(true);
        logLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* copyButton = new QPushButton(tr("&Copy the log"));
        copyButton->setObjectName(QStringLiteral("copyLog"));
        connect(copyButton, &QPushButton::clicked, [] { MessageBox::copyInstallerLog(); });
        logRow->addWidget(logLabel, 1);
        logRow->addWidget(copyButton);
        layout->addLayout(logRow);
    }
    auto* ejectRow = new QHBoxLayout;
    ejectRow->addWidget(ejectButton);
    ejectRow->addWidget(ejectLabel, 1);
    layout->addLayout(ejectRow);

    // The work is done: Back would lead to a page whose Next does it all
    // again, and there is nothing left to cancel. Finish is the only way on.
    setBackAllowed(false);
    connect(wizard, &ComplexWizard::pageShown, this, [this](WizardPage* shown) {
        if (shown != this && !hidButtons)
            return; // another done page, built and never shown, leaves the row alone
        hidButtons = shown == this;
        this->wizard->backButton->setVisible(!hidButtons);
        this->wizard->cancelButton->setVisible(!hidButtons);
    });
}

QString DonePage::headerSubtitle(int mode)
{
    switch (mode) {
    case Update: return tr("The update is complete.");
    case ChangeLoader: return tr("The loader change is complete.");
    case Uninstall: return tr("Harrowfen has been uninstalled.");
    default: return tr("Installation is complete.");
    }
}

void DonePage::eject()
{
    const std::string disk = podDiskPath(session);
    // What rests in the cache goes to the iPod before the drive does.
    if (session.iPodDevice) {
        if (int r = session.iPodDevice->sync(); r < 0) {
            ejectLabel->setText(tr("The iPod was not ejected: its last changes could not be written (%1).")
                                    .arg(QString::fromLocal8Bit(strerror(-r))));
            return;
        }
    }
    const EjectOutcome outcome = ejectDisk(disk);
    ejectLabel->setText(QString::fromStdString(outcome.message));
    if (outcome.kind != EjectOutcome::Failed)
        ejectButton->setEnabled(false);
}

void DonePage::resetPage()
{
    wizard->titleLabel->setText(tr("<b>Finished</b>"));
    wizard->subtitleLabel->setText(headerSubtitle(session.installMode));
}
