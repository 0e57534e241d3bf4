#include "translate/TextButton.h"

#include <QPainter>

#include <cmath>

namespace norvel {

TextButton::TextButton(const QString &text, const QColor &color, int hPad, int vPad, QWidget *parent)
    : QAbstractButton(parent), m_color(color), m_hPad(hPad), m_vPad(vPad)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TextButton::setTextColor(const QColor &color)
{
    m_color = color;
    update();
}

QSize TextButton::sizeHint() const
{
    const QFontMetricsF fm(font());
    return QSize(int(std::ceil(fm.horizontalAdvance(text()))) + 2 * m_hPad, int(std::ceil(fm.height())) + 2 * m_vPad);
}

void TextButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (!isEnabled())
        p.setOpacity(0.5);
    p.setPen(m_color);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        // Keyboard users see where they are.
        p.setPen(QPen(m_color, 1, Qt::DotLine));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
}

} // namespace norvel
