#include "coachui/PressCatcher.h"

#include <QLineF>
#include <QMouseEvent>

namespace norvel {

PressCatcher::PressCatcher(std::function<void(bool)> onPressChanged, std::function<void()> onTap,
                           std::function<void()> onLongPress, QWidget *parent)
    : QWidget(parent)
    , m_onPressChanged(std::move(onPressChanged))
    , m_onTap(std::move(onTap))
    , m_onLongPress(std::move(onLongPress))
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

PressCatcher::~PressCatcher() = default;

void PressCatcher::setCallbacks(std::function<void(bool)> onPressChanged, std::function<void()> onTap,
                                std::function<void()> onLongPress)
{
    m_onPressChanged = std::move(onPressChanged);
    m_onTap = std::move(onTap);
    m_onLongPress = std::move(onLongPress);
}

void PressCatcher::cancelTimer()
{
    if (m_timer)
        m_timer->stop();
    m_timer.reset();
    if (m_onPressChanged)
        m_onPressChanged(false);
}

void PressCatcher::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_downPoint = event->scenePosition();
    m_fired = false;
    if (m_onPressChanged)
        m_onPressChanged(true);
    // The timer belongs to this widget: gone with it, it never fires.
    m_timer = platform::Clock::instance().schedule(longPressDelay, false, this, [this] {
        m_fired = true;
        if (m_onPressChanged)
            m_onPressChanged(false);
        if (m_onLongPress)
            m_onLongPress();
    });
    event->accept();
}

void PressCatcher::mouseMoveEvent(QMouseEvent *event)
{
    if (m_timer && QLineF(event->scenePosition(), m_downPoint).length() >= moveTolerance)
        cancelTimer();
    event->accept();
}

void PressCatcher::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const double distance = QLineF(event->scenePosition(), m_downPoint).length();
    const bool hadTimer = bool(m_timer);
    cancelTimer();
    if (!m_fired && hadTimer && distance < moveTolerance && m_onTap)
        m_onTap();
    event->accept();
}

} // namespace norvel
