/*
 * Writes the caller's title and subtitle into the wizard's header and puts the notice at the top
 * of an otherwise empty page.
 */
#include "wizard/PlaceholderPage.h"

#include "wizard/Installer.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(Installer* wizard, const QString& title, const QString& subtitle)
    : InstallerPage(wizard)
{
    wizard->titleLabel->setText(title);
    wizard->subtitleLabel->setText(subtitle);
    noticeLabel = new QLabel(tr("<p>This step is not available in this version of the installer yet.</p>"
                                "<p>Nothing has been changed on your iPod. Press Cancel to quit.</p>"));
    noticeLabel->setWordWrap(true);
    noticeLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Widgets a subclass appends to this layout land below the stretch, at the bottom of the page.
    pageLayout = new QVBoxLayout(this);
    pageLayout->addWidget(noticeLabel);
    pageLayout->addStretch(1);
}
