#include "wizard/UnmountDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UnmountDialog::UnmountDialog(const std::vector<DiskUse>& inUse, QWidget* parent) : QDialog(parent), uses(inUse)
{
    setWindowTitle(tr("The iPod is in use"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(tr("Your computer is using these parts of the iPod. They must be unmounted before "
                                "the installer writes to the iPod:"));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    QString list;
    for (const DiskUse& use : uses)
        list += QStringLiteral("\u2022 ") + QString::fromStdString(describeDiskUse(use)) + QLatin1Char('\n');
    auto* listLabel = new QLabel(list.trimmed());
    listLabel->setObjectName(QStringLiteral("uses"));
    listLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(listLabel);
    problem = new QLabel;
    problem->setObjectName(QStringLiteral("problem"));
    problem->setWordWrap(true);
    problem->hide();
    layout->addWidget(problem);
    auto* buttons = new QDialogButtonBox;
    QPushButton* unmount = buttons->addButton(tr("Unmount"), QDialogButtonBox::AcceptRole);
    unmount->setObjectName(QStringLiteral("unmount"));
    unmount->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(unmount, &QPushButton::clicked, this, &UnmountDialog::unmountAll);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void UnmountDialog::unmountAll()
{
    // One by one: those that went are not tried again on the next press.
    while (!uses.empty()) {
        std::string why;
        if (unmountDiskUses({uses.front()}, &why) < 0) {
            // The dialog stays: the user may close the program holding it and try again.
            problem->setText(tr("Not unmounted: %1").arg(QString::fromStdString(why)));
            problem->show();
            return;
        }
        uses.erase(uses.begin());
    }
    accept();
}

bool UnmountDialog::askToUnmount(const std::vector<DiskUse>& uses, QWidget* parent)
{
    UnmountDialog dialog(uses, parent);
    return dialog.exec() == QDialog::Accepted;
}
