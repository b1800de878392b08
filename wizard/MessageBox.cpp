/*
 * Shows the installer's modal boxes and repeats their text on stderr before they open. The
 * functions that show a box build it without a parent and pass it to run together with the button
 * that auto-pilot is to click. The fatal path also offers the run's log and then ends the process,
 * so its callers need no code for what follows.
 */
#include "wizard/MessageBox.h"

#include "actions/InstallerLog.h"
#include "state/Settings.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace MessageBox {

namespace {

void echo(const QString& title, const QString& text)
{
    // Rich texts are written as the user would read them.
    const QString plain = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), plain.toLocal8Bit().constData());
    fflush(stderr);
}

// Runs the box; in auto-pilot accept is clicked once the box's loop runs.
void run(QMessageBox& box, QAbstractButton* accept)
{
    // Armed before exec, which blocks until the box closes. The box is the timer's context, so the
    // click is dropped if the box is gone first.
    if (autoPilot)
        QTimer::singleShot(kAutoAcceptMs, &box, [accept] { accept->click(); });
    box.exec();
}

} // namespace

void inform(QMessageBox::Icon icon, const QString& title, const QString& text, const QString& buttonText)
{
    echo(title, text);
    QMessageBox box(icon, title, text, QMessageBox::NoButton, nullptr);
    QPushButton* button = box.addButton(buttonText, QMessageBox::AcceptRole);
    box.setDefaultButton(button);
    run(box, button);
}

void fatal(const QString& title, const QString& text, const QString& buttonText, int status)
{
    echo(title, text);
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::NoButton, nullptr);
    QPushButton* quit = box.addButton(buttonText, QMessageBox::AcceptRole);
    box.setDefaultButton(quit);
    // Named outright, so that Escape and the window's close control count as this button even when
    // the copy button is there too.
    box.setEscapeButton(quit);
    // Stays null when the run has no log; the loop below then shows the box just once.
    QPushButton* copy = nullptr;
    if (InstallerLog* log = InstallerLog::instance()) {
        box.setInformativeText(installerLogSentence());
        box.setDetailedText(log->contents());
        copy = box.addButton(QObject::tr("&Copy the log"), QMessageBox::ActionRole);
    }
    // Any button closes the box; the copy button opens it again.
    do
        run(box, quit);
    while (copy && box.clickedButton() == copy && copyInstallerLog());
    // The log is finished at exit, after the caches have been written back.
    InstallerLog::setExitStatus(status);
    std::exit(status);
}

QString installerLogSentence()
{
    const QString path = InstallerLog::path();
    return path.isEmpty() ? QString() : QObject::tr("A log of this run is in %1.").arg(path);
}

bool copyInstallerLog()
{
    InstallerLog* log = InstallerLog::instance();
    if (!log)
        return false;
    QGuiApplication::clipboard()->setText(log->contents());
    return true;
}

void stopUnattended(const QString& reason)
{
    fatal(QObject::tr("Harrowfen Installer"), reason, QObject::tr("Quit"), 1);
}

bool ask(const QString& title, const QString& text)
{
    echo(title, text);
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, nullptr);
    box.setDefaultButton(QMessageBox::No);
    run(box, box.button(QMessageBox::Yes));
    // Closing the box with Escape counts as No, so only a real Yes gives true.
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

} // namespace MessageBox
