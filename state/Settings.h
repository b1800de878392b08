#pragma once
// Process-wide settings of the installer that concern the program, not a disk
// or a run (those are a PodSession's), filled from the command line at start-up.
#include <QString>

extern bool autoPilot;
extern QString packageListSource;
extern QString proxy;

// Where the project lives on the net; one place, used by the default package
// list URL and the pages' help texts.
extern QString projectWebHost;
extern QString projectIrcChannel;
extern QString projectIrcNetwork;

// The package list on the project wiki: the raw text of its installation-sources page.
QString defaultPackageListSource();
// Puts every setting above back to its start-up value. The raw-device
// settings are apart (resetGriselSettings).
void resetInstallerSettings();
