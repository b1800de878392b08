#include "wizard/DonePage.h"

#include "wizard/Installer.h"
#include "state/Settings.h"

#include <QLabel>
#include <QVBoxLayout>

DonePage::DonePage(Installer* wizard) : InstallerPage(wizard)
{
    const QString again =
        tr("<p>Should you wish to install more packages, get updates, change your loader default, or uninstall "
           "Harrowfen, simply rerun this installer. It will detect your existing installation and offer you some "
           "choices.</p>\n<p>Thank you, and have fun!</p>");
    QString text;
    switch (installMode) {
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
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(textLabel);
    layout->addStretch(1);
}

void DonePage::resetPage()
{
    wizard->titleLabel->setText(tr("<b>Finished</b>"));
    wizard->subtitleLabel->setText(tr("Installation is complete."));
}
