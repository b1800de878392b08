#include "wizard/ComplexWizard.h"

#include "actions/ActionQueue.h"
#include "state/Settings.h"
#include "wizard/WizardPage.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// The pictures are compiled into this static library; register them once.
static void initPictures()
{
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(pictures);
        done = true;
    }
}

ComplexWizard::ComplexWizard(QWidget* parent) : QWidget(parent)
{
    initPictures();

    cancelButton = new QPushButton(tr("&Cancel"));
    backButton = new QPushButton(tr("< &Back"));
    nextButton = new QPushButton(tr("&Next >"));
    cancelButton->setAccessibleDescription(tr("Quits the installer"));
    backButton->setAccessibleDescription(tr("Returns to the previous page"));
    nextButton->setAccessibleDescription(tr("Goes on to the next page"));
    connect(cancelButton, &QPushButton::clicked, qApp, &QApplication::closeAllWindows);
    connect(backButton, &QPushButton::clicked, this, &ComplexWizard::backButtonClicked);

    buttonLayout = new QHBoxLayout;
    buttonLayout->addStretch(1);
    buttonLayout->addWidget(cancelButton);
    buttonLayout->addSpacing(5);
    buttonLayout->addWidget(backButton);
    buttonLayout->addWidget(nextButton);

    titleLabel = new QLabel(tr("<b>Harrowfen Installer</b>"));
    subtitleLabel = new QLabel(tr("Follow the directions on this page and click Next."));
    subtitleLabel->setAlignment(Qt::AlignLeft);
    subtitleLabel->setIndent(20);
    // Long subtitles take a second line instead of being cut at the window's edge.
    subtitleLabel->setWordWrap(true);

    headerTextLayout = new QVBoxLayout;
    headerTextLayout->addWidget(titleLabel);
    headerTextLayout->addSpacing(10);
    headerTextLayout->addWidget(subtitleLabel);

    iconLabel = new QLabel;
    iconLabel->setPixmap(QPixmap(QStringLiteral(":/icon.png")));
    headerLayout = new QHBoxLayout;
    // The texts take the free width, so a wrapping subtitle uses all of it.
    headerLayout->addLayout(headerTextLayout, 1);
    headerLayout->addWidget(iconLabel);

    headerFrame = new QFrame(this);
    headerFrame->setLayout(headerLayout);
    headerFrame->setFrameShape(QFrame::StyledPanel);
    headerFrame->setFrameShadow(QFrame::Raised);
    headerFrame->setLineWidth(2);
    headerFrame->setMaximumHeight(90);
    headerFrame->setAutoFillBackground(true);
    applyHeaderPalette();
    headerFrame->hide();

    mainLayout = new QVBoxLayout;
    mainLayout->addLayout(buttonLayout);
    setLayout(mainLayout);
}

void ComplexWizard::setFirstPage(WizardPage* page)
{
    page->resetPage();
    history.append(page);
    switchPage(nullptr);
}

void ComplexWizard::nextButtonClicked()
{
    WizardPage* current = currentPage();
    // A page may show a modal box while it builds its successor; an auto-pilot
    // click arriving meanwhile must not build a second one.
    if (!current || advancing)
        return;
    // Copied before nextPage() runs, because the constructor of the new page may write its own
    // texts into these labels.
    const QString title = titleLabel->text();
    const QString subtitle = subtitleLabel->text();
    advancing = true;
    WizardPage* next = current->nextPage();
    advancing = false;
    if (!next) {
        // No page of this installer does so; keep the current page and its header.
        titleLabel->setText(title);
        subtitleLabel->setText(subtitle);
        return;
    }
    advanceTo(next, title, subtitle);
}

void ComplexWizard::advanceTo(WizardPage* next, const QString& title, const QString& subtitle)
{
    savedTitles.append(title);
    savedSubtitles.append(subtitle);
    // Taken before the append, after which currentPage() is already next.
    WizardPage* old = currentPage();
    next->resetPage();
    history.append(next);
    switchPage(old);
}

void ComplexWizard::backButtonClicked()
{
    if (history.size() < 2)
        return;
    // From here on currentPage() is the page returned to, which withdraw() and switchPage() below
    // rely on. The page left is reset and hidden, not deleted.
    WizardPage* old = history.takeLast();
    old->resetPage();
    // With pages A, B and C in history, the lists hold the texts of A and B; leaving C takes those
    // of B.
    titleLabel->setText(savedTitles.takeLast());
    subtitleLabel->setText(savedSubtitles.takeLast());
    // The page we return to will queue its work again on its next Next; what
    // it queued last time and has not run yet is taken back.
    ActionQueue::withdraw(currentPage());
    switchPage(old);
}

void ComplexWizard::switchPage(WizardPage* old)
{
    if (old) {
        old->hide();
        mainLayout->removeWidget(old);
        disconnect(old, &WizardPage::completeStateChanged, this, &ComplexWizard::completeStateChanged);
    }
    mainLayout->removeWidget(headerFrame);
    headerFrame->hide();

    WizardPage* page = currentPage();
    mainLayout->insertWidget(0, page);
    if (history.size() > 1) {
        mainLayout->insertWidget(0, headerFrame);
        headerFrame->show();
    }
    page->show();
    page->setFocus(Qt::OtherFocusReason);
    connect(page, &WizardPage::completeStateChanged, this, &ComplexWizard::completeStateChanged,
            Qt::UniqueConnection);

    backButton->setEnabled(history.size() > 1 && page->backAllowed());
    nextButton->setDefault(true);
    nextButton->setEnabled(false);
    wireNextButton(page->isLastPage());
    emit pageShown(page);
    completeStateChanged();
}

void ComplexWizard::applyHeaderPalette()
{
    // The band stands apart as the base of text fields does, in the theme's
    // own colours: a fixed light grey left white titles unreadable in a dark one.
    const QPalette theme = palette();
    QPalette band = theme;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        band.setColor(group, QPalette::Window, theme.color(group, QPalette::Base));
        band.setColor(group, QPalette::WindowText, theme.color(group, QPalette::Text));
    }
    headerFrame->setPalette(band);
}

void ComplexWizard::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyHeaderPalette();
}

void ComplexWizard::orderTabs()
{
    // The page from top to bottom (its widgets' own order), then Back, Next
    // and Cancel, whatever order the buttons stand in on the screen.
    QList<QWidget*> chain;
    if (WizardPage* page = currentPage()) {
        for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain())
            if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus))
                chain.append(w);
    }
    chain << backButton << nextButton << cancelButton;
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void ComplexWizard::wireNextButton(bool lastPage)
{
    // Exactly one of the two connections exists at any time.
    disconnect(nextConnection);
    disconnect(nextButton, &QPushButton::clicked, qApp, nullptr);
    disconnect(nextButton, &QPushButton::clicked, this, nullptr);
    if (lastPage) {
        nextConnection = connect(nextButton, &QPushButton::clicked, qApp, &QApplication::closeAllWindows);
        nextButton->setText(tr("&Finish"));
    } else {
        nextConnection = connect(nextButton, &QPushButton::clicked, this, &ComplexWizard::nextButtonClicked);
        nextButton->setText(tr("&Next >"));
    }
}

void ComplexWizard::completeStateChanged()
{
    WizardPage* page = currentPage();
    const bool complete = page && page->isComplete();
    nextButton->setEnabled(complete);
    // A page may have built its inputs since it was shown.
    orderTabs();
    // The auto-pilot may have been switched off by the time the loop runs.
    if (autoPilot && complete)
        QTimer::singleShot(0, this, [this, page] {
            if (autoPilot)
                pressNextOn(page);
        });
}

void ComplexWizard::pressNextSoon()
{
    QTimer::singleShot(0, this, [this, page = currentPage()] { pressNextOn(page); });
}

// From the event loop, so the page that became complete finishes what it is
// doing first; a page left meanwhile is not pressed on.
void ComplexWizard::pressNextOn(WizardPage* page)
{
    if (currentPage() == page && nextButton->isEnabled() && nextButton->isVisible())
        nextButton->click();
}

void ComplexWizard::setBackEnabled(bool enable)
{
    backButton->setEnabled(enable);
}

void ComplexWizard::keyPressEvent(QKeyEvent* event)
{
    // Escape is Cancel, as in a dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (cancelButton->isEnabled() && cancelButton->isVisible())
            cancelButton->click();
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || (event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier))) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    if (nextButton->isEnabled() && nextButton->isVisible())
        nextButton->click();
}
