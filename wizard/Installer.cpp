#include "wizard/Installer.h"

#include "actions/ActionQueue.h"
#include "actions/ActionRunner.h"
#include "actions/InstallerLog.h"
#include "state/Settings.h"
#include "wizard/UnmountDialog.h"
#include "wizard/IntroductionPage.h"
#include "wizard/MessageBox.h"
#include "vfs/Partition.h"
#include "actions/PodSetup.h"
#include "pod/PodDevices.h"
#include "vfs/Interrupt.h"

#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

#include <QIcon>

namespace {
Installer* theWindow = nullptr;

// At a safe point after SIGINT, SIGTERM or SIGHUP: the caches reach the iPod,
// then the installer ends with 128 + the signal.
[[noreturn]] void endInterrupted(int signal)
{
    fprintf(stderr, "installer: %s\n", Interrupt::interruptedLine(signal).c_str());
    closePodDevices("installer");
    // Standard error goes through the log's copier thread: it must hand the
    // last lines on before _exit ends it.
    InstallerLog::finish(128 + signal);
    fflush(nullptr);
    _exit(128 + signal);
}
} // namespace

Installer* Installer::instance() { return theWindow; }

Installer::Installer(PodSession& session, QWidget* parent) : ComplexWizard(parent), podSession(session)
{
    theWindow = this;
    Action::setSetupTarget(this);
    setFirstPage(new IntroductionPage(this));
    setWindowTitle(tr("Harrowfen Installer"));
    setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
    resize(530, 410);
    setMinimumSize(500, 410);
    setMaximumSize(640, 500);
    ActionQueue::clear();
    Interrupt::install(endInterrupted);
    // On a page, with nothing running, a signal ends the installer at once;
    // a running action stops at its next safe point first.
    if (Interrupt::wakeDescriptor() >= 0) {
        auto* notifier = new QSocketNotifier(Interrupt::wakeDescriptor(), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [] {
            if (!ActionRunner::anyRunning())
                Interrupt::safePoint();
        });
    }
    // Unattended, a mounted filesystem refuses the run; otherwise the user
    // is asked before the first write.
    if (!autoPilot)
        ActionRunner::setInUseHandler([this](const std::vector<DiskUse>& uses) {
            return UnmountDialog::askToUnmount(uses, this);
        });
}

Installer::~Installer()
{
    ActionRunner::setInUseHandler(nullptr);
    if (Action::setupTarget() == this)
        Action::setSetupTarget(nullptr);
    if (theWindow == this)
        theWindow = nullptr;
}

void Installer::setupDevices(PartitionTable* table)
{
    podSetupDevices(podSession, table);
}

void Installer::setupFilesystems()
{
    QString message;
    if (podSetupFilesystems(podSession, &message) < 0)
        MessageBox::fatal(tr("Error"), message, tr("Quit"), 1);
}
