#pragma once
// Every message box of the installer goes through here: the box is modal and
// has no parent, its title and text are also written to stderr (so unattended
// runs leave a trace), and in auto-pilot it accepts itself as soon as it is open.
#include <QMessageBox>
#include <QString>

namespace MessageBox {

// A box with one button labelled buttonText; returns when it was dismissed.
void inform(QMessageBox::Icon icon, const QString& title, const QString& text, const QString& buttonText);
// The critical box after which the installer ends with the given status. It
// names the run's log, shows it under "Show Details..." and has a button that
// copies it to the clipboard.
[[noreturn]] void fatal(const QString& title, const QString& text, const QString& buttonText, int status);
// "A log of this run is in PATH." (empty when the run has no log), for the
// pages and boxes that end a run.
QString installerLogSentence();
// Puts the whole log of this run on the clipboard; false when there is none.
bool copyInstallerLog();

// Yes / No, No being the default; true for Yes. Auto-pilot answers Yes.
bool ask(const QString& title, const QString& text);

// An unattended run at a point where it would wait for a person: the reason
// goes to stderr (and the box, which accepts itself) and the installer ends
// with status 1.
[[noreturn]] void stopUnattended(const QString& reason);

// Delay before a box accepts itself in auto-pilot: none beyond the box's
// own event loop starting; nobody is there to read it.
constexpr int kAutoAcceptMs = 0;

} // namespace MessageBox
