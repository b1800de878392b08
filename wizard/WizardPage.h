#pragma once
// The page base classes of the wizard window.
#include <QWidget>

class Installer;
struct PodSession;

class WizardPage : public QWidget {
    Q_OBJECT
public:
    // Hidden at once: a page is visible only while the wizard shows it.
    explicit WizardPage(QWidget* parent = nullptr);

public slots:
    // Brings the page to its initial state; called each time the page is entered or left by Back.
    virtual void resetPage();
    // The page that follows (created now, or handed over); null when there is none.
    virtual WizardPage* nextPage();
    virtual bool isLastPage();
    virtual bool isComplete();

public:
    // False while the page must not be left through Back (the action page while
    // it runs); showing the page then keeps the Back button disabled.
    bool backAllowed() const { return allowBack; }
    void setBackAllowed(bool allow) { allowBack = allow; }

signals:
    // Sent whenever the answer of isComplete() may have changed.
    void completeStateChanged();

private:
    bool allowBack = true;
};

// A page of the installer window; the window is its Qt parent.
class InstallerPage : public WizardPage {
    Q_OBJECT
public:
    explicit InstallerPage(Installer* wizard);

protected:
    Installer* wizard;
    // The window's session: what the page shows and queues work on.
    PodSession& session;
};
