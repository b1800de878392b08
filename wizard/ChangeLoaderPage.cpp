#include "wizard/ChangeLoaderPage.h"

#include "actions/ActionQueue.h"
#include "actions/ChangeLoaderAction.h"
#include "actions/FirmwareRecreateAction.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "wizard/DoActionsPage.h"
#include "wizard/DonePage.h"
#include "wizard/InstallPage.h"
#include "wizard/Installer.h"
#include "wizard/ReviewPage.h"
#include "wizard/PackagesPage.h"

#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

ChangeLoaderPage::ChangeLoaderPage(Installer* wizard)
    : InstallerPage(wizard), installedType(session.loaderType), recordedType(session.loaderType)
{
    // An arrangement that was never recorded is read from the partition.
    const LoaderRepair repair = LoaderRepair::inspect(FirmwareTarget::of(session), recordedType);
    if (session.loaderType == LoaderType::Unknown && repair.found != LoaderType::Unknown)
        installedType = session.loaderType = repair.found;
    repairLabel = new QLabel;
    repairLabel->setObjectName(QStringLiteral("repair"));
    repairLabel->setWordWrap(true);
    repairLabel->setVisible(repair.needed());
    if (repair.needed())
        repairLabel->setText(QStringLiteral("<b><font color=\"red\">%1</font></b>").arg(repair.reason.toHtmlEscaped()));

    wizard->titleLabel->setText(tr("<b>Loader Selection</b>"));
    wizard->subtitleLabel->setText(
        tr("Select the radio button for the loader to which you would like to change and click Next."));
    introLabel = new QLabel(tr("Please select the radio button for the load order or loader you want to change to "
                               "below. The currently selected one is your current loader."));
    introLabel->setWordWrap(true);
    appleRadio = new QRadioButton(tr("Standard loader with &Apple firmware default"));
    linuxRadio = new QRadioButton(tr("Standard loader with &Harrowfen default"));
    ostrelRadio = new QRadioButton(tr("&Ostrel2 (nice menu interface, but still experimental)"));
    // What the blurb below says once a loader is chosen, for a screen reader
    // that reads only the focused button.
    appleRadio->setAccessibleDescription(InstallPage::loader1Blurb());
    linuxRadio->setAccessibleDescription(InstallPage::loader1Blurb());
    ostrelRadio->setAccessibleDescription(InstallPage::loader2Blurb());
    blurbLabel = new QLabel;
    blurbLabel->setWordWrap(true);
    connect(appleRadio, &QRadioButton::toggled, this, &ChangeLoaderPage::setLoader1Blurb);
    connect(linuxRadio, &QRadioButton::toggled, this, &ChangeLoaderPage::setLoader1Blurb);
    connect(ostrelRadio, &QRadioButton::toggled, this, &ChangeLoaderPage::setLoader2Blurb);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(introLabel);
    layout->addWidget(appleRadio);
    layout->addWidget(linuxRadio);
    layout->addWidget(ostrelRadio);
    layout->addWidget(blurbLabel);
    layout->addWidget(repairLabel);
    layout->addStretch(1);
    resetPage();
}

void ChangeLoaderPage::resetPage()
{
    for (QRadioButton* radio : {appleRadio, linuxRadio, ostrelRadio}) {
        // Exclusive buttons cannot be unticked one by one.
        radio->setAutoExclusive(false);
        radio->setChecked(false);
        radio->setAutoExclusive(true);
    }
    if (session.loaderType == LoaderType::Apple1)
        appleRadio->setChecked(true);
    else if (session.loaderType == LoaderType::Linux1)
        linuxRadio->setChecked(true);
    else if (session.loaderType == LoaderType::Loader2)
        ostrelRadio->setChecked(true);
    emit completeStateChanged();
}

// toggled also fires for the button that loses its tick. Testing on keeps that second signal from
// replacing the text of the button just chosen, whichever signal comes first.
void ChangeLoaderPage::setLoader1Blurb(bool on)
{
    if (on)
        blurbLabel->setText(InstallPage::loader1Blurb());
    emit completeStateChanged();
}

void ChangeLoaderPage::setLoader2Blurb(bool on)
{
    if (on)
        blurbLabel->setText(InstallPage::loader2Blurb());
    emit completeStateChanged();
}

bool ChangeLoaderPage::isComplete()
{
    return appleRadio->isChecked() || linuxRadio->isChecked() || ostrelRadio->isChecked();
}

WizardPage* ChangeLoaderPage::nextPage()
{
    if (!isComplete())
        return nullptr;
    LoaderType newType = LoaderType::Apple1;
    if (ostrelRadio->isChecked())
        newType = LoaderType::Loader2;
    else if (linuxRadio->isChecked())
        newType = LoaderType::Linux1;
    const LoaderType oldType = installedType;

    // No backup is made on this path: the images come from the iPod, never
    // from a -b file of some other run.
    const std::string backup = session.backupOfThisRun().toLocal8Bit().toStdString();
    const FirmwareTarget target = FirmwareTarget::of(session);
    // Without a loader on the iPod there is nothing to rearrange: the
    // rebuild puts one in, in the new arrangement.
    const LoaderRepair repair = LoaderRepair::inspect(target, recordedType, newType);
    if (repair.fault != LoaderRepair::Fault::NoLoader)
        ActionQueue::append(new ChangeLoaderAction(oldType, newType, target, backup), this);
    session.loaderType = newType;

    // Between the two loader generations the loader package changes too.
    if ((oldType == LoaderType::Loader2) != (newType == LoaderType::Loader2))
        return new PackagesPage(wizard, true);

    if (repair.needed()) {
        repair.queue(session, target, ChangeLoader, this);
    } else {
        FirmwareRecreateJob job;
        job.loaderType = newType;
        job.mode = ChangeLoader;
        job.backupSource = backup;
        job.target = target;
        ActionQueue::append(new FirmwareRecreateAction(job), this);
    }
    return new ReviewPage(wizard);
}
