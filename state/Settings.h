#pragma once
// Process-wide settings of the installer, filled from the command line at start-up
// and changed later only by the wizard pages (on the GUI thread, while no action runs).
#include "state/LoaderType.h"

#include <QString>

enum InstallMode { Install = 0, AdvancedInstall = 1, Update = 2, ChangeLoader = 3, Uninstall = 4 };

extern bool autoPilot;
extern int installMode;   // an InstallMode, kept as a plain int
extern LoaderType loaderType; // Unknown until chosen or read back from the iPod
extern bool makeBackup;
extern QString backupPath;
// Set when this run queued a backup to backupPath (the install page). Only
// then may a firmware rebuild read the existing images from that file: a -b
// file of another run may hold a different firmware.
extern bool backupMadeThisRun;
extern QString tempDir;
extern QString packageListSource;
extern QString proxy;

// Where the project lives on the net; one place, used by the default package
// list URL and the pages' help texts.
extern QString projectWebHost;
extern QString projectIrcChannel;
extern QString projectIrcNetwork;

// backupPath when this run made that backup, else empty (read the iPod).
QString backupOfThisRun();

// The package list on the project wiki: the raw text of its installation-sources page.
QString defaultPackageListSource();
// Puts every setting above back to its start-up value; tempDir becomes the
// absolute path of the current directory. The raw-device settings are apart
// (resetGriselSettings).
void resetInstallerSettings();
