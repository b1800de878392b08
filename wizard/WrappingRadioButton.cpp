/*
 * Measures and paints a radio button whose label wraps. Measuring and painting share the same
 * indent and text flags, so the height reported for a width fits the text drawn at that width.
 */
#include "wizard/WrappingRadioButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
constexpr int kMinimumTextWidth = 120;

} // namespace

WrappingRadioButton::WrappingRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingRadioButton::textIndent() const
{
    return style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, this) +
           style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, this);
}

int WrappingRadioButton::textHeight(int width) const
{
    // The floor of 1 keeps the rectangle valid when the button is narrower than its indent; the
    // huge height leaves only the width to limit the text.
    const int textWidth = qMax(1, width - textIndent());
    return fontMetrics().boundingRect(QRect(0, 0, textWidth, 1 << 20), kTextFlags, text()).height();
}

int WrappingRadioButton::heightForWidth(int width) const
{
    const int indicator = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, this);
    // The one-line height of a plain button, so short texts look the same.
    return qMax(QRadioButton::sizeHint().height(), qMax(indicator, textHeight(width)) + 2);
}

QSize WrappingRadioButton::sizeHint() const
{
    const QSize plain = QRadioButton::sizeHint();
    return QSize(plain.width(), heightForWidth(plain.width()));
}

QSize WrappingRadioButton::minimumSizeHint() const
{
    // Allows shrinking until 120 pixels remain for text, with the height that this narrow width
    // needs.
    const int width = textIndent() + kMinimumTextWidth;
    return QSize(width, heightForWidth(width));
}

void WrappingRadioButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString label = option.text;
    option.text.clear(); // the style draws the indicator and focus; the text is ours
    painter.drawControl(QStyle::CE_RadioButton, option);
    QRect area = rect();
    area.setLeft(textIndent());
    // The label is drawn without the style, so the greyed colour of a disabled button must be
    // picked here.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(area, kTextFlags, label);
}
