#pragma once
// The installer's one window: the wizard with the introduction page first, and
// the two slots that (re)build the partition devices and filesystems through
// which every later step reaches the iPod.
#include "actions/Action.h"
#include "wizard/ComplexWizard.h"

class PartitionTable;
struct PodSession;

class Installer : public ComplexWizard, public DeviceSetupTarget {
    Q_OBJECT
public:
    // session: what every page and action of the window works on; it
    // outlives the window.
    explicit Installer(PodSession& session, QWidget* parent = nullptr);
    ~Installer() override;

    QObject* setupObject() override { return this; }

    PodSession& session() const { return podSession; }

    // The one window, for pages and actions that need its slots; null before
    // it is made and after it is gone.
    static Installer* instance();

public slots:
    // Replaces the session's three partition devices with ones over entries
    // 1..3 of table, which becomes its iPodPartitionTable.
    void setupDevices(PartitionTable* table) override;
    // Replaces the music (FAT32) and Linux (ext2) filesystems; a filesystem that
    // cannot be mounted ends the installer with status 1 after an error box.
    void setupFilesystems() override;

private:
    PodSession& podSession;
};
