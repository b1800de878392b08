// Runs a packages page into one of the ends that finish the process, for the
// test that checks the exit status and what reached stderr.
//   packages_child package   a default package this iPod cannot run
//   packages_child provide   the list ends with a required capability unmet
//   packages_child failed    the list fails while the auto-pilot drives
#include "state/PodSession.h"
#include "state/Settings.h"
#include "tests/wizard/packages/PackageTreeKit.h"
#include "wizard/Installer.h"
#include "wizard/PackagesPage.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    resetInstallerSettings();
    PodSession session;
    autoPilot = true;
    session.iPodGeneration = 5;
    Installer wizard(session);
    auto* page = new PackagesPage(&wizard, true, PackagesPage::ListReading::Deferred);
    const QString scenario = argv[1];
    if (scenario == "package") {
        PackageTreeKit::feed(*page, "[kernel] K 1.0 : \"k\" at /p/k.bin supports 6 default yes", false);
    } else if (scenario == "provide") {
        PackageTreeKit::feed(*page, "[kernel] K 1.0 : \"k\" at /p/k.bin supports 6 default yes provides kernel",
                             false);
        if (!page->unsatisfiedProvides().isEmpty())
            page->unsupportedRequiredProvide(page->unsatisfiedProvides().first());
    } else if (scenario == "failed") {
        page->listFailed("<b><font color=\"red\">Error: Not Found</font></b>");
    } else {
        return 2;
    }
    printf("still running\n");
    return 0;
}
