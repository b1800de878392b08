#pragma once
// Asked before the first write when the desktop has mounted filesystems of
// the iPod's disk: names each partition and its mount point, and either
// unmounts them all or leaves the disk alone.
#include "vfs/MountedFilesystems.h"

#include <QDialog>

#include <vector>

class QLabel;

class UnmountDialog : public QDialog {
    Q_OBJECT
public:
    explicit UnmountDialog(const std::vector<DiskUse>& uses, QWidget* parent = nullptr);

    // Shows the dialog; true once every use was unmounted, false for Cancel
    // (or an unmount that failed, after saying why).
    static bool askToUnmount(const std::vector<DiskUse>& uses, QWidget* parent = nullptr);

private:
    void unmountAll();

    std::vector<DiskUse> uses;
    QLabel* problem;
};
