#include "app/MenuBarItem.h"

#include "ui/NorvelTheme.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>

namespace norvel {
namespace {
constexpr int padH = 12;
constexpr int padV = 5;
constexpr int iconBox = 16;
constexpr int spacing = 8;
} // namespace

MenuBarItem::MenuBarItem(const QString &label, const QString &icon, QWidget *parent)
    : QAbstractButton(parent)
    , m_icon(icon)
{
    setText(label);
    setFont(NorvelTheme::font(12));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(label);
}

QSize MenuBarItem::sizeHint() const
{
    const QFontMetrics fm(font());
    const int h = qMax(fm.height(), iconBox) + 2 * padV;
    return {padH + iconBox + spacing + fm.horizontalAdvance(text()) + padH, h};
}

void MenuBarItem::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MenuBarItem::leaveEvent(QEvent *event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void MenuBarItem::setFocusRingWanted(bool wanted)
{
    if (wanted == m_ringWanted)
        return;
    m_ringWanted = wanted;
    update();
}

void MenuBarItem::focusInEvent(QFocusEvent *event)
{
    // Moving with Tab shows where the focus went; a click does not. Focus
    // that comes back with the window keeps what it had.
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        m_ringWanted = true;
        break;
    case Qt::MouseFocusReason:
        m_ringWanted = false;
        break;
    default:
        break;
    }
    QAbstractButton::focusInEvent(event);
}

void MenuBarItem::paintIcon(QPainter &p, const QRectF &box)
{
    const QColor color = isEnabled() ? NorvelTheme::text() : NorvelTheme::textMute();
    const int size = 14;
    const QPixmap pm = NorvelTheme::iconPixmap(m_icon, color, size, devicePixelRatioF());
    p.drawPixmap(QPointF(box.x() + (box.width() - size) / 2.0, box.y() + (box.height() - size) / 2.0), pm);
}

void MenuBarItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hovering && isEnabled())
        p.fillRect(rect(), NorvelTheme::bgSoft());
    if (isFocusRingShown()) {
        QColor focus = NorvelTheme::primary();
        focus.setAlphaF(0.6f);
        p.setPen(QPen(focus, 1));
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    const QRectF box(padH, (height() - iconBox) / 2.0, iconBox, iconBox);
    paintIcon(p, box);
    // Disabled rows are dimmed; the row itself stays in place.
    p.setPen(isEnabled() ? NorvelTheme::text() : NorvelTheme::textMute());
    p.setFont(font());
    const QRect textRect(padH + iconBox + spacing, 0, width() - (padH + iconBox + spacing) - padH, height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
}

MenuBarRadioItem::MenuBarRadioItem(const QString &label, bool isOn, QWidget *parent)
    : MenuBarItem(label, QString(), parent)
    , m_on(isOn)
{
}

void MenuBarRadioItem::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    update();
}

void MenuBarRadioItem::paintIcon(QPainter &p, const QRectF &box)
{
    const QRectF outer = QRectF(box.center() - QPointF(6.5, 6.5), QSizeF(13, 13));
    if (m_on) {
        p.setPen(QPen(NorvelTheme::primary(), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(outer);
        p.setPen(Qt::NoPen);
        p.setBrush(NorvelTheme::primary());
        p.drawEllipse(QRectF(box.center() - QPointF(3.5, 3.5), QSizeF(7, 7)));
    } else {
        p.setPen(QPen(NorvelTheme::textMute(), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(outer);
    }
}

} // namespace norvel
