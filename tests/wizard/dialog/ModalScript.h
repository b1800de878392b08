#pragma once
// Answers the modal windows a click opens, in turn: each step is given the
// next modal widget that appears (a dialog, a file dialog, a message box).
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class ModalScript : public QObject {
public:
    using Step = std::function<void(QWidget*)>;

    explicit ModalScript(QList<Step> steps) : steps(std::move(steps))
    {
        connect(&timer, &QTimer::timeout, this, &ModalScript::poll);
        timer.start(10);
    }

    // Every modal seen: a message box as "title|text", anything else by class.
    QStringList seen;
    bool finished() const { return steps.isEmpty(); }

    // A step that clicks the only button of a message box.
    static Step clickBox()
    {
        return [](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                box->buttons().first()->click();
        };
    }

private:
    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == last || steps.isEmpty())
            return;
        last = w;
        if (auto* box = qobject_cast<QMessageBox*>(w))
            seen << box->windowTitle() + QLatin1Char('|') + box->text();
        else
            seen << QString::fromLatin1(w->metaObject()->className());
        const Step step = steps.takeFirst();
        step(w);
    }

    QList<Step> steps;
    QPointer<QWidget> last;
    QTimer timer;
};
