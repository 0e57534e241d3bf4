#pragma once

#include <QPointF>
#include <QWidget>

#include <functional>

namespace norvel {

// A transparent layer over the caption that turns a left click into onLeft and
// a right click into onRight. A click counts only when the button comes up
// less than 6 points from where it went down, so dragging the bubble by its
// caption does neither. Handles these presses itself, also while its window is
// inactive.
class ClickCatcher : public QWidget
{
    Q_OBJECT
public:
    static constexpr double clickTolerance = 6;

    ClickCatcher(std::function<void()> onLeft, std::function<void()> onRight, QWidget *parent = nullptr);

    // The wrapper's update: later clicks call these.
    void setCallbacks(std::function<void()> onLeft, std::function<void()> onRight);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    std::function<void()> m_onLeft;
    std::function<void()> m_onRight;
    QPointF m_leftDown;
    QPointF m_rightDown;
};

} // namespace norvel
