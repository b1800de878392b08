#include "wizard/PartitioningPage.h"

#include "actions/FormatSize.h"
#include "fs/fat32/FatTreeWriter.h"
#include "state/InstallPlan.h"
#include "state/PodSession.h"
#include "state/Settings.h"
#include "vfs/Partition.h"
#include "wizard/InstallPage.h"
#include "wizard/Installer.h"
#include "wizard/MessageBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int64_t kSectorsPerMb = 2048;
// The firmware partition keeps this much for the Apple firmware.
constexpr int64_t kFirmwareKeepsMb = kFirmwareKeeps / kSectorsPerMb;
constexpr int64_t kSmallestFromFirmwareMb = 16;
constexpr int64_t kSmallestFromMusicMb = 24;

uint32_t entryLength(const PodSession& session, int index)
{
    Partition* entry = session.iPodPartitionTable ? session.iPodPartitionTable->partition(index) : nullptr;
    return entry ? entry->length() : 0;
}

} // namespace

PartitioningPage::SizeRange PartitioningPage::sizeRange(int shrinkFrom, uint32_t partitionSectors)
{
    // The division drops a partial megabyte. A music partition of 98304 sectors is 48 MB and gives
    // 24 to 24, exactly one size; one of 81920 sectors is 40 MB and gives 24 to 20, so it has no
    // room.
    const int64_t megabytes = int64_t(partitionSectors) / kSectorsPerMb;
    if (shrinkFrom == 2)
        return {kSmallestFromMusicMb, megabytes / 2}; // at most half the music partition
    return {kSmallestFromFirmwareMb, megabytes - kFirmwareKeepsMb};
}

PartitioningPage::PartitioningPage(Installer* wizard) : InstallerPage(wizard)
{
    wizard->titleLabel->setText(tr("<b>Advanced Partitioning</b>"));
    wizard->subtitleLabel->setText(tr("Fill in the requested information and click Next."));

    introLabel = new QLabel(tr("<p>If you've chosen this path, I assume you know what you're doing. If you don't "
                               "understand this, just click Next; the defaults are OK.</p><p>Make room for "
                               "Harrowfen by:</p>"));
    introLabel->setWordWrap(true);
    firmwareRadio = new QRadioButton(tr("Shrinking the firmware partition"));
    dataRadio = new QRadioButton(tr("Shrinking the data partition"));
    (session.shrinkPartition == 2 ? dataRadio : firmwareRadio)->setChecked(true);
    sizeBox = new QSpinBox;
    sizeBox->setSuffix(tr(" MB"));
    sizeLabel = new QLabel(tr("How big should the Linux partition be?"));
    sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeLabel->setIndent(10);
    spaceLabel = new QLabel;
    spaceLabel->setWordWrap(true);
    eraseLabel = new QLabel;
    eraseLabel->setWordWrap(true);
    musicInUse = session.musicPartition ? Fat::volumeUsedBytes(session.musicPartition) : -1;
    sizeBox->setAccessibleName(tr("Size of the Linux partition"));
    sizeBox->setAccessibleDescription(tr("In megabytes, taken from the partition chosen above."));
    firmwareRadio->setAccessibleDescription(tr("The music partition and everything on it stay as they are."));
    dataRadio->setAccessibleDescription(tr("The music partition is made smaller and erased."));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(introLabel);
    layout->addWidget(firmwareRadio);
    layout->addWidget(dataRadio);
    layout->addSpacing(15);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(sizeLabel);
    sizeRow->addWidget(sizeBox);
    layout->addLayout(sizeRow);
    layout->addWidget(spaceLabel);
    layout->addWidget(eraseLabel);
    layout->addStretch(1);
    layout->addWidget(new QLabel(tr("Press Next to continue.")));

    setStuff();
    sizeBox->setValue(int(session.linuxPartitionSize / kSectorsPerMb));
    showPlan();

    connect(sizeBox, qOverload<int>(&QSpinBox::valueChanged), this, qOverload<int>(&PartitioningPage::setStuff));
    connect(firmwareRadio, &QRadioButton::toggled, this, &PartitioningPage::setSmallStuff);
    connect(dataRadio, &QRadioButton::toggled, this, &PartitioningPage::setBigStuff);
}

uint32_t PartitioningPage::shrinkingSectors() const
{
    return entryLength(session, session.shrinkPartition == 2 ? 1 : 0);
}

void PartitioningPage::setStuff()
{
    setStuff(-1);
}

void PartitioningPage::setStuff(int)
{
    const SizeRange range = sizeRange(session.shrinkPartition, shrinkingSectors());
    const bool hadRoom = room;
    room = range.hasRoom();
    // Both ends stay within int: the partition is at most 2^32 sectors.
    sizeBox->blockSignals(true);
    sizeBox->setRange(int(range.min), int(room ? range.max : range.min));
    sizeBox->blockSignals(false);
    sizeBox->setEnabled(room);
    showPlan();
    if (room != hadRoom)
        emit completeStateChanged();
}

// spaceLabel describes the value shown, or why there is none; eraseLabel
// says what shrinking the music partition costs.
void PartitioningPage::showPlan()
{
    const QString lost = musicInUse >= 0
                             ? tr("everything on it is lost: <b>%1</b> is in use now.").arg(formatSize(musicInUse))
                             : tr("everything on it is lost.");
    eraseLabel->setText(QStringLiteral("<font color=\"red\">%1</font>")
                            .arg(tr("<b>The music partition will be erased</b>: %1").arg(lost)));
    eraseLabel->setVisible(session.shrinkPartition == 2);

    const SizeRange range = sizeRange(session.shrinkPartition, shrinkingSectors());
    if (!range.hasRoom()) {
        spaceLabel->setText(tr("<b>There is no room</b> for Harrowfen on this partition: the Linux partition needs "
                               "at least <b>%1MB</b>. Choose the other partition or press Cancel.")
                                .arg(range.min));
        spaceLabel->setVisible(true);
        return;
    }
    const int64_t left = int64_t(shrinkingSectors()) / kSectorsPerMb - sizeBox->value();
    spaceLabel->setText(tr("This size configuration gives <b>%1MB</b> of space left for music and data.").arg(left));
    spaceLabel->setVisible(session.shrinkPartition == 2);
}

void PartitioningPage::setBigStuff(bool on)
{
    if (!on)
        return;
    session.shrinkPartition = 2;
    session.linuxPartitionSize = musicAreaPlan(entryLength(session, 1));
    setStuff();
    sizeBox->setValue(int(session.linuxPartitionSize / kSectorsPerMb));
}

void PartitioningPage::setSmallStuff(bool on)
{
    if (!on)
        return;
    session.shrinkPartition = 1;
    session.linuxPartitionSize = firmwareAreaPlan(entryLength(session, 0));
    setStuff();
    sizeBox->setValue(int(session.linuxPartitionSize / kSectorsPerMb));
}

void PartitioningPage::resetPage()
{
    if (autoPilot && !room) {
        const QString reason = tr("There is no room for a Linux partition of at least %1 MB on the %2 partition.")
                                   .arg(sizeRange(session.shrinkPartition, shrinkingSectors()).min)
                                   .arg(session.shrinkPartition == 2 ? tr("music") : tr("firmware"));
        QTimer::singleShot(0, this, [reason] { MessageBox::stopUnattended(reason); });
    }
}

WizardPage* PartitioningPage::nextPage()
{
    if (!room)
        return nullptr;
    session.linuxPartitionSize = uint32_t(sizeBox->value()) * uint32_t(kSectorsPerMb);
    return new InstallPage(wizard);
}
