/*
 * Draws a 22-point round button: a faint white disc that brightens while hovered, with the themed
 * symbol pixmap centred on it, and runs the stored action on each click. Enter and leave events
 * set m_hovering, which paintEvent reads. Press and move events measure how far the pointer has
 * travelled in global coordinates, and hitButton reads the resulting m_dragged flag. Once that
 * distance reaches dragDistance the release no longer counts as a click. Each new press clears
 * m_dragged.
 */
#include "coachui/HUDIconButton.h"

#include "ui/NorvelTheme.h"

#include <QLineF>
#include <QMouseEvent>
#include <QPainter>

static void initHudIcons()
{
    // The resources live in a static library: without this the linker drops them.
    Q_INIT_RESOURCE(hudicons);
}

namespace norvel {

namespace {
// A 12-point bold symbol fills about 11 points.
constexpr int symbolSize = 11;
} // namespace

HUDIconButton::HUDIconButton(QString systemName, QColor color, QString help, std::function<void()> action,
                             QWidget *parent)
    : QAbstractButton(parent)
    , m_systemName(std::move(systemName))
    , m_color(std::move(color))
    , m_action(std::move(action))
{
    // The function-local static runs initHudIcons exactly once per process, on the first button
    // constructed, so the icon resources are registered before any button paints.
    static const bool initialised = (initHudIcons(), true);
    (void)initialised;
    setFixedSize(22, 22);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setToolTip(help);
    setAccessibleName(help);
    // The lambda reads m_action at click time, so setAction changes what later clicks call. An
    // empty function makes a click do nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void HUDIconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The alpha is 51 of 255 while hovered and 26 at rest, roughly 20% and 10% white.
    p.setBrush(QColor(255, 255, 255, m_hovering ? 51 : 26));
    p.drawEllipse(QRectF(rect()));
    const QPixmap symbol =
        NorvelTheme::iconPixmap(m_systemName, m_color, symbolSize, devicePixelRatioF());
    // In the fixed 22-point button the 11-point symbol's origin is (5.5, 5.5).
    const QPointF origin((width() - symbolSize) / 2.0, (height() - symbolSize) / 2.0);
    p.drawPixmap(origin, symbol);
}

void HUDIconButton::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HUDIconButton::leaveEvent(QEvent *event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void HUDIconButton::mousePressEvent(QMouseEvent *event)
{
    m_pressGlobal = event->globalPosition();
    m_dragged = false;
    QAbstractButton::mousePressEvent(event);
}

void HUDIconButton::mouseMoveEvent(QMouseEvent *event)
{
    // Example: a press at (100,100) and a move to (105,106) is about 7.8 away, so it is still a
    // click. A move to (106,106) is about 8.5 away, which marks a drag. Nothing sets the flag back
    // until the next press.
    if (QLineF(event->globalPosition(), m_pressGlobal).length() >= dragDistance)
        m_dragged = true;
    QAbstractButton::mouseMoveEvent(event);
}

bool HUDIconButton::hitButton(const QPoint &pos) const
{
    // QAbstractButton asks hitButton on release whether to emit clicked, so returning false after
    // a drag suppresses the click.
    return !m_dragged && QAbstractButton::hitButton(pos);
}

} // namespace norvel
