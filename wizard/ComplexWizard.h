#pragma once
// A fixed window showing one page at a time: header, page, and the Cancel /
// Back / Next row. Keeps the page history, the header texts of every step
// (so Back restores them) and, in auto-pilot, presses Next by itself.
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QWidget>

class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QPushButton;
class QVBoxLayout;
class WizardPage;

class ComplexWizard : public QWidget {
    Q_OBJECT
public:
    explicit ComplexWizard(QWidget* parent = nullptr);

    void setFirstPage(WizardPage* page);
    // Makes next the current page; title and subtitle are the header texts that
    // were shown when the user's action began (restored by Back).
    void advanceTo(WizardPage* next, const QString& title, const QString& subtitle);
    void setBackEnabled(bool enable);
    // Presses Next once control is back in the event loop, if the same page
    // is still shown and Next is enabled then.
    void pressNextSoon();

    WizardPage* currentPage() const { return history.isEmpty() ? nullptr : history.last(); }
    int historySize() const { return int(history.size()); }
    QFrame* header() const { return headerFrame; }

    // Pages write the header texts directly; the action page clicks Next itself.
    QLabel* titleLabel;
    QLabel* subtitleLabel;
    QPushButton* cancelButton;
    QPushButton* backButton;
    QPushButton* nextButton;

signals:
    // A page has just become the current one (before the auto-pilot may leave it).
    void pageShown(WizardPage* page);

public slots:
    void backButtonClicked();
    void nextButtonClicked();
    void completeStateChanged();

protected:
    // Enter and Return press Next wherever it is enabled: outside a dialog a
    // default button does not take them by itself. Escape presses Cancel.
    void keyPressEvent(QKeyEvent* event) override;
    // A new palette (a theme switched to dark) reaches the header band too.
    void changeEvent(QEvent* event) override;

private:
    void switchPage(WizardPage* old);
    void wireNextButton(bool lastPage);
    void pressNextOn(WizardPage* page);
    void applyHeaderPalette();
    void orderTabs();

    QList<WizardPage*> history;
    QStringList savedTitles;
    QStringList savedSubtitles;
    QHBoxLayout* buttonLayout;
    QVBoxLayout* mainLayout;
    QHBoxLayout* headerLayout;
    QVBoxLayout* headerTextLayout;
    QFrame* headerFrame;
    QLabel* iconLabel;
    QMetaObject::Connection nextConnection;
    bool advancing = false;
};
