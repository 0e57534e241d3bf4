#pragma once

#include "platform/Clock.h"

#include <QPointF>
#include <QWidget>

#include <functional>
#include <memory>

namespace norvel {

// A transparent layer over a control that tells a click from a long press:
// a press held 0.8 s is a long press (and gives no click at release); a
// release within 6 points of the press point, before that, is a tap; moving 6
// points or more ends the press without either. Handles left presses itself,
// also while its window is inactive.
class PressCatcher : public QWidget
{
    Q_OBJECT
public:
    static constexpr platform::Millis longPressDelay{800};
    static constexpr double moveTolerance = 6;

    PressCatcher(std::function<void(bool)> onPressChanged, std::function<void()> onTap,
                 std::function<void()> onLongPress, QWidget *parent = nullptr);
    ~PressCatcher() override;

    // The wrapper's update: later presses call these.
    void setCallbacks(std::function<void(bool)> onPressChanged, std::function<void()> onTap,
                      std::function<void()> onLongPress);

    // Ends a pending press.
    void cancelTimer();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void(bool)> m_onPressChanged;
    std::function<void()> m_onTap;
    std::function<void()> m_onLongPress;
    QPointF m_downPoint;
    // Kept after a long press has fired (then no longer active), as the
    // release still has to tell the two apart.
    std::unique_ptr<platform::Timer> m_timer;
    bool m_fired = false;
};

} // namespace norvel
