#pragma once
// Advanced install: which partition gives up room for Linux and how big the
// Linux partition becomes.
#include "wizard/WizardPage.h"

#include <cstdint>

class QLabel;
class QRadioButton;
class QSpinBox;

class PartitioningPage : public InstallerPage {
    Q_OBJECT
public:
    explicit PartitioningPage(Installer* wizard);

    // Unattended, a partition without room ends the run (nobody can choose another).
    void resetPage() override;
    WizardPage* nextPage() override;
    // False when the chosen partition cannot give up the smallest Linux partition.
    bool isComplete() override { return room; }

    // Sizes in MB the chosen partition of partitionSectors can give up;
    // max < min when it has no room. Signed: small partitions must not wrap.
    struct SizeRange {
        int64_t min = 0;
        int64_t max = 0;
        bool hasRoom() const { return max >= min; }
    };
    static SizeRange sizeRange(int shrinkFrom, uint32_t partitionSectors);

    QLabel* introLabel;
    QRadioButton* firmwareRadio;
    QRadioButton* dataRadio;
    QSpinBox* sizeBox;
    QLabel* sizeLabel;
    QLabel* spaceLabel;
    // Red, on the data path: the music partition is erased, and how much is on it.
    QLabel* eraseLabel;

public slots:
    void setBigStuff(bool on);
    void setSmallStuff(bool on);
    void setStuff(int value);
    void setStuff();

private:
    uint32_t shrinkingSectors() const;
    void showPlan();

    bool room = true;
    int64_t musicInUse = -1; // bytes in use on the music volume; -1: not known
};
