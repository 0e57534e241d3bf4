/*
 * Paints a padded text button. Enabled, it is a rounded rectangle filled with PopupStyle's
 * gradient under a white label. Disabled, it is a bgSoft fill with a border line and a muted
 * label. A dotted white ring shows focus. setBusy swaps the whole painting for a child
 * BusySpinner, centred on each resize. sizeHint switches to the spinner's size plus the busy
 * padding.
 */
#include "translate/GradientButton.h"

#include "translate/BusySpinner.h"
#include "translate/PopupStyle.h"
#include "ui/NorvelTheme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace norvel {

GradientButton::GradientButton(const QString &text, int pixelSize, int hPad, int vPad, double radius, QWidget *parent)
    : QAbstractButton(parent), m_hPad(hPad), m_vPad(vPad), m_radius(radius), m_spinner(new BusySpinner(this))
{
    setText(text);
    setFont(NorvelTheme::font(pixelSize, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    // A fixed policy makes layouts give the button exactly its sizeHint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_spinner->hide();
}

void GradientButton::setBusy(bool busy, int busyVPad)
{
    // The padding is stored before the early return, so the next sizeHint in the busy state uses
    // it.
    m_busyVPad = busyVPad;
    if (m_busy == busy)
        return;
    m_busy = busy;
    m_spinner->setVisible(busy);
    // The size hint differs between busy and idle, so the layout must ask again.
    updateGeometry();
    update();
}

QColor GradientButton::labelColor() const
{
    return isEnabled() ? QColor(Qt::white) : PopupStyle::textMute(NorvelTheme::bgSoft());
}

QSize GradientButton::sizeHint() const
{
    if (m_busy)
        return QSize(m_spinner->width() + 2 * m_hPad, m_spinner->height() + 2 * m_busyVPad);
    const QFontMetricsF fm(font());
    // The text width and line height are rounded up, then the padding is added on each side.
    return QSize(int(std::ceil(fm.horizontalAdvance(text()))) + 2 * m_hPad, int(std::ceil(fm.height())) + 2 * m_vPad);
}

void GradientButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void GradientButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    // The painting depends on isEnabled, so an enabled change needs a repaint.
    if (event->type() == QEvent::EnabledChange)
        update();
}

void GradientButton::paintEvent(QPaintEvent *)
{
    if (m_busy)
        return; // only the spinner shows
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1px disabled outline on pixel centres, so it is drawn crisp.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, m_radius, m_radius);
    if (isEnabled()) {
        p.fillPath(shape, PopupStyle::textGradient(r));
    } else {
        p.fillPath(shape, NorvelTheme::bgSoft());
        p.setPen(QPen(NorvelTheme::border(), 1));
        p.drawPath(shape);
    }
    p.setPen(labelColor());
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        p.setPen(QPen(Qt::white, 1, Qt::DotLine));
        // The focus ring is inset by 2 with its radius reduced by 2, so it stays parallel to the
        // outer corners.
        p.drawRoundedRect(r.adjusted(2, 2, -2, -2), m_radius - 2, m_radius - 2);
    }
}

} // namespace norvel
