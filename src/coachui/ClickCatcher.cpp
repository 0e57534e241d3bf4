/*
 * Implements the click layer. A press of the left or right button records its position in the
 * window for that button, and the release of the same button calls that button's callback only if
 * it comes up within clickTolerance of the recorded point. Presses and releases of any other
 * button are ignored, so they pass on to the widget below.
 */
#include "coachui/ClickCatcher.h"

#include <QContextMenuEvent>
#include <QLineF>
#include <QMouseEvent>

namespace norvel {

ClickCatcher::ClickCatcher(std::function<void()> onLeft, std::function<void()> onRight, QWidget *parent)
    : QWidget(parent)
    , m_onLeft(std::move(onLeft))
    , m_onRight(std::move(onRight))
{
    // Paints nothing of its own, so the caption under it stays visible.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void ClickCatcher::setCallbacks(std::function<void()> onLeft, std::function<void()> onRight)
{
    m_onLeft = std::move(onLeft);
    m_onRight = std::move(onRight);
}

void ClickCatcher::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_leftDown = event->scenePosition();
    else if (event->button() == Qt::RightButton)
        m_rightDown = event->scenePosition();
    else
        event->ignore();
}

void ClickCatcher::mouseReleaseEvent(QMouseEvent *event)
{
    const QPointF up = event->scenePosition();
    if (event->button() == Qt::LeftButton) {
        // Down at (10,10): up at (14,14) is about 5.7 away and counts as a click, while up at
        // (15,15) is about 7.1 away and calls nothing.
        if (QLineF(up, m_leftDown).length() < clickTolerance && m_onLeft)
            m_onLeft();
    } else if (event->button() == Qt::RightButton) {
        if (QLineF(up, m_rightDown).length() < clickTolerance && m_onRight)
            m_onRight();
    } else {
        event->ignore();
    }
}

// The right button is ours; no context menu from it.
void ClickCatcher::contextMenuEvent(QContextMenuEvent *event) { event->accept(); }

} // namespace norvel
