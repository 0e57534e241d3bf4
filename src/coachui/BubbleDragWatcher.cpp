/*
 * Implements the drag detector. watch() moves the event filter from one window to another, and
 * eventFilter follows left presses, moves and releases on that window. A press records the
 * pointer's global start; once a move reaches minimumDistance from it, m_dragging turns on and
 * that move and every later one calls onDragChanged; the release calls onDragEnded only if a drag
 * took place. The filter returns false in every case, so the window's widgets still get each
 * event.
 */
#include "coachui/BubbleDragWatcher.h"

#include <QLineF>
#include <QMouseEvent>

namespace norvel {

BubbleDragWatcher::BubbleDragWatcher(std::function<void()> onDragChanged, std::function<void()> onDragEnded,
                                     QObject *parent)
    : QObject(parent)
    , m_onDragChanged(std::move(onDragChanged))
    , m_onDragEnded(std::move(onDragEnded))
{
}

void BubbleDragWatcher::watch(QWindow *window)
{
    // Watching the same window again returns early, so a drag under way is not reset.
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    // A press seen on the previous window must not carry over into a drag on the new one.
    m_pressed = m_dragging = false;
    if (window)
        window->installEventFilter(this);
}

void BubbleDragWatcher::setCallbacks(std::function<void()> onDragChanged, std::function<void()> onDragEnded)
{
    m_onDragChanged = std::move(onDragChanged);
    m_onDragEnded = std::move(onDragEnded);
}

bool BubbleDragWatcher::eventFilter(QObject *watched, QEvent *event)
{
    // Events of any other object, such as a window replaced since, are passed through untouched.
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The pointer's place on the screen: the window itself moves during a drag.
            m_start = mouse->globalPosition();
            m_pressed = true;
            m_dragging = false;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A move without a recorded left press, or after the button was let go outside the window,
        // is not a drag.
        if (!m_pressed || !(mouse->buttons() & Qt::LeftButton))
            break;
        // Press at (100,100): a move to (105,106) is about 7.8 away and stays a click, while
        // (106,106) is about 8.5 away and starts the drag; that same move already calls
        // onDragChanged.
        if (!m_dragging && QLineF(mouse->globalPosition(), m_start).length() >= minimumDistance)
            m_dragging = true;
        if (m_dragging && m_onDragChanged)
            m_onDragChanged();
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        // The flag is read before it is cleared, so onDragEnded runs with isDragging() already
        // false.
        const bool ended = m_dragging;
        m_pressed = m_dragging = false;
        if (ended && m_onDragEnded)
            m_onDragEnded();
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace norvel
