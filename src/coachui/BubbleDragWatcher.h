#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWindow>

#include <functional>

namespace norvel {

// Watches every mouse event of a window, before its widgets get it, and tells
// a drag of the whole bubble from the clicks of its controls: once the left
// button has moved 8 points from where it went down, each further move calls
// onDragChanged and the release calls onDragEnded. It never consumes an event,
// so the controls under the pointer keep working and apply their own, smaller
// click tolerances.
class BubbleDragWatcher : public QObject
{
    Q_OBJECT
public:
    static constexpr double minimumDistance = 8;

    BubbleDragWatcher(std::function<void()> onDragChanged, std::function<void()> onDragEnded,
                      QObject *parent = nullptr);

    // Follows this window from now on (nullptr: none).
    void watch(QWindow *window);
    void setCallbacks(std::function<void()> onDragChanged, std::function<void()> onDragEnded);
    bool isDragging() const { return m_dragging; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_onDragChanged;
    std::function<void()> m_onDragEnded;
    QPointer<QWindow> m_window;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_start;
};

} // namespace norvel
