/*
 * Lays the welcome picture and one rich-text label side by side, and on Next hands the wizard a
 * newly made location page. The text is put together once, in the constructor, from a translated
 * body and a link built on the project's web host.
 */
#include "wizard/IntroductionPage.h"

#include "wizard/PodLocationPage.h"
#include "state/Settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

IntroductionPage::IntroductionPage(Installer* wizard) : InstallerPage(wizard)
{
    // Both markers are filled by one arg call, so a percent sign in the translated caption is not
    // taken for a marker. The finished anchor then replaces %1 in the text below.
    const QString link = QStringLiteral("<a href=\"http://%1/wiki/Key_Combinations\">%2</a>")
                             .arg(projectWebHost, tr("the Harrowfen website"));
    // One sentence for the translators, the link in its place.
    textLabel = new QLabel(
        tr("<p><b>Welcome to the Harrowfen installer!</b></p>\n"
           "<p>In just a few short steps, this program will help you install Linux on your iPod. "
           "Please close all programs accessing your iPod before continuing.</p>\n"
           "<p>If something goes wrong during this process, and your iPod refuses to boot normally, "
           "<i>don't panic!</i> Follow the directions at %1 to reboot the iPod to disk mode, then rerun "
           "this installer and choose to restore the backup you hopefully made. <i>It is impossible to "
           "permanently damage your iPod by installing Harrowfen!</i></p>\n"
           "<p>Now, make sure your iPod is plugged in and nothing is using it, verify that you are an "
           "administrator, and press Next to run a few checks. This may take a few seconds; be "
           "patient.</p>\n")
            .arg(link));
    textLabel->setWordWrap(true);
    textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    textLabel->setMaximumWidth(370);
    // Without this a click on the link would only emit a signal and open no browser.
    textLabel->setOpenExternalLinks(true);

    pictureLabel = new QLabel;
    pictureLabel->setPixmap(QPixmap(QStringLiteral(":/installer.png")));
    pictureLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The layout belongs to the page and makes the page parent of both labels, which were created
    // without one.
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(pictureLabel);
    layout->addSpacing(10);
    layout->addWidget(textLabel);
}

WizardPage* IntroductionPage::nextPage()
{
    return new PodLocationPage(wizard);
}
