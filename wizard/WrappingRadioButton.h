#pragma once
// A radio button whose text wraps at the button's width: a long choice in a
// window of fixed width shows all of its words instead of being cut off.
#include <QRadioButton>

class WrappingRadioButton : public QRadioButton {
    Q_OBJECT
public:
    explicit WrappingRadioButton(const QString& text, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The whole button, both lines of its text included, takes the click.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    int textIndent() const;
    int textHeight(int width) const;
};
